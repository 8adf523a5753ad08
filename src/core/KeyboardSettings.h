#pragma once

#include "core/TranslationTargetLanguage.h"
#include "core/VoiceOutputMode.h"
#include "core/settings/SettingKey.h"

#include <QString>

namespace velliper::KeyboardSettings {

// Absent or not a raw value reads OralTranscript; a write is flushed.
inline const SettingKey<VoiceOutputMode> defaultVoiceOutputModeKey {
    .name = u"keyboard.settings.defaultVoiceOutputMode",
    .defaultValue = VoiceOutputMode::OralTranscript,
    .persistence = SettingPersistence::Immediate,
};
// Read and written normalised, so absent reads "英语"; a write is flushed.
inline const SettingKey<QString> translationTargetLanguageKey {
    .name = u"keyboard.settings.translationTargetLanguage",
    .defaultValue = QStringLiteral("英语"), // what an empty name normalises to
    .persistence = SettingPersistence::Immediate,
    .normalize = &TranslationTargetLanguage::normalized,
};

VoiceOutputMode defaultVoiceOutputMode();
void setDefaultVoiceOutputMode(VoiceOutputMode mode);

QString translationTargetLanguage();
void setTranslationTargetLanguage(const QString& name);

} // namespace velliper::KeyboardSettings
