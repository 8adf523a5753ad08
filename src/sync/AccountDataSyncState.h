#pragma once

#include "sync/AccountDataSyncKeys.h"
#include "sync/PendingDelete.h"
#include "sync/SyncMerge.h"

#include <QList>
#include <QString>

namespace velliper {

class UserDefaults;

// One user's sync values in the app-group settings: watermarks and the versions above them,
// cursors and the queues of remote deletes, each under its base key followed by "." and the user id
// (the base key alone for a blank id). A user's queue is read and written under the user's own key
// only: a delete is sent with the token of the user who made it, never another's.
//
// Writes change the settings object's memory at once; synchronize() persists them (a file write:
// call it off the GUI thread). Thread-safe as the settings object is; the settings object must
// outlive this value.
class AccountDataSyncState
{
public:
    AccountDataSyncState(UserDefaults& settings, QString userID);

    const QString& userID() const { return m_userID; }

    // "<base>.<user id>", or the base key for a blank id.
    static QString scopedKey(QStringView baseKey, const QString& userID);

    // Seconds since 1970; 0 when absent, negative or not a number. A negative value stores 0.
    double localWatermark(SyncedRowKind kind) const;
    void setLocalWatermark(SyncedRowKind kind, double seconds);
    // The watermark with the versions above it; an unreadable list reads as empty. An empty list
    // removes the key.
    SyncMark syncMark(SyncedRowKind kind) const;
    void setSyncMark(SyncedRowKind kind, const SyncMark& mark);
    // 0 when absent or negative; a negative value stores 0.
    qint64 remoteCursor(SyncedRowKind kind) const;
    void setRemoteCursor(SyncedRowKind kind, qint64 cursor);
    qint64 lastFullPullCursor(SyncedRowKind kind) const;
    void setLastFullPullCursor(SyncedRowKind kind, qint64 cursor);

    // The user's queue (an equal record counts once); a value that does not decode reads as empty.
    QList<PendingDelete> pendingDeletes(SyncedRowKind kind) const;
    // Replaces any record of the id by this one.
    void recordPendingDelete(SyncedRowKind kind, const QString& id, double modifiedAt);
    // Drops every record of the id.
    void removePendingDelete(SyncedRowKind kind, const QString& id);

    // Removes the queue that earlier versions left under the base key alone, which every user
    // read. Its records are copies of what users' own queues hold (the removal that wrote it wrote
    // the same list under the remover's key); a record that no user's queue holds, or that
    // several hold (copied there through the base key), cannot be told whose it is, and is
    // dropped everywhere rather than sent with a token that may not be its owner's.
    // Returns how many records were dropped that way.
    static int migrateUnscopedPendingDeletes(UserDefaults& settings);

    bool synchronize();

private:
    template<typename T>
    SettingKey<T> scoped(const SettingKey<T>& base, QString& storage) const;
    qint64 cursor(const SettingKey<qint64>& base) const;
    void setCursor(const SettingKey<qint64>& base, qint64 cursor);
    void savePendingDeletes(SyncedRowKind kind, const QList<PendingDelete>& queue);

    UserDefaults& m_settings;
    QString m_userID;
};

} // namespace velliper
