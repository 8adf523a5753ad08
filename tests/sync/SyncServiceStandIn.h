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

// The account service's data-sync endpoints played on a stand-in: a change feed with cursors for
// the dictionary and for the memories (every accepted push or put gets the next cursor), the voice
// assets, the delete routes of the ids a test allows, and the back-fill answer. Thread-safe;
// handlers run on the stand-in's threads.
class SyncServiceStandIn
{
public:
    explicit SyncServiceStandIn(StandInService& service);

    // A record as if another device had pushed it.
    void putDictionary(const AccountDictionaryEntryDTO& record);
    QList<AccountDictionaryEntryDTO> dictionary() const; // latest record per id, by id
    qint64 dictionaryCursor() const;

    void putFavorite(const AccountFavoriteShortcutDTO& record);
    QList<AccountFavoriteShortcutDTO> favorites() const;
    void putVoiceAsset(const AccountVoiceAssetDTO& record);
    QList<AccountVoiceAssetDTO> voiceAssets() const;

    // Answers DELETE for this row (upper-case id) with 200, or `status`.
    void allowDictionaryDelete(const QString& id, int status = 200);
    void allowFavoriteDelete(const QString& id, int status = 200);

    void setBackfill(qint64 requestedTerms, qint64 updatedEntries);

    // Runs on the server thread with each data-sync request before it is answered (to edit the
    // local store or switch the user while a pass awaits).
    void setBeforeAnswer(std::function<void(const StandInRequest&)> hook);

    // The query "since" of each dictionary pull, in order.
    QList<qint64> dictionaryPullSinces() const;
    // The ids of every dictionary push, one list per request.
    QList<QStringList> dictionaryPushes() const;

    // The ids of every voice-asset upload, one list per request.
    QList<QStringList> voiceAssetUploads() const;

    static const QString kDictionarySync;
    static const QString kFavoriteSync;
    static const QString kFavoriteChanges;
    static const QString kVoiceAssets;
    static const QString kDictionaryChanges;
    static const QString kDictionaryBackfill;
    static QString dictionaryDeletePath(const QString& id);
    static QString favoriteDeletePath(const QString& id);

private:
    void hook(const StandInRequest& request);
    void allowDelete(const QString& path, const QString& listKey, int status);

    StandInService& m_service;
    mutable std::mutex m_mutex;
    template<typename Record>
    struct Feed
    {
        QHash<QString, std::pair<qint64, Record>> latest; // id -> (seq, record)
        qint64 cursor = 0;

        void put(const Record& record) { latest.insert(record.id, {++cursor, record}); }
        QList<Record> since(qint64 since) const;
        QList<Record> all() const;
    };
    template<typename Record>
    void serveFeed(const QString& pushRoute, const QString& changesRoute, const QString& listKey,
                   Feed<Record> SyncServiceStandIn::*feed);
    QList<QStringList> pushedIDs(const QString& route, const QString& listKey) const;

    Feed<AccountDictionaryEntryDTO> m_dictionary;
    Feed<AccountFavoriteShortcutDTO> m_favorites;
    Feed<AccountVoiceAssetDTO> m_voiceAssets;
    std::function<void(const StandInRequest&)> m_beforeAnswer;
    qint64 m_requestedTerms = 0;
    qint64 m_updatedEntries = 0;
};

} // namespace velliper::test
