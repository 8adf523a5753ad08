#pragma once

#include "core/SecondaryRecordingShortcut.h"

#include <QString>
#include <QStringList>

namespace velliper {

// The recording shortcuts as this keyboard names them: the Fn role is the dictation key
// ("右 Ctrl" by default), the modifiers are "Ctrl", "Alt", "Shift" and "Super" (either side), and a
// main key reads as printed on it (platform/x11/X11KeyNames). Stored codes and flags keep the
// original numbering; only what is shown changes. Pure, any thread.
struct ShortcutKeyNames
{
    qint64 dictationKeyCode;

    // The dictation key's own cap, e.g. "右 Ctrl".
    QString dictationKey() const;
    // The watched modifiers in `flags`, in the order Fn role, Ctrl, Alt, Shift, Super.
    QStringList modifiers(quint64 flags) const;
    // The shortcut's modifiers in that order, then its key: one key cap each.
    QStringList keyCaps(const SecondaryRecordingShortcut& shortcut) const;
    // The key caps joined with " + ".
    QString displayText(const SecondaryRecordingShortcut& shortcut) const;
    static QString keyName(qint64 keyCode);
    static QString join(const QStringList& caps);
};

} // namespace velliper
