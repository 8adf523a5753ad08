#pragma once

#include "account/AccountSyncRecords.h"
#include "support/StandInService.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace velliper::test {

// The account service's data-sync endpoints played on a stand-in: a dictionary change feed with
// cursors (every accepted push or put gets the next cursor), the delete routes of the ids a test
// allows, and the back-fill answer. Thread-safe; handlers run on the stand-in's threads.
class SyncServiceStandIn
{
public:
    explicit SyncServiceStandIn(StandInService& service);

    // A record as if another device had pushed it.
    void putDictionary(const AccountDictionaryEntryDTO& record);
    QList<AccountDictionaryEntryDTO> dictionary() const; // latest record per id, by id
    qint64 dictionaryCursor() const;

    // Answers DELETE for this row (upper-case id) with 200, or `status`.
    void allowDictionaryDelete(const QString& id, int status = 200);

    void setBackfill(qint64 requestedTerms, qint64 updatedEntries);

    // Runs on the server thread with each data-sync request before it is answered (to edit the
    // local store or switch the user while a pass awaits).
    void setBeforeAnswer(std::function<void(const StandInRequest&)> hook);

    // The query "since" of each dictionary pull, in order.
    QList<qint64> dictionaryPullSinces() const;
    // The ids of every dictionary push, one list per request.
    QList<QStringList> dictionaryPushes() const;

    static const QString kDictionarySync;
    static const QString kDictionaryChanges;
    static const QString kDictionaryBackfill;
    static QString dictionaryDeletePath(const QString& id);

private:
    void hook(const StandInRequest& request);

    StandInService& m_service;
    mutable std::mutex m_mutex;
    struct Feed
    {
        QHash<QString, std::pair<qint64, AccountDictionaryEntryDTO>> latest; // id -> (seq, record)
        qint64 cursor = 0;
    } m_dictionary;
    std::function<void(const StandInRequest&)> m_beforeAnswer;
    qint64 m_requestedTerms = 0;
    qint64 m_updatedEntries = 0;
};

} // namespace velliper::test
