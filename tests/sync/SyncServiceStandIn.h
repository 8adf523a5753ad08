#pragma once

#include "account/AccountSyncRecords.h"
#include "support/StandInService.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace velliper::test {

// The account service's data-sync endpoints played on a stand-in, holding what a real service
// holds: per account, one record per id and kind with its version, its updatedAt (the later of
// modifiedAt and deletedAt), and a tombstone for every delete.
//
// - A push (or put) newer than the held record replaces it and gets the next cursor of the kind's
//   change feed; a delete of a live record leaves a tombstone with the next cursor.
// - A push older than what is held, or a live record that ties a tombstone, is refused and
//   reported: the answer lists the held record in its place (the wire's only way to say so). A
//   push of the held version changes nothing and gets no cursor (an echo).
// - A delete older than the held record's last change is refused the same way (200 with the held
//   record); a delete of an id never held is answered 404.
//
// The account of a request is named by its bearer token: "access-<id>" is account <id>, any other
// token names itself; a request without one is answered 401. Requests of an install id marked
// unreachable are answered 503. Thread-safe; handlers run on the stand-in's threads.
class SyncServiceStandIn
{
public:
    static constexpr char16_t kDefaultAccount[] = u"u-1";

    explicit SyncServiceStandIn(StandInService& service);

    enum class Outcome { Accepted, Unchanged, Refused, NotFound };
    enum class Kind { Dictionary, Favorite, VoiceAsset };

    // What the service did with one pushed record or one delete.
    struct Decision
    {
        QString account;
        Kind kind = Kind::Dictionary;
        bool isDelete = false;
        QString id;
        double at = 0; // the pushed updatedAt or the delete's time
        Outcome outcome = Outcome::Accepted;
    };

    // A record as if another device had pushed it, under the rules above.
    Outcome putDictionary(const AccountDictionaryEntryDTO& record,
                          const QString& account = QString::fromUtf16(kDefaultAccount));
    Outcome putFavorite(const AccountFavoriteShortcutDTO& record,
                        const QString& account = QString::fromUtf16(kDefaultAccount));
    Outcome putVoiceAsset(const AccountVoiceAssetDTO& record,
                          const QString& account = QString::fromUtf16(kDefaultAccount));

    // What the account holds, tombstones included, by id.
    QList<AccountDictionaryEntryDTO> dictionary(const QString& account
                                                = QString::fromUtf16(kDefaultAccount)) const;
    QList<AccountFavoriteShortcutDTO> favorites(const QString& account
                                                = QString::fromUtf16(kDefaultAccount)) const;
    QList<AccountVoiceAssetDTO> voiceAssets(const QString& account
                                            = QString::fromUtf16(kDefaultAccount)) const;
    qint64 dictionaryCursor(const QString& account = QString::fromUtf16(kDefaultAccount)) const;

    // Every push and delete decision, in the order made.
    QList<Decision> decisions() const;

    // Answers DELETE for this row (upper-case id) with `status` in place of the service's own
    // answer, until cleared with std::nullopt.
    void scriptDictionaryDelete(const QString& id, std::optional<int> status);
    void scriptFavoriteDelete(const QString& id, std::optional<int> status);

    void setBackfill(qint64 requestedTerms, qint64 updatedEntries);
    void setUnreachable(const QByteArray& installID, bool unreachable);

    // Runs on the server thread with each data-sync request before it is answered (to edit the
    // local store or switch the user while a pass awaits).
    void setBeforeAnswer(std::function<void(const StandInRequest&)> hook);

    // The query "since" of each dictionary pull, in order.
    QList<qint64> dictionaryPullSinces() const;
    // The ids of every dictionary push, one list per request.
    QList<QStringList> dictionaryPushes() const;
    QList<QStringList> favoritePushes() const;

    // The ids of every voice-asset upload, one list per request.
    QList<QStringList> voiceAssetUploads() const;

    static QString accountOf(const StandInRequest& request);

    static const QString kDictionarySync;
    static const QString kFavoriteSync;
    static const QString kFavoriteChanges;
    static const QString kVoiceAssets;
    static const QString kDictionaryChanges;
    static const QString kDictionaryBackfill;
    static const QString kDictionaryDeletePrefix;
    static const QString kFavoriteDeletePrefix;
    static QString dictionaryDeletePath(const QString& id);
    static QString favoriteDeletePath(const QString& id);

private:
    template<typename Record>
    struct Feed
    {
        struct Held
        {
            qint64 seq = 0;
            Record record;
        };
        QHash<QString, Held> latest; // upper-case id -> the record held
        qint64 cursor = 0;

        Outcome put(const Record& record);
        Outcome remove(const QString& id, double at, std::optional<Record>& held);
        QList<Record> since(qint64 since) const;
        QList<Record> all() const;
        std::optional<Record> find(const QString& id) const;
    };
    struct Account
    {
        Feed<AccountDictionaryEntryDTO> dictionary;
        Feed<AccountFavoriteShortcutDTO> favorites;
        Feed<AccountVoiceAssetDTO> voiceAssets;
    };

    // Before every handler: the hook, then unreachable and unauthorised requests are answered.
    std::optional<ScriptedResponse> admit(const StandInRequest& request);
    template<typename Record>
    void serveFeed(Kind kind, const QString& pushRoute, const QString& changesRoute,
                   const QString& listKey, Feed<Record> Account::*feed);
    template<typename Record>
    void serveDeletes(Kind kind, const QString& prefix, const QString& listKey,
                      Feed<Record> Account::*feed);
    template<typename Record>
    Outcome putLocked(const QString& account, Kind kind, Feed<Record> Account::*feed,
                      const Record& record);
    QList<QStringList> pushedIDs(const QString& route, const QString& listKey) const;

    StandInService& m_service;
    mutable std::mutex m_mutex;
    QHash<QString, Account> m_accounts;
    QList<Decision> m_decisions;
    QHash<QString, int> m_scriptedDeletes; // path -> status
    QSet<QByteArray> m_unreachable;
    std::function<void(const StandInRequest&)> m_beforeAnswer;
    qint64 m_requestedTerms = 0;
    qint64 m_updatedEntries = 0;
};

} // namespace velliper::test
