#pragma once

#include "core/SecondaryRecordingShortcut.h"
#include "core/SettingKey.h"
#include "core/VoiceOutputMode.h"

namespace velliper {

class UserDefaults;

// Typed keys of the app-group settings shared with the companion input method. Every getter and
// setter opens the settings afresh and may be called from any thread.
class SharedSettingKeys
{
public:
    // "keyboard.settings.customSettingsSyncEnabled": absent reads true; a write is flushed.
    static const SettingKey<bool>& customSettingsSyncEnabled();
    // "mac.shortcut.fn.mode": absent or unknown reads OralTranscript.
    static const SettingKey<VoiceOutputMode>& macFnShortcutMode();
    // "mac.shortcut.fnSpace.mode": the second shortcut's mode; absent or unknown reads
    // WrittenCleanup.
    static const SettingKey<VoiceOutputMode>& macFnSpaceShortcutMode();
    // "mac.shortcut.fnSecondary.shortcut": absent or unparsable reads the default shortcut.
    static const SettingKey<SecondaryRecordingShortcut>& macFnSecondaryShortcut();

    // The app-group suite, or the standard settings (searching the suite) when it cannot be
    // opened: the one settings object the keys, the keyboard settings store and KeyboardSettings
    // share.
    static UserDefaults& defaults();

    SharedSettingKeys() = delete;
};

} // namespace velliper
