#pragma once

#include "platform/KeyboardHook.h"

#include <array>
#include <bitset>
#include <optional>

namespace velliper::x11 {

// Which X keycodes are down, and the key events they make in the original numbering: modifier
// keys as flag changes with the flags after the change, other keys as key downs and ups carrying
// the current flags. The dictation key plays the Fn key. Pure bookkeeping: no X calls; one thread
// at a time.
class X11KeyState
{
public:
    static constexpr int keycodeCount = 256;

    X11KeyState();

    // The original code of an X keycode (from X11KeyTable); unmapped keycodes get
    // X11KeyTable::unmappedKeyCodeBase plus the keycode.
    void setOriginalCode(int xKeycode, qint64 originalCode);
    void setDictationKeyCode(qint64 originalCode);
    qint64 dictationKeyCode() const { return m_dictationKeyCode; }
    // The code events carry for a keycode: the Fn key for the dictation key.
    qint64 eventCode(int xKeycode) const;

    // A press of a key that is up, or the release of a key that is down; nothing otherwise (the
    // same transition reported twice).
    std::optional<GlobalKeyEvent> press(int xKeycode);
    std::optional<GlobalKeyEvent> release(int xKeycode);
    // A repeated key down of a key that is held; nothing for a modifier or a key that is up.
    std::optional<GlobalKeyEvent> repeat(int xKeycode) const;

    bool isDown(int xKeycode) const;
    quint64 flags() const;
    // Forgets every key and takes the keys that are down now.
    void resetDownKeys(const std::bitset<keycodeCount>& down);

private:
    bool valid(int xKeycode) const { return xKeycode >= 0 && xKeycode < keycodeCount; }

    std::array<qint64, keycodeCount> m_originalCodes;
    std::bitset<keycodeCount> m_down;
    qint64 m_dictationKeyCode;
};

} // namespace velliper::x11
