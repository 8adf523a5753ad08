#pragma once

#include "dictionary/FavoriteShortcut.h"

#include <QString>
#include <QUuid>

namespace velliper {

// The editable copy of one memory that both editors work on and the memory page stores. A value;
// main thread use only by convention (it holds nothing shared).
//
// The alias text travels through unchanged, so an edit never drops the aliases a memory has
// (a new memory starts with none). `isNew` picks the editor's title only: whether saving updates
// or inserts is decided by `id`.
struct FavoriteShortcutDraft
{
    struct Parts
    {
        QString modifier;
        QString subject;
    };

    QUuid id;
    QString modifier;
    QString subject;
    QString content;
    QString aliasesText;
    FavoriteShortcut::Kind kind = FavoriteShortcut::Kind::ManualText;
    QString contactIdentifier;
    bool enabled = true;
    bool isNew = false;

    // The add action's draft: a fresh id, empty texts, a manual memory, enabled.
    static FavoriteShortcutDraft newDraft();
    // A stored memory's draft: modifier and subject trimmed, content exactly as stored.
    static FavoriteShortcutDraft fromShortcut(const FavoriteShortcut& shortcut);
    // The memory's modifier and subject, each trimmed of white space and line breaks.
    static Parts parts(const FavoriteShortcut& shortcut);

    // Subject and content both hold more than white space and line breaks.
    bool canSave() const;

    friend bool operator==(const FavoriteShortcutDraft&, const FavoriteShortcutDraft&) = default;
};

// The title a memory is listed and searched under: modifier then subject, with a bare "我"
// written "我的", and a subject that starts with "我" (but not "我家") read as "我的…".
QString memoryTitle(const QString& modifier, const QString& subject);
QString memoryTitle(const FavoriteShortcut& shortcut);

} // namespace velliper
