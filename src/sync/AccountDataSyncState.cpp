#include "sync/AccountDataSyncState.h"

#include "platform/UserDefaults.h"

#include <cmath>

namespace velliper {

AccountDataSyncState::AccountDataSyncState(UserDefaults& settings, QString userID)
    : m_settings(settings)
    , m_userID(std::move(userID).trimmed())
{ }

QString AccountDataSyncState::scopedKey(QStringView baseKey, const QString& userID)
{
    const QString trimmed = userID.trimmed();
    if (trimmed.isEmpty())
        return baseKey.toString();
    return baseKey.toString() + u'.' + trimmed;
}

template<typename T>
SettingKey<T> AccountDataSyncState::scoped(const SettingKey<T>& base, QString& storage) const
{
    storage = scopedKey(base.name, m_userID);
    SettingKey<T> key = base;
    key.name = storage;
    return key;
}

double AccountDataSyncState::localWatermark(SyncedRowKind kind) const
{
    QString name;
    const double value = scoped(AccountDataSyncKeys::localWatermark(kind), name).value(m_settings);
    return std::isfinite(value) && value > 0 ? value : 0;
}

void AccountDataSyncState::setLocalWatermark(SyncedRowKind kind, double seconds)
{
    QString name;
    scoped(AccountDataSyncKeys::localWatermark(kind), name)
        .set(m_settings, std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
}

qint64 AccountDataSyncState::cursor(const SettingKey<qint64>& base) const
{
    QString name;
    return std::max<qint64>(0, scoped(base, name).value(m_settings));
}

void AccountDataSyncState::setCursor(const SettingKey<qint64>& base, qint64 cursor)
{
    QString name;
    scoped(base, name).set(m_settings, std::max<qint64>(0, cursor));
}

qint64 AccountDataSyncState::remoteCursor(SyncedRowKind kind) const
{
    return cursor(AccountDataSyncKeys::remoteCursor(kind));
}

void AccountDataSyncState::setRemoteCursor(SyncedRowKind kind, qint64 cursor)
{
    setCursor(AccountDataSyncKeys::remoteCursor(kind), cursor);
}

qint64 AccountDataSyncState::lastFullPullCursor(SyncedRowKind kind) const
{
    return cursor(AccountDataSyncKeys::lastFullPullCursor(kind));
}

void AccountDataSyncState::setLastFullPullCursor(SyncedRowKind kind, qint64 cursor)
{
    setCursor(AccountDataSyncKeys::lastFullPullCursor(kind), cursor);
}

QList<PendingDelete> AccountDataSyncState::pendingDeletes(SyncedRowKind kind) const
{
    const auto& base = AccountDataSyncKeys::pendingDeletes(kind);
    QString name;
    const auto scopedKey = scoped(base, name);
    QList<PendingDelete> queue;
    const auto take = [&](const std::optional<QByteArray>& stored) {
        if (!stored)
            return;
        const auto decoded = PendingDelete::decode(*stored);
        if (!decoded)
            return;
        for (const PendingDelete& record : *decoded) {
            if (!queue.contains(record))
                queue.append(record);
        }
    };
    take(scopedKey.value(m_settings));
    if (scopedKey.name != base.name)
        take(base.value(m_settings));
    return queue;
}

void AccountDataSyncState::recordPendingDelete(SyncedRowKind kind, const QString& id,
                                               double modifiedAt)
{
    QList<PendingDelete> queue = pendingDeletes(kind);
    queue.removeIf([&](const PendingDelete& record) { return record.id == id; });
    queue.append({id, modifiedAt});
    savePendingDeletes(kind, queue, false);
}

void AccountDataSyncState::removePendingDelete(SyncedRowKind kind, const QString& id)
{
    QList<PendingDelete> queue = pendingDeletes(kind);
    queue.removeIf([&](const PendingDelete& record) { return record.id == id; });
    savePendingDeletes(kind, queue, true);
}

void AccountDataSyncState::savePendingDeletes(SyncedRowKind kind, const QList<PendingDelete>& queue,
                                              bool alsoBaseKey)
{
    const auto& base = AccountDataSyncKeys::pendingDeletes(kind);
    const QByteArray encoded = PendingDelete::encode(queue);
    QString name;
    const auto scopedKey = scoped(base, name);
    scopedKey.set(m_settings, encoded);
    if (alsoBaseKey && scopedKey.name != base.name)
        base.set(m_settings, encoded);
}

bool AccountDataSyncState::synchronize()
{
    return m_settings.synchronize();
}

} // namespace velliper
