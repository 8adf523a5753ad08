/*
 * Plain functions over two typed setting keys; defaults, normalisation and flushing come from the
 * key definitions in the header, so none are repeated here.
 */
#include "core/KeyboardSettings.h"

namespace velliper::KeyboardSettings {

VoiceOutputMode defaultVoiceOutputMode()
{
    return defaultVoiceOutputModeKey.value();
}

void setDefaultVoiceOutputMode(VoiceOutputMode mode)
{
    defaultVoiceOutputModeKey.set(mode);
}

QString translationTargetLanguage()
{
    return translationTargetLanguageKey.value();
}

void setTranslationTargetLanguage(const QString& name)
{
    translationTargetLanguageKey.set(name);
}

} // namespace velliper::KeyboardSettings
