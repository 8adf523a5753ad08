#pragma once

#include "speech/RecognitionTypes.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

namespace velliper {

class ASRStreamWorker;

// What a streaming session's facade and its worker share: the locked flags, the frame queue (the
// only hand-over of audio) and the outcome. Any thread; no lock is held while sending, waiting
// or posting, and two locks are never held together.
struct ASRStreamSessionState
{
    // The session's flags.
    std::mutex lock;
    bool hasSocket = false;
    qint64 bufferedBytes = 0;
    bool bufferOverflowed = false;
    bool cancelRequested = false;
    bool cancelMessageClaimed = false;
    std::optional<double> finishRequestedUptime;

    // The frame queue.
    std::mutex queueLock;
    std::deque<QByteArray> queue;
    bool queueFinished = false;

    std::mutex finishLock;
    bool didFinishFrames = false;

    // The worker on the stream thread, cleared by the worker when it is deleted.
    std::mutex workerLock;
    ASRStreamWorker* worker = nullptr;

    std::promise<ASRStreamingResult> promise;
    std::shared_future<ASRStreamingResult> future = promise.get_future().share();

    // Runs `work` on the stream thread with the worker, unless the worker is gone.
    void post(std::function<void(ASRStreamWorker&)> work);
    // Ends the frame queue and wakes the worker to drain it.
    void finishFrameQueue();
    // The same, once: the first caller ends the queue, later calls do nothing.
    void finishFramesOnce();
};

} // namespace velliper
