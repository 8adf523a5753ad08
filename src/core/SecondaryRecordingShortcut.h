#pragma once

#include <QString>

#include <optional>

namespace velliper {

// The second recording shortcut: a main key (stored key codes keep the original numbering,
// 56 = left Shift) and the modifiers that must be held with it. The main window names its keys
// as the keyboard does (ui/workbench/ShortcutKeyNames).
struct SecondaryRecordingShortcut
{
    qint64 keyCode = 56;
    bool fn = true;
    bool shift = false;
    bool option = false;
    bool command = false;
    bool control = false;

    // Fn + left Shift.
    static constexpr SecondaryRecordingShortcut defaultShortcut() { return {}; }

    // "<keyCode>|<fn>|<shift>|<option>|<command>|<control>", or the older five-part form without
    // fn. Empty parts are dropped; a flag is set only by "1". Nothing for an absent or empty text,
    // a key code that is not a decimal integer, or another number of parts.
    static std::optional<SecondaryRecordingShortcut> parse(const std::optional<QString>& text);

    // The six-part form, e.g. "56|1|0|0|0|0".
    QString storedValue() const;

    // A shortcut from a recorded key-down: the key code with each modifier taken from its flag
    // bit (KeyFlag). Nothing when no modifier is set, or for the Fn key itself.
    static std::optional<SecondaryRecordingShortcut> from(quint64 modifierFlags, qint64 keyCode);

    // The key code is this shortcut's and each of the five modifier flags is present exactly when
    // the shortcut has it; every other flag (Caps Lock, numeric pad, left/right bits) is ignored.
    bool matches(qint64 eventKeyCode, quint64 eventFlags) const;

    friend bool operator==(const SecondaryRecordingShortcut&, const SecondaryRecordingShortcut&)
        = default;
};

} // namespace velliper
