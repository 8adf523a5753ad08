#pragma once

#include "core/settings/SettingKey.h"

#include <QByteArray>
#include <QString>

namespace velliper {

// The two kinds of rows that sync by push, pull and merge.
enum class SyncedRowKind { Dictionary, Favorite };

// Base names of data sync's values in the app-group settings. Every value is stored per user,
// under the base name followed by "." and the user id (AccountDataSyncState); the base name alone
// holds only what older versions left there.
namespace AccountDataSyncKeys {

inline const SettingKey<double> dictionaryLocalWatermark {
    .name = u"account.sync.dictionary.localWatermark"};
inline const SettingKey<double> favoriteLocalWatermark {.name
                                                        = u"account.sync.favorite.localWatermark"};
inline const SettingKey<qint64> dictionaryRemoteCursor {.name
                                                        = u"account.sync.dictionary.remoteCursor"};
inline const SettingKey<qint64> favoriteRemoteCursor {.name
                                                      = u"account.sync.favorite.remoteCursor"};
inline const SettingKey<qint64> dictionaryLastFullPullCursor {
    .name = u"account.sync.dictionary.lastFullPullCursor"};
inline const SettingKey<qint64> favoriteLastFullPullCursor {
    .name = u"account.sync.favorite.lastFullPullCursor"};
// JSON objects {"<upper-case id>": modifiedAt}: rows above the watermark that the service holds
// in that version (SyncMark).
inline const SettingKey<std::optional<QByteArray>> dictionarySyncedVersions {
    .name = u"account.sync.dictionary.syncedVersions"};
inline const SettingKey<std::optional<QByteArray>> favoriteSyncedVersions {
    .name = u"account.sync.favorite.syncedVersions"};
inline const SettingKey<std::optional<QByteArray>> pendingDictionaryDeletes {
    .name = u"account.sync.pending.dictionaryDeletes"};
inline const SettingKey<std::optional<QByteArray>> pendingFavoriteDeletes {
    .name = u"account.sync.pending.favoriteDeletes"};

inline const SettingKey<double>& localWatermark(SyncedRowKind kind)
{
    return kind == SyncedRowKind::Dictionary ? dictionaryLocalWatermark : favoriteLocalWatermark;
}
inline const SettingKey<qint64>& remoteCursor(SyncedRowKind kind)
{
    return kind == SyncedRowKind::Dictionary ? dictionaryRemoteCursor : favoriteRemoteCursor;
}
inline const SettingKey<qint64>& lastFullPullCursor(SyncedRowKind kind)
{
    return kind == SyncedRowKind::Dictionary ? dictionaryLastFullPullCursor
                                             : favoriteLastFullPullCursor;
}
inline const SettingKey<std::optional<QByteArray>>& syncedVersions(SyncedRowKind kind)
{
    return kind == SyncedRowKind::Dictionary ? dictionarySyncedVersions : favoriteSyncedVersions;
}
inline const SettingKey<std::optional<QByteArray>>& pendingDeletes(SyncedRowKind kind)
{
    return kind == SyncedRowKind::Dictionary ? pendingDictionaryDeletes : pendingFavoriteDeletes;
}

} // namespace AccountDataSyncKeys

} // namespace velliper
