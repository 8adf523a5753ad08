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

QString SyncServiceStandIn::dictionaryDeletePath(const QString& id)
{
    return u"api/account/dictionary/"_s + id;
}

QString SyncServiceStandIn::favoriteDeletePath(const QString& id)
{
    return u"api/account/favorite-shortcuts/"_s + id;
}

namespace {

ScriptedResponse jsonAnswer(const QJsonObject& object)
{
    return {200,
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

} // namespace

template<typename Record>
QList<Record> SyncServiceStandIn::Feed<Record>::since(qint64 since) const
{
    QList<std::pair<qint64, Record>> newer;
    for (const auto& item : latest) {
        if (item.first > since)
            newer.append(item);
    }
    std::sort(newer.begin(), newer.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Record> records;
    for (const auto& item : std::as_const(newer))
        records.append(item.second);
    return records;
}

template<typename Record>
QList<Record> SyncServiceStandIn::Feed<Record>::all() const
{
    QList<Record> records;
    for (const auto& item : latest)
        records.append(item.second);
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return records;
}

template<typename Record>
void SyncServiceStandIn::serveFeed(const QString& pushRoute, const QString& changesRoute,
                                   const QString& listKey, Feed<Record> SyncServiceStandIn::*feed)
{
    m_service.setHandler(
        u"POST"_s, pushRoute, [this, listKey, feed](const StandInRequest& request) {
            hook(request);
            const auto records
                = readRecordList<Record>(QJsonDocument::fromJson(request.body).object(), listKey);
            {
                std::lock_guard lock(m_mutex);
                for (const auto& record : records)
                    (this->*feed).put(record);
            }
            return listAnswer(listKey, records);
        });
    m_service.setHandler(
        u"GET"_s, changesRoute, [this, listKey, feed](const StandInRequest& request) {
            hook(request);
            const QUrlQuery query(request.query);
            std::lock_guard lock(m_mutex);
            if (query.hasQueryItem(u"include_deleted"_s)) {
                QList<Record> records = (this->*feed).all();
                if (query.queryItemValue(u"include_deleted"_s) == u"false"_s)
                    records.removeIf([](const Record& record) { return record.deletedAt; });
                return listAnswer(listKey, records);
            }
            QJsonObject answer;
            answer.insert(listKey,
                          writeRecordList(
                              (this->*feed).since(query.queryItemValue(u"since"_s).toLongLong())));
            answer.insert(u"cursor"_s, (this->*feed).cursor);
            return jsonAnswer(answer);
        });
}

SyncServiceStandIn::SyncServiceStandIn(StandInService& service)
    : m_service(service)
{
    serveFeed(kDictionarySync, kDictionaryChanges, u"entries"_s, &SyncServiceStandIn::m_dictionary);
    serveFeed(kFavoriteSync, kFavoriteChanges, u"shortcuts"_s, &SyncServiceStandIn::m_favorites);
    serveFeed(kVoiceAssets, kVoiceAssets, u"items"_s, &SyncServiceStandIn::m_voiceAssets);
    m_service.setHandler(u"POST"_s, kDictionaryBackfill, [this](const StandInRequest& request) {
        hook(request);
        std::lock_guard lock(m_mutex);
        QJsonObject answer;
        answer.insert(u"requestedTerms"_s, m_requestedTerms);
        answer.insert(u"updatedEntries"_s, m_updatedEntries);
        return jsonAnswer(answer);
    });
}

void SyncServiceStandIn::hook(const StandInRequest& request)
{
    std::function<void(const StandInRequest&)> beforeAnswer;
    {
        std::lock_guard lock(m_mutex);
        beforeAnswer = m_beforeAnswer;
    }
    if (beforeAnswer)
        beforeAnswer(request);
}

void SyncServiceStandIn::putDictionary(const AccountDictionaryEntryDTO& record)
{
    std::lock_guard lock(m_mutex);
    m_dictionary.put(record);
}

QList<AccountDictionaryEntryDTO> SyncServiceStandIn::dictionary() const
{
    std::lock_guard lock(m_mutex);
    return m_dictionary.all();
}

qint64 SyncServiceStandIn::dictionaryCursor() const
{
    std::lock_guard lock(m_mutex);
    return m_dictionary.cursor;
}

void SyncServiceStandIn::putFavorite(const AccountFavoriteShortcutDTO& record)
{
    std::lock_guard lock(m_mutex);
    m_favorites.put(record);
}

QList<AccountFavoriteShortcutDTO> SyncServiceStandIn::favorites() const
{
    std::lock_guard lock(m_mutex);
    return m_favorites.all();
}

void SyncServiceStandIn::putVoiceAsset(const AccountVoiceAssetDTO& record)
{
    std::lock_guard lock(m_mutex);
    m_voiceAssets.put(record);
}

QList<AccountVoiceAssetDTO> SyncServiceStandIn::voiceAssets() const
{
    std::lock_guard lock(m_mutex);
    return m_voiceAssets.all();
}

void SyncServiceStandIn::allowDelete(const QString& path, const QString& listKey, int status)
{
    m_service.setHandler(u"DELETE"_s, path, [this, listKey, status](const StandInRequest& request) {
        hook(request);
        if (status != 200)
            return ScriptedResponse {status, {}, "{}"};
        return jsonAnswer(QJsonObject {{listKey, QJsonArray()}});
    });
}

void SyncServiceStandIn::allowDictionaryDelete(const QString& id, int status)
{
    allowDelete(dictionaryDeletePath(id), u"entries"_s, status);
}

void SyncServiceStandIn::allowFavoriteDelete(const QString& id, int status)
{
    allowDelete(favoriteDeletePath(id), u"shortcuts"_s, status);
}

void SyncServiceStandIn::setBackfill(qint64 requestedTerms, qint64 updatedEntries)
{
    std::lock_guard lock(m_mutex);
    m_requestedTerms = requestedTerms;
    m_updatedEntries = updatedEntries;
}

void SyncServiceStandIn::setBeforeAnswer(std::function<void(const StandInRequest&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_beforeAnswer = std::move(hook);
}

QList<qint64> SyncServiceStandIn::dictionaryPullSinces() const
{
    QList<qint64> sinces;
    for (const StandInRequest& request : m_service.requests(u"GET"_s, kDictionaryChanges))
        sinces.append(QUrlQuery(request.query).queryItemValue(u"since"_s).toLongLong());
    return sinces;
}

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

QList<QStringList> SyncServiceStandIn::voiceAssetUploads() const
{
    return pushedIDs(kVoiceAssets, u"items"_s);
}

} // namespace velliper::test
