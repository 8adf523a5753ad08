#pragma once

#include "core/SecondaryRecordingShortcut.h"
#include "core/VoiceOutputMode.h"
#include "core/settings/SettingKey.h"

namespace velliper {

// The second shortcut is stored as its text form; text that does not parse is unreadable.
template<>
struct SettingCodec<SecondaryRecordingShortcut>
{
    static std::optional<SecondaryRecordingShortcut> decode(const QVariant& stored)
    {
        return SecondaryRecordingShortcut::parse(SettingCodec<QString>::decode(stored));
    }
    static QVariant encode(const SecondaryRecordingShortcut& shortcut)
    {
        return shortcut.storedValue();
    }
};

// Typed keys of the app-group settings shared with the companion input method.
namespace SharedSettingKeys {

// Absent reads true; anything stored gets the defaults' Boolean reading. A write is flushed.
inline const SettingKey<bool> customSettingsSyncEnabled {
    .name = u"keyboard.settings.customSettingsSyncEnabled",
    .defaultValue = true,
    .persistence = SettingPersistence::Immediate,
};
// The dictation key's (Fn role) mode; absent or not a raw value reads OralTranscript.
inline const SettingKey<VoiceOutputMode> fnShortcutMode {
    .name = u"mac.shortcut.fn.mode",
    .defaultValue = VoiceOutputMode::OralTranscript,
};
// The second shortcut's mode; absent or not a raw value reads WrittenCleanup.
inline const SettingKey<VoiceOutputMode> secondaryShortcutMode {
    .name = u"mac.shortcut.fnSpace.mode",
    .defaultValue = VoiceOutputMode::WrittenCleanup,
};
// Absent or unparsable reads Fn + left Shift.
inline const SettingKey<SecondaryRecordingShortcut> secondaryShortcut {
    .name = u"mac.shortcut.fnSecondary.shortcut",
    .defaultValue = SecondaryRecordingShortcut::defaultShortcut(),
};

// The settings object of these keys, the keyboard settings store and KeyboardSettings: the
// app-group suite, or the standard settings searching it when it cannot be opened.
UserDefaults& defaults();

} // namespace SharedSettingKeys

} // namespace velliper
