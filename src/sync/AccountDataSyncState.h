#pragma once

#include "sync/AccountDataSyncKeys.h"
#include "sync/PendingDelete.h"

#include <QList>
#include <QString>

namespace velliper {

class UserDefaults;

// One user's sync values in the app-group settings: watermarks, cursors and the queues of remote
// deletes, each under its base key followed by "." and the user id (the base key alone for a
// blank id). Reads of a queue also take what an older version left under the base key.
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
    // 0 when absent or negative; a negative value stores 0.
    qint64 remoteCursor(SyncedRowKind kind) const;
    void setRemoteCursor(SyncedRowKind kind, qint64 cursor);
    qint64 lastFullPullCursor(SyncedRowKind kind) const;
    void setLastFullPullCursor(SyncedRowKind kind, qint64 cursor);

    // The union of the queues under the scoped and the base key (an equal record counts once, in
    // no defined order); a value that does not decode contributes nothing.
    QList<PendingDelete> pendingDeletes(SyncedRowKind kind) const;
    // Replaces any record of the id by this one, under the scoped key.
    void recordPendingDelete(SyncedRowKind kind, const QString& id, double modifiedAt);
    // Drops every record of the id, under the scoped key and the base key.
    void removePendingDelete(SyncedRowKind kind, const QString& id);

    bool synchronize();

private:
    template<typename T>
    SettingKey<T> scoped(const SettingKey<T>& base, QString& storage) const;
    qint64 cursor(const SettingKey<qint64>& base) const;
    void setCursor(const SettingKey<qint64>& base, qint64 cursor);
    void savePendingDeletes(SyncedRowKind kind, const QList<PendingDelete>& queue,
                            bool alsoBaseKey);

    UserDefaults& m_settings;
    QString m_userID;
};

} // namespace velliper
