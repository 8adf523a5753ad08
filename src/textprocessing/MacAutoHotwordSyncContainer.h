#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

namespace velliper {

class ModelContainer;
class ModelContext;

// Moves the hotword pairs the user accepted out of the auto-hotword inbox into the personal
// dictionary as auto-hotword custom phrases, and converts auto-learned entries of the older
// replacement form. Attached to the main window: it applies the inbox when the window is shown,
// when the inbox announces an append, and when the application becomes active again (which also
// refreshes the API route: path monitoring on, a probe when the last one is stale).
//
// The inbox is emptied only of the pairs whose entries were saved: it is read, the entries are
// written and saved, and only then are exactly those pairs removed (pairs appended meanwhile
// stay) and added to the trigger list. A failed save leaves the inbox as it was and drops the
// unsaved changes, so the next run starts again from the store.
//
// Main thread only; lives as long as its parent (or the window). Nothing throws. Without a store
// (it could not be opened) pairs wait in the inbox.
class MacAutoHotwordSyncContainer : public QObject
{
    Q_OBJECT
public:
    struct Dependencies
    {
        // The shared object store; its main context is the container's own.
        std::shared_ptr<ModelContainer> store;
        // Run when the application becomes active; by default the route chooser's path
        // monitoring and a stale-probe check with the reason "lifecycle_stale".
        std::function<void()> refreshRoute;
    };

    MacAutoHotwordSyncContainer(QWindow* window, Dependencies dependencies,
                                QObject* parent = nullptr);
    ~MacAutoHotwordSyncContainer() override;

    // The legacy conversion, then the inbox. A request while a run is going (an append from the
    // save's observers) runs once more right after it.
    void applyInbox();
    void migrateLegacyAutoReplacementEntries();

    // The container's context; null without a store.
    ModelContext* context() const { return m_context.get(); }

    static constexpr int kLearnedPriorityFloor = 50;

private:
    void applyInboxOnce();
    void onApplicationStateChanged(Qt::ApplicationState state);

    QPointer<QWindow> m_window;
    Dependencies m_dependencies;
    std::unique_ptr<ModelContext> m_context;
    bool m_applying = false;
    bool m_applyAgain = false;
};

} // namespace velliper
