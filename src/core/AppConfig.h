#pragma once

#include <QUrl>

namespace velliper {
class AppConfig
{
public:
    static QUrl apiBaseURL();
};
} // namespace velliper
