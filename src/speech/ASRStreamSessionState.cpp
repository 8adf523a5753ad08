/*
 * Passes work from any thread to the worker and ends the frame queue for both sides of a session.
 */
#include "speech/ASRStreamSessionState.h"

#include "speech/ASRStreamWorker.h"

namespace velliper {

void ASRStreamSessionState::post(std::function<void(ASRStreamWorker&)> work)
{
    // Held until the call is queued: ~ASRStreamWorker() takes the same lock, so the worker cannot
    // vanish between the check and the post.
    std::lock_guard guard(workerLock);
    if (!worker)
        return;
    QMetaObject::invokeMethod(
        worker, [target = worker, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
}

void ASRStreamSessionState::finishFrameQueue()
{
    {
        std::lock_guard guard(queueLock);
        queueFinished = true;
    }
    post([](ASRStreamWorker& worker) { worker.wake(); });
}

void ASRStreamSessionState::finishFramesOnce()
{
    {
        std::lock_guard guard(finishLock);
        if (didFinishFrames)
            return;
        didFinishFrames = true;
    }
    finishFrameQueue();
}

} // namespace velliper
