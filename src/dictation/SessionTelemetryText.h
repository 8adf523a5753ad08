#pragma once

#include "foundation/Text.h"

#include <QString>

// How the session's telemetry attributes and log lines write flags and lengths.
namespace velliper {

inline QString flagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// A length in characters (grapheme clusters), in decimal.
inline QString lengthText(const QString& text)
{
    return QString::number(graphemeCount(text));
}

} // namespace velliper
