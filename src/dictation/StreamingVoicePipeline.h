#pragma once

#include "core/RouteProber.h"
#include "dictation/CaptureOperation.h"
#include "dictation/VoicePipeline.h"
#include "dictation/VoiceTextPipeline.h"
#include "foundation/SerialQueue.h"
#include "speech/ASRStreamingSession.h"

#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

class DiagnosticVoiceStore;

// Turns one recording into one VoiceProcessingResult: a route probe and a streaming recognition
// session start with the recording, every captured frame goes to the stream, and the stop waits
// 220 ms for the tail, stops capture, keeps the audio for a retry while it finishes the stream,
// takes the stream's answer once the audio is kept (or uploads the whole recording when there is
// no stream or it failed, unless the caller cancelled by then: a cancel closes the stream at
// once), runs the text stage and keeps a diagnostic pair. It also cancels a recording, asks for
// a stalled input to be rebuilt and re-runs a kept recording.
//
// Capture start (after its lead), stop, cancel and input recovery run in order on the serial queue
// "com.norvessa.velliper.voice-capture"; recognition, the text stage and the stores run on
// the background pool. Call it on the main thread (startCaptureAtKey() on any); the caller keeps
// the pipeline alive until its coroutines have ended (the controller holds it in the flow that
// awaits it). No call, the destructor included, waits for the capture threads: a start that the
// sound server never answers is abandoned with them (speech/AudioRelease.h).
class StreamingVoicePipeline final : public VoicePipeline
{
public:
    struct Configuration
    {
        std::shared_ptr<ASRClient> asrClient; // a client of the default input when empty
        // Base URL of "api/asr/stream"; AppConfig::apiBaseURL() when unset. A URL whose scheme
        // is neither http nor https gives no stream: recordings go to the one-shot upload.
        std::optional<QUrl> streamingBaseURL;
        ASRStreamingTimeouts streamingTimeouts;
        std::shared_ptr<VoiceTextPipeline> textPipeline; // over a TextCleaner when empty
        std::shared_ptr<VoiceRecoveryStore> recoveryStore; // the shared store when empty
        std::shared_ptr<DiagnosticVoiceStore> diagnosticStore; // the shared store when empty
        // Starts the probe of a recording; the shared route chooser's when empty.
        std::function<RouteProbeTask()> beginRouteProbe;
        std::chrono::milliseconds tail {220};
        std::chrono::milliseconds captureStartTimeout {12000};
    };

    static constexpr char16_t kCaptureQueueLabel[] = u"com.norvessa.velliper.voice-capture";

    StreamingVoicePipeline();
    explicit StreamingVoicePipeline(Configuration configuration);
    ~StreamingVoicePipeline() override;

    QCoro::Task<void> startRecording(QString sessionID, VoiceOutputMode mode,
                                     std::chrono::milliseconds lead,
                                     std::function<void()> beforeCapture) override;
    void startCaptureAtKey(QString sessionID, std::chrono::milliseconds lead,
                           std::function<void()> beforeCapture) override;
    void withdrawCaptureAtKey(QString sessionID) override;
    QCoro::Task<VoiceProcessingResult>
    stopAndProcess(QString sessionID, VoiceOutputMode mode, QString targetLanguage,
                   DictionaryEntries dictionaryEntries, std::function<void()> onCaptureStopped,
                   std::function<void()> onASRFallback, std::stop_token stop) override;
    void cancelRecording(std::optional<QString> sessionID) override;
    void abandonForRecovery(QString reason, std::optional<QString> sessionID) override;
    void requestInputRecoveryIfStalled() override;
    QCoro::Task<VoiceProcessingResult> retryRecoveredAudio(VoiceRecoveryItem item,
                                                           DictionaryEntries entries,
                                                           std::stop_token stop) override;
    AudioCaptureSnapshot captureSnapshot() const override;

    ASRClient& asrClient() const { return *m_asr; }

    // The note of a processing cancelled while waiting for the tail.
    static QString cancelledNote(VoiceOutputMode mode);

private:
    // The streaming session of the current recording, shared with the frame hook. Until the
    // capture asked for at the key has its session, what it records waits in `early`.
    struct StreamingSlot
    {
        std::mutex lock;
        std::shared_ptr<ASRStreamingSession> session;
        QString keepsEarlyFor; // that capture's session id
        QByteArray early;
    };
    // A capture asked for at the key, until a start takes it over or it is withdrawn.
    struct KeyCapture
    {
        QString sessionID;
        std::shared_ptr<std::atomic<bool>> withdrawn;
        // Set on the capture thread once it has started capture.
        std::shared_ptr<std::atomic<bool>> started;
        std::shared_ptr<CaptureOperationAwaiter<void>> starting;
    };

    std::shared_ptr<ASRStreamingSession> makeStreamingSession(const QString& sessionID,
                                                              VoiceOutputMode mode) const;
    void replaceStreamingSession(std::shared_ptr<ASRStreamingSession> session);
    std::shared_ptr<ASRStreamingSession> takeStreamingSession();
    void cancelRouteProbe();
    void withdrawPendingStart();
    // The capture asked for at the key, whichever session it is for; the caller withdraws it or
    // takes it over.
    std::optional<KeyCapture> releaseKeyCapture();
    // The capture asked for at the key for `sessionID`; one for another session is withdrawn.
    std::optional<KeyCapture> takeKeyCapture(const QString& sessionID);
    void withdraw(const KeyCapture& capture);
    QCoro::Task<VoiceProcessingResult>
    processAudioData(QByteArray pcm, QString sessionID, VoiceOutputMode mode,
                     QString targetLanguage, DictionaryEntries entries,
                     QCoro::Task<std::optional<QString>> keeping,
                     std::shared_ptr<ASRStreamingSession> streamingSession,
                     std::function<void()> onASRFallback, std::stop_token stop);

    Configuration m_configuration;
    std::shared_ptr<ASRClient> m_asr;
    std::unique_ptr<SerialQueue> m_captureQueue;
    std::shared_ptr<VoiceTextPipeline> m_textPipeline;
    std::shared_ptr<StreamingSlot> m_streaming;
    std::optional<RouteProbeTask> m_recordingRouteProbe;
    std::shared_ptr<std::atomic<bool>> m_recoveryQueued;
    // Set when the start that may still be waiting out its lead is withdrawn.
    std::shared_ptr<std::atomic<bool>> m_startWithdrawn;
    std::mutex m_keyCaptureLock;
    std::optional<KeyCapture> m_keyCapture;
};

} // namespace velliper
