/*
 * Turns modifier flags and key codes into the labels shown for them. A stored shortcut is first
 * rebuilt as a flag word, so it runs through the same table as the live flags of a capture and
 * both read alike.
 */
#include "ui/workbench/ShortcutKeyNames.h"

#include "platform/KeyCodes.h"
#include "platform/x11/X11KeyNames.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

struct ModifierName
{
    quint64 flag;
    const char16_t* name; // nullptr: the dictation key
};

// The order of the rows is the order of the caps on screen.
constexpr std::array kModifierNames {
    ModifierName {KeyFlag::function, nullptr}, ModifierName {KeyFlag::control, u"Ctrl"},
    ModifierName {KeyFlag::option, u"Alt"},    ModifierName {KeyFlag::shift, u"Shift"},
    ModifierName {KeyFlag::command, u"Super"},
};

} // namespace

QString ShortcutKeyNames::dictationKey() const
{
    return keyName(dictationKeyCode);
}

QStringList ShortcutKeyNames::modifiers(quint64 flags) const
{
    QStringList names;
    for (const ModifierName& modifier : kModifierNames) {
        // The dictation key has no fixed label in the table because its code is a member, known
        // only at run time.
        if (flags & modifier.flag)
            names.append(modifier.name ? QString::fromUtf16(modifier.name) : dictationKey());
    }
    return names;
}

QStringList ShortcutKeyNames::keyCaps(const SecondaryRecordingShortcut& shortcut) const
{
    // Example: control and shift set give "Ctrl", "Shift" and then the main key's cap.
    quint64 flags = 0;
    flags |= shortcut.fn ? KeyFlag::function : 0;
    flags |= shortcut.control ? KeyFlag::control : 0;
    flags |= shortcut.option ? KeyFlag::option : 0;
    flags |= shortcut.shift ? KeyFlag::shift : 0;
    flags |= shortcut.command ? KeyFlag::command : 0;
    return modifiers(flags) << keyName(shortcut.keyCode);
}

QString ShortcutKeyNames::displayText(const SecondaryRecordingShortcut& shortcut) const
{
    return join(keyCaps(shortcut));
}

QString ShortcutKeyNames::keyName(qint64 keyCode)
{
    return x11::keyDisplayName(keyCode);
}

QString ShortcutKeyNames::join(const QStringList& caps)
{
    return caps.join(u" + "_s);
}

} // namespace velliper
