#pragma once

#include "core/UsageTelemetry.h"
#include "foundation/ThreadExecutor.h"
#include "speech/AudioConversion.h"
#include "speech/AudioInput.h"
#include "speech/RecognitionUpload.h"
#include "speech/SilentInputDetector.h"
#include "speech/VoiceActivityMeter.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velliper {

class Clock;

// Copy of the published capture state for readers on other threads.
struct AudioCaptureSnapshot
{
    bool isRecording = false;
    QString partialText;
    double inputLevel = 0;
};

// The microphone of the dictation road: captures the default input in its native format, converts
// it to 16 kHz mono s16le, keeps the current segment, meters the level, and rebuilds a capture
// whose device failed or that stays digitally silent, keeping the audio captured so far. It also
// recognises a finished recording by the one-shot upload.
//
// All capture state lives on one serial executor, the capture thread: the capture operations
// below run there (the caller blocks until it is done), and so do the audio callback, the
// watchdog and the rebuilds. The setters only post to it and never wait. The frame hook is called
// on that thread with no lock held. The published state is snapshot(), read from any thread.
//
// A start can block for as long as the sound server takes to answer; so does the destructor,
// which waits for the capture thread: destroy a client off the GUI thread (speech/AudioRelease.h).
class ASRClient
{
public:
    // The upload goes to "api/asr" under `apiBaseURL`, AppConfig::apiBaseURL() when empty.
    explicit ASRClient(std::shared_ptr<AudioInputBackend> backend = AudioInputBackend::system(),
                       const Clock* clock = nullptr, const QUrl& apiBaseURL = {});
    ~ASRClient();
    ASRClient(const ASRClient&) = delete;
    ASRClient& operator=(const ASRClient&) = delete;

    // Throws ASRError or the device's own error; no effect when already monitoring.
    void startMonitoring();
    void beginSegment();
    QByteArray finishSegment();
    void discardSegment();
    void stopMonitoring();
    // True when a rebuild ran and succeeded.
    bool recoverInputIfStalled();

    void setRecordingSessionID(const std::optional<QString>& id);
    // Called with every kept chunk, on the capture thread.
    void setOnPCMFrameCaptured(std::function<void(const QByteArray&)> hook);

    AudioCaptureSnapshot snapshot() const;

    // Recognises a finished recording by one upload. Blocking and callable from any thread; on
    // the GUI thread await it through background(). Throws ASRError, AuthSessionExpiredError,
    // the transport's error or a JsonDecodingError.
    ASRResult recognize(const QByteArray& pcm, VoiceOutputMode mode,
                        const std::optional<QString>& requestID, std::stop_token stop = {});
    QUrl endpoint() const { return m_upload.endpoint(); }
    QByteArray lastProcessedPCM() const { return m_upload.lastProcessedPCM(); }
    QString lastRecognizedText() const { return m_upload.lastRecognizedText(); }
    // Before an upload whose failure reads the two values above (a retry begins no segment).
    void clearLastRecognition() { m_upload.clearLastRecognition(); }

    bool isRecording() const { return snapshot().isRecording; }
    QString partialText() const { return snapshot().partialText; }
    double inputLevel() const { return snapshot().inputLevel; }

    // Test inspection, read on the capture thread.
    int audioEngineGeneration();
    bool isMonitoring();

private:
    template<typename F>
    auto onCaptureThread(F&& work) -> std::invoke_result_t<F>;

    // The running segment's length in seconds (0 without one); ends the segment's timing.
    double takeSegmentDuration();
    void recordLifecycle(const QString& phase, const QString& reason,
                         DiagnosticAttributes attributes = {});
    void record(const QString& name, const DiagnosticAttributes& attributes);
    void startAudioInput(const QString& reason, bool rebuildOnFailure);
    void installTapAndStartEngine(const QString& reason);
    void rebuildAudioEngineObject(const QString& reason);
    void teardownAudioInput(const QString& reason);
    void scheduleFirstBufferWatchdog();
    void cancelFirstBufferWatchdog();
    bool rebuildAudioInputPreservingCapture(const QString& reason, const QString& successEvent,
                                            const QString& failureEvent);
    void handleBuffer(const CapturedAudioBuffer& buffer);
    void recordAudioConversionFailure(const QString& text);
    AudioLevelMetrics updateInputLevel(const QByteArray& pcm);
    void rebuildOnceIfInputIsSilent(const AudioLevelMetrics& metrics);
    void resetMeter();
    [[noreturn]] void refuseStartWithoutMicrophone(const QString& reason,
                                                   AudioAuthorization status);
    template<typename T>
    void publish(T AudioCaptureSnapshot::*field, T value);
    void setRecording(bool value);
    void setPartialText(const QString& value);
    void setInputLevel(double value);
    bool engineRunning() const;
    double now() const;

    std::shared_ptr<AudioInputBackend> m_backend;
    const Clock* m_clock;
    std::unique_ptr<ThreadExecutor> m_executor; // the capture thread, stopped by the destructor
    QObject* m_context = nullptr; // lives on the capture thread until the destructor deletes it
    RecognitionUpload m_upload;
    // The recording's id as the upload reads it, from whatever thread it runs on.
    mutable std::mutex m_uploadSessionIDLock;
    std::optional<QString> m_uploadSessionID;

    // Capture state: touched only on the capture thread.
    std::optional<QString> m_recordingSessionID;
    std::function<void(const QByteArray&)> m_onPCMFrameCaptured;
    std::unique_ptr<AudioCaptureSession> m_captureSession;
    std::optional<AudioInputDeviceInfo> m_device;
    QByteArray m_audioBuffer;
    bool m_isMonitoring = false;
    bool m_isCapturingSegment = false;
    bool m_tapInstalled = false;
    bool m_isRebuildingAudioInput = false;
    QObject* m_firstBufferWatchdog = nullptr;
    int m_audioEngineGeneration = 0;
    double m_audioEngineStartedUptime = 0;
    double m_audioEngineStartBeginUptime = 0;
    int m_lastFirstBufferLoggedGeneration = -1;
    double m_smoothedMeterLevel = 0;
    VoiceActivityMeter m_voiceActivityMeter;
    std::optional<double> m_segmentStartUptime; // none outside a segment
    double m_lastAudioBufferUptime = 0;
    double m_lastLevelLogUptime = 0;
    bool m_didRecordConversionFailure = false;
    SilentInputDetector m_silentInput;
    AudioConverter m_converter;

    // Published state, for readers on any thread.
    mutable std::mutex m_snapshotLock;
    AudioCaptureSnapshot m_snapshot;
};

} // namespace velliper
