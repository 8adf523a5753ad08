/*
 * Tracks which X keycodes are held and turns each change into a key event in the original
 * numbering. press() and release() drop a transition that changes nothing, update the held set,
 * and only then compute the flags, so that an event carries the state after the change. The flags
 * are not stored but rebuilt from the held keys at each call, so a new code table or dictation key
 * counts at once for keys already down.
 */
#include "platform/x11/X11KeyState.h"

#include "platform/KeyCodes.h"
#include "platform/x11/X11KeyTable.h"

namespace velliper::x11 {

namespace {

struct ModifierBits
{
    qint64 keyCode;
    quint64 flags;
};

// Each side sets the shared flag and its own. With both Shift keys held, releasing the left one
// leaves KeyFlag::shift set through the right one.
constexpr ModifierBits kModifierBits[] = {
    {KeyCode::rightCommand, KeyFlag::command | KeyFlag::rightCommandKey},
    {KeyCode::leftCommand, KeyFlag::command | KeyFlag::leftCommandKey},
    {KeyCode::leftShift, KeyFlag::shift | KeyFlag::leftShiftKey},
    {KeyCode::rightShift, KeyFlag::shift | KeyFlag::rightShiftKey},
    {KeyCode::leftOption, KeyFlag::option | KeyFlag::leftOptionKey},
    {KeyCode::rightOption, KeyFlag::option | KeyFlag::rightOptionKey},
    {KeyCode::leftControl, KeyFlag::control | KeyFlag::leftControlKey},
    {KeyCode::rightControl, KeyFlag::control | KeyFlag::rightControlKey},
    {KeyCode::function, KeyFlag::function},
};

quint64 flagsOfKey(qint64 code)
{
    for (const ModifierBits& bits : kModifierBits) {
        if (bits.keyCode == code)
            return bits.flags;
    }
    return 0;
}

} // namespace

X11KeyState::X11KeyState()
    : m_dictationKeyCode(KeyCode::rightControl)
{
    // Until setOriginalCode() says otherwise, keycode 38 reads as 0x10000 + 38 = 0x10026.
    for (int code = 0; code < keycodeCount; ++code)
        m_originalCodes[size_t(code)] = X11KeyTable::unmappedKeyCodeBase + code;
}

void X11KeyState::setOriginalCode(int xKeycode, qint64 originalCode)
{
    if (valid(xKeycode))
        m_originalCodes[size_t(xKeycode)] = originalCode;
}

void X11KeyState::setDictationKeyCode(qint64 originalCode)
{
    m_dictationKeyCode = originalCode;
}

qint64 X11KeyState::eventCode(int xKeycode) const
{
    if (!valid(xKeycode))
        return X11KeyTable::unmappedKeyCodeBase + xKeycode;
    const qint64 code = m_originalCodes[size_t(xKeycode)];
    // flags() goes through here as well: with right Control as the dictation key, holding it sets
    // KeyFlag::function and neither of the Control flags.
    return code == m_dictationKeyCode ? KeyCode::function : code;
}

bool X11KeyState::isDown(int xKeycode) const
{
    return valid(xKeycode) && m_down.test(size_t(xKeycode));
}

quint64 X11KeyState::flags() const
{
    quint64 flags = 0;
    for (int code = 0; code < keycodeCount; ++code) {
        if (m_down.test(size_t(code)))
            flags |= flagsOfKey(eventCode(code));
    }
    return flags;
}

std::optional<GlobalKeyEvent> X11KeyState::press(int xKeycode)
{
    if (!valid(xKeycode) || m_down.test(size_t(xKeycode)))
        return std::nullopt;
    // Set before flags() runs, so that a modifier's own press already shows in its flags.
    m_down.set(size_t(xKeycode));
    const qint64 code = eventCode(xKeycode);
    const auto type = KeyCode::isModifier(code) ? GlobalKeyEvent::Type::FlagsChanged
                                                : GlobalKeyEvent::Type::KeyDown;
    return GlobalKeyEvent {type, code, flags(), false};
}

std::optional<GlobalKeyEvent> X11KeyState::release(int xKeycode)
{
    if (!valid(xKeycode) || !m_down.test(size_t(xKeycode)))
        return std::nullopt;
    // Cleared before flags() runs: a released modifier is gone from its own event.
    m_down.reset(size_t(xKeycode));
    const qint64 code = eventCode(xKeycode);
    const auto type = KeyCode::isModifier(code) ? GlobalKeyEvent::Type::FlagsChanged
                                                : GlobalKeyEvent::Type::KeyUp;
    return GlobalKeyEvent {type, code, flags(), false};
}

std::optional<GlobalKeyEvent> X11KeyState::repeat(int xKeycode) const
{
    if (!isDown(xKeycode))
        return std::nullopt;
    const qint64 code = eventCode(xKeycode);
    // A held modifier changes no flags, so its repeat has nothing to report.
    if (KeyCode::isModifier(code))
        return std::nullopt;
    return GlobalKeyEvent {GlobalKeyEvent::Type::KeyDown, code, flags(), true};
}

void X11KeyState::resetDownKeys(const std::bitset<keycodeCount>& down)
{
    // Makes no events. A key taken over as down here still gives its release later, and a second
    // press of it is ignored.
    m_down = down;
}

} // namespace velliper::x11
