#pragma once

#include "memories/FavoriteShortcutContactSnapshot.h"
#include "platform/ContactSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velliper {

// The copy of the address book that the dictation path reads: name forms with phone numbers and
// e-mail addresses, kept in the app-group suite with the time of the last refresh and the last
// failure. The address book itself is read only by a refresh, which callers run off the main
// thread; at most one refresh runs at a time. Keys: MemoryContactKeys. Readers take no lock: the
// snapshot is replaced by one write of its key. Nothing is thrown; contact data is never logged
// (counts only).
class MemoryContactSnapshotStore
{
public:
    struct ContactRefreshResult
    {
        enum class Kind {
            Success,
            PermissionUnavailable,
            NotDetermined,
            Failure,
            AlreadyRefreshing
        };
        Kind kind = Kind::Success;
        // Success only: contact identifiers present now that the stored snapshot lacked.
        qint64 newContactCount = 0;

        static ContactRefreshResult success(qint64 count) { return {Kind::Success, count}; }
        friend bool operator==(const ContactRefreshResult&, const ContactRefreshResult&) = default;
    };

    // Contacts off: Success(0) and nothing changes. Otherwise by the consent: withdrawn clears the
    // snapshot (PermissionUnavailable); never asked keeps it (NotDetermined); granted reads the
    // contact source and replaces the snapshot (Success), or records the failure and keeps the old
    // snapshot (Failure) when the source cannot be read or the snapshot cannot be stored intact.
    static ContactRefreshResult refreshFromSystemIfEnabled();

    // The stored snapshot while contacts are on; empty when off, absent or undecodable.
    static std::vector<FavoriteShortcutContactSnapshot> snapshotsForVoicePipeline();

    // Removes the snapshot, its time and the last failure, then writes the suite.
    static void clearSnapshots();
    // Records an error code ("contacts_fetch_failed", ...) with the current time.
    static void recordSyncFailure(const QString& code);

    // One snapshot per name form of each contact that has a phone number or an e-mail address.
    static std::vector<FavoriteShortcutContactSnapshot>
    snapshotsFor(const std::vector<AddressBookContact>& contacts);
    // Family-middle-given joined without spaces, given-middle-family with spaces, nickname,
    // organisation: trimmed, blanks and repeats dropped.
    static QStringList displayNames(const AddressBookContact& contact);
    // The contact identifiers of snapshot ids (the text before the first bar).
    static QSet<QString> contactIDs(const std::vector<FavoriteShortcutContactSnapshot>& snapshots);
    // A source identifier that holds no bar ("%" and "|" percent-escaped), so that the snapshot
    // id splits back into it.
    static QString barFreeIdentifier(const QString& identifier);

    // The stored form: a compact JSON array. Text that cannot travel as UTF-8 (lone surrogates)
    // is replaced first; nothing when the result does not read back as the same list.
    static std::optional<QByteArray>
    encodeSnapshots(const std::vector<FavoriteShortcutContactSnapshot>& snapshots);

    MemoryContactSnapshotStore() = delete;
};

} // namespace velliper
