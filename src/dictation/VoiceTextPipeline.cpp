/*
 * Turns recognised speech into display text with one processor call followed by a guard. Blank
 * input returns early. A std::exception from the processor or an empty guard result falls back to
 * the trimmed raw text, and otherwise the guard's text goes out with a note for the mode.
 */
#include "dictation/VoiceTextPipeline.h"

#include "foundation/Logging.h"
#include "textprocessing/VoiceOutputExpansionGuard.h"

using namespace Qt::StringLiterals;

namespace velliper {

VoiceTextPipeline::VoiceTextPipeline()
    : VoiceTextPipeline(nullptr)
{ }

VoiceTextPipeline::VoiceTextPipeline(TextProcessor textProcessor)
    : m_textProcessor(std::move(textProcessor))
{
    // An empty function is replaced here, so process() can call m_textProcessor without a test.
    if (!m_textProcessor) {
        // Shared ownership keeps the lambda copyable, as std::function requires; copies of the
        // pipeline use the same cleaner.
        auto cleaner = std::make_shared<TextCleaner>();
        m_textProcessor = [cleaner](const QString& text, VoiceOutputMode mode,
                                    const std::optional<QString>& targetLanguage,
                                    const std::vector<std::shared_ptr<DictionaryEntry>>& entries,
                                    std::stop_token stop) {
            return cleaner->process(text, mode, targetLanguage, entries, std::move(stop));
        };
    }
}

QString VoiceTextPipeline::note(VoiceOutputMode mode, const std::optional<QString>& targetLanguage)
{
    switch (mode) {
    case VoiceOutputMode::OralTranscript:
        return u"保留口语表达"_s;
    case VoiceOutputMode::WrittenCleanup:
        return u"已整理为书面表达"_s;
    case VoiceOutputMode::Translation: {
        // A missing and a blank language both end in the generic wording, while " English " gives
        // "已翻译为English".
        const QString language = targetLanguage.value_or(QString()).trimmed();
        return u"已翻译为"_s + (language.isEmpty() ? u"目标语言"_s : language);
    }
    case VoiceOutputMode::AIWriting:
        return u"已完成 AI 撰写"_s;
    }
    return {};
}

VoiceProcessingResult
VoiceTextPipeline::process(const QString& recognizedText, VoiceOutputMode mode,
                           const std::optional<QString>& targetLanguage,
                           const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries,
                           std::stop_token stop) const
{
    const QString raw = recognizedText.trimmed();
    // Nothing to clean up: the processor isn't called and only the note is set.
    if (raw.isEmpty())
        return VoiceProcessingResult {.note = u"未识别到内容"_s};

    TextProcessingResult processed;
    try {
        processed = m_textProcessor(raw, mode, targetLanguage, dictionaryEntries, std::move(stop));
    } catch (const std::exception& error) {
        // typeid on the reference gives the dynamic type. Only that name is logged, not the
        // message from what().
        qCWarning(lcProcessing()) << "[Processing] text_stage.failed error="
                                  << typeid(error).name();
        return VoiceProcessingResult {
            .rawText = raw, .outputText = raw, .note = u"AI处理失败"_s, .usedFallback = true};
    }
    const QString shown = VoiceOutputExpansionGuard::displayOutput(raw, processed.text, mode);
    if (shown.isEmpty()) {
        // The guard gives the raw text back for an empty answer, so this stays a safety net.
        return VoiceProcessingResult {
            .rawText = raw, .outputText = raw, .note = u"保留转写结果"_s, .usedFallback = true};
    }
    // Only this path passes on memoryDecision; the fallback results leave it at its default.
    return VoiceProcessingResult {.rawText = raw,
                                  .outputText = shown,
                                  .note = note(mode, targetLanguage),
                                  .usedFallback = false,
                                  .memoryDecision = processed.memoryDecision};
}

} // namespace velliper
