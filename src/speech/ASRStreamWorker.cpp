/*
 * Runs one streaming recognition as a state machine driven by socket signals, timers and posted
 * calls. The phase moves from Requesting through Opening, AwaitingReady, Streaming and
 * AwaitingFinal to Done, and handlers test it so that late events are ignored. Audio goes from the
 * shared queue through the trimmer into m_pending and leaves as fixed-size frames. The server's
 * verdict may arrive while audio is still being sent; it is then kept until the finish message is
 * out. Success and failure both end in settle(), which fulfils the promise and schedules the
 * deletion.
 */
#include "speech/ASRStreamWorker.h"

#include "foundation/Background.h"
#include "foundation/Clock.h"
#include "foundation/Text.h"
#include "platform/WebSocketClient.h"
#include "speech/ASRStreamThread.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Turns byte counts into seconds for the result: 48,000 bytes count as 1.5 s.
constexpr double kBytesPerSecond = 32000.0;
// One tenth of a second of audio at the rate above.
constexpr qsizetype kFrameBytes = 3200;
// Audio waiting in the socket beyond this pauses the consumer until it drains, so the network
// paces sending and the frame queue absorbs the difference.
constexpr qint64 kSocketBacklogBytes = 64 * 1024;
// The kernel's own send buffer for the socket. Its self-tuned size (megabytes) would hide a peer
// that stopped reading behind a minute of audio; this still covers seconds of round trip.
constexpr int kKernelSendBufferBytes = 64 * 1024;

std::exception_ptr streamingError(ASRStreamingError::Case which)
{
    return std::make_exception_ptr(ASRStreamingError(which));
}

} // namespace

ASRStreamWorker::ASRStreamWorker(std::shared_ptr<ASRStreamSessionState> shared,
                                 const ASRRealtimeTrimConfig& trimConfig,
                                 StreamingRequestProvider provider, ASRStreamingTimeouts timeouts)
    : m_shared(std::move(shared))
    , m_provider(std::move(provider))
    , m_timeouts(timeouts)
    , m_trimmer(trimConfig)
{
    // The constructor runs on the thread that creates the session. The timers are children of this
    // object, so moveToThread() takes them along and they are started on the stream thread.
    for (QTimer* timer : {&m_openTimer, &m_readyTimer, &m_finalTimer, &m_stallTimer})
        timer->setSingleShot(true);
    connect(&m_openTimer, &QTimer::timeout, this, [this] {
        openAttemptFailed(streamingError(ASRStreamingError::Case::ConnectionTimeout));
    });
    connect(&m_readyTimer, &QTimer::timeout, this, [this] {
        if (m_phase != Phase::AwaitingReady)
            return;
        // Retired before fail(), because settle() would close a socket in this phase with the
        // normal code; it then finds no socket left.
        retireSocket(WebSocketCloseCode::goingAway);
        fail(streamingError(ASRStreamingError::Case::ReadyTimeout));
    });
    connect(&m_finalTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::AwaitingFinal)
            fail(streamingError(ASRStreamingError::Case::Timeout));
    });
    // Runs only while the socket holds unsent bytes and starts over with each progress, so it
    // fires when the peer has taken nothing for the whole stall period.
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Streaming || m_phase == Phase::AwaitingFinal)
            fail(std::make_exception_ptr(URLError(URLErrorCode::timedOut)));
    });
    ASRStreamThread::shared().add(this);
}

ASRStreamWorker::~ASRStreamWorker()
{
    ASRStreamThread::shared().remove(this);
    // Pairs with the lock in post(): once the pointer is cleared, later posts are dropped.
    std::lock_guard lock(m_shared->workerLock);
    if (m_shared->worker == this)
        m_shared->worker = nullptr;
}

void ASRStreamWorker::start()
{
    // The provider is moved out, so start() must be called only once.
    auto provider = std::move(m_provider);
    // The task holds the shared state and not this worker, which may be deleted while the provider
    // blocks; post() then drops the answer. An exception is caught here and carried over, as it
    // must not escape into the thread pool.
    backgroundThreadPool().start([provider = std::move(provider), shared = m_shared] {
        std::optional<QNetworkRequest> request;
        std::exception_ptr error;
        try {
            request = provider();
        } catch (...) {
            error = std::current_exception();
        }
        shared->post([request, error](ASRStreamWorker& worker) {
            if (error)
                worker.fail(error);
            else
                worker.beginOpening(*request);
        });
    });
}

void ASRStreamWorker::wake()
{
    // Nothing is lost by returning early: chunks stay in the queue until startStreaming() drains
    // it.
    if (m_phase != Phase::Streaming)
        return;
    // While the socket is full only a cancel or an overflow can end the stream, and it must
    // not wait for the socket.
    if (m_waitingForSocket)
        streamCanContinue();
    else
        drain();
}

void ASRStreamWorker::cancelTask(bool hadSocket)
{
    if (hadSocket)
        sendCancelMessageOnce();
    // Before Streaming the flag just waits for openAttempt() or the first drain() to act on it, so
    // an open or ready wait already under way runs to its end. In AwaitingFinal nothing else would
    // look at the flag, hence the direct failure.
    m_taskCancelled = true;
    if (m_phase == Phase::AwaitingFinal)
        fail(std::make_exception_ptr(CancellationError()));
    else
        wake();
}

void ASRStreamWorker::fail(std::exception_ptr error)
{
    // The first outcome wins; a promise set a second time would throw.
    if (m_phase == Phase::Done)
        return;
    settle(nullptr, error);
}

void ASRStreamWorker::beginOpening(const QNetworkRequest& request)
{
    if (m_phase != Phase::Requesting)
        return;
    m_request = request;
    // Taken once for both attempts, so socketOpenSeconds includes a first attempt that timed out.
    m_startedAt = uptimeSeconds();
    m_attempt = 1;
    openAttempt();
}

void ASRStreamWorker::openAttempt()
{
    // Catches a cancellation that came in while the provider ran or during the first attempt,
    // before another socket is created.
    if (m_taskCancelled) {
        fail(std::make_exception_ptr(CancellationError()));
        return;
    }
    m_phase = Phase::Opening;
    WebSocketClient::Options options;
    options.sendBufferBytes = kKernelSendBufferBytes;
    auto* socket = new WebSocketClient(options, this);
    m_socket = socket;
    // Every signal names its socket: a retired socket no longer speaks to the session.
    connect(socket, &WebSocketClient::opened, this, [this, socket] {
        if (socket == m_socket && m_phase == Phase::Opening)
            opened();
    });
    // Passes two errors, since the meaning depends on the phase: a close before the open is
    // ClosedBeforeFinal, a later one a lost connection.
    connect(socket, &WebSocketClient::peerClosed, this, [this, socket] {
        if (socket == m_socket)
            socketEnded(streamingError(ASRStreamingError::Case::ClosedBeforeFinal),
                        std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
    });
    connect(socket, &WebSocketClient::failed, this, [this, socket](qint64 code) {
        if (socket == m_socket) {
            const auto failure = std::make_exception_ptr(URLError(code));
            socketEnded(failure, failure);
        }
    });
    connect(socket, &WebSocketClient::textMessageReceived, this,
            [this, socket](const QByteArray& message) {
                if (socket == m_socket)
                    messageReceived(message);
            });
    connect(socket, &WebSocketClient::binaryMessageReceived, this,
            [this, socket](const QByteArray& message) {
                if (socket == m_socket)
                    messageReceived(message);
            });
    connect(socket, &WebSocketClient::bytesWritten, this, [this, socket] {
        if (socket == m_socket)
            socketProgress();
    });
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->hasSocket = true;
    }
    socket->open(m_request);
    m_openTimer.start(m_timeouts.open);
}

void ASRStreamWorker::opened()
{
    m_openTimer.stop();
    m_openedAt = uptimeSeconds();
    m_phase = Phase::AwaitingReady;
    m_readyTimer.start(m_timeouts.ready);
}

void ASRStreamWorker::openAttemptFailed(std::exception_ptr error)
{
    // The open timer and the socket's signals both lead here; whichever comes second finds another
    // phase and does nothing.
    if (m_phase != Phase::Opening)
        return;
    m_openTimer.stop();
    retireSocket(WebSocketCloseCode::goingAway);
    bool timedOut = false;
    try {
        // An exception_ptr can be inspected only by rethrowing it; any other error leaves timedOut
        // false.
        std::rethrow_exception(error);
    } catch (const ASRStreamingError& e) {
        timedOut = e.which() == ASRStreamingError::Case::ConnectionTimeout;
    } catch (...) { }
    // Only a time-out of the first attempt is tried again. A refused or closed connection fails at
    // once, and a second time-out finds m_attempt at 2 and reaches the caller as
    // ConnectionTimeout.
    if (m_attempt == 1 && timedOut) {
        m_attempt = 2;
        openAttempt();
        return;
    }
    fail(error);
}

// The socket closed or failed: before the open it ends the attempt; afterwards it is the failure
// of the pending receive.
void ASRStreamWorker::socketEnded(std::exception_ptr beforeOpen, std::exception_ptr afterOpen)
{
    switch (m_phase) {
    case Phase::Opening:
        openAttemptFailed(beforeOpen);
        break;
    case Phase::AwaitingReady:
        m_readyTimer.stop();
        fail(afterOpen);
        break;
    case Phase::Streaming:
    case Phase::AwaitingFinal:
        // Goes through receiverDone() rather than fail(), so a "final" that arrived just before
        // the server closed still counts.
        receiverDone(afterOpen, std::nullopt);
        break;
    default:
        break;
    }
}

// The peer took bytes: the stall clock starts over, and a paused stream goes on once the
// backlog is small again.
void ASRStreamWorker::socketProgress()
{
    if (m_socket->bytesToWrite() > 0)
        m_stallTimer.start(m_timeouts.stall);
    else
        m_stallTimer.stop();
    // drain() pauses at 65,536 waiting bytes and this resumes at 65,535 or fewer. The flag is
    // cleared first because drain() may set it again.
    if (m_waitingForSocket && m_socket->bytesToWrite() < kSocketBacklogBytes) {
        m_waitingForSocket = false;
        drain();
    }
}

void ASRStreamWorker::armStallTimer()
{
    // A running timer is left alone: restarting it with each frame would hide a peer that stopped
    // reading for as long as new audio keeps coming.
    if (m_socket && m_socket->bytesToWrite() > 0 && !m_stallTimer.isActive())
        m_stallTimer.start(m_timeouts.stall);
}

void ASRStreamWorker::messageReceived(const QByteArray& bytes)
{
    // The first message must be "ready" or "error"; any other type fails the session here, whereas
    // during streaming unknown types are skipped.
    if (m_phase == Phase::AwaitingReady) {
        m_readyTimer.stop();
        m_readyAt = uptimeSeconds();
        ASRStreamEnvelope envelope;
        try {
            envelope = decodeASRStreamEnvelope(bytes);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (envelope.type == u"error") {
            fail(std::make_exception_ptr(
                ASRStreamingError::server(envelope.code.value_or(u"stream_error"_s),
                                          envelope.message.value_or(u"流式转写不可用"_s))));
        } else if (envelope.type == u"ready") {
            startStreaming();
        } else {
            fail(streamingError(ASRStreamingError::Case::InvalidServerMessage));
        }
        return;
    }
    if (m_phase != Phase::Streaming && m_phase != Phase::AwaitingFinal)
        return;
    ASRStreamEnvelope envelope;
    try {
        envelope = decodeASRStreamEnvelope(bytes);
    } catch (...) {
        // A message that cannot be decoded counts as the receiver's outcome, so it too waits until
        // the audio has been sent.
        receiverDone(std::current_exception(), std::nullopt);
        return;
    }
    if (envelope.type == u"final") {
        receiverDone(nullptr, envelope);
    } else if (envelope.type == u"error") {
        receiverDone(std::make_exception_ptr(
                         ASRStreamingError::server(envelope.code.value_or(u"stream_error"_s),
                                                   envelope.message.value_or(u"流式转写失败"_s))),
                     std::nullopt);
    }
}

// The final receiver returns once; while audio is still being sent its outcome waits.
void ASRStreamWorker::receiverDone(std::exception_ptr error,
                                   std::optional<ASRStreamEnvelope> envelope)
{
    // The first outcome stands, so a close after "final" or a second "final" changes nothing.
    if (m_receiverDone)
        return;
    m_receiverDone = true;
    m_receiverError = error;
    m_finalEnvelope = std::move(envelope);
    if (m_phase == Phase::AwaitingFinal)
        resolveFinal();
}

void ASRStreamWorker::startStreaming()
{
    m_phase = Phase::Streaming;
    // Audio may have piled up during the handshake, and finish() may have been called already;
    // this one call then sends everything up to the finish message, unless the socket fills up.
    drain();
}

// The stream check: overflow, a requested cancel (which sends the cancel message once), or a
// cancelled task end the stream.
bool ASRStreamWorker::streamCanContinue()
{
    bool overflowed;
    bool cancelRequested;
    {
        // The flags are copied and the lock released, because sendCancelMessageOnce() and
        // retireSocket() take the same non-recursive lock.
        std::lock_guard lock(m_shared->lock);
        overflowed = m_shared->bufferOverflowed;
        cancelRequested = m_shared->cancelRequested;
    }
    // Tested first, so a session that both overflowed and was cancelled reports BufferOverflow.
    if (overflowed) {
        fail(streamingError(ASRStreamingError::Case::BufferOverflow));
        return false;
    }
    if (cancelRequested) {
        // Must come before fail(), which gives up the socket.
        sendCancelMessageOnce();
        fail(std::make_exception_ptr(CancellationError()));
        return false;
    }
    if (m_taskCancelled) {
        fail(std::make_exception_ptr(CancellationError()));
        return false;
    }
    return true;
}

void ASRStreamWorker::sendCancelMessageOnce()
{
    {
        std::lock_guard lock(m_shared->lock);
        // Both cancelTask() and streamCanContinue() can get here for one cancellation; the claim
        // taken under the lock lets only the first one send.
        if (!m_shared->cancelRequested || m_shared->cancelMessageClaimed)
            return;
        m_shared->cancelMessageClaimed = true;
    }
    if (m_socket)
        m_socket->sendText(kASRStreamCancelMessage);
}

void ASRStreamWorker::drain()
{
    // The phase is tested again on every round, since a failure inside the loop moves it to Done.
    while (m_phase == Phase::Streaming) {
        std::optional<QByteArray> chunk;
        bool ended = false;
        {
            std::lock_guard lock(m_shared->queueLock);
            if (!m_shared->queue.empty()) {
                chunk = std::move(m_shared->queue.front());
                m_shared->queue.pop_front();
            } else {
                ended = m_shared->queueFinished;
            }
        }
        if (!chunk) {
            // The end mark is read only when the queue is empty, so audio queued before finish()
            // is still sent. A cancelled task takes the same path, and finishStream() ends it with
            // CancellationError before anything is sent.
            if (ended || m_taskCancelled)
                finishStream();
            else
                streamCanContinue();
            return;
        }
        {
            // Gives the chunk's bytes back to the limit that appendPCM() checks; the producer
            // counted them before queueing the chunk.
            std::lock_guard lock(m_shared->lock);
            m_shared->bufferedBytes = std::max<qint64>(0, m_shared->bufferedBytes - chunk->size());
        }
        if (!streamCanContinue())
            return;
        if (!sendProduced(m_trimmer.append(*chunk), false))
            return;
        if (m_socket && m_socket->bytesToWrite() >= kSocketBacklogBytes) {
            m_waitingForSocket = true;
            return;
        }
    }
}

bool ASRStreamWorker::sendBinary(const QByteArray& frame)
{
    // A false return means the session has already failed, so callers must stop at once and touch
    // neither socket nor promise.
    if (!m_socket || !m_socket->sendBinary(frame)) {
        fail(std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
        return false;
    }
    m_sentBytes += frame.size();
    armStallTimer();
    return true;
}

bool ASRStreamWorker::sendProduced(const QByteArray& produced, bool finish)
{
    m_pending.append(produced);
    qsizetype offset = 0;
    // Cuts full frames and keeps the rest for the next call: 7,000 bytes give two frames, and 600
    // bytes stay in m_pending. The sent part is removed in one go after the loop.
    while (m_pending.size() - offset >= kFrameBytes) {
        if (!sendBinary(m_pending.mid(offset, kFrameBytes)))
            return false;
        offset += kFrameBytes;
    }
    m_pending.remove(0, offset);
    if (finish && !m_pending.isEmpty()) {
        // The last, shorter frame has an even length: 601 remaining bytes go out as 600, and a
        // single byte is not sent at all.
        if (m_pending.size() % 2)
            m_pending.chop(1);
        if (!m_pending.isEmpty() && !sendBinary(m_pending))
            return false;
        m_pending.clear();
    }
    return true;
}

void ASRStreamWorker::finishStream()
{
    // A last check, so that a cancelled or overflowed stream never sends the finish message.
    if (!streamCanContinue())
        return;
    if (!sendProduced(m_trimmer.finish(), true))
        return;
    if (!m_socket || !m_socket->sendText(kASRStreamFinishMessage)) {
        fail(std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
        return;
    }
    armStallTimer();
    // Set before resolveFinal() or any further message, as receiverDone() resolves only in this
    // phase. The final wait is timed from here, even if the socket still holds audio.
    m_phase = Phase::AwaitingFinal;
    m_finalTimer.start(m_timeouts.final);
    if (m_receiverDone)
        resolveFinal();
}

void ASRStreamWorker::resolveFinal()
{
    m_finalTimer.stop();
    if (m_receiverError) {
        fail(m_receiverError);
        return;
    }
    // A "final" without text, or with text that trimmedNonEmpty() turns down, is treated as an
    // invalid message and not as an empty result.
    const auto text = m_finalEnvelope && m_finalEnvelope->text
        ? trimmedNonEmpty(*m_finalEnvelope->text)
        : std::nullopt;
    if (!text) {
        fail(streamingError(ASRStreamingError::Case::InvalidServerMessage));
        return;
    }
    double finalWait = 0;
    {
        std::lock_guard lock(m_shared->lock);
        if (m_shared->finishRequestedUptime) {
            // Measured from the caller's finish() and not from the finish message, so it includes
            // sending the remaining audio. The negated test also turns NaN into 0.
            finalWait = uptimeSeconds() - *m_shared->finishRequestedUptime;
            if (!(finalWait >= 0))
                finalWait = 0;
        }
    }
    ASRStreamingResult result;
    result.text = *text;
    result.audioSeconds = m_finalEnvelope->audioSeconds.value_or(0);
    result.sentAudioSeconds = double(m_sentBytes) / kBytesPerSecond;
    result.speechAudioSeconds = double(m_trimmer.speechBytes()) / kBytesPerSecond;
    // With 320,000 bytes taken in and 240,000 emitted this is 10 - 7.5 = 2.5 s; it never drops
    // below 0.
    result.savedAudioSeconds = std::max(0.0,
                                        double(m_trimmer.originalBytes()) / kBytesPerSecond
                                            - double(m_trimmer.emittedBytes()) / kBytesPerSecond);
    result.trimmedSilenceRuns = m_trimmer.removedSilenceRuns();
    result.connectionAttempts = m_attempt;
    result.socketOpenSeconds = m_openedAt - m_startedAt;
    result.serverReadySeconds = m_readyAt - m_openedAt;
    result.finalWaitSeconds = finalWait;
    settle(&result, nullptr);
}

// Closes the current socket with the code and lets it finish its closing handshake on its own;
// the session no longer listens to it.
void ASRStreamWorker::retireSocket(quint16 closeCode)
{
    WebSocketClient* socket = m_socket;
    // Makes a second call harmless, as when settle() follows a handler that has already retired
    // the socket.
    if (!socket)
        return;
    m_socket = nullptr;
    m_stallTimer.stop();
    m_waitingForSocket = false;
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->hasSocket = false;
    }
    disconnect(socket, nullptr, this, nullptr);
    // The worker is deleted once settled; the socket's close handshake may take longer.
    socket->setParent(ASRStreamThread::shared().context());
    if (socket->state() == WebSocketClient::State::Closed) {
        socket->deleteLater();
        return;
    }
    // Connected before close(), so that a disconnect during that call still deletes the socket.
    connect(socket, &WebSocketClient::disconnected, socket, &QObject::deleteLater);
    socket->close(closeCode);
}

void ASRStreamWorker::settle(const ASRStreamingResult* result, std::exception_ptr error)
{
    // Read before the phase becomes Done, as it decides the close code below.
    const bool wasOpen = m_phase == Phase::AwaitingReady || m_phase == Phase::Streaming
        || m_phase == Phase::AwaitingFinal;
    m_phase = Phase::Done;
    m_openTimer.stop();
    m_readyTimer.stop();
    m_finalTimer.stop();
    retireSocket(wasOpen ? WebSocketCloseCode::normal : WebSocketCloseCode::goingAway);
    if (result)
        m_shared->promise.set_value(*result);
    else
        m_shared->promise.set_exception(error);
    // Deferred, because member functions of this worker are still on the call stack.
    deleteLater();
}

} // namespace velliper
