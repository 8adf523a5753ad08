#pragma once

#include "dictionary/FavoriteShortcut.h"
#include "foundation/Timestamp.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace velliper {

// A plain copy of one memory: what every reader outside the memory page and sync works with.
// A value; pass it between threads freely.
//
// JSON: an object of exactly eleven keys named after the fields, in field order; "id" upper-case,
// "kind" its raw value, dates as seconds since 2001-01-01T00:00:00Z with fraction.
struct FavoriteShortcutSnapshot
{
    QUuid id;
    QString modifier;
    QString subject;
    QStringList aliases;
    QString content;
    FavoriteShortcut::Kind kind = FavoriteShortcut::Kind::ManualText;
    QString contactIdentifier;
    bool enabled = true;
    qint64 usageCount = 0;
    Timestamp createdAt;
    Timestamp modifiedAt;

    // Every stored property as is, aliases as the record's computed list.
    static FavoriteShortcutSnapshot of(const FavoriteShortcut& record);

    QString title() const { return FavoriteShortcut::composedTitle(modifier, subject); }

    // Throws JsonEncodingError for a date JSON cannot carry (not finite).
    QJsonObject toJson() const;
    // Strict: every key required with its type; throws JsonDecodingError.
    static FavoriteShortcutSnapshot fromJson(const QJsonObject& object);

    friend bool operator==(const FavoriteShortcutSnapshot&, const FavoriteShortcutSnapshot&)
        = default;
};

} // namespace velliper
