#include "speech/ASRStreamingSession.h"

#include "core/AppConfig.h"
#include "core/UsageTelemetry.h"
#include "foundation/Background.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Text.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>

namespace velliper {

namespace {

constexpr double kBytesPerSecond = 32000.0;
// Audio waiting in the socket's own buffer beyond this pauses the consumer until it drains, so
// the network paces sending and the frame queue absorbs the difference.
constexpr qint64 kSocketBacklogBytes = 64 * 1024;
const QByteArray kFinishMessage = QByteArrayLiteral("{\"type\":\"finish\"}");
const QByteArray kCancelMessage = QByteArrayLiteral("{\"type\":\"cancel\"}");

class StreamWorker;

// The one thread that hosts every session's socket. Sessions are event driven, so one thread
// serves any number of them; it is stopped at process exit after the last workers are deleted.
class StreamThread
{
public:
    static StreamThread& instance()
    {
        static StreamThread holder;
        return holder;
    }

    QObject* context() const { return m_context; }

    void add(StreamWorker* worker)
    {
        std::lock_guard lock(m_mutex);
        m_workers.insert(worker);
    }
    void remove(StreamWorker* worker)
    {
        std::lock_guard lock(m_mutex);
        m_workers.erase(worker);
    }

    ~StreamThread();

private:
    StreamThread()
    {
        m_thread.setObjectName(QStringLiteral("com.norvessa.velliper.mac.asr-stream"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
    std::mutex m_mutex;
    std::set<StreamWorker*> m_workers;
};

URLError socketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return URLError(URLErrorCode::cannotConnectToHost);
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return URLError(URLErrorCode::cannotFindHost);
    case QAbstractSocket::SocketTimeoutError:
        return URLError(URLErrorCode::timedOut);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return URLError(URLErrorCode::secureConnectionFailed);
    default:
        return URLError(URLErrorCode::networkConnectionLost);
    }
}

struct Envelope
{
    QString type;
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<QString> text;
    std::optional<double> audioSeconds;
};

Envelope decodeEnvelope(const QByteArray& bytes)
{
    const QJsonObject object = json::parseObject(bytes);
    return Envelope {
        json::requireString(object, QStringLiteral("type")),
        json::optionalString(object, QStringLiteral("code")),
        json::optionalString(object, QStringLiteral("message")),
        json::optionalString(object, QStringLiteral("text")),
        json::optionalDouble(object, QStringLiteral("audioSeconds")),
    };
}

} // namespace

struct ASRStreamingSession::Shared
{
    // The session's state; never held while sending, waiting or posting.
    std::mutex lock;
    bool hasSocket = false;
    qint64 bufferedBytes = 0;
    bool bufferOverflowed = false;
    bool cancelRequested = false;
    bool cancelMessageClaimed = false;
    std::optional<double> finishRequestedUptime;

    // The frame queue: the only hand-over of audio to the worker.
    std::mutex queueLock;
    std::deque<QByteArray> queue;
    bool queueFinished = false;

    std::mutex finishLock;
    bool didFinishFrames = false;

    // The worker on the stream thread, cleared by the worker when it is deleted.
    std::mutex workerLock;
    StreamWorker* worker = nullptr;

    std::promise<ASRStreamingResult> promise;
    std::shared_future<ASRStreamingResult> future = promise.get_future().share();

    void post(std::function<void(StreamWorker&)> work);
    void finishFrameQueue();
};

namespace {

class StreamWorker : public QObject
{
public:
    StreamWorker(std::shared_ptr<ASRStreamingSession::Shared> shared,
                 ASRRealtimeTrimConfig trimConfig, StreamingRequestProvider provider,
                 ASRStreamingSession::Timeouts timeouts)
        : m_shared(std::move(shared))
        , m_trimConfig(trimConfig)
        , m_provider(std::move(provider))
        , m_timeouts(timeouts)
        , m_trimmer(trimConfig)
    {
        m_openTimer.setSingleShot(true);
        m_readyTimer.setSingleShot(true);
        m_finalTimer.setSingleShot(true);
        QObject::connect(&m_openTimer, &QTimer::timeout, this, [this] {
            openAttemptFailed(std::make_exception_ptr(
                ASRStreamingError(ASRStreamingError::Case::ConnectionTimeout)));
        });
        QObject::connect(&m_readyTimer, &QTimer::timeout, this, [this] {
            if (m_phase != Phase::AwaitingReady)
                return;
            retireSocket(QWebSocketProtocol::CloseCodeGoingAway, false);
            fail(std::make_exception_ptr(ASRStreamingError(ASRStreamingError::Case::ReadyTimeout)));
        });
        QObject::connect(&m_finalTimer, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::AwaitingFinal)
                fail(std::make_exception_ptr(ASRStreamingError(ASRStreamingError::Case::Timeout)));
        });
        StreamThread::instance().add(this);
    }

    ~StreamWorker() override
    {
        StreamThread::instance().remove(this);
        std::lock_guard lock(m_shared->workerLock);
        if (m_shared->worker == this)
            m_shared->worker = nullptr;
    }

    // Runs the request provider off this thread; its answer comes back here.
    void start()
    {
        auto provider = std::move(m_provider);
        QPointer<StreamWorker> self(this);
        backgroundThreadPool().start([provider = std::move(provider), self, shared = m_shared] {
            std::optional<QNetworkRequest> request;
            std::exception_ptr error;
            try {
                request = provider();
            } catch (...) {
                error = std::current_exception();
            }
            shared->post([request, error](StreamWorker& worker) {
                if (error)
                    worker.fail(error);
                else
                    worker.beginOpening(*request);
            });
        });
    }

    // New audio, the end of the frame queue, or a cancellation of the task.
    void wake()
    {
        if (m_phase == Phase::Streaming && !m_waitingForSocket)
            drain();
    }

    // Cancels the task; with a socket, first sends the cancel message once.
    void cancelTask(bool hadSocket)
    {
        if (hadSocket)
            sendCancelMessageOnce();
        m_taskCancelled = true;
        if (m_phase == Phase::AwaitingFinal)
            fail(std::make_exception_ptr(CancellationError()));
        else
            wake();
    }

    void fail(std::exception_ptr error)
    {
        if (m_phase == Phase::Done)
            return;
        settle(nullptr, error);
    }

private:
    enum class Phase { Requesting, Opening, AwaitingReady, Streaming, AwaitingFinal, Done };

    void beginOpening(const QNetworkRequest& request)
    {
        if (m_phase != Phase::Requesting)
            return;
        m_request = request;
        m_startedAt = uptimeSeconds();
        m_attempt = 1;
        openAttempt();
    }

    void openAttempt()
    {
        if (m_taskCancelled) {
            fail(std::make_exception_ptr(CancellationError()));
            return;
        }
        m_phase = Phase::Opening;
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket->setProxy(QNetworkProxy::NoProxy);
        m_socket = socket;
        QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
            if (socket == m_socket && m_phase == Phase::Opening)
                opened();
        });
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // A refused connection reports its disconnect before its error: decide after the
            // signals of this event, so that the error wins.
            QMetaObject::invokeMethod(
                this,
                [this, socket] {
                    if (socket == m_socket)
                        socketEnded(
                            std::make_exception_ptr(
                                ASRStreamingError(ASRStreamingError::Case::ClosedBeforeFinal)),
                            std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
                },
                Qt::QueuedConnection);
        });
        QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         this, [this, socket](QAbstractSocket::SocketError error) {
                             if (socket == m_socket) {
                                 const auto failure = std::make_exception_ptr(socketError(error));
                                 socketEnded(failure, failure);
                             }
                         });
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, socket](const QString& message) {
                             if (socket == m_socket)
                                 messageReceived(message.toUtf8());
                         });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, socket](const QByteArray& message) {
                             if (socket == m_socket)
                                 messageReceived(message);
                         });
        QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
            if (socket == m_socket && m_waitingForSocket
                && socket->bytesToWrite() < kSocketBacklogBytes) {
                m_waitingForSocket = false;
                drain();
            }
        });
        {
            std::lock_guard lock(m_shared->lock);
            m_shared->hasSocket = true;
        }
        socket->open(m_request);
        m_openTimer.start(m_timeouts.openMs);
    }

    void opened()
    {
        m_openTimer.stop();
        m_openedAt = uptimeSeconds();
        m_phase = Phase::AwaitingReady;
        m_readyTimer.start(m_timeouts.readyMs);
    }

    void openAttemptFailed(std::exception_ptr error)
    {
        if (m_phase != Phase::Opening)
            return;
        m_openTimer.stop();
        retireSocket(QWebSocketProtocol::CloseCodeGoingAway, false);
        bool timedOut = false;
        try {
            std::rethrow_exception(error);
        } catch (const ASRStreamingError& e) {
            timedOut = e.which() == ASRStreamingError::Case::ConnectionTimeout;
        } catch (...) { }
        if (m_attempt == 1 && timedOut) {
            m_attempt = 2;
            openAttempt();
            return;
        }
        fail(error);
    }

    // The socket closed or failed: before the open it ends the attempt; afterwards it is the
    // failure of the pending receive.
    void socketEnded(std::exception_ptr beforeOpen, std::exception_ptr afterOpen)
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
            receiverDone(afterOpen, std::nullopt);
            break;
        default:
            break;
        }
    }

    void messageReceived(const QByteArray& bytes)
    {
        if (m_phase == Phase::AwaitingReady) {
            m_readyTimer.stop();
            m_readyAt = uptimeSeconds();
            Envelope envelope;
            try {
                envelope = decodeEnvelope(bytes);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            if (envelope.type == QLatin1String("error")) {
                fail(std::make_exception_ptr(ASRStreamingError::server(
                    envelope.code.value_or(QStringLiteral("stream_error")),
                    envelope.message.value_or(QStringLiteral("流式转写不可用")))));
            } else if (envelope.type == QLatin1String("ready")) {
                startStreaming();
            } else {
                fail(std::make_exception_ptr(
                    ASRStreamingError(ASRStreamingError::Case::InvalidServerMessage)));
            }
            return;
        }
        if (m_phase != Phase::Streaming && m_phase != Phase::AwaitingFinal)
            return;
        Envelope envelope;
        try {
            envelope = decodeEnvelope(bytes);
        } catch (...) {
            receiverDone(std::current_exception(), std::nullopt);
            return;
        }
        if (envelope.type == QLatin1String("final")) {
            receiverDone(nullptr, envelope);
        } else if (envelope.type == QLatin1String("error")) {
            receiverDone(std::make_exception_ptr(ASRStreamingError::server(
                             envelope.code.value_or(QStringLiteral("stream_error")),
                             envelope.message.value_or(QStringLiteral("流式转写失败")))),
                         std::nullopt);
        }
    }

    // The final receiver returns once; while audio is still being sent its outcome waits.
    void receiverDone(std::exception_ptr error, std::optional<Envelope> envelope)
    {
        if (m_receiverDone)
            return;
        m_receiverDone = true;
        m_receiverError = error;
        m_finalEnvelope = std::move(envelope);
        if (m_phase == Phase::AwaitingFinal)
            resolveFinal();
    }

    void startStreaming()
    {
        m_phase = Phase::Streaming;
        drain();
    }

    // The stream check: overflow, a requested cancel (which sends the cancel message once), or a
    // cancelled task end the stream.
    bool streamCanContinue()
    {
        bool overflowed;
        bool cancelRequested;
        {
            std::lock_guard lock(m_shared->lock);
            overflowed = m_shared->bufferOverflowed;
            cancelRequested = m_shared->cancelRequested;
        }
        if (overflowed) {
            fail(std::make_exception_ptr(
                ASRStreamingError(ASRStreamingError::Case::BufferOverflow)));
            return false;
        }
        if (cancelRequested) {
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

    void sendCancelMessageOnce()
    {
        {
            std::lock_guard lock(m_shared->lock);
            if (!m_shared->cancelRequested || m_shared->cancelMessageClaimed)
                return;
            m_shared->cancelMessageClaimed = true;
        }
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->sendTextMessage(QString::fromLatin1(kCancelMessage));
    }

    void drain()
    {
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
                if (ended || m_taskCancelled)
                    finishStream();
                else if (!streamCanContinue())
                    return;
                return;
            }
            {
                std::lock_guard lock(m_shared->lock);
                m_shared->bufferedBytes
                    = std::max<qint64>(0, m_shared->bufferedBytes - chunk->size());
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

    bool sendBinary(const QByteArray& frame)
    {
        if (!m_socket || m_socket->sendBinaryMessage(frame) != frame.size()) {
            fail(std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
            return false;
        }
        m_sentBytes += frame.size();
        return true;
    }

    bool sendProduced(const QByteArray& produced, bool finish)
    {
        m_pending.append(produced);
        qsizetype offset = 0;
        while (m_pending.size() - offset >= ASRStreamingSession::kFrameBytes) {
            if (!sendBinary(m_pending.mid(offset, ASRStreamingSession::kFrameBytes)))
                return false;
            offset += ASRStreamingSession::kFrameBytes;
        }
        m_pending.remove(0, offset);
        if (finish && !m_pending.isEmpty()) {
            if (m_pending.size() % 2)
                m_pending.chop(1);
            if (!m_pending.isEmpty() && !sendBinary(m_pending))
                return false;
            m_pending.clear();
        }
        return true;
    }

    void finishStream()
    {
        if (!streamCanContinue())
            return;
        if (!sendProduced(m_trimmer.finish(), true))
            return;
        if (!m_socket
            || m_socket->sendTextMessage(QString::fromLatin1(kFinishMessage))
                != kFinishMessage.size()) {
            fail(std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost)));
            return;
        }
        m_phase = Phase::AwaitingFinal;
        m_finalTimer.start(m_timeouts.finalMs);
        if (m_receiverDone)
            resolveFinal();
    }

    void resolveFinal()
    {
        m_finalTimer.stop();
        if (m_receiverError) {
            fail(m_receiverError);
            return;
        }
        const auto text = m_finalEnvelope && m_finalEnvelope->text
            ? trimmedNonEmpty(*m_finalEnvelope->text)
            : std::nullopt;
        if (!text) {
            fail(std::make_exception_ptr(
                ASRStreamingError(ASRStreamingError::Case::InvalidServerMessage)));
            return;
        }
        double finalWait = 0;
        {
            std::lock_guard lock(m_shared->lock);
            if (m_shared->finishRequestedUptime) {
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
        result.savedAudioSeconds
            = std::max(0.0,
                       double(m_trimmer.originalBytes()) / kBytesPerSecond
                           - double(m_trimmer.emittedBytes()) / kBytesPerSecond);
        result.trimmedSilenceRuns = m_trimmer.removedSilenceRuns();
        result.connectionAttempts = m_attempt;
        result.socketOpenSeconds = m_openedAt - m_startedAt;
        result.serverReadySeconds = m_readyAt - m_openedAt;
        result.finalWaitSeconds = finalWait;
        settle(&result, nullptr);
    }

    // Closes the current socket with the code and lets it finish its closing handshake on its
    // own; the session no longer listens to it.
    void retireSocket(QWebSocketProtocol::CloseCode code, bool wasOpen)
    {
        QWebSocket* socket = m_socket;
        if (!socket)
            return;
        m_socket = nullptr;
        {
            std::lock_guard lock(m_shared->lock);
            m_shared->hasSocket = false;
        }
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->setParent(StreamThread::instance().context());
        if (wasOpen || socket->state() == QAbstractSocket::ConnectedState) {
            socket->close(code);
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(2000, socket, [socket] { socket->deleteLater(); });
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }

    void settle(const ASRStreamingResult* result, std::exception_ptr error)
    {
        const bool wasOpen = m_phase == Phase::AwaitingReady || m_phase == Phase::Streaming
            || m_phase == Phase::AwaitingFinal;
        m_phase = Phase::Done;
        m_openTimer.stop();
        m_readyTimer.stop();
        m_finalTimer.stop();
        if (wasOpen)
            retireSocket(QWebSocketProtocol::CloseCodeNormal, true);
        else
            retireSocket(QWebSocketProtocol::CloseCodeGoingAway, false);
        if (result)
            m_shared->promise.set_value(*result);
        else
            m_shared->promise.set_exception(error);
        deleteLater();
    }

    std::shared_ptr<ASRStreamingSession::Shared> m_shared;
    ASRRealtimeTrimConfig m_trimConfig;
    StreamingRequestProvider m_provider;
    ASRStreamingSession::Timeouts m_timeouts;
    ASRRealtimePCMTrimmer m_trimmer;

    Phase m_phase = Phase::Requesting;
    QNetworkRequest m_request;
    QWebSocket* m_socket = nullptr;
    QTimer m_openTimer {this};
    QTimer m_readyTimer {this};
    QTimer m_finalTimer {this};
    int m_attempt = 1;
    double m_startedAt = 0;
    double m_openedAt = 0;
    double m_readyAt = 0;
    bool m_taskCancelled = false;
    bool m_waitingForSocket = false;
    QByteArray m_pending;
    qint64 m_sentBytes = 0;
    bool m_receiverDone = false;
    std::exception_ptr m_receiverError;
    std::optional<Envelope> m_finalEnvelope;
};

StreamThread::~StreamThread()
{
    // Delete what is still running on the thread (a process that exits mid-session), then stop.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            std::set<StreamWorker*> workers;
            {
                std::lock_guard lock(m_mutex);
                workers = m_workers;
            }
            for (auto* worker : workers)
                delete worker;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

} // namespace

void ASRStreamingSession::Shared::post(std::function<void(StreamWorker&)> work)
{
    std::lock_guard lock(workerLock);
    if (!worker)
        return;
    QMetaObject::invokeMethod(
        worker, [target = worker, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
}

void ASRStreamingSession::Shared::finishFrameQueue()
{
    {
        std::lock_guard lock(queueLock);
        queueFinished = true;
    }
    post([](StreamWorker& worker) { worker.wake(); });
}

ASRStreamingSession::ASRStreamingSession(const ASRRealtimeTrimConfig& trimConfig,
                                         StreamingRequestProvider provider, Timeouts timeouts)
    : m_shared(std::make_shared<Shared>())
{
    auto& thread = StreamThread::instance();
    auto* worker = new StreamWorker(m_shared, trimConfig, std::move(provider), timeouts);
    worker->moveToThread(thread.context()->thread());
    {
        std::lock_guard lock(m_shared->workerLock);
        m_shared->worker = worker;
    }
    m_shared->post([](StreamWorker& w) { w.start(); });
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
        if (!m_shared->bufferOverflowed && !m_shared->cancelRequested
            && m_shared->bufferedBytes + chunk.size() <= kBufferLimitBytes) {
            m_shared->bufferedBytes += chunk.size();
            lock.unlock();
            {
                std::lock_guard queueLock(m_shared->queueLock);
                m_shared->queue.push_back(chunk);
            }
            m_shared->post([](StreamWorker& worker) { worker.wake(); });
            return;
        }
        if (m_shared->bufferedBytes + chunk.size() > kBufferLimitBytes)
            m_shared->bufferOverflowed = true;
    }
    {
        std::lock_guard lock(m_shared->finishLock);
        if (m_shared->didFinishFrames)
            return;
        m_shared->didFinishFrames = true;
    }
    m_shared->finishFrameQueue();
}

ASRStreamingResult ASRStreamingSession::finish()
{
    {
        std::lock_guard lock(m_shared->lock);
        if (!m_shared->finishRequestedUptime)
            m_shared->finishRequestedUptime = uptimeSeconds();
    }
    bool finishQueue = false;
    {
        std::lock_guard lock(m_shared->finishLock);
        if (!m_shared->didFinishFrames) {
            m_shared->didFinishFrames = true;
            finishQueue = true;
        }
    }
    if (finishQueue)
        m_shared->finishFrameQueue();
    return m_shared->future.get();
}

void ASRStreamingSession::cancel()
{
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->cancelRequested = true;
    }
    bool finishQueue = false;
    {
        std::lock_guard lock(m_shared->finishLock);
        if (!m_shared->didFinishFrames) {
            m_shared->didFinishFrames = true;
            finishQueue = true;
        }
    }
    if (finishQueue)
        m_shared->finishFrameQueue();
    bool hasSocket;
    {
        std::lock_guard lock(m_shared->lock);
        hasSocket = m_shared->hasSocket;
    }
    m_shared->post([hasSocket](StreamWorker& worker) { worker.cancelTask(hasSocket); });
}

std::shared_future<ASRStreamingResult> ASRStreamingSession::outcome() const
{
    return m_shared->future;
}

std::optional<QUrl> velliperWebSocketURL(const QUrl& baseURL, const QString& pathComponent)
{
    QUrl url = baseURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += pathComponent;
    url.setPath(path);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (scheme == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else
        return std::nullopt;
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<StreamingRequestProvider>
makeStreamingRequestProvider(const QString& requestID, const QString& modeRawValue,
                             const std::optional<QUrl>& baseURL)
{
    const auto url = velliperWebSocketURL(baseURL.value_or(AppConfig::apiBaseURL()),
                                          QStringLiteral("api/asr/stream"));
    if (!url)
        return std::nullopt;
    return StreamingRequestProvider([url = *url, requestID, modeRawValue] {
        HttpRequest headers(url);
        headers.setHeader(QStringLiteral("X-Velliper-ASR-Request-ID"), requestID);
        UsageTelemetry::shared().applyCommonHeaders(headers, modeRawValue);
        QNetworkRequest request(url);
        request.setTransferTimeout(30000);
        // As on the HTTP path, a header with a line break is dropped: it could smuggle in a
        // header of its own.
        const auto hasLineBreak = [](const QString& text) {
            return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
        };
        for (const auto& [name, value] : std::as_const(headers.headers)) {
            if (!hasLineBreak(name) && !hasLineBreak(value))
                request.setRawHeader(name.toUtf8(), value.toUtf8());
        }
        return request;
    });
}

} // namespace velliper
