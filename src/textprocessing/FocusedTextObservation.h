#pragma once

#include "textprocessing/FocusedTextHotwordObserver.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velliper {

// The focused-text observer as the main thread uses it: every call is handed to the thread of the
// observer's accessibility backend (AccessibilityBackend::post), where the observer lives, polls
// and reads, so that the main thread never waits on another application. Results and the stable
// edit come back to the main thread.
//
// Main thread only. Calls reach the observer in the order they were made. From construction on,
// the observer belongs to the backend's thread: nobody else may call it. Destruction stops it
// there; nothing is called back after that.
class FocusedTextObservation
{
public:
    using TextTarget = HotwordTextTarget;
    using StableEditHandler = FocusedTextHotwordObserver::StableEditHandler;

    explicit FocusedTextObservation(std::shared_ptr<FocusedTextHotwordObserver> observer);
    ~FocusedTextObservation();

    FocusedTextObservation(const FocusedTextObservation&) = delete;
    FocusedTextObservation& operator=(const FocusedTextObservation&) = delete;

    // The element to watch after the next insertion; `done` runs with it on the main thread
    // unless `context` was destroyed by then.
    void captureTarget(QObject* context, std::function<void(std::optional<TextTarget>)> done);
    // `onStableEdit` runs on the main thread unless `context` was destroyed by then.
    void start(QString seedText, std::optional<TextTarget> target, QObject* context,
               StableEditHandler onStableEdit);
    void stop();
    void finishAndStop(QString reason);
    // Whether the target's text contains `text` (none: it may; false: it is missing).
    QCoro::Task<std::optional<bool>> standardValueContains(QString text,
                                                           std::optional<TextTarget> target);

private:
    void post(std::function<void(FocusedTextHotwordObserver&)> work);

    std::shared_ptr<FocusedTextHotwordObserver> m_observer;
    std::shared_ptr<AccessibilityBackend> m_backend;
};

} // namespace velliper
