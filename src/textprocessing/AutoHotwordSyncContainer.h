#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace velliper {

class ModelContainer;
class ModelContext;

// Moves the hotword pairs the user accepted out of the auto-hotword inbox into the personal
// dictionary as auto-hotword custom phrases, and converts auto-learned entries of the older
// replacement form. It lives as long as the program, not the main window (which comes and goes):
// it applies the inbox once the event loop runs after it was made (the launch), whenever the
// inbox announces an append (a word accepted while no window is open reaches the dictionary at
// once), and whenever a window of the application becomes active again, which also refreshes the
// API route first (path monitoring on, a "lifecycle_stale" probe when the last one is stale).
//
// The inbox is emptied only of the pairs whose entries were saved: it is read, the entries are
// written and saved, and only then are exactly those pairs removed (pairs appended meanwhile
// stay) and added to the trigger list. A failed save leaves the inbox as it was and drops the
// unsaved changes, so the next run starts again from the store.
//
// Main thread only. Nothing throws. Without a store (it could not be opened) pairs wait in the
// inbox. Between runs it keeps no entries in memory.
class AutoHotwordSyncContainer : public QObject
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

    explicit AutoHotwordSyncContainer(Dependencies dependencies, QObject* parent = nullptr);
    ~AutoHotwordSyncContainer() override;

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

    Dependencies m_dependencies;
    std::unique_ptr<ModelContext> m_context;
    bool m_applying = false;
    bool m_applyAgain = false;
};

} // namespace velliper
