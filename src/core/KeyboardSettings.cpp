#include "core/KeyboardSettings.h"

#include "core/SharedSettingKeys.h"
#include "core/TranslationTargetLanguage.h"
#include "platform/UserDefaults.h"

namespace velliper::KeyboardSettings {

namespace {
QString key(const char16_t* name)
{
    return QString::fromUtf16(name);
}
} // namespace

VoiceOutputMode defaultVoiceOutputMode()
{
    const auto stored = SharedSettingKeys::defaults().string(key(kDefaultVoiceOutputModeKey));
    if (!stored)
        return VoiceOutputMode::OralTranscript;
    return fromRawValue<VoiceOutputMode>(*stored).value_or(VoiceOutputMode::OralTranscript);
}

void setDefaultVoiceOutputMode(VoiceOutputMode mode)
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    defaults.set(key(kDefaultVoiceOutputModeKey), rawValue(mode));
    defaults.synchronize();
}

QString translationTargetLanguage()
{
    const auto stored = SharedSettingKeys::defaults().string(key(kTranslationTargetLanguageKey));
    return TranslationTargetLanguage::normalized(stored.value_or(QString()));
}

void setTranslationTargetLanguage(const QString& name)
{
    UserDefaults& defaults = SharedSettingKeys::defaults();
    defaults.set(key(kTranslationTargetLanguageKey), TranslationTargetLanguage::normalized(name));
    defaults.synchronize();
}

} // namespace velliper::KeyboardSettings
