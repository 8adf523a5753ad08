#pragma once

#include <QString>

#include <optional>

namespace velliper {

// The second recording shortcut: a main key (stored key codes keep the original numbering,
// 56 = left Shift) and the modifiers that must be held with it.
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

    friend bool operator==(const SecondaryRecordingShortcut&, const SecondaryRecordingShortcut&)
        = default;
};

} // namespace velliper
