#pragma once

#include "speech/ASRRealtimePCMTrimmer.h"
#include "speech/ASRStreamProtocol.h"
#include "speech/ASRStreamSessionState.h"
#include "speech/ASRStreamingTimeouts.h"

#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

namespace velliper {

class WebSocketClient;

// One streaming session's task on the stream thread: asks the provider for the handshake, opens
// the socket (a second attempt after an open time-out), waits for "ready", takes chunks off the
// frame queue, trims and sends them in 3,200-byte frames, sends the finish message and waits for
// the final text. Delivers exactly one outcome into the shared state, then deletes itself.
//
// Lives on the stream thread and is called only there (through ASRStreamSessionState::post).
// No lock of the shared state is held while it sends, waits or posts.
class ASRStreamWorker final : public QObject
{
public:
    ASRStreamWorker(std::shared_ptr<ASRStreamSessionState> shared,
                    const ASRRealtimeTrimConfig& trimConfig, StreamingRequestProvider provider,
                    ASRStreamingTimeouts timeouts);
    ~ASRStreamWorker() override;

    // Runs the request provider off the stream thread; its answer comes back here.
    void start();
    // New audio, the end of the frame queue, or a cancellation of the task.
    void wake();
    // Cancels the task; with a socket, first sends the cancel message once.
    void cancelTask(bool hadSocket);

private:
    enum class Phase { Requesting, Opening, AwaitingReady, Streaming, AwaitingFinal, Done };

    void fail(std::exception_ptr error);
    void beginOpening(const QNetworkRequest& request);
    void openAttempt();
    void opened();
    void openAttemptFailed(std::exception_ptr error);
    void socketEnded(std::exception_ptr beforeOpen, std::exception_ptr afterOpen);
    void socketProgress();
    void messageReceived(const QByteArray& bytes);
    void receiverDone(std::exception_ptr error, std::optional<ASRStreamEnvelope> envelope);
    void startStreaming();
    bool streamCanContinue();
    void sendCancelMessageOnce();
    void drain();
    bool sendBinary(const QByteArray& frame);
    bool sendProduced(const QByteArray& produced, bool finish);
    void finishStream();
    void resolveFinal();
    void armStallTimer();
    void retireSocket(quint16 closeCode);
    void settle(const ASRStreamingResult* result, std::exception_ptr error);

    std::shared_ptr<ASRStreamSessionState> m_shared;
    StreamingRequestProvider m_provider;
    ASRStreamingTimeouts m_timeouts;
    ASRRealtimePCMTrimmer m_trimmer;

    Phase m_phase = Phase::Requesting;
    QNetworkRequest m_request;
    WebSocketClient* m_socket = nullptr;
    QTimer m_openTimer {this};
    QTimer m_readyTimer {this};
    QTimer m_finalTimer {this};
    QTimer m_stallTimer {this};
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
    std::optional<ASRStreamEnvelope> m_finalEnvelope;
};

} // namespace velliper
