#include "account/AccountAPIError.h"
#include "dictionary/DictionaryEntry.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "records/VoiceAssetStore.h"
#include "sync/AccountDataSyncRun.h"
#include "sync/DictionarySyncMapping.h"
#include "sync/FavoriteShortcutSyncMapping.h"
#include "sync/SyncMerge.h"
#include "sync/VoiceAssetSyncMapping.h"

#include <QElapsedTimer>
#include <QHash>

using namespace Qt::StringLiterals;

namespace velliper {

using Run = AccountDataSyncCoordinator::Run;

namespace {

// The rows a run moves, kept off the GUI thread: background steps fill and empty it one at a time
// (each await hands it over), so the coroutine only ever sees the figures below.
struct RunPayload
{
    QList<AccountDictionaryEntryDTO> dictionaryPush;
    QList<AccountFavoriteShortcutDTO> favoritePush;
    // The rows above the marks the service holds once the pushes went through.
    SyncedVersions dictionaryKnown;
    SyncedVersions favoriteKnown;
    QList<AccountDictionaryEntryDTO> dictionaryPulled;
    QList<AccountFavoriteShortcutDTO> favoritesPulled;
};

struct PushFigures
{
    bool dictionary = false; // something to push
    bool favorites = false;
    double ceiling = 0; // the highest a watermark may rise to (settleSyncMark)
};

// What to store when the pass succeeds.
struct MergeFigures
{
    SyncMark dictionary;
    SyncMark favorites;
};

struct PullFigures
{
    qint64 since = 0;
    qint64 cursor = 0;
};

} // namespace

QCoro::Task<> persistSyncState(std::shared_ptr<const Run> run)
{
    const auto work = [run] { run->state().synchronize(); };
    co_await background(work);
}

void sendRemoteDelete(const Run& run, SyncedRowKind kind, const QUuid& id, double modifiedAt)
{
    run.ensureSameUser();
    AccountAPIClient client = run.client();
    try {
        if (kind == SyncedRowKind::Dictionary)
            client.deleteDictionaryEntry(id, modifiedAt);
        else
            client.deleteFavoriteShortcut(id, modifiedAt);
    } catch (const std::exception& error) {
        // The account holds no such row: nothing is left to delete, and asking again would fail
        // every pass.
        if (accountAPIStatusCode(error) != 404)
            throw;
        qCInfo(lcAccount).noquote() << "[DataSync] delete.not_found id=" << uuidString(id);
    }
}

namespace {

// The ids and modification times of the rows a queued delete may have been overtaken by.
QCoro::Task<QHash<QUuid, double>> localModificationTimes(std::shared_ptr<const Run> run,
                                                         std::shared_ptr<ModelContainer> container,
                                                         SyncedRowKind kind)
{
    const auto work = [container, kind] {
        QHash<QUuid, double> times;
        ModelContext context(container);
        const auto note = [&](const auto& rows) {
            for (const auto& row : rows)
                times.insert(row->id, row->modifiedAt.secondsSince1970());
        };
        if (kind == SyncedRowKind::Dictionary)
            note(DictionarySyncMapping::fetch(context).customPhrases);
        else
            note(FavoriteShortcutSyncMapping::fetch(context));
        return times;
    };
    QHash<QUuid, double> times = co_await background(work, run->stop);
    run->checkpoint();
    co_return times;
}

// Dictionary queue first; the first failed request ends the flush (and the pass) with its error.
QCoro::Task<> flushPendingDeletes(std::shared_ptr<const Run> run,
                                  std::shared_ptr<ModelContainer> container)
{
    AccountDataSyncState state = run->state();
    for (const SyncedRowKind kind : {SyncedRowKind::Dictionary, SyncedRowKind::Favorite}) {
        const QList<PendingDelete> queue = state.pendingDeletes(kind);
        if (queue.isEmpty())
            continue;
        const QHash<QUuid, double> local = co_await localModificationTimes(run, container, kind);
        for (const PendingDelete& record : queue) {
            const auto id = parseUuid(record.id);
            const auto row = id ? local.constFind(*id) : local.constEnd();
            if (id && (row == local.constEnd() || !(record.modifiedAt < *row))) {
                const auto send = [run, kind, id = *id, modifiedAt = record.modifiedAt] {
                    sendRemoteDelete(*run, kind, id, modifiedAt);
                };
                co_await background(send, run->stop);
                run->checkpoint();
            }
            state.removePendingDelete(kind, record.id);
        }
        co_await persistSyncState(run);
        run->checkpoint();
    }
}

// Reads the rows to push before anything is sent. Rows the service already holds in their
// version (merged in by an earlier pass) stay home; an edit saved while the pass awaits is not
// among the rows read, and the watermark never rises over it (settleSyncMark).
QCoro::Task<PushFigures> push(std::shared_ptr<const Run> run,
                              std::shared_ptr<ModelContainer> container,
                              std::shared_ptr<RunPayload> payload, SyncMark dictionaryMark,
                              SyncMark favoriteMark)
{
    const auto read = [container, payload, dictionaryMark, favoriteMark] {
        const double ceiling = Timestamp::now().secondsSince1970() - kSyncMarkMarginSeconds;
        ModelContext context(container);
        const auto phrases = DictionarySyncMapping::fetch(context).customPhrases;
        const auto memories = FavoriteShortcutSyncMapping::fetch(context);
        payload->dictionaryPush = pushPayload(
            phrases, dictionaryMark, &DictionarySyncMapping::record, payload->dictionaryKnown);
        payload->favoritePush = pushPayload(
            memories, favoriteMark, &FavoriteShortcutSyncMapping::record, payload->favoriteKnown);
        return PushFigures {!payload->dictionaryPush.isEmpty(), !payload->favoritePush.isEmpty(),
                            ceiling};
    };
    const PushFigures figures = co_await background(read, run->stop);
    run->checkpoint();
    if (figures.dictionary) {
        const auto send = [run, payload] {
            const auto records = std::exchange(payload->dictionaryPush, {});
            run->ensureSameUser();
            run->client().syncDictionaryEntries(records);
        };
        co_await background(send, run->stop);
        run->checkpoint();
    }
    if (figures.favorites) {
        const auto send = [run, payload] {
            const auto records = std::exchange(payload->favoritePush, {});
            run->ensureSameUser();
            run->client().syncFavoriteShortcuts(records);
        };
        co_await background(send, run->stop);
        run->checkpoint();
    }
    co_return figures;
}

// Uploads at most 200 changed assets, confirms the copies read for the upload, then downloads the
// user's assets. The store does its own file work; merged assets belong to the run's user.
QCoro::Task<> syncVoiceAssets(std::shared_ptr<const Run> run)
{
    const auto work = [run] {
        const std::shared_ptr<VoiceAssetStore> store = run->voiceAssets();
        if (!store)
            return;
        const QList<VoiceAssetItem> pending
            = store->pendingForSync(VoiceAssetSyncMapping::kUploadLimit);
        if (!pending.isEmpty()) {
            QList<AccountVoiceAssetDTO> records;
            records.reserve(pending.size());
            for (const VoiceAssetItem& item : pending)
                records.append(VoiceAssetSyncMapping::record(item));
            run->ensureSameUser();
            const auto answer = run->client().syncVoiceAssets(records);
            run->ensureSameUser();
            store->markSynced(pending);
            VoiceAssetSyncMapping::merge(answer, *store, run->userID);
        }
        run->ensureSameUser();
        const auto downloaded = run->client().fetchVoiceAssets(false);
        run->ensureSameUser();
        VoiceAssetSyncMapping::merge(downloaded, *store, run->userID);
    };
    co_await background(work, run->stop);
    run->checkpoint();
}

// Pulls one kind's changes into `into`; `isEmpty` says whether the local store has none of its
// rows, `fetch` asks the service and moves the records into the payload, returning the cursor.
template<typename IsEmpty, typename Fetch>
QCoro::Task<PullFigures> pull(std::shared_ptr<const Run> run,
                              std::shared_ptr<ModelContainer> container,
                              std::shared_ptr<RunPayload> payload, qint64 cursor,
                              qint64 lastFullPull, IsEmpty isEmpty, Fetch fetch)
{
    const auto work = [run, container, payload, cursor, lastFullPull, isEmpty, fetch] {
        bool empty = true;
        {
            ModelContext context(container);
            empty = isEmpty(context);
        }
        PullFigures figures;
        figures.since = pullSince(cursor, lastFullPull, empty);
        run->ensureSameUser();
        AccountAPIClient client = run->client();
        figures.cursor = fetch(client, figures.since, *payload);
        return figures;
    };
    const PullFigures figures = co_await background(work, run->stop);
    run->checkpoint();
    co_return figures;
}

qint64 fetchDictionary(AccountAPIClient& client, qint64 since, RunPayload& payload)
{
    auto changes = client.fetchDictionaryChanges(since);
    payload.dictionaryPulled = std::move(changes.entries);
    return changes.cursor;
}

qint64 fetchFavorites(AccountAPIClient& client, qint64 since, RunPayload& payload)
{
    auto changes = client.fetchFavoriteShortcutChanges(since);
    payload.favoritesPulled = std::move(changes.shortcuts);
    return changes.cursor;
}

bool hasNoCustomPhrase(ModelContext& context)
{
    return context
        .fetch<DictionaryEntry>(
            FetchDescriptor<DictionaryEntry>()
                .where(StoredProperty(u"entryType"_s) == DictionaryEntry::EntryType::CustomPhrase)
                .limited(1))
        .empty();
}

bool hasNoMemory(ModelContext& context)
{
    return context.fetch<FavoriteShortcut>(FetchDescriptor<FavoriteShortcut>().limited(1)).empty();
}

// The known versions with the rows a merge wrote over them.
SyncedVersions withWritten(SyncedVersions known, const MergeCounts& merged)
{
    known.insert(merged.written);
    return known;
}

// Both merges in one transaction; nothing is written when either fails or the user changed.
QCoro::Task<MergeFigures> mergeAndSave(std::shared_ptr<const Run> run,
                                       std::shared_ptr<ModelContainer> container,
                                       std::shared_ptr<RunPayload> payload, MergeFigures before,
                                       double ceiling)
{
    const auto work = [run, container, payload, before, ceiling] {
        const auto dictionary = std::exchange(payload->dictionaryPulled, {});
        const auto favorites = std::exchange(payload->favoritesPulled, {});
        ModelContext context(container);
        const MergeCounts phrases = DictionarySyncMapping::merge(dictionary, context);
        const MergeCounts memories = FavoriteShortcutSyncMapping::merge(favorites, context);
        run->ensureSameUser();
        context.save();
        return MergeFigures {
            settleSyncMark(before.dictionary.watermark,
                           withWritten(std::exchange(payload->dictionaryKnown, {}), phrases),
                           phrases.current, ceiling),
            settleSyncMark(before.favorites.watermark,
                           withWritten(std::exchange(payload->favoriteKnown, {}), memories),
                           memories.current, ceiling)};
    };
    const MergeFigures figures = co_await background(work, run->stop);
    run->checkpoint();
    co_return figures;
}

// Asks the service to fill in pronunciation aliases; when it did any work, the changed entries
// come back through the change feed and are merged like the pass's own. Failures are not the
// pass's.
QCoro::Task<> pullPronunciationAliasBackfill(std::shared_ptr<const Run> run,
                                             std::shared_ptr<ModelContainer> container,
                                             qint64 cursor, SyncMark mark, double ceiling)
{
    struct Backfilled
    {
        qint64 cursor = 0;
        SyncMark mark;
    };
    const auto work = [run, container, cursor, mark, ceiling]() -> std::optional<Backfilled> {
        run->ensureSameUser();
        const auto backfill = run->client().backfillDictionaryPronunciationAliases();
        if (backfill.requestedTerms < 1 && backfill.updatedEntries < 1)
            return std::nullopt;
        run->ensureSameUser();
        const auto changes = run->client().fetchDictionaryChanges(std::max<qint64>(0, cursor));
        ModelContext context(container);
        const MergeCounts merged = DictionarySyncMapping::merge(changes.entries, context);
        run->ensureSameUser();
        context.save();
        return Backfilled {changes.cursor,
                           settleSyncMark(mark.watermark, withWritten(mark.versions, merged),
                                          merged.current, ceiling)};
    };
    std::optional<Backfilled> done;
    try {
        done = co_await background(work, run->stop);
    } catch (const UserChangedDuringPass&) {
        throw;
    } catch (const std::exception& error) {
        qCInfo(lcAccount).noquote()
            << "[DataSync] backfill.failed" << describeDiagnosticError(error);
        co_return;
    }
    run->checkpoint();
    if (!done)
        co_return;
    AccountDataSyncState state = run->state();
    state.setRemoteCursor(SyncedRowKind::Dictionary, done->cursor);
    state.setSyncMark(SyncedRowKind::Dictionary, done->mark);
    co_await persistSyncState(run);
}

void storeCursors(AccountDataSyncState& state, SyncedRowKind kind, qint64 since, qint64 cursor)
{
    state.setRemoteCursor(kind, cursor);
    if (since == 0 && cursor > 0)
        state.setLastFullPullCursor(kind, cursor);
}

} // namespace

QCoro::Task<> runAccountDataSyncSteps(std::shared_ptr<const Run> run)
{
    using enum SyncedRowKind;
    QElapsedTimer clock;
    clock.start();
    const auto stepDone = [&clock](const char* step) {
        qCDebug(lcAccount).noquote() << "[DataSync] step.done" << step << "ms=" << clock.restart();
    };
    const auto openStore = [run] { return run->container(); };
    const std::shared_ptr<ModelContainer> container = co_await background(openStore, run->stop);
    run->checkpoint();
    if (!container)
        throw StoreUnavailable();

    co_await flushPendingDeletes(run, container);
    stepDone("deletes");

    AccountDataSyncState state = run->state();
    const auto payload = std::make_shared<RunPayload>();
    const MergeFigures before {state.syncMark(Dictionary), state.syncMark(Favorite)};
    const PushFigures pushed
        = co_await push(run, container, payload, before.dictionary, before.favorites);
    stepDone("push");

    co_await syncVoiceAssets(run);
    stepDone("voice_assets");

    const PullFigures dictionary
        = co_await pull(run, container, payload, state.remoteCursor(Dictionary),
                        state.lastFullPullCursor(Dictionary), &hasNoCustomPhrase, &fetchDictionary);
    const PullFigures favorites
        = co_await pull(run, container, payload, state.remoteCursor(Favorite),
                        state.lastFullPullCursor(Favorite), &hasNoMemory, &fetchFavorites);
    stepDone("pull");

    const MergeFigures merged
        = co_await mergeAndSave(run, container, payload, before, pushed.ceiling);
    stepDone("merge");

    storeCursors(state, Dictionary, dictionary.since, dictionary.cursor);
    storeCursors(state, Favorite, favorites.since, favorites.cursor);
    state.setSyncMark(Dictionary, merged.dictionary);
    state.setSyncMark(Favorite, merged.favorites);
    co_await persistSyncState(run);
    run->checkpoint();

    co_await pullPronunciationAliasBackfill(run, container, dictionary.cursor, merged.dictionary,
                                            pushed.ceiling);
    stepDone("backfill");
}

} // namespace velliper
