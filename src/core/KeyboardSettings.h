#pragma once

#include "core/VoiceOutputMode.h"

#include <QString>

namespace velliper::KeyboardSettings {

inline constexpr char16_t kDefaultVoiceOutputModeKey[]
    = u"keyboard.settings.defaultVoiceOutputMode";
inline constexpr char16_t kTranslationTargetLanguageKey[]
    = u"keyboard.settings.translationTargetLanguage";

// The default output mode; absent or unknown reads OralTranscript.
VoiceOutputMode defaultVoiceOutputMode();
// Stores the mode's raw value and flushes the settings.
void setDefaultVoiceOutputMode(VoiceOutputMode mode);

// The normalised target language; absent reads "英语".
QString translationTargetLanguage();
// Stores the normalised name and flushes the settings.
void setTranslationTargetLanguage(const QString& name);

} // namespace velliper::KeyboardSettings
