/*
 * The caller's handle on a streaming session whose work is done by a worker on the stream thread.
 * The two meet only in the shared state, which each keeps alive: appendPCM() counts and queues
 * audio, finish() ends the queue and waits on the future, and cancel() sets a flag and posts. The
 * worker is woken after each change.
 */
#include "speech/ASRStreamingSession.h"

#include "foundation/Clock.h"
#include "speech/ASRStreamSessionState.h"
#include "speech/ASRStreamThread.h"
#include "speech/ASRStreamWorker.h"

namespace velliper {

ASRStreamingSession::ASRStreamingSession(const ASRRealtimeTrimConfig& trimConfig,
                                         StreamingRequestProvider provider, Timeouts timeouts)
    : m_shared(std::make_shared<ASRStreamSessionState>())
{
    // Not owned by the session: the worker deletes itself after delivering its outcome.
    auto* worker = new ASRStreamWorker(m_shared, trimConfig, std::move(provider), timeouts);
    worker->moveToThread(ASRStreamThread::shared().thread());
    {
        std::lock_guard lock(m_shared->workerLock);
        // Must be set before the first post(), which does nothing without a worker.
        m_shared->worker = worker;
    }
    m_shared->post([](ASRStreamWorker& w) { w.start(); });
}

ASRStreamingSession::~ASRStreamingSession()
{
    if (m_shared->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        cancel();
}

void ASRStreamingSession::appendPCM(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    {
        std::lock_guard lock(m_shared->finishLock);
        if (m_shared->didFinishFrames)
            return;
    }
    {
        std::unique_lock lock(m_shared->lock);
        // With 2,047,000 bytes waiting, a chunk of 1,000 just fits, while 1,001 ends the session
        // with an overflow.
        if (!m_shared->bufferOverflowed && !m_shared->cancelRequested
            && m_shared->bufferedBytes + chunk.size() <= kBufferLimitBytes) {
            m_shared->bufferedBytes += chunk.size();
            // Released first, so that the two locks are never held together.
            lock.unlock();
            {
                std::lock_guard queueLock(m_shared->queueLock);
                m_shared->queue.push_back(chunk);
            }
            m_shared->post([](ASRStreamWorker& worker) { worker.wake(); });
            return;
        }
        // A chunk refused only because of a cancel must not be reported as an overflow.
        if (m_shared->bufferedBytes + chunk.size() > kBufferLimitBytes)
            m_shared->bufferOverflowed = true;
    }
    m_shared->finishFramesOnce();
}

ASRStreamingResult ASRStreamingSession::finish()
{
    {
        std::lock_guard lock(m_shared->lock);
        // Only the first finish() sets the start of the measured wait.
        if (!m_shared->finishRequestedUptime)
            m_shared->finishRequestedUptime = uptimeSeconds();
    }
    m_shared->finishFramesOnce();
    return m_shared->future.get();
}

void ASRStreamingSession::cancel()
{
    {
        std::lock_guard lock(m_shared->lock);
        // Set before the queue ends: the worker woken by that end must see the cancel, or it would
        // send the finish message.
        m_shared->cancelRequested = true;
    }
    m_shared->finishFramesOnce();
    bool hasSocket;
    {
        std::lock_guard lock(m_shared->lock);
        hasSocket = m_shared->hasSocket;
    }
    m_shared->post([hasSocket](ASRStreamWorker& worker) { worker.cancelTask(hasSocket); });
}

std::shared_future<ASRStreamingResult> ASRStreamingSession::outcome() const
{
    return m_shared->future;
}

} // namespace velliper
