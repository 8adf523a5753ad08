#pragma once

#include "core/VoiceOutputMode.h"
#include "core/VoiceProcessingResult.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/Duration.h"
#include "textprocessing/ProcessModeOptions.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velliper {

// The result of one clean-up: the text to use, and the service's memory decision when a successful
// answer carried one.
struct TextProcessingResult
{
    QString text;
    std::optional<VoiceMemoryDecision> memoryDecision;

    friend bool operator==(const TextProcessingResult&, const TextProcessingResult&) = default;
};

// Turns one recognised transcript into the text that is typed, in one of the four output modes:
// prepares it locally (Latin terms joined), recalls the dictionary entries it may concern, finds
// memory candidates (oral transcript only), posts it to "api/process-text" (stage "process_text")
// with the mode options, refreshes the session once after a 401, and passes the answer through
// the output guards and the mode's local rules.
//
// No failure of the service or the network reaches the caller: every failure returns the prepared
// transcript without a memory decision and logs why (categories "Recall" and "AIPayload"; lengths
// and ids, never the text, memory content or contact data).
//
// process() blocks (await it through background()); any thread; no lock is held while it sends.
// It raises the usage count of every enabled recalled entry (the caller's objects, not saved
// here), so the entries must be ones this call may change.
class TextCleaner
{
public:
    struct Configuration
    {
        std::optional<QUrl> baseURL; // AppConfig::apiBaseURL() when unset
    };

    static constexpr qsizetype kMaxRecalledEntries = 80;
    static constexpr qsizetype kMaxLoggedMemoryCandidates = 6;
    static constexpr Seconds kRequestTimeout {30.0};

    TextCleaner();
    explicit TextCleaner(Configuration configuration);

    // Throws only JsonEncodingError when the request body cannot be encoded.
    TextProcessingResult
    process(const QString& text, VoiceOutputMode mode, const std::optional<QString>& targetLanguage,
            const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries,
            std::stop_token stop = {}) const;

    // The local work before the request: the prepared transcript, and unless it is the whole
    // answer (empty, or a short oral transcript), the recalled entries (their use counted), the
    // memory candidates and the request body. Throws JsonEncodingError.
    struct Preparation
    {
        QString raw;
        bool needsService = false;
        std::vector<std::shared_ptr<DictionaryEntry>> recalled;
        QStringList recalledTerms;
        bool memoryDecisionRequested = false;
        QByteArray body;
    };
    static Preparation
    prepare(const QString& text, VoiceOutputMode mode, const std::optional<QString>& targetLanguage,
            const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries);

    // The answer's text through the output guards and the writing normalisation; the oral rules
    // (applyLocalSpeakPostProcessing) come after.
    static QString
    guardedOutput(const QString& responseText, const Preparation& preparation, VoiceOutputMode mode,
                  const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries);

    // ---- mode options (the application's own settings, read afresh on every call)

    static ProcessModeOptions resolveModeOptions(VoiceOutputMode mode);
    // Translation only: trimmed, empty or "English" read as "英语"; nothing for other modes.
    static std::optional<QString> normalizedTargetLanguage(const std::optional<QString>& language,
                                                           VoiceOutputMode mode);

    // ---- local text rules (pure apart from the settings they read; any thread)

    // The built-in "AI", "ASR", "API", "UI", "UX", then each enabled entry's term without blanks
    // when it is 2 to 8 ASCII letters and digits with a letter; repeats (ignoring case) dropped.
    static QStringList
    latinAbbreviationTerms(const std::vector<std::shared_ptr<DictionaryEntry>>& dictionaryEntries);
    // Letters of a known term spoken one by one ("a p i") become the term ("API").
    static QString
    applyLocalWritingNormalization(const QString& text,
                                   const std::vector<std::shared_ptr<DictionaryEntry>>& entries);
    // Each enabled entry gains one use; nothing else changes and nothing is saved.
    static void markRecallUsage(const std::vector<std::shared_ptr<DictionaryEntry>>& entries);
    // Oral transcript only: the punctuation, separator and ending rules of the settings.
    static QString applyLocalSpeakPostProcessing(const QString& text, VoiceOutputMode mode);
    static QString applyPunctuationPreference(const QString& text,
                                              const QString& punctuationPreference);
    static QString applySeparator(const QString& text, const QString& separator);
    static QString applyEnding(const QString& text, const QString& ending);

private:
    Configuration m_configuration;
};

} // namespace velliper
