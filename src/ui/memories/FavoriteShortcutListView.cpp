/*
 * Keeps the memory page's list in step with the store and runs its editor, search, sync and
 * contacts switch. Each change, made here or announced by a store notification, ends in refresh(),
 * which reads everything again, updates rows and search, and starts a sync when the fingerprint
 * differs from the last one. Saving and deleting also rewrite the input method's snapshot
 * afterwards. The contacts switch goes through a consent step unless access is already authorized,
 * then reads the contacts. Coroutines hold a QPointer to the page and check it after waiting,
 * before they touch members.
 */
#include "ui/memories/FavoriteShortcutListView.h"

#include "foundation/Background.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunDetached.h"
#include "foundation/Uuid.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/FavoriteShortcutValidationError.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "memories/MemoryContactSettings.h"
#include "platform/ModelContext.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "ui/UiLogging.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using RefreshKind = MemoryContactSnapshotStore::ContactRefreshResult::Kind;

// Fills only the empty members, so a caller can replace a single service and the rest of the class
// calls them all without checks.
MemoryPageServices withDefaults(MemoryPageServices services)
{
    if (!services.syncAll) {
        services.syncAll = [](QString reason) -> QCoro::Task<bool> {
            const auto coordinator = AccountDataSyncCoordinator::shared();
            co_return co_await coordinator->syncAll(std::move(reason));
        };
    }
    if (!services.deleteRemote) {
        services.deleteRemote = [](QUuid id, Timestamp deletedAt) -> QCoro::Task<> {
            const auto coordinator = AccountDataSyncCoordinator::shared();
            co_await coordinator->deleteFavoriteShortcut(id, deletedAt);
        };
    }
    if (!services.refreshContacts)
        services.refreshContacts = &MemoryContactSnapshotStore::refreshFromSystemIfEnabled;
    if (!services.rewriteInputMethodSnapshot) {
        services.rewriteInputMethodSnapshot = [] {
            InputMethodFavoriteShortcutSnapshotStore::save(FavoriteShortcutStore::shortcuts(true));
        };
    }
    if (!services.clock)
        services.clock = &Clock::system();
    return services;
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        // An Error without a message falls through to the general text, as does any other
        // exception, so the editor does not show an empty error.
        if (!known.message().isEmpty())
            return known.message();
    } catch (...) { }
    return QString::fromUtf16(FavoriteShortcutListView::kSaveFailedText);
}

} // namespace

FavoriteShortcutListView::FavoriteShortcutListView(QObject* parent)
    : FavoriteShortcutListView(MemoryPageServices {}, parent)
{ }

FavoriteShortcutListView::FavoriteShortcutListView(MemoryPageServices services, QObject* parent)
    : QObject(parent)
    , m_services(withDefaults(std::move(services)))
    , m_store(m_services.container)
    , m_contactsEnabled(MemoryContactSettings::isEnabled())
{
    // This first read finds no earlier fingerprint, so it records the starting state and syncs
    // nothing.
    refresh();
    // Saves come in bursts (and from other threads): one read once the saver has returned.
    m_refreshTimer.setSingleShot(true);
    // Zero delay fires on return to the event loop. Starting a running timer restarts it, so ten
    // saves in one burst cost one read.
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &FavoriteShortcutListView::refresh);
    NotificationCenter::shared().observe(
        QString::fromUtf16(kModelStoreDidSaveNotification), this,
        [this](const Notification& notification) {
            const QStringList entities = notification.userInfo.value(u"entities"_s).toStringList();
            if (entities.contains(u"FavoriteShortcut"_s))
                m_refreshTimer.start();
        });
}

FavoriteShortcutListView::~FavoriteShortcutListView() = default;

void FavoriteShortcutListView::refresh()
{
    try {
        m_shortcuts = m_store.fetchAll();
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[MemoryPage] fetch_failed" << error.what();
        // Keeps the previous rows and fingerprint, so a failed read neither empties the page nor
        // looks like a change to sync.
        return;
    }
    // The page lists, searches and edits only this subset of what was fetched.
    m_manual = MemoryPageStore::manualShortcuts(m_shortcuts);
    Q_EMIT rowsChanged();
    if (m_search)
        m_search->setItems(searchItems());

    const QString current = fingerprint();
    // A repeated read of the same data starts nothing. After saveDraft() has refreshed, for
    // example, the store's own save notification leads to a second refresh() that finds an equal
    // fingerprint.
    const bool changed = m_fingerprint && *m_fingerprint != current;
    m_fingerprint = current;
    if (changed)
        runDetached(syncAfterChange(), lcMainWindow(), u"memories.sync"_s);
}

void FavoriteShortcutListView::appear()
{
    try {
        // Reads again only when something was removed; otherwise the rows from the last refresh
        // still hold.
        if (m_store.removeContactShortcuts() > 0)
            refresh();
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[MemoryPage] contact_cleanup_failed" << error.what();
    }
}

// The single source for both rows() and the search, so the two show the same titles and order.
std::vector<MemorySearchItem> FavoriteShortcutListView::searchItems() const
{
    std::vector<MemorySearchItem> items;
    items.reserve(m_manual.size());
    for (const FavoriteShortcut& shortcut : m_manual)
        items.push_back({shortcut.id, memoryTitle(shortcut), shortcut.content, shortcut.enabled});
    return items;
}

QVariantList FavoriteShortcutListView::rows() const
{
    QVariantList list;
    for (const MemorySearchItem& item : searchItems())
        list.append(memorySearchItemMap(item));
    return list;
}

// The result points into m_manual and dies with the next refresh(), which replaces that vector. An
// id that does not parse or is no longer listed gives null, and the callers then do nothing.
const FavoriteShortcut* FavoriteShortcutListView::listed(const QString& id) const
{
    const std::optional<QUuid> uuid = parseUuid(id);
    if (!uuid)
        return nullptr;
    for (const FavoriteShortcut& shortcut : m_manual) {
        if (shortcut.id == *uuid)
            return &shortcut;
    }
    return nullptr;
}

Timestamp FavoriteShortcutListView::now() const
{
    return Timestamp::fromDateTime(m_services.clock->now());
}

void FavoriteShortcutListView::setSyncError(const QString& text)
{
    if (m_syncError == text)
        return;
    m_syncError = text;
    Q_EMIT syncErrorChanged();
}

// ---- editor

void FavoriteShortcutListView::openEditor(FavoriteShortcutDraft draft)
{
    // Opening over an open editor replaces it, and the unsaved draft is dropped. Deletion is
    // deferred in case the call comes from that editor's own signal.
    if (m_editor)
        m_editor->deleteLater();
    auto* editor = new FavoriteShortcutEditor(std::move(draft), this);
    // Passes a reference into the editor's draft, not a copy, so the editor has to stay alive
    // until saveDraft() returns.
    connect(editor, &FavoriteShortcutEditor::saveRequested, this,
            [this, editor] { saveDraft(editor->draft()); });
    connect(editor, &FavoriteShortcutEditor::cancelRequested, this,
            &FavoriteShortcutListView::closeEditor);
    m_editor = editor;
    Q_EMIT editorChanged();
}

void FavoriteShortcutListView::add()
{
    openEditor(FavoriteShortcutDraft::newDraft());
}

void FavoriteShortcutListView::edit(const QString& id)
{
    if (const FavoriteShortcut* shortcut = listed(id))
        openEditor(FavoriteShortcutDraft::fromShortcut(*shortcut));
}

void FavoriteShortcutListView::editFromSearch(const QString& id)
{
    const FavoriteShortcut* shortcut = listed(id);
    if (!shortcut)
        return;
    // closeSearch() leaves m_manual alone, so the pointer found above is still good for the draft.
    closeSearch();
    openEditor(FavoriteShortcutDraft::fromShortcut(*shortcut));
}

void FavoriteShortcutListView::closeEditor()
{
    if (!m_editor)
        return;
    FavoriteShortcutEditor* editor = m_editor;
    // Cleared and announced before the deletion, so the view lets go of the editor first. The
    // deletion itself must wait: on a save this runs inside the editor's signal, with saveDraft()
    // still holding a reference to its draft.
    m_editor = nullptr;
    Q_EMIT editorChanged();
    editor->deleteLater();
}

void FavoriteShortcutListView::saveDraft(const FavoriteShortcutDraft& draft)
{
    if (!draft.canSave())
        return;
    bool saved = false;
    try {
        saved = m_store.save(draft, now());
    } catch (const FavoriteShortcutValidationError& refused) {
        // A refusal by the store's rules and any other failure both leave the editor open with the
        // typed text, and differ only in the message and the log line.
        if (m_editor)
            m_editor->setValidationError(refused.message());
        return;
    } catch (...) {
        qCWarning(lcMainWindow()) << "[MemoryPage] save_failed";
        if (m_editor)
            m_editor->setValidationError(errorText(std::current_exception()));
        return;
    }
    if (!saved)
        return;
    closeEditor();
    // Cleared before refresh(), because that can start a sync whose own result sets the text
    // again.
    setSyncError({});
    refresh();
    // Has to follow the save, since the default service reads the shortcuts back from the store.
    m_services.rewriteInputMethodSnapshot();
}

// ---- delete

void FavoriteShortcutListView::remove(const QString& id)
{
    const FavoriteShortcut* shortcut = listed(id);
    if (!shortcut)
        return;
    // Copied out because refresh() below invalidates the pointer.
    const QUuid uuid = shortcut->id;
    // One time taken before the local removal and handed to the account, so it marks the user's
    // action and not when the request runs.
    const Timestamp deletedAt = now();
    try {
        m_store.remove(uuid);
    } catch (const std::exception& error) {
        // Still stored here: the account keeps it too.
        qCWarning(lcMainWindow()) << "[MemoryPage] delete_failed" << error.what();
        return;
    }
    refresh();
    m_services.rewriteInputMethodSnapshot();
    // Reached only after the local removal worked, and not waited for; the row is gone from the
    // page whatever the account answers.
    runDetached(m_services.deleteRemote(uuid, deletedAt), lcMainWindow(), u"memories.delete"_s);
}

// ---- search

void FavoriteShortcutListView::openSearch()
{
    // A second call keeps the open search and what it holds.
    if (m_search)
        return;
    m_search = new FavoriteShortcutSearch(searchItems(), this);
    Q_EMIT searchChanged();
}

void FavoriteShortcutListView::closeSearch()
{
    if (!m_search)
        return;
    FavoriteShortcutSearch* search = m_search;
    // Same order as in closeEditor(): detach, announce, then delete later.
    m_search = nullptr;
    Q_EMIT searchChanged();
    search->deleteLater();
}

// ---- sync

QCoro::Task<> FavoriteShortcutListView::syncAfterChange()
{
    QPointer self(this);
    // Copied so that the callable outlives the page while the pass is running.
    const auto syncAll = m_services.syncAll;
    bool succeeded = false;
    try {
        QCoro::Task<bool> pass = syncAll(QString::fromUtf16(kSyncReason));
        succeeded = co_await std::move(pass);
    } catch (const std::exception& error) {
        // `succeeded` stays false here, so an exception and a pass that returns false show the
        // same text.
        qCWarning(lcMainWindow()) << "[MemoryPage] sync_failed" << error.what();
    }
    if (!self)
        co_return;
    // Set before the signal, so a listener of syncFinished already reads the new text.
    setSyncError(succeeded ? QString() : QString::fromUtf16(kSyncFailedText));
    Q_EMIT syncFinished(succeeded);
}

// ---- contacts

QVariantMap FavoriteShortcutListView::contactRefreshAlert() const
{
    if (!m_alert)
        return {};
    return {{u"id"_s, uuidString(m_alert->id)},
            {u"title"_s, m_alert->title},
            {u"message"_s, m_alert->message}};
}

void FavoriteShortcutListView::dismissContactRefreshAlert()
{
    if (!m_alert)
        return;
    m_alert.reset();
    Q_EMIT contactsChanged();
}

// Keeps the member and the stored setting equal. It emits nothing; callers emit contactsChanged
// once their other state is set too.
void FavoriteShortcutListView::storeContactsSwitch(bool enabled)
{
    m_contactsEnabled = enabled;
    MemoryContactSettings::setEnabled(enabled);
}

void FavoriteShortcutListView::setContactsEnabled(bool enabled)
{
    if (!enabled) {
        // Switching off needs no consent and takes effect at once, and the contact snapshots go
        // with it.
        storeContactsSwitch(false);
        MemoryContactSnapshotStore::clearSnapshots();
        setSyncError({});
        Q_EMIT contactsChanged();
        return;
    }
    if (m_updatingContactsAccess || m_contactsEnabled)
        return;
    // Stays set through the consent question and the first read, so switching on again meanwhile
    // does nothing. completeContactsEnabling() clears it.
    m_updatingContactsAccess = true;
    if (MemoryContactSettings::accessStatus() == ContactAccessStatus::Authorized) {
        Q_EMIT contactsChanged();
        runDetached(completeContactsEnabling(true), lcMainWindow(), u"memories.contacts"_s);
        return;
    }
    // The switch stays off until answerContactsConsent() or dismissContactsConsent() ends the
    // question.
    m_consentPending = true;
    Q_EMIT contactsChanged();
}

void FavoriteShortcutListView::answerContactsConsent(bool granted)
{
    if (!m_consentPending)
        return;
    // Cleared first, so a dismissal that follows the answer, as when the sheet closes, finds
    // nothing pending and cannot start a second run.
    m_consentPending = false;
    runDetached(completeContactsEnabling(granted), lcMainWindow(), u"memories.contacts"_s);
}

void FavoriteShortcutListView::dismissContactsConsent()
{
    if (!m_consentPending)
        return;
    m_consentPending = false;
    // No value means no answer: nothing is recorded as a choice, and the switch ends up off unless
    // access has been authorized in the meantime.
    runDetached(completeContactsEnabling(std::nullopt), lcMainWindow(), u"memories.contacts"_s);
}

QCoro::Task<> FavoriteShortcutListView::completeContactsEnabling(std::optional<bool> consent)
{
    QPointer self(this);
    m_updatingContactsAccess = true;
    bool granted = false;
    try {
        // The status is asked again because it may have changed while the question was open. If
        // authorized, it outweighs the answer, and no choice is recorded.
        if (MemoryContactSettings::accessStatus() == ContactAccessStatus::Authorized) {
            granted = true;
        } else if (consent) {
            MemoryContactSettings::recordAccessChoice(*consent);
            granted = *consent;
        }
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[MemoryPage] contacts_access_failed" << error.what();
        // Ends as if refused, but with the text for unavailable contacts and a recorded sync
        // failure.
        storeContactsSwitch(false);
        MemoryContactSnapshotStore::recordSyncFailure(u"request_access_failed"_s);
        setSyncError(QString::fromUtf16(kContactsUnavailableText));
        m_updatingContactsAccess = false;
        Q_EMIT contactsChanged();
        co_return;
    }
    // Must come before the read below, since refreshContactsManually() returns at once while the
    // switch is off.
    storeContactsSwitch(granted);
    setSyncError(granted ? QString() : QString::fromUtf16(kContactsOffText));
    Q_EMIT contactsChanged();
    if (granted) {
        co_await refreshContactsManually();
        if (!self)
            co_return;
    } else {
        MemoryContactSnapshotStore::clearSnapshots();
    }
    // Cleared only after the read, and on the refused path after the snapshots are gone.
    m_updatingContactsAccess = false;
    Q_EMIT contactsChanged();
}

// Translates a result into what the page should do, without touching the page. In the outcome an
// empty syncError string clears the shown text, while a missing one leaves it as it is.
FavoriteShortcutListView::RefreshOutcome
FavoriteShortcutListView::outcomeOf(const MemoryContactSnapshotStore::ContactRefreshResult& result)
{
    const auto alert = [](const QString& title, const QString& message) {
        // Each alert gets a new id, so two refreshes with equal texts can still be told apart.
        return ContactRefreshAlert {QUuid::createUuid(), title, message};
    };
    switch (result.kind) {
    case RefreshKind::Success:
        // With 3 new contacts the message reads "新增 3 个联系人"; with 0 the second alert is used. Both
        // clear the sync error.
        if (result.newContactCount > 0) {
            return {alert(u"通讯录已更新"_s, u"新增 %1 个联系人"_s.arg(result.newContactCount)),
                    QString(), false};
        }
        return {alert(u"通讯录没有更新"_s, u"没有新增联系人"_s), QString(), false};
    // The only outcome that also turns the switch off; after a failure it stays on and the user
    // can try again.
    case RefreshKind::PermissionUnavailable:
        return {alert(u"通讯录未开启"_s, u"没有同步联系人"_s), QString::fromUtf16(kContactsOffText),
                true};
    case RefreshKind::NotDetermined:
    case RefreshKind::Failure:
        return {alert(u"通讯录同步失败"_s, u"已保留上一次成功快照"_s),
                QString::fromUtf16(kContactsUnavailableText), false};
    // Another refresh is under way and will report for itself, so this one changes neither alert
    // nor text.
    case RefreshKind::AlreadyRefreshing:
        break;
    }
    return {};
}

void FavoriteShortcutListView::refreshContacts()
{
    runDetached(refreshContactsManually(), lcMainWindow(), u"memories.contacts_refresh"_s);
}

QCoro::Task<> FavoriteShortcutListView::refreshContactsManually()
{
    // The flag admits one read at a time, whether it comes from the button or from switching
    // contacts on.
    if (!m_contactsEnabled || m_refreshingContacts)
        co_return;
    QPointer self(this);
    m_refreshingContacts = true;
    Q_EMIT contactsChanged();
    const auto read = m_services.refreshContacts;
    MemoryContactSnapshotStore::ContactRefreshResult result;
    try {
        result = co_await background(read);
    } catch (const std::exception& error) {
        qCWarning(lcMainWindow()) << "[MemoryPage] contacts_refresh_failed" << error.what();
        // Turned into an ordinary failure, so it takes the same path below and the refreshing flag
        // is still cleared.
        result.kind = RefreshKind::Failure;
    }
    if (!self)
        co_return;
    const RefreshOutcome outcome = outcomeOf(result);
    if (outcome.switchesOff)
        storeContactsSwitch(false);
    if (outcome.syncError)
        setSyncError(*outcome.syncError);
    if (outcome.alert)
        m_alert = outcome.alert;
    // Cleared before the signal, so the view reads the switch, the alert and the finished state
    // together.
    m_refreshingContacts = false;
    Q_EMIT contactsChanged();
}

} // namespace velliper
