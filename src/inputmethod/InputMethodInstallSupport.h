#pragma once

#include "foundation/Logging.h"

#include <QString>

// What every part of the input-method installation shares: its log lines and the text of its
// identifier constants.
namespace velliper::input_method_install {

inline QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

inline void logInfo(const QString& message)
{
    qCInfo(lcInputMethodInstall()).noquote() << QStringLiteral("[InputMethodInstall] ") + message;
}

inline void logError(const QString& message)
{
    qCWarning(lcInputMethodInstall()).noquote()
        << QStringLiteral("[InputMethodInstall] ") + message;
}

} // namespace velliper::input_method_install
