// The mode options and target language of a clean-up request.
#include "textprocessing/ModeOptionKeys.h"
#include "textprocessing/TextCleaner.h"

using namespace Qt::StringLiterals;

namespace velliper {

// Sets only the member of the options that belongs to the mode and leaves the others as
// constructed, reading the settings anew on each call.
ProcessModeOptions TextCleaner::resolveModeOptions(VoiceOutputMode mode)
{
    ProcessModeOptions options;
    switch (mode) {
    case VoiceOutputMode::OralTranscript:
        options.speak = ProcessModeOptions::SpeakOptions {
            ModeOptionKeys::speakQuickStyle.text(), ModeOptionKeys::speakFillerRetention.text(),
            ModeOptionKeys::speakDisfluencyCorrection.text()};
        break;
    case VoiceOutputMode::WrittenCleanup:
        options.clean = ProcessModeOptions::StyleOptions {ModeOptionKeys::cleanStyle.text()};
        break;
    case VoiceOutputMode::Translation:
        options.translation
            = ProcessModeOptions::StyleOptions {ModeOptionKeys::translationStyle.text()};
        break;
    case VoiceOutputMode::AIWriting: {
        // A custom template that is blank once trimmed becomes nullopt, so "  " counts the same as
        // no template; any other text is passed on trimmed.
        std::optional<QString> custom = ModeOptionKeys::writingCustomTemplate.value();
        if (custom) {
            *custom = custom->trimmed();
            if (custom->isEmpty())
                custom.reset();
        }
        options.writing = ProcessModeOptions::WritingOptions {
            ModeOptionKeys::writingTemplate.text(), std::move(custom)};
        break;
    }
    }
    return options;
}

// Modes other than Translation get nullopt, even when a language is given.
std::optional<QString> TextCleaner::normalizedTargetLanguage(const std::optional<QString>& language,
                                                             VoiceOutputMode mode)
{
    if (mode != VoiceOutputMode::Translation)
        return std::nullopt;
    const QString trimmed = language.value_or(QString()).trimmed();
    // The match is exact after trimming: a missing language, "  " and " English " all give the
    // Chinese name, while "english" is returned as typed.
    if (trimmed.isEmpty() || trimmed == u"English")
        return u"英语"_s;
    return trimmed;
}

} // namespace velliper
