/*
 * Runs the account's data sync one pass at a time and sends single deletes outside the passes.
 * Each pass or delete works on a Run, a snapshot of the session, client, stores and settings, so
 * it stays with the user it began for. Requests arriving during a pass are merged into a
 * follow-up, and the outcome of a run decides whether the loop goes on. The trigger lets code on
 * other threads ask for a pass, which then starts on the coordinator's thread.
 */
#include "sync/AccountDataSyncCoordinator.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/AccountDataSyncTrigger.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/ProcessWide.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetStore.h"
#include "sync/AccountDataSyncRun.h"
#include "sync/AccountDataSyncState.h"
#include "sync/BoundSessionProvider.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

ProcessWide<std::shared_ptr<AccountDataSyncCoordinator>>& sharedSlot()
{
    // Never deleted, so destruction of static objects at exit does not take the coordinator down
    // with it.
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
        // The strong pointer above lasts only for this call. A queued call may run later, so it
        // checks again through the QPointer that the coordinator still exists.
        QPointer<AccountDataSyncCoordinator> target(coordinator.get());
        QMetaObject::invokeMethod(coordinator.get(), [target, reason] {
            if (target)
                runDetached(target->syncAll(reason), lcAccount(), u"sync.trigger"_s);
        });
    }

private:
    std::weak_ptr<AccountDataSyncCoordinator> m_coordinator;
};

} // namespace

AccountDataSyncCoordinator::AccountDataSyncCoordinator(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
{
    // Each part left unset in the configuration gets the process-wide default, so the code below
    // can use them without checking.
    if (!m_configuration.client.sessionProvider)
        m_configuration.client.sessionProvider = AppGroupAccountSessionProvider::shared();
    if (!m_configuration.container)
        m_configuration.container = [] { return SharedDictionaryModel::container(); };
    if (!m_configuration.voiceAssets)
        m_configuration.voiceAssets = [] { return VoiceAssetStore::shared(); };
    if (!m_configuration.settings)
        m_configuration.settings = &UserDefaults::appGroupOrStandard();
    // Replaces any token the caller put into the configuration. The client and all runs thus share
    // the one stop source that the destructor triggers.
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
    // Creates the coordinator if there is none yet. The trigger keeps only a weak pointer to the
    // one shared at this moment, so setShared() has to come before this call.
    AccountDataSyncTrigger::setShared(std::make_shared<CoordinatorSyncTrigger>(shared()));
}

std::optional<QString> AccountDataSyncCoordinator::currentUserID() const
{
    return currentSession().userID;
}

AccountSessionIdentity AccountDataSyncCoordinator::currentSession() const
{
    AccountSessionIdentity session = m_configuration.client.sessionProvider->currentSession();
    // Normalised in one place because the callers compare user IDs and take a missing one as
    // signed out.
    if (session.userID)
        session.userID = trimmedNonEmpty(*session.userID);
    return session;
}

std::shared_ptr<const AccountDataSyncCoordinator::Run>
AccountDataSyncCoordinator::makeRun(const AccountSessionIdentity& session)
{
    AccountDataSyncState::migrateUnscopedPendingDeletes(*m_configuration.settings);
    auto run = std::make_shared<Run>();
    run->owner = this;
    run->userID = session.userID.value_or(QString());
    run->sessionNumber = session.number;
    run->session = m_configuration.client.sessionProvider;
    run->clientConfiguration = m_configuration.client;
    // Requests of this run go through a provider bound to the session number captured here, while
    // run->session remains the unbound provider.
    run->clientConfiguration.sessionProvider
        = std::make_shared<BoundSessionProvider>(run->session, session.number);
    run->container = m_configuration.container;
    run->voiceAssets = m_configuration.voiceAssets;
    run->settings = m_configuration.settings;
    run->stop = m_stop.get_token();
    return run;
}

QCoro::Task<bool> AccountDataSyncCoordinator::syncAll(QString reason)
{
    Q_UNUSED(reason);
    AccountSessionIdentity passSession = currentSession();
    // Being signed out counts as success, since there is nothing to sync.
    if (!passSession.userID)
        co_return true;
    // However many requests arrive during a pass, they lead to one follow-up, for the user of the
    // latest request. Here true means that the request was noted, not that its data is synced.
    // Nothing suspends between this check and setting the flag, so two passes cannot both start on
    // the coordinator's thread.
    if (m_isSyncing) {
        m_needsFollowupSync = true;
        m_followupUserID = *passSession.userID;
        co_return true;
    }
    m_isSyncing = true;
    m_needsFollowupSync = false;
    // The coordinator may be destroyed while a run is awaited, so this pointer is checked before
    // any member is read again.
    const QPointer<AccountDataSyncCoordinator> self(this);
    RunResult result = RunResult::Failed;
    for (;;) {
        result = co_await runOnce(makeRun(passSession));
        if (!self || result == RunResult::Abandoned)
            co_return false;
        // Ends the loop even when a follow-up was requested.
        if (result == RunResult::StoreUnavailable)
            break;
        if (result == RunResult::UserChanged) {
            // Only a request of whoever is signed in now starts their own pass.
            const AccountSessionIdentity now = currentSession();
            if (!m_needsFollowupSync || !now.userID || *now.userID != m_followupUserID)
                break;
            // The next run is built for the new session; with the old one it would carry the
            // previous user's ID and session number.
            passSession = now;
        } else if (!m_needsFollowupSync) {
            break;
        }
        // Cleared before the next run, so a request arriving during that run leads to one more. A
        // failed run is also followed by another when one was requested, and the caller gets the
        // result of the last run.
        m_needsFollowupSync = false;
    }
    m_isSyncing = false;
    m_needsFollowupSync = false;
    co_return result == RunResult::Succeeded;
}

QCoro::Task<AccountDataSyncCoordinator::RunResult>
AccountDataSyncCoordinator::runOnce(std::shared_ptr<const Run> run)
{
    // Turns the exceptions that end a pass early into results for the loop in syncAll(). Handlers
    // are tried in order, so the general one has to stay last.
    try {
        co_await runAccountDataSyncSteps(run);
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

// Queues the delete, sends it in the background and takes it off the queue only after success. A
// std::exception from the sending is logged and not passed on, so the caller cannot tell a
// deferred delete from a finished one.
QCoro::Task<> AccountDataSyncCoordinator::deleteRemote(SyncedRowKind kind, QUuid id,
                                                       Timestamp modifiedAt)
{
    const AccountSessionIdentity session = currentSession();
    if (!session.userID)
        co_return;
    const std::shared_ptr<const Run> run = makeRun(session);
    // The same text is used to record and to remove the entry, so the two calls refer to the same
    // row.
    const QString idText = uuidString(id);
    const double seconds = modifiedAt.secondsSince1970();
    // Recorded before anything is sent, so a failure at any later point leaves the entry in place.
    run->state().recordPendingDelete(kind, idText, seconds);
    // Captures the run by value, which keeps it alive in the background, and does not use the
    // coordinator. The state is synchronized first, so the new entry is in it before the request
    // goes out.
    const auto send = [run, kind, id, seconds] {
        run->state().synchronize();
        sendRemoteDelete(*run, kind, id, seconds);
    };
    try {
        co_await background(send, run->stop);
    } catch (const std::exception& error) {
        // Stays queued for the next pass of its user (also when another user signed in meanwhile:
        // the request was then not sent).
        qCInfo(lcAccount).noquote()
            << "[DataSync] delete.deferred" << describeDiagnosticError(error);
        co_return;
    }
    // The queue is the user's own, so this holds whoever is signed in now.
    run->state().removePendingDelete(kind, idText);
    // Comes after the removal, so the state that is persisted no longer lists the finished delete.
    co_await persistSyncState(run);
}

} // namespace velliper
