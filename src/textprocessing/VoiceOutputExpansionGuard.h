#pragma once

#include "core/VoiceOutputMode.h"

#include <QString>

namespace velliper {

// Keeps the oral-transcript mode close to what was said: an answer more than five times as long
// as the raw text (in characters) falls back to the raw text. Pure; any thread; never fails.
class VoiceOutputExpansionGuard
{
public:
    static constexpr qsizetype kFactor = 5;

    static QString displayOutput(const QString& rawText, const QString& processedText,
                                 VoiceOutputMode mode);
};

} // namespace velliper
