#pragma once

#include "account/AccountAPIClient.h"
#include "foundation/Timestamp.h"
#include "sync/AccountDataSyncKeys.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace velliper {

class ModelContainer;
class UserDefaults;
class VoiceAssetStore;

// What a coordinator works on (declared outside it so that `= {}` compiles as a default).
struct AccountDataSyncConfiguration
{
    // The client of every account call; its session provider (the shared session store when
    // unset) also says who is signed in. Its stop token is replaced by the coordinator's.
    AccountAPIClient::Configuration client;
    // The shared object store; SharedDictionaryModel::container() when unset.
    std::function<std::shared_ptr<ModelContainer>()> container;
    // The voice assets; VoiceAssetStore::shared() when unset.
    std::function<std::shared_ptr<VoiceAssetStore>()> voiceAssets;
    // The app-group settings when unset; must outlive the coordinator.
    UserDefaults* settings = nullptr;
};

// Keeps the signed-in user's custom phrases, memories and voice assets in step with the account
// service, one pass at a time. A pass sends the queued remote deletes, pushes the rows changed
// since the user's watermarks, syncs the voice assets, pulls the changes since the user's cursors,
// merges them by modification time in one transaction and asks for a pronunciation-alias
// back-fill. A request made while a pass runs makes that pass run once more.
//
// Lives on the GUI thread and is used there; its passes are coroutines that leave every store,
// file and network operation to background work. The user and their session are taken when a
// pass starts: every value is stored under that user's keys, every request carries that session's
// token, and a pass whose session has ended (a sign-in or sign-out) ends with nothing more sent or
// written. Nothing of a failed run is stored; the queued deletes
// and voice assets the service has already confirmed stay confirmed. Destroying the coordinator
// stops the transfers in flight; a pass then ends without touching it.
class AccountDataSyncCoordinator final : public QObject
{
    Q_OBJECT
public:
    using Configuration = AccountDataSyncConfiguration;

    explicit AccountDataSyncCoordinator(Configuration configuration = {},
                                        QObject* parent = nullptr);
    ~AccountDataSyncCoordinator() override;

    // The process-wide coordinator, made on first use (on the GUI thread); tests install their
    // own or clear it.
    static std::shared_ptr<AccountDataSyncCoordinator> shared();
    static void setShared(std::shared_ptr<AccountDataSyncCoordinator> coordinator);
    // Makes the shared coordinator serve AccountDataSyncTrigger, the dictionary's and the
    // records' way to ask for a pass.
    static void installAsSyncTrigger();

    // True when nobody is signed in, when a pass was already running (it runs once more), or
    // when the pass and its follow-up runs ended without error; false when the store is
    // unavailable, the last run failed, or the signed-in user changed during the pass. `reason`
    // names the caller's cause; the pass does not read it.
    QCoro::Task<bool> syncAll(QString reason);

    // The user deleted a row: the delete is queued for the signed-in user, then sent with that
    // user's token only; the queue keeps it until the service accepts it or answers that it holds
    // no such row (here or in a later pass). Nothing happens while signed out. Never throws.
    QCoro::Task<> deleteDictionaryEntry(QUuid id, Timestamp modifiedAt);
    QCoro::Task<> deleteFavoriteShortcut(QUuid id, Timestamp modifiedAt);

    bool isSyncing() const { return m_isSyncing; }
    std::optional<QString> currentUserID() const;

    struct Run;

private:
    enum class RunResult { Succeeded, Failed, StoreUnavailable, UserChanged, Abandoned };

    // The signed-in user (trimmed; absent when blank) and the session number, read together.
    AccountSessionIdentity currentSession() const;
    // A run for `session`'s user, whose requests carry only that session's token.
    std::shared_ptr<const Run> makeRun(const AccountSessionIdentity& session);
    static QCoro::Task<RunResult> runOnce(std::shared_ptr<const Run> run);
    QCoro::Task<> deleteRemote(SyncedRowKind kind, QUuid id, Timestamp modifiedAt);

    Configuration m_configuration;
    std::stop_source m_stop;
    bool m_isSyncing = false;
    bool m_needsFollowupSync = false;
    QString m_followupUserID; // who asked for the follow-up run
};

} // namespace velliper
