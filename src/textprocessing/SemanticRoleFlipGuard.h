#pragma once

#include "core/VoiceOutputMode.h"

#include <QString>

namespace velliper {

// Catches an answer that flips the roles of a dictated request (dictated "你帮我…", answered
// "我帮你…") and falls back to the raw text. Pure; any thread; never fails.
class SemanticRoleFlipGuard
{
public:
    // Characters of the compacted output searched for a first-person marker.
    static constexpr qsizetype kWindowCharacters = 30;

    // Both texts are trimmed. An empty processed text gives the raw text; translation and writing
    // modes keep the processed text; otherwise the raw text when the raw text holds a second-person
    // marker and the start of the output a first-person marker that the raw text does not hold.
    static QString displayOutput(const QString& rawText, const QString& processedText,
                                 VoiceOutputMode mode);
};

} // namespace velliper
