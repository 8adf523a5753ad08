#include "sync/AccountDataSyncCoordinator.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/RunDetached.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetStore.h"
#include "sync/AccountDataSyncState.h"
#include "sync/DictionarySyncMapping.h"
#include "sync/FavoriteShortcutSyncMapping.h"
#include "sync/SyncMerge.h"
#include "sync/VoiceAssetSyncMapping.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

const QString kDomain = u"AccountDataSync"_s;

// The pass's user is no longer the signed-in one.
class UserChangedDuringPass final : public Error
{
public:
    UserChangedDuringPass()
        : Error(kDomain, 1)
    { }
};

// The coordinator was destroyed while the pass awaited.
class PassAbandoned final : public Error
{
public:
    PassAbandoned()
        : Error(kDomain, 2)
    { }
};

class StoreUnavailable final : public Error
{
public:
    StoreUnavailable()
        : Error(kDomain, 3)
    { }
};

ProcessWide<std::shared_ptr<AccountDataSyncCoordinator>>& sharedSlot()
{
    static auto* slot = new ProcessWide<std::shared_ptr<AccountDataSyncCoordinator>>;
    return *slot;
}

// Serves the dictionary's and the records' requests from any thread: the pass starts on the
// coordinator's thread.
class CoordinatorSyncTrigger final : public AccountDataSyncTrigger
{
public:
    explicit CoordinatorSyncTrigger(std::weak_ptr<AccountDataSyncCoordinator> coordinator)
        : m_coordinator(std::move(coordinator))
    { }

    void syncAll(const QString& reason) override
    {
        const auto coordinator = m_coordinator.lock();
        if (!coordinator)
            return;
        QPointer<AccountDataSyncCoordinator> target(coordinator.get());
        QMetaObject::invokeMethod(coordinator.get(), [target, reason] {
            if (target)
                runDetached(target->syncAll(reason), lcAccount(), u"sync.trigger"_s);
        });
    }

private:
    std::weak_ptr<AccountDataSyncCoordinator> m_coordinator;
};

// The rows a run moves, kept off the GUI thread: background steps fill and empty it one at a time
// (each await hands it over), so the coroutine only ever sees the figures below.
struct RunPayload
{
    QList<AccountDictionaryEntryDTO> dictionaryPush;
    QList<AccountFavoriteShortcutDTO> favoritePush;
    QList<AccountDictionaryEntryDTO> dictionaryPulled;
    QList<AccountFavoriteShortcutDTO> favoritesPulled;
};

// The watermarks to store when the pass succeeds: the old ones or the latest rows read.
struct PushFigures
{
    double dictionaryWatermark = 0;
    double favoriteWatermark = 0;
    bool dictionary = false; // something to push
    bool favorites = false;
};

struct PullFigures
{
    qint64 since = 0;
    qint64 cursor = 0;
};

} // namespace

// What one run of a pass works with: copies, so that background work never reaches into the
// coordinator, and the user the run belongs to.
struct AccountDataSyncCoordinator::Run
{
    QPointer<AccountDataSyncCoordinator> owner;
    QString userID;
    std::shared_ptr<AccountSessionProvider> session;
    AccountAPIClient::Configuration clientConfiguration;
    std::function<std::shared_ptr<ModelContainer>()> container;
    std::function<std::shared_ptr<VoiceAssetStore>()> voiceAssets;
    UserDefaults* settings = nullptr;
    std::stop_token stop;

    AccountAPIClient client() const { return AccountAPIClient(clientConfiguration); }
    AccountDataSyncState state() const { return AccountDataSyncState(*settings, userID); }

    // Any thread: throws UserChangedDuringPass unless the run's user is still signed in.
    void ensureSameUser() const
    {
        const auto current = session->currentUserID();
        if (!current || current->trimmed() != userID)
            throw UserChangedDuringPass();
    }

    // On the GUI thread after every await.
    void checkpoint() const
    {
        if (!owner)
            throw PassAbandoned();
        ensureSameUser();
    }
};

namespace {

using Run = AccountDataSyncCoordinator::Run;

QCoro::Task<> persist(std::shared_ptr<const Run> run)
{
    const auto work = [run] { run->state().synchronize(); };
    co_await background(work);
}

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

// Any thread: one remote delete with the run's client, for the run's user only.
void sendRemoteDelete(const Run& run, SyncedRowKind kind, const QUuid& id, double modifiedAt)
{
    run.ensureSameUser();
    AccountAPIClient client = run.client();
    if (kind == SyncedRowKind::Dictionary)
        client.deleteDictionaryEntry(id, modifiedAt);
    else
        client.deleteFavoriteShortcut(id, modifiedAt);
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
        co_await persist(run);
        run->checkpoint();
    }
}

// Reads the rows to push before anything is sent: an edit saved while the pass awaits is later
// than every row read here, so it stays above the new watermark and goes out with the next pass.
QCoro::Task<PushFigures> push(std::shared_ptr<const Run> run,
                              std::shared_ptr<ModelContainer> container,
                              std::shared_ptr<RunPayload> payload, double dictionaryWatermark,
                              double favoriteWatermark)
{
    const auto read = [container, payload, dictionaryWatermark, favoriteWatermark] {
        ModelContext context(container);
        const auto phrases = DictionarySyncMapping::fetch(context).customPhrases;
        const auto memories = FavoriteShortcutSyncMapping::fetch(context);
        payload->dictionaryPush
            = pushPayload(phrases, dictionaryWatermark, &DictionarySyncMapping::record);
        payload->favoritePush
            = pushPayload(memories, favoriteWatermark, &FavoriteShortcutSyncMapping::record);
        return PushFigures {maxModifiedAt(phrases, dictionaryWatermark),
                            maxModifiedAt(memories, favoriteWatermark),
                            !payload->dictionaryPush.isEmpty(), !payload->favoritePush.isEmpty()};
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

// Both merges in one transaction; nothing is written when either fails or the user changed.
QCoro::Task<> mergeAndSave(std::shared_ptr<const Run> run,
                           std::shared_ptr<ModelContainer> container,
                           std::shared_ptr<RunPayload> payload)
{
    const auto work = [run, container, payload] {
        const auto dictionary = std::exchange(payload->dictionaryPulled, {});
        const auto favorites = std::exchange(payload->favoritesPulled, {});
        ModelContext context(container);
        DictionarySyncMapping::merge(dictionary, context);
        FavoriteShortcutSyncMapping::merge(favorites, context);
        run->ensureSameUser();
        context.save();
    };
    co_await background(work, run->stop);
    run->checkpoint();
}

// Asks the service to fill in pronunciation aliases; when it did any work, the changed entries
// come back through the change feed. Failures are not the pass's.
QCoro::Task<> pullPronunciationAliasBackfill(std::shared_ptr<const Run> run,
                                             std::shared_ptr<ModelContainer> container,
                                             qint64 cursor)
{
    const auto work = [run, container, cursor]() -> std::optional<qint64> {
        run->ensureSameUser();
        const auto backfill = run->client().backfillDictionaryPronunciationAliases();
        if (backfill.requestedTerms < 1 && backfill.updatedEntries < 1)
            return std::nullopt;
        run->ensureSameUser();
        const auto changes = run->client().fetchDictionaryChanges(std::max<qint64>(0, cursor));
        ModelContext context(container);
        DictionarySyncMapping::merge(changes.entries, context);
        run->ensureSameUser();
        context.save();
        return changes.cursor;
    };
    std::optional<qint64> newCursor;
    try {
        newCursor = co_await background(work, run->stop);
    } catch (const UserChangedDuringPass&) {
        throw;
    } catch (const std::exception& error) {
        qCInfo(lcAccount).noquote()
            << "[DataSync] backfill.failed" << describeDiagnosticError(error);
        co_return;
    }
    run->checkpoint();
    if (!newCursor)
        co_return;
    // The watermark stays the pass's: the store may hold edits made since the push read it.
    run->state().setRemoteCursor(SyncedRowKind::Dictionary, *newCursor);
    co_await persist(run);
}

void storeCursors(AccountDataSyncState& state, SyncedRowKind kind, qint64 since, qint64 cursor)
{
    state.setRemoteCursor(kind, cursor);
    if (since == 0 && cursor > 0)
        state.setLastFullPullCursor(kind, cursor);
}

QCoro::Task<> runSteps(std::shared_ptr<const Run> run)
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
    const PushFigures pushed = co_await push(
        run, container, payload, state.localWatermark(Dictionary), state.localWatermark(Favorite));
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

    co_await mergeAndSave(run, container, payload);
    stepDone("merge");

    storeCursors(state, Dictionary, dictionary.since, dictionary.cursor);
    storeCursors(state, Favorite, favorites.since, favorites.cursor);
    state.setLocalWatermark(Dictionary, pushed.dictionaryWatermark);
    state.setLocalWatermark(Favorite, pushed.favoriteWatermark);
    co_await persist(run);
    run->checkpoint();

    co_await pullPronunciationAliasBackfill(run, container, dictionary.cursor);
    stepDone("backfill");
}

} // namespace

AccountDataSyncCoordinator::AccountDataSyncCoordinator(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
{
    if (!m_configuration.client.sessionProvider)
        m_configuration.client.sessionProvider = AppGroupAccountSessionProvider::shared();
    if (!m_configuration.container)
        m_configuration.container = [] { return SharedDictionaryModel::container(); };
    if (!m_configuration.voiceAssets)
        m_configuration.voiceAssets = [] { return VoiceAssetStore::macShared(); };
    if (!m_configuration.settings)
        m_configuration.settings = &UserDefaults::appGroupOrStandard();
    m_configuration.client.stop = m_stop.get_token();
}

AccountDataSyncCoordinator::~AccountDataSyncCoordinator()
{
    m_stop.request_stop();
}

std::shared_ptr<AccountDataSyncCoordinator> AccountDataSyncCoordinator::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<AccountDataSyncCoordinator>(); });
}

void AccountDataSyncCoordinator::setShared(std::shared_ptr<AccountDataSyncCoordinator> coordinator)
{
    sharedSlot().set(std::move(coordinator));
}

void AccountDataSyncCoordinator::installAsSyncTrigger()
{
    AccountDataSyncTrigger::setShared(std::make_shared<CoordinatorSyncTrigger>(shared()));
}

std::optional<QString> AccountDataSyncCoordinator::currentUserID() const
{
    auto user = m_configuration.client.sessionProvider->currentUserID();
    if (user)
        *user = user->trimmed();
    if (user && user->isEmpty())
        return std::nullopt;
    return user;
}

std::shared_ptr<const AccountDataSyncCoordinator::Run>
AccountDataSyncCoordinator::makeRun(const QString& userID)
{
    auto run = std::make_shared<Run>();
    run->owner = this;
    run->userID = userID;
    run->session = m_configuration.client.sessionProvider;
    run->clientConfiguration = m_configuration.client;
    run->container = m_configuration.container;
    run->voiceAssets = m_configuration.voiceAssets;
    run->settings = m_configuration.settings;
    run->stop = m_stop.get_token();
    return run;
}

QCoro::Task<bool> AccountDataSyncCoordinator::syncAll(QString reason)
{
    Q_UNUSED(reason);
    const std::optional<QString> user = currentUserID();
    if (!user)
        co_return true;
    if (m_isSyncing) {
        m_needsFollowupSync = true;
        m_followupUserID = *user;
        co_return true;
    }
    m_isSyncing = true;
    m_needsFollowupSync = false;
    const QPointer<AccountDataSyncCoordinator> self(this);
    QString passUser = *user;
    RunResult result = RunResult::Failed;
    for (;;) {
        result = co_await runOnce(makeRun(passUser));
        if (!self || result == RunResult::Abandoned)
            co_return false;
        if (result == RunResult::StoreUnavailable)
            break;
        if (result == RunResult::UserChanged) {
            // Only a request of whoever is signed in now starts their own pass.
            const auto now = currentUserID();
            if (!m_needsFollowupSync || !now || *now != m_followupUserID)
                break;
            passUser = *now;
        } else if (!m_needsFollowupSync) {
            break;
        }
        m_needsFollowupSync = false;
    }
    m_isSyncing = false;
    m_needsFollowupSync = false;
    co_return result == RunResult::Succeeded;
}

QCoro::Task<AccountDataSyncCoordinator::RunResult>
AccountDataSyncCoordinator::runOnce(std::shared_ptr<const Run> run)
{
    try {
        co_await runSteps(run);
        co_return RunResult::Succeeded;
    } catch (const UserChangedDuringPass&) {
        qCInfo(lcAccount) << "[DataSync] pass.user_changed";
        co_return RunResult::UserChanged;
    } catch (const PassAbandoned&) {
        co_return RunResult::Abandoned;
    } catch (const StoreUnavailable&) {
        co_return RunResult::StoreUnavailable;
    } catch (const std::exception& error) {
        qCInfo(lcAccount).noquote() << "[DataSync] pass.failed" << describeDiagnosticError(error);
        co_return RunResult::Failed;
    }
}

QCoro::Task<> AccountDataSyncCoordinator::deleteDictionaryEntry(QUuid id, Timestamp modifiedAt)
{
    return deleteRemote(SyncedRowKind::Dictionary, id, modifiedAt);
}

QCoro::Task<> AccountDataSyncCoordinator::deleteFavoriteShortcut(QUuid id, Timestamp modifiedAt)
{
    return deleteRemote(SyncedRowKind::Favorite, id, modifiedAt);
}

QCoro::Task<> AccountDataSyncCoordinator::deleteRemote(SyncedRowKind kind, QUuid id,
                                                       Timestamp modifiedAt)
{
    const std::optional<QString> user = currentUserID();
    if (!user)
        co_return;
    const std::shared_ptr<const Run> run = makeRun(*user);
    const QString idText = uuidString(id);
    const double seconds = modifiedAt.secondsSince1970();
    run->state().recordPendingDelete(kind, idText, seconds);
    const auto send = [run, kind, id, seconds] {
        run->state().synchronize();
        sendRemoteDelete(*run, kind, id, seconds);
    };
    try {
        co_await background(send, run->stop);
    } catch (const std::exception& error) {
        // Stays queued for the next pass.
        qCInfo(lcAccount).noquote()
            << "[DataSync] delete.deferred" << describeDiagnosticError(error);
        co_return;
    }
    // The queue is the user's own, so this holds whoever is signed in now.
    run->state().removePendingDelete(kind, idText);
    co_await persist(run);
}

} // namespace velliper
