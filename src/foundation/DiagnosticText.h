#pragma once

#include "foundation/Text.h"

#include <QString>

namespace velliper {

// How diagnostic attributes write a flag ("1", "0").
inline QString flagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// How diagnostic attributes write a duration in seconds: milliseconds with one decimal ("12.5").
inline QString millisecondsText(double seconds)
{
    return formatFixed1(seconds * 1000.0);
}

} // namespace velliper
