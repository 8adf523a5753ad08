#pragma once

#include "dictionary/FavoriteShortcut.h"
#include "foundation/Clock.h"
#include "foundation/Timestamp.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "ui/memories/FavoriteShortcutDraft.h"
#include "ui/memories/FavoriteShortcutEditor.h"
#include "ui/memories/FavoriteShortcutSearch.h"
#include "ui/memories/MemoryPageStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velliper {

class ModelContainer;

// What the memory page calls. Anything left empty takes the running application's service.
struct MemoryPageServices
{
    // The shared object store.
    std::function<std::shared_ptr<ModelContainer>()> container;
    // One sync pass; true when it succeeded or none was needed.
    std::function<QCoro::Task<bool>(QString reason)> syncAll;
    // Queues the account service's delete of a memory and sends it.
    std::function<QCoro::Task<>(QUuid id, Timestamp deletedAt)> deleteRemote;
    // Reads the address book into the contacts snapshot; blocks, so it runs off the main thread.
    std::function<MemoryContactSnapshotStore::ContactRefreshResult()> refreshContacts;
    // Rewrites the input method's copy of the memories after the page changed them.
    std::function<void()> rewriteInputMethodSnapshot;
    const Clock* clock = nullptr;
};

// The memory page ("记忆"): the manual memories in display order, the editor and the search it
// opens, the store operations behind them, the sync pass after every change of the stored
// memories, and the contacts switch with its consent question, its refresh and result panel.
//
// The list follows every save of the object store (in this process). Saves and deletes are one
// transaction each: a failed save leaves the store as it was and keeps the user's edits in the
// open editor with the error under the form. A memory's aliases survive its edits.
//
// Main thread only. Made by the page's view each time it is shown (with the application's
// services) or by a test with its own; its flows hold a QPointer and end quietly when it goes.
class FavoriteShortcutListView : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(FavoriteShortcutListViewModel)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString syncError READ syncError NOTIFY syncErrorChanged)
    Q_PROPERTY(velliper::FavoriteShortcutEditor* editor READ editor NOTIFY editorChanged)
    Q_PROPERTY(velliper::FavoriteShortcutSearch* search READ search NOTIFY searchChanged)
    Q_PROPERTY(bool contactsEnabled READ contactsEnabled NOTIFY contactsChanged)
    Q_PROPERTY(bool isUpdatingContactsAccess READ isUpdatingContactsAccess NOTIFY contactsChanged)
    Q_PROPERTY(bool isRefreshingContacts READ isRefreshingContacts NOTIFY contactsChanged)
    Q_PROPERTY(bool contactsConsentPending READ contactsConsentPending NOTIFY contactsChanged)
    Q_PROPERTY(QVariantMap contactRefreshAlert READ contactRefreshAlert NOTIFY contactsChanged)

public:
    static constexpr char16_t kSyncFailedText[] = u"同步失败，稍后自动重试";
    static constexpr char16_t kContactsOffText[] = u"通讯录未开启";
    static constexpr char16_t kContactsUnavailableText[] = u"无法接入通讯录";
    static constexpr char16_t kSaveFailedText[] = u"保存失败，请重试";
    static constexpr char16_t kSyncReason[] = u"memory_page";

    struct ContactRefreshAlert
    {
        QUuid id;
        QString title;
        QString message;
    };
    // The panel's texts and the status line after a refresh outcome; no alert for a refresh that
    // found another one running.
    struct RefreshOutcome
    {
        std::optional<ContactRefreshAlert> alert;
        std::optional<QString> syncError; // the new status line; nothing: unchanged
        bool switchesOff = false;
    };
    static RefreshOutcome outcomeOf(const MemoryContactSnapshotStore::ContactRefreshResult& result);

    explicit FavoriteShortcutListView(QObject* parent = nullptr);
    explicit FavoriteShortcutListView(MemoryPageServices services, QObject* parent = nullptr);
    ~FavoriteShortcutListView() override;

    // Each time the page comes on screen: removes memories of the contact kinds.
    Q_INVOKABLE void appear();

    // Every stored memory, newest modification first, and the listed (manual) ones in order.
    const std::vector<FavoriteShortcut>& shortcuts() const { return m_shortcuts; }
    const std::vector<FavoriteShortcut>& manualShortcuts() const { return m_manual; }
    // Maps of "id", "title", "content" and "enabled", one per listed memory.
    QVariantList rows() const;
    std::vector<MemorySearchItem> searchItems() const;
    QString fingerprint() const { return MemoryPageStore::fingerprint(m_shortcuts); }
    QString syncError() const { return m_syncError; }

    // ---- editor
    FavoriteShortcutEditor* editor() const { return m_editor; }
    // The add action: a new, empty draft.
    Q_INVOKABLE void add();
    // A row's edit action, or a desktop search's (which has closed itself): the listed memory's
    // draft; an id no longer listed does nothing.
    Q_INVOKABLE void edit(const QString& id);
    // The phone-style search's edit: the search closes only when the memory is still listed.
    Q_INVOKABLE void editFromSearch(const QString& id);
    // Cancel, or the sheet dismissed.
    Q_INVOKABLE void closeEditor();
    void saveDraft(const FavoriteShortcutDraft& draft);

    // ---- delete
    // Deletes the listed memory with this id at once, then asks the account service to delete
    // it; an id no longer listed does nothing.
    Q_INVOKABLE void remove(const QString& id);

    // ---- search
    FavoriteShortcutSearch* search() const { return m_search; }
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void closeSearch();

    // ---- contacts
    bool contactsEnabled() const { return m_contactsEnabled; }
    bool isUpdatingContactsAccess() const { return m_updatingContactsAccess; }
    bool isRefreshingContacts() const { return m_refreshingContacts; }
    // The in-app consent question is shown (turning contacts on before the user agreed).
    bool contactsConsentPending() const { return m_consentPending; }
    QVariantMap contactRefreshAlert() const;
    // The switch: on asks for consent where none was given, stores the answer and refreshes;
    // off stores it, clears the snapshot and the status line.
    Q_INVOKABLE void setContactsEnabled(bool enabled);
    // The consent question's answer (true: allow, false: refuse).
    Q_INVOKABLE void answerContactsConsent(bool granted);
    // The question closed without an answer: nothing is recorded, contacts stay off.
    Q_INVOKABLE void dismissContactsConsent();
    Q_INVOKABLE void refreshContacts();
    Q_INVOKABLE void dismissContactRefreshAlert();

    // The flows behind the switch and the refresh button, for tests to await.
    QCoro::Task<> refreshContactsManually();
    QCoro::Task<> completeContactsEnabling(std::optional<bool> consent);

    // Re-reads the store now (the page also does so after each save of the store).
    void refresh();

Q_SIGNALS:
    void rowsChanged();
    void syncErrorChanged();
    void editorChanged();
    void searchChanged();
    void contactsChanged();
    // A sync pass started by a change of the stored memories ended.
    void syncFinished(bool succeeded);

private:
    void openEditor(FavoriteShortcutDraft draft);
    const FavoriteShortcut* listed(const QString& id) const;
    void setSyncError(const QString& text);
    void storeContactsSwitch(bool enabled);
    Timestamp now() const;
    QCoro::Task<> syncAfterChange();
    QCoro::Task<> deleteRemotely(QUuid id, Timestamp deletedAt);

    MemoryPageServices m_services;
    MemoryPageStore m_store;
    std::vector<FavoriteShortcut> m_shortcuts;
    std::vector<FavoriteShortcut> m_manual;
    std::optional<QString> m_fingerprint;
    QTimer m_refreshTimer;
    QString m_syncError;
    QPointer<FavoriteShortcutEditor> m_editor;
    QPointer<FavoriteShortcutSearch> m_search;
    bool m_contactsEnabled = false;
    bool m_updatingContactsAccess = false;
    bool m_refreshingContacts = false;
    bool m_consentPending = false;
    std::optional<ContactRefreshAlert> m_alert;
};

} // namespace velliper
