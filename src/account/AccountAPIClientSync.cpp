// The data-sync endpoints of the account client.

#include "account/AccountAPIClient.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// fromLatin1 turns each byte into one character, so this suits the ASCII paths, methods and keys
// here. The Chinese messages below are UTF-16 literals instead, because their UTF-8 bytes would
// come out garbled.
QString k(const char* name)
{
    return QString::fromLatin1(name);
}

// An empty list still yields the member, for example {"items":[]}, so the body keeps its shape
// when there is nothing to upload.
QJsonObject wrapped(const char* key, const QJsonArray& records)
{
    QJsonObject object;
    object.insert(k(key), records);
    return object;
}

QJsonObject deleteBody(double modifiedAt)
{
    QJsonObject object;
    // JSON has no NaN or infinity, so the time passes through json::finiteNumber before it enters
    // the body.
    object.insert(k("modifiedAt"), json::finiteNumber(modifiedAt, k("modifiedAt")));
    return object;
}

QString cursorQuery(qint64 since)
{
    // A negative cursor is raised to zero: -5 gives "since=0", while 42 gives "since=42". The
    // explicit qint64 makes both arguments of std::max one type.
    return u"since=%1"_s.arg(std::max<qint64>(0, since));
}

} // namespace

QList<AccountDictionaryEntryDTO>
AccountAPIClient::syncDictionaryEntries(const QList<AccountDictionaryEntryDTO>& entries)
{
    // The body is complete before applyAuth and data run, so an exception thrown while writing the
    // records leaves nothing sent.
    const QJsonObject body = wrapped("entries", writeRecordList(entries));
    // With both optionals empty, the request takes the stored token and the install id. The
    // Authorized value also carries the session number, which data needs for its single retry
    // after a 401.
    const Authorized request
        = applyAuth(makeJsonRequest(k("api/account/dictionary/sync"), k("POST"), body),
                    std::nullopt, std::nullopt);
    // The calls run from the inside out: data sends, answerObject throws for a non-success answer,
    // and only then are the records read. The 10 is this operation's fallback code; each method
    // here passes a different one, so an error without text still tells which call failed.
    return readRecordList<AccountDictionaryEntryDTO>(answerObject(data(request), 10), k("entries"));
}

AccountDictionaryChangesDTO AccountAPIClient::fetchDictionaryChanges(qint64 since)
{
    // The message given here belongs to a URL that cannot be built, which is a failure before any
    // transfer.
    const Authorized request = applyAuth(makeQueryRequest(k("api/account/dictionary/changes"),
                                                          cursorQuery(since), u"同步地址无效"_s),
                                         std::nullopt, std::nullopt);
    return AccountDictionaryChangesDTO::fromJson(answerObject(data(request), 9));
}

QList<AccountDictionaryEntryDTO> AccountAPIClient::deleteDictionaryEntry(const QUuid& id,
                                                                         double modifiedAt)
{
    // The id goes into the path in upper case, while the modification time travels in the body of
    // the DELETE.
    const Authorized request
        = applyAuth(makeJsonRequest(k("api/account/dictionary/") + uuidString(id, UuidCase::Upper),
                                    k("DELETE"), deleteBody(modifiedAt)),
                    std::nullopt, std::nullopt);
    // The result is the "entries" list of the service's answer, read just as after a sync; nothing
    // is removed from a local list here.
    return readRecordList<AccountDictionaryEntryDTO>(answerObject(data(request), 11), k("entries"));
}

AccountDictionaryPronunciationBackfillDTO AccountAPIClient::backfillDictionaryPronunciationAliases()
{
    // This POST has neither body nor query, hence makeRequest rather than makeJsonRequest.
    const Authorized request = applyAuth(
        makeRequest(k("api/account/dictionary/pronunciation-aliases/backfill"), k("POST")),
        std::nullopt, std::nullopt);
    return AccountDictionaryPronunciationBackfillDTO::fromJson(answerObject(data(request), 23));
}

QList<AccountFavoriteShortcutDTO>
AccountAPIClient::syncFavoriteShortcuts(const QList<AccountFavoriteShortcutDTO>& shortcuts)
{
    // The key "shortcuts" is used both for the upload and for reading the answer, so the two uses
    // must change together if the format does.
    const QJsonObject body = wrapped("shortcuts", writeRecordList(shortcuts));
    const Authorized request
        = applyAuth(makeJsonRequest(k("api/account/favorite-shortcuts/sync"), k("POST"), body),
                    std::nullopt, std::nullopt);
    return readRecordList<AccountFavoriteShortcutDTO>(answerObject(data(request), 18),
                                                      k("shortcuts"));
}

AccountFavoriteShortcutChangesDTO AccountAPIClient::fetchFavoriteShortcutChanges(qint64 since)
{
    const Authorized request
        = applyAuth(makeQueryRequest(k("api/account/favorite-shortcuts/changes"),
                                     cursorQuery(since), u"同步地址无效"_s),
                    std::nullopt, std::nullopt);
    return AccountFavoriteShortcutChangesDTO::fromJson(answerObject(data(request), 17));
}

QList<AccountFavoriteShortcutDTO> AccountAPIClient::deleteFavoriteShortcut(const QUuid& id,
                                                                           double modifiedAt)
{
    // Works like deleteDictionaryEntry, but with its own path, fallback code 19 and an answer read
    // from "shortcuts".
    const Authorized request = applyAuth(
        makeJsonRequest(k("api/account/favorite-shortcuts/") + uuidString(id, UuidCase::Upper),
                        k("DELETE"), deleteBody(modifiedAt)),
        std::nullopt, std::nullopt);
    return readRecordList<AccountFavoriteShortcutDTO>(answerObject(data(request), 19),
                                                      k("shortcuts"));
}

QList<AccountVoiceAssetDTO>
AccountAPIClient::syncVoiceAssets(const QList<AccountVoiceAssetDTO>& items)
{
    const QJsonObject body = wrapped("items", writeRecordList(items));
    // Uploads go to the same path that fetchVoiceAssets queries, with no "/sync" suffix as the
    // other two record kinds have.
    const Authorized request
        = applyAuth(makeJsonRequest(k("api/account/voice-assets"), k("POST"), body), std::nullopt,
                    std::nullopt);
    return readRecordList<AccountVoiceAssetDTO>(answerObject(data(request), 25), k("items"));
}

QList<AccountVoiceAssetDTO> AccountAPIClient::fetchVoiceAssets(bool includeDeleted)
{
    // The flag is spelled out in both cases, so the request never leans on a default of the
    // service.
    const Authorized request = applyAuth(
        makeQueryRequest(k("api/account/voice-assets"),
                         includeDeleted ? k("include_deleted=true") : k("include_deleted=false"),
                         u"语音资产同步地址无效"_s),
        std::nullopt, std::nullopt);
    return readRecordList<AccountVoiceAssetDTO>(answerObject(data(request), 24), k("items"));
}

} // namespace velliper
