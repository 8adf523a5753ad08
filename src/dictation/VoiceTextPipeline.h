#pragma once

#include "core/VoiceOutputMode.h"
#include "core/VoiceProcessingResult.h"
#include "textprocessing/TextCleaner.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velliper {

class DictionaryEntry;

// The text stage of a dictation: the clean-up service rewrites the recognised text in the
// recording's output mode, the expansion guard decides what is shown, and a short note says what
// was done. A clean-up that throws leaves the raw text as the output with "AI处理失败".
//
// process() blocks (the clean-up request); any thread; never throws. Holds no state of its own.
class VoiceTextPipeline
{
public:
    // The clean-up call; TextCleaner::process by default.
    using TextProcessor = std::function<TextProcessingResult(
        const QString& text, VoiceOutputMode mode, const std::optional<QString>& targetLanguage,
        const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries,
        std::stop_token stop)>;

    VoiceTextPipeline();
    explicit VoiceTextPipeline(TextProcessor textProcessor);

    // `recoveryID` of the result is always empty: the voice pipeline fills it in.
    VoiceProcessingResult
    process(const QString& recognizedText, VoiceOutputMode mode,
            const std::optional<QString>& targetLanguage,
            const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries,
            std::stop_token stop = {}) const;

    // The note of a successful clean-up in `mode`.
    static QString note(VoiceOutputMode mode, const std::optional<QString>& targetLanguage);

private:
    TextProcessor m_textProcessor;
};

} // namespace velliper
