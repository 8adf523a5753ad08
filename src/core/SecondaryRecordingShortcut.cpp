/*
 * Converts a key-plus-modifiers shortcut between its stored text, a recorded key press and live
 * key events. parse() reads back what storedValue() writes, so both must keep the order fn, shift,
 * option, command, control. from() builds a shortcut out of an event's flag bits, and matches()
 * compares later events with it.
 */
#include "core/SecondaryRecordingShortcut.h"

#include "platform/KeyCodes.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

constexpr quint64 kShortcutModifiers
    = KeyFlag::function | KeyFlag::shift | KeyFlag::option | KeyFlag::command | KeyFlag::control;

// An optional sign and ASCII digits only, within 64 bits; no white space.
std::optional<qint64> parseDecimalInt64(const QString& text)
{
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    // toLongLong() ignores surrounding white space, so the characters are checked here first.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    // Digits alone can still overflow: 9223372036854775808 clears ok and gives nothing.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

std::optional<SecondaryRecordingShortcut>
SecondaryRecordingShortcut::parse(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Empty parts vanish before the count: "56||1|0|0|0" leaves five parts and reads as shift
    // without fn. A text of bars alone leaves none, and first() needs one.
    const QStringList parts = text->split(u'|', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    const auto keyCode = parseDecimalInt64(parts.first());
    if (!keyCode)
        return std::nullopt;
    auto flag = [&parts](qsizetype index) { return parts[index] == u"1"; };

    SecondaryRecordingShortcut shortcut;
    shortcut.keyCode = *keyCode;
    if (parts.size() == 6) {
        shortcut.fn = flag(1);
        shortcut.shift = flag(2);
        shortcut.option = flag(3);
        shortcut.command = flag(4);
        shortcut.control = flag(5);
    } else if (parts.size() == 5) {
        // Must be set, since the member defaults to true; without fn each flag sits one index
        // lower.
        shortcut.fn = false;
        shortcut.shift = flag(1);
        shortcut.option = flag(2);
        shortcut.command = flag(3);
        shortcut.control = flag(4);
    } else {
        return std::nullopt;
    }
    return shortcut;
}

std::optional<SecondaryRecordingShortcut> SecondaryRecordingShortcut::from(quint64 modifierFlags,
                                                                           qint64 keyCode)
{
    if ((modifierFlags & kShortcutModifiers) == 0 || keyCode == KeyCode::function)
        return std::nullopt;
    // Positional initialisation: the order must follow the member declarations.
    return SecondaryRecordingShortcut {
        keyCode,
        (modifierFlags & KeyFlag::function) != 0,
        (modifierFlags & KeyFlag::shift) != 0,
        (modifierFlags & KeyFlag::option) != 0,
        (modifierFlags & KeyFlag::command) != 0,
        (modifierFlags & KeyFlag::control) != 0,
    };
}

bool SecondaryRecordingShortcut::matches(qint64 eventKeyCode, quint64 eventFlags) const
{
    // Each flag is compared for equality, so an extra modifier fails too: key 56 with Fn and
    // Command does not match the default, whose command is false.
    return eventKeyCode == keyCode && ((eventFlags & KeyFlag::function) != 0) == fn
        && ((eventFlags & KeyFlag::shift) != 0) == shift
        && ((eventFlags & KeyFlag::option) != 0) == option
        && ((eventFlags & KeyFlag::command) != 0) == command
        && ((eventFlags & KeyFlag::control) != 0) == control;
}

QString SecondaryRecordingShortcut::storedValue() const
{
    QString text = QString::number(keyCode);
    for (bool set : {fn, shift, option, command, control}) {
        text += u'|';
        text += set ? u'1' : u'0';
    }
    return text;
}

} // namespace velliper
