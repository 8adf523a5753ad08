#include "core/SecondaryRecordingShortcut.h"

#include "platform/KeyCodes.h"

#include <QStringList>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {

struct KeyNameEntry
{
    qint64 keyCode;
    const char16_t* name;
};

// ANSI positions; the letters and digits by the characters they carry.
constexpr std::array kKeyNames {
    KeyNameEntry {49, u"space"},   KeyNameEntry {36, u"return"},  KeyNameEntry {53, u"esc"},
    KeyNameEntry {48, u"tab"},     KeyNameEntry {51, u"delete"},  KeyNameEntry {56, u"shift"},
    KeyNameEntry {60, u"shift"},   KeyNameEntry {58, u"option"},  KeyNameEntry {61, u"option"},
    KeyNameEntry {55, u"command"}, KeyNameEntry {54, u"command"}, KeyNameEntry {59, u"control"},
    KeyNameEntry {62, u"control"}, KeyNameEntry {0, u"a"},        KeyNameEntry {11, u"b"},
    KeyNameEntry {8, u"c"},        KeyNameEntry {2, u"d"},        KeyNameEntry {14, u"e"},
    KeyNameEntry {3, u"f"},        KeyNameEntry {5, u"g"},        KeyNameEntry {4, u"h"},
    KeyNameEntry {34, u"i"},       KeyNameEntry {38, u"j"},       KeyNameEntry {40, u"k"},
    KeyNameEntry {37, u"l"},       KeyNameEntry {46, u"m"},       KeyNameEntry {45, u"n"},
    KeyNameEntry {31, u"o"},       KeyNameEntry {35, u"p"},       KeyNameEntry {12, u"q"},
    KeyNameEntry {15, u"r"},       KeyNameEntry {1, u"s"},        KeyNameEntry {17, u"t"},
    KeyNameEntry {32, u"u"},       KeyNameEntry {9, u"v"},        KeyNameEntry {13, u"w"},
    KeyNameEntry {7, u"x"},        KeyNameEntry {16, u"y"},       KeyNameEntry {6, u"z"},
    KeyNameEntry {29, u"0"},       KeyNameEntry {18, u"1"},       KeyNameEntry {19, u"2"},
    KeyNameEntry {20, u"3"},       KeyNameEntry {21, u"4"},       KeyNameEntry {23, u"5"},
    KeyNameEntry {22, u"6"},       KeyNameEntry {26, u"7"},       KeyNameEntry {28, u"8"},
    KeyNameEntry {25, u"9"},
};
static_assert(kKeyNames.size() == 49);

constexpr quint64 kShortcutModifiers
    = KeyFlag::function | KeyFlag::shift | KeyFlag::option | KeyFlag::command | KeyFlag::control;

// An optional sign and ASCII digits only, within 64 bits; no white space.
std::optional<qint64> parseDecimalInt64(const QString& text)
{
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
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
    return SecondaryRecordingShortcut {
        keyCode,
        (modifierFlags & KeyFlag::function) != 0,
        (modifierFlags & KeyFlag::shift) != 0,
        (modifierFlags & KeyFlag::option) != 0,
        (modifierFlags & KeyFlag::command) != 0,
        (modifierFlags & KeyFlag::control) != 0,
    };
}

QStringList SecondaryRecordingShortcut::keyCaps() const
{
    QStringList caps;
    if (fn)
        caps.append(u"fn"_s);
    if (control)
        caps.append(u"control"_s);
    if (option)
        caps.append(u"option"_s);
    if (shift)
        caps.append(u"shift"_s);
    if (command)
        caps.append(u"command"_s);
    caps.append(keyName(keyCode));
    return caps;
}

QString SecondaryRecordingShortcut::displayText() const
{
    return keyCaps().join(u'+');
}

QString SecondaryRecordingShortcut::keyName(qint64 keyCode)
{
    for (const KeyNameEntry& entry : kKeyNames) {
        if (entry.keyCode == keyCode)
            return QString::fromUtf16(entry.name);
    }
    return u"key"_s + QString::number(keyCode);
}

bool SecondaryRecordingShortcut::matches(qint64 eventKeyCode, quint64 eventFlags) const
{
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
