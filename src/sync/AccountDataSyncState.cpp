/*
 * Turns each base key into a key of one user and reads or writes the value straight through the
 * settings object, keeping no copy, so instances for the same user and settings see each other's
 * changes. Numbers are clamped on the way in and on the way out, so a damaged stored value reads
 * as "start from zero". Every queue edit decodes the whole list, changes it and stores it again.
 * The migration is the exception to the per-user rule: it compares the queues of all users with
 * the one under the bare base key.
 */
#include "sync/AccountDataSyncState.h"

#include "foundation/Logging.h"
#include "foundation/Uuid.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velliper {

AccountDataSyncState::AccountDataSyncState(UserDefaults& settings, QString userID)
    : m_settings(settings)
    , m_userID(std::move(userID).trimmed())
{ }

QString AccountDataSyncState::scopedKey(QStringView baseKey, const QString& userID)
{
    // Trimmed here as well as in the constructor, because this static function also accepts a raw
    // id: " u1 " and "u1" must lead to the same key, "<base>.u1".
    const QString trimmed = userID.trimmed();
    if (trimmed.isEmpty())
        return baseKey.toString();
    return baseKey.toString() + u'.' + trimmed;
}

// `storage` holds the text of the scoped name and must live as long as the returned key is used,
// which is why callers declare `name` first. Copying the base changes the name alone and keeps the
// rest of the key.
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
    // The finite test is needed besides `> 0`: infinity would pass that comparison and then lie
    // above every row's modification time.
    return std::isfinite(value) && value > 0 ? value : 0;
}

void AccountDataSyncState::setLocalWatermark(SyncedRowKind kind, double seconds)
{
    QString name;
    scoped(AccountDataSyncKeys::localWatermark(kind), name)
        .set(m_settings, std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
}

SyncMark AccountDataSyncState::syncMark(SyncedRowKind kind) const
{
    SyncMark mark;
    mark.watermark = localWatermark(kind);
    QString name;
    const auto stored = scoped(AccountDataSyncKeys::syncedVersions(kind), name).value(m_settings);
    if (!stored)
        return mark;
    const QJsonObject object = QJsonDocument::fromJson(*stored).object();
    for (auto value = object.begin(); value != object.end(); ++value) {
        // Entries are judged one by one: a bad id or a non-numeric time loses that entry only, and
        // its row no longer counts as held by the service.
        const auto id = parseUuid(value.key());
        if (id && value->isDouble())
            mark.versions.insert(*id, value->toDouble());
    }
    return mark;
}

void AccountDataSyncState::setSyncMark(SyncedRowKind kind, const SyncMark& mark)
{
    setLocalWatermark(kind, mark.watermark);
    QString name;
    const auto key = scoped(AccountDataSyncKeys::syncedVersions(kind), name);
    // The old list has to go when the new one is empty; otherwise syncMark() would pair the new
    // watermark with versions from an earlier mark.
    if (mark.versions.isEmpty()) {
        m_settings.removeObject(key.key());
        return;
    }
    QJsonObject object;
    for (auto version = mark.versions.begin(); version != mark.versions.end(); ++version)
        object.insert(uuidString(version.key()), *version);
    key.set(m_settings, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

qint64 AccountDataSyncState::cursor(const SettingKey<qint64>& base) const
{
    QString name;
    // A negative cursor such as -5 becomes 0, the value with which a pull counts as a full one.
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

namespace {

QList<PendingDelete> decodedQueue(const std::optional<QByteArray>& stored)
{
    QList<PendingDelete> queue;
    if (!stored)
        return queue;
    // value_or() returns a list of its own, so the loop does not depend on the temporary optional.
    // The first of several equal records stays, and the order is kept.
    for (const PendingDelete& record :
         PendingDelete::decode(*stored).value_or(QList<PendingDelete>())) {
        if (!queue.contains(record))
            queue.append(record);
    }
    return queue;
}

} // namespace

QList<PendingDelete> AccountDataSyncState::pendingDeletes(SyncedRowKind kind) const
{
    QString name;
    return decodedQueue(scoped(AccountDataSyncKeys::pendingDeletes(kind), name).value(m_settings));
}

void AccountDataSyncState::recordPendingDelete(SyncedRowKind kind, const QString& id,
                                               double modifiedAt)
{
    QList<PendingDelete> queue = pendingDeletes(kind);
    // Matches the exact id text, whatever the time, so an id has one record at most and a repeated
    // delete moves to the end: [A@10, B@20] with A@30 becomes [B@20, A@30].
    queue.removeIf([&](const PendingDelete& record) { return record.id == id; });
    queue.append({id, modifiedAt});
    savePendingDeletes(kind, queue);
}

void AccountDataSyncState::removePendingDelete(SyncedRowKind kind, const QString& id)
{
    QList<PendingDelete> queue = pendingDeletes(kind);
    queue.removeIf([&](const PendingDelete& record) { return record.id == id; });
    savePendingDeletes(kind, queue);
}

// An emptied queue is stored as an encoded empty list; unlike the version list, its key is not
// removed.
void AccountDataSyncState::savePendingDeletes(SyncedRowKind kind, const QList<PendingDelete>& queue)
{
    QString name;
    scoped(AccountDataSyncKeys::pendingDeletes(kind), name)
        .set(m_settings, PendingDelete::encode(queue));
}

int AccountDataSyncState::migrateUnscopedPendingDeletes(UserDefaults& settings)
{
    int dropped = 0;
    for (const SyncedRowKind kind : {SyncedRowKind::Dictionary, SyncedRowKind::Favorite}) {
        const auto& base = AccountDataSyncKeys::pendingDeletes(kind);
        const std::optional<QByteArray> stored = base.value(settings);
        // Without a value under the base key this kind is already migrated or never needed it, so
        // repeated calls change nothing.
        if (!stored)
            continue;
        const QList<PendingDelete> unscoped = decodedQueue(stored);
        // The trailing dot keeps the base key itself out of the users' queues collected below.
        const QString userPrefix = base.key() + u'.';
        QHash<QString, QList<PendingDelete>> users;
        const QVariantMap values = settings.dictionaryRepresentation();
        for (auto value = values.begin(); value != values.end(); ++value) {
            if (value.key().startsWith(userPrefix))
                users.insert(value.key(), decodedQueue(settings.data(value.key())));
        }
        // A record that several users' queues hold was copied there through the shared key:
        // whose it was cannot be told, so no user sends it.
        int orphans = 0;
        int shared = 0;
        // With [A, B, C] under the base key, u1 holding [A, B] and u2 holding [B], A stays with
        // u1, B leaves both queues and C has no holder. That gives one orphan and one shared
        // record, so 2 is added to the result.
        for (const PendingDelete& record : unscoped) {
            QStringList holders;
            for (auto user = users.begin(); user != users.end(); ++user) {
                if (user->contains(record))
                    holders.append(user.key());
            }
            if (holders.isEmpty())
                ++orphans;
            if (holders.size() < 2)
                continue;
            ++shared;
            for (const QString& holder : std::as_const(holders))
                users[holder].removeAll(record);
            // Encodes from `users`, which already lacks the shared records found earlier in this
            // loop, so a later write does not bring them back. Queues that lose nothing are not
            // rewritten.
            for (const QString& holder : std::as_const(holders))
                settings.set(holder, PendingDelete::encode(users.value(holder)));
        }
        dropped += orphans + shared;
        qCInfo(lcAccount).noquote() << "[DataSync] pending.unscoped_removed key=" << base.name
                                    << "count=" << unscoped.size() << "owned_by_nobody=" << orphans
                                    << "held_by_several=" << shared;
        // Comes after the users' queues are corrected, since the list under this key is what
        // identifies the shared records. It is also what discards the orphans. The caller still
        // has to persist these changes.
        settings.removeObject(base.key());
    }
    return dropped;
}

bool AccountDataSyncState::synchronize()
{
    return m_settings.synchronize();
}

} // namespace velliper
