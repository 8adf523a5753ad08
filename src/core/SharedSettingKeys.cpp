#include "core/SharedSettingKeys.h"

#include "platform/UserDefaults.h"

namespace velliper {

UserDefaults& SharedSettingKeys::defaults()
{
    return UserDefaults::appGroupOrStandard();
}

namespace {

SettingKey<VoiceOutputMode> modeKey(const QString& name, VoiceOutputMode fallback)
{
    return {
        name,
        fallback,
        [name, fallback] {
            const auto stored = SharedSettingKeys::defaults().string(name);
            if (!stored)
                return fallback;
            return fromRawValue<VoiceOutputMode>(*stored).value_or(fallback);
        },
        [name](const VoiceOutputMode& mode) {
            SharedSettingKeys::defaults().set(name, rawValue(mode));
        },
    };
}

} // namespace

const SettingKey<bool>& SharedSettingKeys::customSettingsSyncEnabled()
{
    static const SettingKey<bool> key = [] {
        const QString name = QStringLiteral("keyboard.settings.customSettingsSyncEnabled");
        return SettingKey<bool> {
            name,
            true,
            [name] {
                UserDefaults& settings = defaults();
                // Only a missing object reads true; anything stored gets the Boolean reading.
                return settings.contains(name) ? settings.boolValue(name) : true;
            },
            [name](const bool& enabled) {
                UserDefaults& settings = defaults();
                settings.set(name, enabled);
                settings.synchronize();
            },
        };
    }();
    return key;
}

const SettingKey<VoiceOutputMode>& SharedSettingKeys::macFnShortcutMode()
{
    static const SettingKey<VoiceOutputMode> key
        = modeKey(QStringLiteral("mac.shortcut.fn.mode"), VoiceOutputMode::OralTranscript);
    return key;
}

const SettingKey<VoiceOutputMode>& SharedSettingKeys::macFnSpaceShortcutMode()
{
    static const SettingKey<VoiceOutputMode> key
        = modeKey(QStringLiteral("mac.shortcut.fnSpace.mode"), VoiceOutputMode::WrittenCleanup);
    return key;
}

const SettingKey<SecondaryRecordingShortcut>& SharedSettingKeys::macFnSecondaryShortcut()
{
    static const SettingKey<SecondaryRecordingShortcut> key = [] {
        const QString name = QStringLiteral("mac.shortcut.fnSecondary.shortcut");
        const auto fallback = SecondaryRecordingShortcut::defaultShortcut();
        return SettingKey<SecondaryRecordingShortcut> {
            name,
            fallback,
            [name, fallback] {
                return SecondaryRecordingShortcut::parse(defaults().string(name))
                    .value_or(fallback);
            },
            [name](const SecondaryRecordingShortcut& shortcut) {
                defaults().set(name, shortcut.storedValue());
            },
        };
    }();
    return key;
}

} // namespace velliper
