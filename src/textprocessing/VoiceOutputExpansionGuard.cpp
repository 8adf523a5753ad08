/*
 * Picks the text to show from the trimmed raw and processed texts, with the raw text standing in
 * for an empty result.
 */
#include "textprocessing/VoiceOutputExpansionGuard.h"

#include "foundation/Text.h"

namespace velliper {

QString VoiceOutputExpansionGuard::displayOutput(const QString& rawText,
                                                 const QString& processedText, VoiceOutputMode mode)
{
    const QString raw = rawText.trimmed();
    const QString processed = processedText.trimmed();
    if (processed.isEmpty())
        return raw;
    if (mode != VoiceOutputMode::OralTranscript || raw.isEmpty())
        return processed;
    // With 4 raw characters, 20 processed ones are kept and 21 fall back.
    return graphemeCount(processed) > kFactor * graphemeCount(raw) ? raw : processed;
}

} // namespace velliper
