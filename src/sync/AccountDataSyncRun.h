#pragma once

#include "account/AccountAPIClient.h"
#include "foundation/Error.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "sync/AccountDataSyncState.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace velliper {

class ModelContainer;
class UserDefaults;
class VoiceAssetStore;

inline const QString kAccountDataSyncDomain = QStringLiteral("AccountDataSync");

// The pass's user is no longer the signed-in one.
class UserChangedDuringPass final : public Error
{
public:
    UserChangedDuringPass()
        : Error(kAccountDataSyncDomain, 1)
    { }
};

// The coordinator was destroyed while the pass awaited.
class PassAbandoned final : public Error
{
public:
    PassAbandoned()
        : Error(kAccountDataSyncDomain, 2)
    { }
};

class StoreUnavailable final : public Error
{
public:
    StoreUnavailable()
        : Error(kAccountDataSyncDomain, 3)
    { }
};

// What one run of a pass works with: copies, so that background work never reaches into the
// coordinator, and the session the run belongs to. Its client's requests carry that session's
// token or are not sent (BoundSessionProvider).
struct AccountDataSyncCoordinator::Run
{
    QPointer<AccountDataSyncCoordinator> owner;
    QString userID;
    quint64 sessionNumber = 0; // the session of `userID` when the run was made
    std::shared_ptr<AccountSessionProvider> session; // the store itself, not bound
    AccountAPIClient::Configuration clientConfiguration;
    std::function<std::shared_ptr<ModelContainer>()> container;
    std::function<std::shared_ptr<VoiceAssetStore>()> voiceAssets;
    UserDefaults* settings = nullptr;
    std::stop_token stop;

    AccountAPIClient client() const { return AccountAPIClient(clientConfiguration); }
    AccountDataSyncState state() const { return AccountDataSyncState(*settings, userID); }

    // Any thread: throws UserChangedDuringPass unless the run's session is still the current one
    // (every sign-in and sign-out ends a session).
    void ensureSameUser() const
    {
        if (session->sessionNumber() != sessionNumber)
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

// The steps of one pass in order: queued deletes, push, voice assets, pull, merge, cursors and
// the alias back-fill. Throws the errors above, or the first failure of a step.
QCoro::Task<> runAccountDataSyncSteps(std::shared_ptr<const AccountDataSyncCoordinator::Run> run);

// Any thread: one remote delete with the run's client, for the run's user only. A delete the
// service answers 404 for counts as done.
void sendRemoteDelete(const AccountDataSyncCoordinator::Run& run, SyncedRowKind kind,
                      const QUuid& id, double modifiedAt);

// Writes the run's sync state to its file, off the GUI thread.
QCoro::Task<> persistSyncState(std::shared_ptr<const AccountDataSyncCoordinator::Run> run);

} // namespace velliper
