/*
 * Moves requests from the main thread to the accessibility backend's thread and brings the results
 * back. A public call packs its arguments into a closure and posts it; there the closure works on
 * the observer, and what it yields is queued to the main thread or returned through the awaited
 * task. The posted closures share ownership of the observer and do not hold this object, so work
 * still queued when it is destroyed stays valid.
 */
#include "textprocessing/FocusedTextObservation.h"

#include <QCoreApplication>
#include <QPointer>

namespace velliper {

namespace {

// Runs `work` on the main thread unless `context` is gone by then.
void onMainThread(QPointer<QObject> context, std::function<void()> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context = std::move(context), work = std::move(work)] {
            // Tested here, not on the posting thread: the object could otherwise be destroyed
            // between the test and its use.
            if (context)
                work();
        },
        Qt::QueuedConnection);
}

} // namespace

// m_backend is read from m_observer because the parameter is empty after the move; this relies on
// m_observer being declared first.
FocusedTextObservation::FocusedTextObservation(std::shared_ptr<FocusedTextHotwordObserver> observer)
    : m_observer(std::move(observer))
    , m_backend(m_observer->backend())
{ }

FocusedTextObservation::~FocusedTextObservation()
{
    // The observer's timers belong to the backend's thread: stopped and released there.
    m_backend->post([observer = std::move(m_observer)] { observer->stop(); });
}

void FocusedTextObservation::post(std::function<void(FocusedTextHotwordObserver&)> work)
{
    m_backend->post([observer = m_observer, work = std::move(work)] { work(*observer); });
}

void FocusedTextObservation::captureTarget(QObject* context,
                                           std::function<void(std::optional<TextTarget>)> done)
{
    post([context = QPointer<QObject>(context),
          done = std::move(done)](FocusedTextHotwordObserver& observer) {
        std::optional<TextTarget> target = observer.captureCurrentTarget();
        onMainThread(context, [done, target = std::move(target)] { done(target); });
    });
}

void FocusedTextObservation::start(QString seedText, std::optional<TextTarget> target,
                                   QObject* context, StableEditHandler onStableEdit)
{
    post([seedText = std::move(seedText), target = std::move(target),
          context = QPointer<QObject>(context),
          onStableEdit = std::move(onStableEdit)](FocusedTextHotwordObserver& observer) {
        // The observer calls this handler on the backend's thread, so it only copies both strings
        // into a closure for the main thread; the references need not outlive the call.
        observer.start(seedText, target,
                       [context, onStableEdit](const QString& original, const QString& edited) {
                           onMainThread(context, [onStableEdit, original, edited] {
                               onStableEdit(original, edited);
                           });
                       });
    });
}

void FocusedTextObservation::stop()
{
    post([](FocusedTextHotwordObserver& observer) { observer.stop(); });
}

void FocusedTextObservation::finishAndStop(QString reason)
{
    post([reason = std::move(reason)](FocusedTextHotwordObserver& observer) {
        observer.finishAndStop(reason);
    });
}

QCoro::Task<std::optional<bool>>
FocusedTextObservation::standardValueContains(QString text, std::optional<TextTarget> target)
{
    // Owns its inputs, because the check runs on the backend's thread while the coroutine is
    // suspended.
    const auto check = [observer = m_observer, text = std::move(text), target = std::move(target)] {
        return observer->standardValueContains(text, target);
    };
    co_return co_await onAccessibilityThread(m_backend, check);
}

} // namespace velliper
