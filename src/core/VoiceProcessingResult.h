#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velliper {

// The service's decision on memories for one dictation.
struct VoiceMemoryDecision
{
    bool shouldUse = false;
    QList<QUuid> selectedOptionIDs {};

    friend bool operator==(const VoiceMemoryDecision&, const VoiceMemoryDecision&) = default;
};

// The outcome of one dictation's text processing.
struct VoiceProcessingResult
{
    QString rawText {};
    QString outputText {};
    std::optional<QString> note {};
    bool usedFallback = false; // processing failed and the output is the raw transcript
    std::optional<VoiceMemoryDecision> memoryDecision {};
    // The recovery-store record holding this recording's audio.
    std::optional<QString> recoveryID {};

    friend bool operator==(const VoiceProcessingResult&, const VoiceProcessingResult&) = default;
};

} // namespace velliper
