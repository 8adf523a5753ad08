/*
 * Keeps one change feed per account and record kind in memory and answers the sync routes from it.
 * The constructor registers handlers on the service. Each handler first passes through admit, then
 * takes the mutex and reads or changes a feed. Direct puts from a test take the same putLocked
 * path as pushes over the wire, so both obey the same conflict rules and land in the same decision
 * log. The mutex is not recursive, so helpers that expect it held must not lock it again, and
 * admit must have returned before a handler locks.
 */
#include "SyncServiceStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper::test {

const QString SyncServiceStandIn::kDictionarySync = u"api/account/dictionary/sync"_s;
const QString SyncServiceStandIn::kDictionaryChanges = u"api/account/dictionary/changes"_s;
const QString SyncServiceStandIn::kDictionaryBackfill
    = u"api/account/dictionary/pronunciation-aliases/backfill"_s;
const QString SyncServiceStandIn::kFavoriteSync = u"api/account/favorite-shortcuts/sync"_s;
const QString SyncServiceStandIn::kFavoriteChanges = u"api/account/favorite-shortcuts/changes"_s;
const QString SyncServiceStandIn::kVoiceAssets = u"api/account/voice-assets"_s;
// The trailing slash is needed: ids are appended directly to the prefix, and the delete handler
// reads the id back as whatever follows the last slash.
const QString SyncServiceStandIn::kDictionaryDeletePrefix = u"api/account/dictionary/"_s;
const QString SyncServiceStandIn::kFavoriteDeletePrefix = u"api/account/favorite-shortcuts/"_s;

QString SyncServiceStandIn::dictionaryDeletePath(const QString& id)
{
    return kDictionaryDeletePrefix + id;
}

QString SyncServiceStandIn::favoriteDeletePath(const QString& id)
{
    return kFavoriteDeletePrefix + id;
}

namespace {

ScriptedResponse jsonAnswer(const QJsonObject& object, int status = 200)
{
    return {status,
            {{"Content-Type", "application/json"}},
            QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

template<typename Record>
ScriptedResponse listAnswer(const QString& key, const QList<Record>& records)
{
    QJsonObject answer;
    answer.insert(key, writeRecordList(records));
    return jsonAnswer(answer);
}

// The time that conflicts are decided on. A record modified at 5 and deleted at 8 counts as 8; one
// without deletedAt counts as its modifiedAt.
template<typename Record>
double updatedAt(const Record& record)
{
    return record.deletedAt ? std::max(record.modifiedAt, *record.deletedAt) : record.modifiedAt;
}

} // namespace

// Compares times first and looks at deletion only on a tie. With an edit held at 10, a push at 9
// is refused, another edit at 10 is unchanged even if its other fields differ, and a tombstone at
// 10 replaces the edit. Once that tombstone is held, an edit needs a time above 10 to bring the
// record back.
template<typename Record>
SyncServiceStandIn::Outcome SyncServiceStandIn::Feed<Record>::put(const Record& record)
{
    // Ids are folded to upper case for the key only, so "ab" and "AB" are one record while the
    // stored record keeps the spelling it came with.
    const QString key = record.id.toUpper();
    const auto held = latest.constFind(key);
    if (held != latest.constEnd()) {
        const double incoming = updatedAt(record);
        const double current = updatedAt(held->record);
        const bool incomingDeleted = record.deletedAt.has_value();
        const bool heldDeleted = held->record.deletedAt.has_value();
        if (incoming < current)
            return Outcome::Refused;
        if (incoming == current) {
            // A delete wins a tie with an edit.
            if (incomingDeleted == heldDeleted)
                return Outcome::Unchanged;
            if (heldDeleted)
                return Outcome::Refused;
        }
    }
    // Incrementing first gives the first change number 1, so a since of 0 means nothing seen yet.
    // Refused and unchanged pushes return before this and leave the cursor alone.
    latest.insert(key, {++cursor, record});
    return Outcome::Accepted;
}

// Fills held for every outcome except NotFound; the delete handler relies on that when it
// dereferences held after ruling NotFound out.
template<typename Record>
SyncServiceStandIn::Outcome SyncServiceStandIn::Feed<Record>::remove(const QString& id, double at,
                                                                     std::optional<Record>& held)
{
    const auto found = latest.find(id.toUpper());
    if (found == latest.end())
        return Outcome::NotFound;
    // Repeating a delete keeps the first tombstone and its time, even when the new time is later,
    // and uses no cursor number.
    if (found->record.deletedAt) {
        held = found->record;
        return Outcome::Unchanged;
    }
    // Strictly greater, so a delete at the same time as the last edit goes through, matching the
    // tie rule in put.
    if (found->record.modifiedAt > at) {
        held = found->record;
        return Outcome::Refused;
    }
    // The tombstone is a copy of the live record, so its other fields survive. Setting both times
    // to the delete time makes updatedAt return exactly that time for later comparisons.
    Record tombstone = found->record;
    tombstone.modifiedAt = at;
    tombstone.deletedAt = at;
    *found = {++cursor, tombstone};
    held = tombstone;
    return Outcome::Accepted;
}

// A record sits in the feed once, at its latest number. If A is put, then B, then a newer A, the
// numbers are B 2 and A 3: since(0) gives B, A and since(2) gives only A.
template<typename Record>
QList<Record> SyncServiceStandIn::Feed<Record>::since(qint64 since) const
{
    QList<Held> newer;
    for (const Held& item : latest) {
        if (item.seq > since)
            newer.append(item);
    }
    // QHash iterates in no useful order, so the change order has to be restored from seq.
    std::sort(newer.begin(), newer.end(),
              [](const Held& a, const Held& b) { return a.seq < b.seq; });
    QList<Record> records;
    for (const Held& item : std::as_const(newer))
        records.append(item.record);
    return records;
}

template<typename Record>
QList<Record> SyncServiceStandIn::Feed<Record>::all() const
{
    QList<Record> records;
    for (const Held& item : latest)
        records.append(item.record);
    // Sorting makes the result repeatable despite the hash order. It compares ids as stored, not
    // the upper-case keys, so upper-case letters sort before lower-case ones.
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.id < b.id; });
    return records;
}

template<typename Record>
std::optional<Record> SyncServiceStandIn::Feed<Record>::find(const QString& id) const
{
    const auto found = latest.constFind(id.toUpper());
    if (found == latest.constEnd())
        return std::nullopt;
    return found->record;
}

// Returns an empty string when there is no bearer token, which admit turns into 401. "Bearer
// access-u-1" loses seven characters for the scheme and seven more for "access-", leaving "u-1";
// "Bearer u-1" names the same account.
QString SyncServiceStandIn::accountOf(const StandInRequest& request)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return {};
    const QString token = QString::fromUtf8(authorization.mid(7)).trimmed();
    return token.startsWith(u"access-"_s) ? token.mid(7) : token;
}

std::optional<ScriptedResponse> SyncServiceStandIn::admit(const StandInRequest& request)
{
    // The hook is copied under the lock but run outside it, so it may call this object's locking
    // methods without deadlocking, or even replace itself.
    std::function<void(const StandInRequest&)> beforeAnswer;
    {
        std::lock_guard lock(m_mutex);
        beforeAnswer = m_beforeAnswer;
    }
    if (beforeAnswer)
        beforeAnswer(request);
    // Locked again only after the hook has run, so a hook that marks the install id unreachable
    // affects the very request it was called for. This check comes before the token check: an
    // unreachable install gets 503 even without a token.
    std::lock_guard lock(m_mutex);
    if (m_unreachable.contains(request.header("X-Velliper-Install-ID")))
        return ScriptedResponse {503, {}, "{}"};
    if (accountOf(request).isEmpty())
        return jsonAnswer({{u"detail"_s, u"未登录"_s}}, 401);
    return std::nullopt;
}

// The caller must hold m_mutex. The decision logs the time of the incoming record, not of the one
// held, so a refused push still shows what was sent.
template<typename Record>
SyncServiceStandIn::Outcome SyncServiceStandIn::putLocked(const QString& account, Kind kind,
                                                          Feed<Record> Account::*feed,
                                                          const Record& record)
{
    const Outcome outcome = (m_accounts[account].*feed).put(record);
    m_decisions.append({account, kind, false, record.id.toUpper(), updatedAt(record), outcome});
    return outcome;
}

template<typename Record>
void SyncServiceStandIn::serveFeed(Kind kind, const QString& pushRoute, const QString& changesRoute,
                                   const QString& listKey, Feed<Record> Account::*feed)
{
    m_service.setHandler(
        u"POST"_s, pushRoute, [this, kind, listKey, feed](const StandInRequest& request) {
            if (auto refused = admit(request))
                return *refused;
            const auto records
                = readRecordList<Record>(QJsonDocument::fromJson(request.body).object(), listKey);
            const QString account = accountOf(request);
            QList<Record> held;
            // One lock covers the whole batch, so no other put or delete can fall between its
            // records. The answer has one record per pushed record, in push order, each read back
            // right after its own put; find cannot come back empty there, since put leaves
            // something held for the id on every path.
            std::lock_guard lock(m_mutex);
            for (const auto& record : records) {
                putLocked(account, kind, feed, record);
                held.append(*(m_accounts[account].*feed).find(record.id));
            }
            return listAnswer(listKey, held);
        });
    m_service.setHandler(
        u"GET"_s, changesRoute, [this, listKey, feed](const StandInRequest& request) {
            if (auto refused = admit(request))
                return *refused;
            const QUrlQuery query(request.query);
            std::lock_guard lock(m_mutex);
            // The reference points into m_accounts and is good only while the lock is held. An
            // account seen for the first time is created here with an empty feed and cursor 0.
            const Feed<Record>& records = m_accounts[accountOf(request)].*feed;
            // The presence of include_deleted selects a full listing sorted by id, without a
            // cursor. Only the value "false" drops tombstones; any other value keeps them.
            if (query.hasQueryItem(u"include_deleted"_s)) {
                QList<Record> all = records.all();
                if (query.queryItemValue(u"include_deleted"_s) == u"false"_s)
                    all.removeIf([](const Record& record) { return record.deletedAt; });
                return listAnswer(listKey, all);
            }
            // A missing or non-numeric since parses as 0 and returns the whole feed. Records and
            // cursor are read under one lock, so the cursor never runs ahead of a change the list
            // lacks.
            QJsonObject answer;
            answer.insert(
                listKey,
                writeRecordList(records.since(query.queryItemValue(u"since"_s).toLongLong())));
            answer.insert(u"cursor"_s, records.cursor);
            return jsonAnswer(answer);
        });
}

template<typename Record>
void SyncServiceStandIn::serveDeletes(Kind kind, const QString& prefix, const QString& listKey,
                                      Feed<Record> Account::*feed)
{
    m_service.setPrefixHandler(
        u"DELETE"_s, prefix, [this, kind, prefix, listKey, feed](const StandInRequest& request) {
            if (auto refused = admit(request))
                return *refused;
            const QString id = request.path.mid(request.path.lastIndexOf(u'/') + 1);
            // A body without a numeric modifiedAt gives 0, so a live record with a positive
            // modifiedAt wins and the delete is refused.
            const double at
                = QJsonDocument::fromJson(request.body).object().value(u"modifiedAt"_s).toDouble();
            const QString account = accountOf(request);
            std::lock_guard lock(m_mutex);
            // A scripted status is returned before the feed is touched: the record stays as it was
            // and no decision is logged. The lookup matches the path's id exactly, without case
            // folding.
            if (const auto scripted = m_scriptedDeletes.constFind(prefix + id);
                scripted != m_scriptedDeletes.constEnd())
                return ScriptedResponse {*scripted, {}, "{}"};
            std::optional<Record> held;
            const Outcome outcome = (m_accounts[account].*feed).remove(id, at, held);
            m_decisions.append({account, kind, true, id.toUpper(), at, outcome});
            if (outcome == Outcome::NotFound)
                return jsonAnswer({{u"detail"_s, u"记录不存在"_s}}, 404);
            return listAnswer(listKey, QList<Record> {*held});
        });
}

// The handlers capture this, so the object must stay alive while the service can still call them,
// and the service must outlive it because the request queries read from it.
SyncServiceStandIn::SyncServiceStandIn(StandInService& service)
    : m_service(service)
{
    serveFeed(Kind::Dictionary, kDictionarySync, kDictionaryChanges, u"entries"_s,
              &Account::dictionary);
    serveFeed(Kind::Favorite, kFavoriteSync, kFavoriteChanges, u"shortcuts"_s, &Account::favorites);
    // Voice assets use one route for both directions; the HTTP method tells push from pull.
    serveFeed(Kind::VoiceAsset, kVoiceAssets, kVoiceAssets, u"items"_s, &Account::voiceAssets);
    serveDeletes(Kind::Dictionary, kDictionaryDeletePrefix, u"entries"_s, &Account::dictionary);
    serveDeletes(Kind::Favorite, kFavoriteDeletePrefix, u"shortcuts"_s, &Account::favorites);
    m_service.setHandler(u"POST"_s, kDictionaryBackfill, [this](const StandInRequest& request) {
        if (auto refused = admit(request))
            return *refused;
        std::lock_guard lock(m_mutex);
        QJsonObject answer;
        answer.insert(u"requestedTerms"_s, m_requestedTerms);
        answer.insert(u"updatedEntries"_s, m_updatedEntries);
        return jsonAnswer(answer);
    });
}

SyncServiceStandIn::Outcome
SyncServiceStandIn::putDictionary(const AccountDictionaryEntryDTO& record, const QString& account)
{
    std::lock_guard lock(m_mutex);
    return putLocked(account, Kind::Dictionary, &Account::dictionary, record);
}

SyncServiceStandIn::Outcome
SyncServiceStandIn::putFavorite(const AccountFavoriteShortcutDTO& record, const QString& account)
{
    std::lock_guard lock(m_mutex);
    return putLocked(account, Kind::Favorite, &Account::favorites, record);
}

SyncServiceStandIn::Outcome SyncServiceStandIn::putVoiceAsset(const AccountVoiceAssetDTO& record,
                                                              const QString& account)
{
    std::lock_guard lock(m_mutex);
    return putLocked(account, Kind::VoiceAsset, &Account::voiceAssets, record);
}

// Looks the account up with value(), so asking about an unknown account yields an empty list and
// does not create it.
QList<AccountDictionaryEntryDTO> SyncServiceStandIn::dictionary(const QString& account) const
{
    std::lock_guard lock(m_mutex);
    return m_accounts.value(account).dictionary.all();
}

QList<AccountFavoriteShortcutDTO> SyncServiceStandIn::favorites(const QString& account) const
{
    std::lock_guard lock(m_mutex);
    return m_accounts.value(account).favorites.all();
}

QList<AccountVoiceAssetDTO> SyncServiceStandIn::voiceAssets(const QString& account) const
{
    std::lock_guard lock(m_mutex);
    return m_accounts.value(account).voiceAssets.all();
}

qint64 SyncServiceStandIn::dictionaryCursor(const QString& account) const
{
    std::lock_guard lock(m_mutex);
    return m_accounts.value(account).dictionary.cursor;
}

// Returns a copy, so the caller's list does not change while handlers go on adding decisions.
QList<SyncServiceStandIn::Decision> SyncServiceStandIn::decisions() const
{
    std::lock_guard lock(m_mutex);
    return m_decisions;
}

void SyncServiceStandIn::scriptDictionaryDelete(const QString& id, std::optional<int> status)
{
    std::lock_guard lock(m_mutex);
    if (status)
        m_scriptedDeletes.insert(dictionaryDeletePath(id), *status);
    else
        m_scriptedDeletes.remove(dictionaryDeletePath(id));
}

void SyncServiceStandIn::scriptFavoriteDelete(const QString& id, std::optional<int> status)
{
    std::lock_guard lock(m_mutex);
    if (status)
        m_scriptedDeletes.insert(favoriteDeletePath(id), *status);
    else
        m_scriptedDeletes.remove(favoriteDeletePath(id));
}

void SyncServiceStandIn::setBackfill(qint64 requestedTerms, qint64 updatedEntries)
{
    std::lock_guard lock(m_mutex);
    m_requestedTerms = requestedTerms;
    m_updatedEntries = updatedEntries;
}

void SyncServiceStandIn::setUnreachable(const QByteArray& installID, bool unreachable)
{
    std::lock_guard lock(m_mutex);
    if (unreachable)
        m_unreachable.insert(installID);
    else
        m_unreachable.remove(installID);
}

// An empty function turns the hook off. A request that has already copied the old hook still runs
// it.
void SyncServiceStandIn::setBeforeAnswer(std::function<void(const StandInRequest&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_beforeAnswer = std::move(hook);
}

// Read from the service's request log, not from the feeds. A pull without since, such as a full
// listing, shows up as 0.
QList<qint64> SyncServiceStandIn::dictionaryPullSinces() const
{
    QList<qint64> sinces;
    for (const StandInRequest& request : m_service.requests(u"GET"_s, kDictionaryChanges))
        sinces.append(QUrlQuery(request.query).queryItemValue(u"since"_s).toLongLong());
    return sinces;
}

// Parses the logged request bodies, so ids keep the case they were sent in, unlike the upper-case
// ids in decisions. A body without the list adds an empty entry, and a record without an id adds
// an empty string, so positions still match the requests.
QList<QStringList> SyncServiceStandIn::pushedIDs(const QString& route, const QString& listKey) const
{
    QList<QStringList> pushes;
    for (const StandInRequest& request : m_service.requests(u"POST"_s, route)) {
        QStringList ids;
        const QJsonArray records
            = QJsonDocument::fromJson(request.body).object().value(listKey).toArray();
        for (const QJsonValue& record : records)
            ids.append(record.toObject().value(u"id"_s).toString());
        pushes.append(ids);
    }
    return pushes;
}

QList<QStringList> SyncServiceStandIn::dictionaryPushes() const
{
    return pushedIDs(kDictionarySync, u"entries"_s);
}

QList<QStringList> SyncServiceStandIn::favoritePushes() const
{
    return pushedIDs(kFavoriteSync, u"shortcuts"_s);
}

QList<QStringList> SyncServiceStandIn::voiceAssetUploads() const
{
    return pushedIDs(kVoiceAssets, u"items"_s);
}

} // namespace velliper::test
