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

QString SyncServiceStandIn::dictionaryDeletePath(const QString& id)
{
    return u"api/account/dictionary/"_s + id;
}

namespace {

ScriptedResponse jsonAnswer(const QJsonObject& object)
{
    return {200,
            {{"Content-Type", "application/json"}},
            QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

} // namespace

SyncServiceStandIn::SyncServiceStandIn(StandInService& service)
    : m_service(service)
{
    m_service.setHandler(u"POST"_s, kDictionarySync, [this](const StandInRequest& request) {
        hook(request);
        const auto records = readRecordList<AccountDictionaryEntryDTO>(
            QJsonDocument::fromJson(request.body).object(), u"entries"_s);
        for (const auto& record : records)
            putDictionary(record);
        QJsonObject answer;
        answer.insert(u"entries"_s, writeRecordList(records));
        return jsonAnswer(answer);
    });
    m_service.setHandler(u"GET"_s, kDictionaryChanges, [this](const StandInRequest& request) {
        hook(request);
        const qint64 since = QUrlQuery(request.query).queryItemValue(u"since"_s).toLongLong();
        AccountDictionaryChangesDTO changes;
        {
            std::lock_guard lock(m_mutex);
            QList<std::pair<qint64, AccountDictionaryEntryDTO>> newer;
            for (const auto& item : std::as_const(m_dictionary.latest)) {
                if (item.first > since)
                    newer.append(item);
            }
            std::sort(newer.begin(), newer.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& item : std::as_const(newer))
                changes.entries.append(item.second);
            changes.cursor = m_dictionary.cursor;
        }
        return jsonAnswer(changes.toJson());
    });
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
    m_dictionary.latest.insert(record.id, {++m_dictionary.cursor, record});
}

QList<AccountDictionaryEntryDTO> SyncServiceStandIn::dictionary() const
{
    std::lock_guard lock(m_mutex);
    QList<AccountDictionaryEntryDTO> records;
    for (const auto& item : std::as_const(m_dictionary.latest))
        records.append(item.second);
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return records;
}

qint64 SyncServiceStandIn::dictionaryCursor() const
{
    std::lock_guard lock(m_mutex);
    return m_dictionary.cursor;
}

void SyncServiceStandIn::allowDictionaryDelete(const QString& id, int status)
{
    m_service.setHandler(u"DELETE"_s, dictionaryDeletePath(id),
                         [this, status](const StandInRequest& request) {
                             hook(request);
                             if (status != 200)
                                 return ScriptedResponse {status, {}, "{}"};
                             return jsonAnswer(QJsonObject {{u"entries"_s, QJsonArray()}});
                         });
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

QList<QStringList> SyncServiceStandIn::dictionaryPushes() const
{
    QList<QStringList> pushes;
    for (const StandInRequest& request : m_service.requests(u"POST"_s, kDictionarySync)) {
        QStringList ids;
        const QJsonArray entries
            = QJsonDocument::fromJson(request.body).object().value(u"entries"_s).toArray();
        for (const QJsonValue& entry : entries)
            ids.append(entry.toObject().value(u"id"_s).toString());
        pushes.append(ids);
    }
    return pushes;
}

} // namespace velliper::test
