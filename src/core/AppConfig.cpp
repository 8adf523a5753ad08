#include "core/AppConfig.h"

namespace velliper {
QUrl AppConfig::apiBaseURL()
{
    return QUrl(QStringLiteral("https://api.velliper.example"));
}
} // namespace velliper
