#include "memories/MemoryContactSnapshotStore.h"

#include "dictionary/FavoriteShortcut.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/TestHooks.h"
#include "foundation/Timestamp.h"
#include "memories/MemoryContactKeys.h"
#include "memories/MemoryContactSettings.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

#include <mutex>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using Result = MemoryContactSnapshotStore::ContactRefreshResult;

UserDefaults& defaults()
{
    return MemoryContactSettings::defaults();
}

struct RefreshState
{
    std::mutex refreshLock;
    bool isRefreshing = false;
};

RefreshState& refreshState()
{
    static RefreshState state;
    return state;
}

// Lone surrogates have no UTF-8 form; everything else travels as it is.
QString sanitized(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

QStringList sanitized(const QStringList& texts)
{
    QStringList out;
    out.reserve(texts.size());
    for (const QString& text : texts)
        out.append(sanitized(text));
    return out;
}

std::vector<FavoriteShortcutContactSnapshot> decodeSnapshots(const QByteArray& data)
{
    const QJsonArray array = json::parseArray(data);
    std::vector<FavoriteShortcutContactSnapshot> snapshots;
    snapshots.reserve(size_t(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i)
        snapshots.push_back(FavoriteShortcutContactSnapshot::fromJson(json::objectAt(array, i)));
    return snapshots;
}

// Stores the list with its time; false when it cannot be stored intact or the suite cannot be
// written, and then the old snapshot and time stay.
bool persist(const std::vector<FavoriteShortcutContactSnapshot>& snapshots)
{
    const auto data = MemoryContactSnapshotStore::encodeSnapshots(snapshots);
    if (!data)
        return false;
    UserDefaults& settings = defaults();
    const QVariant oldSnapshots = settings.object(MemoryContactKeys::snapshots.key());
    const QVariant oldLastSync = settings.object(MemoryContactKeys::lastSync.key());
    MemoryContactKeys::snapshots.set(settings, *data);
    MemoryContactKeys::lastSync.set(settings, Timestamp::now().secondsSince1970());
    // Left to a save of ours under way, or to the one that waits for another process's lock, the
    // snapshot is stored.
    if (settings.synchronizeWrites() != UserDefaults::Synced::Failed)
        return true;
    // The unsaved write would otherwise be read at once and land with a later retry, while the
    // refresh reports a failure. An invalid value removes the key.
    settings.set(MemoryContactKeys::snapshots.key(), oldSnapshots);
    settings.set(MemoryContactKeys::lastSync.key(), oldLastSync);
    return false;
}

Result refresh()
{
    const QSet<QString> earlierIDs = MemoryContactSnapshotStore::contactIDs(
        MemoryContactSnapshotStore::snapshotsForVoicePipeline());

    switch (MemoryContactSettings::accessStatus()) {
    case ContactAccessStatus::NotDetermined:
        MemoryContactSnapshotStore::recordSyncFailure(u"contacts_permission_not_determined"_s);
        return {Result::Kind::NotDetermined};
    case ContactAccessStatus::Restricted:
    case ContactAccessStatus::Denied: {
        const int status = int(MemoryContactSettings::accessStatus());
        MemoryContactSnapshotStore::clearSnapshots();
        MemoryContactSnapshotStore::recordSyncFailure(u"contacts_permission_"_s
                                                      + QString::number(status));
        return {Result::Kind::PermissionUnavailable};
    }
    case ContactAccessStatus::Authorized:
        break;
    }

    std::vector<FavoriteShortcutContactSnapshot> snapshots;
    try {
        snapshots = MemoryContactSnapshotStore::snapshotsFor(
            MemoryContactSettings::contactSource()->fetchContacts());
    } catch (const std::exception& error) {
        MemoryContactSnapshotStore::recordSyncFailure(u"contacts_fetch_failed"_s);
        qCCritical(lcContactsMemory()).noquote()
            << "Contact snapshot refresh failed:" << describeDiagnosticError(error);
        return {Result::Kind::Failure};
    }
    if (!persist(snapshots)) {
        MemoryContactSnapshotStore::recordSyncFailure(u"contacts_fetch_failed"_s);
        qCCritical(lcContactsMemory()).nospace()
            << "Contact snapshot refresh failed: snapshot not stored count=" << snapshots.size();
        return {Result::Kind::Failure};
    }
    UserDefaults& settings = defaults();
    MemoryContactKeys::lastError.remove(settings);
    MemoryContactKeys::lastErrorAt.remove(settings);
    settings.synchronize();

    const QSet<QString> ids = MemoryContactSnapshotStore::contactIDs(snapshots);
    const qint64 newCount = std::count_if(
        ids.begin(), ids.end(), [&](const QString& id) { return !earlierIDs.contains(id); });
    qCInfo(lcContactsMemory()).nospace() << "[Contacts] refresh.ok snapshots=" << snapshots.size()
                                         << " contacts=" << ids.size() << " new=" << newCount;
    return Result::success(newCount);
}

} // namespace

Result MemoryContactSnapshotStore::refreshFromSystemIfEnabled()
{
    if (!MemoryContactSettings::isEnabled())
        return Result::success(0);
    RefreshState& state = refreshState();
    {
        std::lock_guard guard(state.refreshLock);
        if (state.isRefreshing)
            return {Result::Kind::AlreadyRefreshing};
        state.isRefreshing = true;
    }
    Result result;
    try {
        result = refresh();
    } catch (...) {
        result = {Result::Kind::Failure};
    }
    std::lock_guard guard(state.refreshLock);
    state.isRefreshing = false;
    return result;
}

std::vector<FavoriteShortcutContactSnapshot> MemoryContactSnapshotStore::snapshotsForVoicePipeline()
{
    if (!MemoryContactSettings::isEnabled())
        return {};
    const auto data = MemoryContactKeys::snapshots.value(defaults());
    if (!data)
        return {};
    // The dictation path reads this on every request; decoding thousands of contacts each time
    // would cost milliseconds, so the last decoded bytes are kept with their list.
    struct Decoded
    {
        std::mutex mutex;
        QByteArray data;
        std::vector<FavoriteShortcutContactSnapshot> snapshots;
    };
    static Decoded* last = [] {
        auto* created = new Decoded;
        registerTestReset([created] {
            std::lock_guard guard(created->mutex);
            created->data.clear();
            created->snapshots.clear();
        });
        return created;
    }();
    {
        std::lock_guard guard(last->mutex);
        if (!last->data.isNull() && last->data == *data)
            return last->snapshots;
    }
    std::vector<FavoriteShortcutContactSnapshot> snapshots;
    try {
        snapshots = decodeSnapshots(*data);
    } catch (const std::exception&) {
        return {};
    }
    std::lock_guard guard(last->mutex);
    last->data = *data;
    last->snapshots = snapshots;
    return snapshots;
}

void MemoryContactSnapshotStore::clearSnapshots()
{
    UserDefaults& settings = defaults();
    MemoryContactKeys::snapshots.remove(settings);
    MemoryContactKeys::lastSync.remove(settings);
    MemoryContactKeys::lastError.remove(settings);
    MemoryContactKeys::lastErrorAt.remove(settings);
    settings.synchronize();
}

void MemoryContactSnapshotStore::recordSyncFailure(const QString& code)
{
    UserDefaults& settings = defaults();
    MemoryContactKeys::lastError.set(settings, code);
    MemoryContactKeys::lastErrorAt.set(settings, Timestamp::now().secondsSince1970());
    settings.synchronize();
}

QStringList MemoryContactSnapshotStore::displayNames(const AddressBookContact& contact)
{
    QStringList familyFirst;
    QStringList givenFirst;
    for (const QString* part : {&contact.familyName, &contact.middleName, &contact.givenName}) {
        if (const QString trimmed = part->trimmed(); !trimmed.isEmpty())
            familyFirst.append(trimmed);
    }
    for (const QString* part : {&contact.givenName, &contact.middleName, &contact.familyName}) {
        if (const QString trimmed = part->trimmed(); !trimmed.isEmpty())
            givenFirst.append(trimmed);
    }
    return FavoriteShortcut::normalizeAliases({familyFirst.join(QString()), givenFirst.join(u' '),
                                               contact.nickname, contact.organizationName});
}

QString MemoryContactSnapshotStore::barFreeIdentifier(const QString& identifier)
{
    QString escaped = identifier;
    escaped.replace(u'%', u"%25"_s);
    escaped.replace(u'|', u"%7C"_s);
    return escaped;
}

std::vector<FavoriteShortcutContactSnapshot>
MemoryContactSnapshotStore::snapshotsFor(const std::vector<AddressBookContact>& contacts)
{
    std::vector<FavoriteShortcutContactSnapshot> snapshots;
    for (const auto& contact : contacts) {
        const QStringList names = displayNames(contact);
        if (names.isEmpty() || (contact.phoneNumbers.isEmpty() && contact.emailAddresses.isEmpty()))
            continue;
        const QString identifier = barFreeIdentifier(contact.identifier);
        for (const QString& name : names) {
            snapshots.push_back(
                {identifier + u'|' + name, name, contact.phoneNumbers, contact.emailAddresses});
        }
    }
    return snapshots;
}

QSet<QString> MemoryContactSnapshotStore::contactIDs(
    const std::vector<FavoriteShortcutContactSnapshot>& snapshots)
{
    QSet<QString> ids;
    for (const auto& snapshot : snapshots) {
        const QString before = snapshot.id.section(u'|', 0, 0, QString::SectionSkipEmpty);
        ids.insert(before.isEmpty() ? snapshot.id : before);
    }
    return ids;
}

std::optional<QByteArray> MemoryContactSnapshotStore::encodeSnapshots(
    const std::vector<FavoriteShortcutContactSnapshot>& snapshots)
{
    std::vector<FavoriteShortcutContactSnapshot> clean;
    clean.reserve(snapshots.size());
    QJsonArray array;
    for (const auto& snapshot : snapshots) {
        clean.push_back({sanitized(snapshot.id), sanitized(snapshot.name),
                         sanitized(snapshot.phoneNumbers), sanitized(snapshot.emailAddresses)});
        array.append(clean.back().toJson());
    }
    QByteArray data = json::toCompactBytes(array);
    try {
        if (decodeSnapshots(data) != clean)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return data;
}

} // namespace velliper
