#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace velliper {

// One name form of one address-book contact with its phone numbers and e-mail addresses, as kept
// in the contacts snapshot. A value; any thread.
//
// JSON: "id", "name", "phoneNumbers", "emailAddresses", all required.
struct FavoriteShortcutContactSnapshot
{
    QString id; // the contact's identifier (bar-free, see MemoryContactSnapshotStore), "|", name
    QString name;
    QStringList phoneNumbers;
    QStringList emailAddresses;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static FavoriteShortcutContactSnapshot fromJson(const QJsonObject& object);

    friend bool operator==(const FavoriteShortcutContactSnapshot&,
                           const FavoriteShortcutContactSnapshot&)
        = default;
};

} // namespace velliper
