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
#include "sync/AccountDataSyncState.h"
#include "sync/DictionarySyncMapping.h"
#include "sync/SyncMerge.h"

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

struct PushBatch
{
    QList<AccountDictionaryEntryDTO> dictionary;
    double watermark = 0; // the new watermark: the old one or the latest row read
};

struct DictionaryPull
{
    qint64 since = 0;
    AccountDictionaryChangesDTO changes;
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
        if (kind == SyncedRowKind::Dictionary) {
            for (const auto& entry : DictionarySyncMapping::fetch(context).customPhrases)
                times.insert(entry->id, entry->modifiedAt.secondsSince1970());
        }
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

QCoro::Task<PushBatch> pushDictionary(std::shared_ptr<const Run> run,
                                      std::shared_ptr<ModelContainer> container, double watermark)
{
    // The new watermark comes from the rows read here: an edit saved while the pass awaits is
    // later than all of them and goes out with the next pass.
    const auto read = [container, watermark] {
        ModelContext context(container);
        const auto rows = DictionarySyncMapping::fetch(context);
        PushBatch batch;
        batch.dictionary
            = pushPayload(rows.customPhrases, watermark, &DictionarySyncMapping::record);
        batch.watermark = maxModifiedAt(rows.customPhrases, watermark);
        return batch;
    };
    PushBatch batch = co_await background(read, run->stop);
    run->checkpoint();
    if (!batch.dictionary.isEmpty()) {
        const auto send = [run, records = batch.dictionary] {
            run->ensureSameUser();
            run->client().syncDictionaryEntries(records);
        };
        co_await background(send, run->stop);
        run->checkpoint();
    }
    co_return batch;
}

QCoro::Task<DictionaryPull> pullDictionary(std::shared_ptr<const Run> run,
                                           std::shared_ptr<ModelContainer> container, qint64 cursor,
                                           qint64 lastFullPull)
{
    const auto work = [run, container, cursor, lastFullPull] {
        bool empty = true;
        {
            ModelContext context(container);
            empty = context
                        .fetch<DictionaryEntry>(
                            FetchDescriptor<DictionaryEntry>()
                                .where(StoredProperty(u"entryType"_s)
                                       == DictionaryEntry::EntryType::CustomPhrase)
                                .limited(1))
                        .empty();
        }
        DictionaryPull pull;
        pull.since = pullSince(cursor, lastFullPull, empty);
        run->ensureSameUser();
        pull.changes = run->client().fetchDictionaryChanges(pull.since);
        return pull;
    };
    DictionaryPull pull = co_await background(work, run->stop);
    run->checkpoint();
    co_return pull;
}

// Both merges in one transaction; nothing is written when either fails or the user changed.
QCoro::Task<> mergeAndSave(std::shared_ptr<const Run> run,
                           std::shared_ptr<ModelContainer> container,
                           QList<AccountDictionaryEntryDTO> dictionary)
{
    const auto work = [run, container, dictionary] {
        ModelContext context(container);
        DictionarySyncMapping::merge(dictionary, context);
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

QCoro::Task<> runSteps(std::shared_ptr<const Run> run)
{
    const auto openStore = [run] { return run->container(); };
    const std::shared_ptr<ModelContainer> container = co_await background(openStore, run->stop);
    run->checkpoint();
    if (!container)
        throw StoreUnavailable();

    co_await flushPendingDeletes(run, container);

    AccountDataSyncState state = run->state();
    const PushBatch pushed
        = co_await pushDictionary(run, container, state.localWatermark(SyncedRowKind::Dictionary));

    const DictionaryPull dictionary
        = co_await pullDictionary(run, container, state.remoteCursor(SyncedRowKind::Dictionary),
                                  state.lastFullPullCursor(SyncedRowKind::Dictionary));

    co_await mergeAndSave(run, container, dictionary.changes.entries);

    state.setRemoteCursor(SyncedRowKind::Dictionary, dictionary.changes.cursor);
    if (dictionary.since == 0 && dictionary.changes.cursor > 0)
        state.setLastFullPullCursor(SyncedRowKind::Dictionary, dictionary.changes.cursor);
    state.setLocalWatermark(SyncedRowKind::Dictionary, pushed.watermark);
    co_await persist(run);
    run->checkpoint();

    co_await pullPronunciationAliasBackfill(run, container, dictionary.changes.cursor);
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
