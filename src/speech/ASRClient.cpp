/*
 * Runs microphone capture as a series of segments on one capture thread, and passes finished audio
 * to a one-shot upload. A caller starts monitoring, then begins and finishes or discards segments
 * as often as needed, and stops monitoring at the end; the input stays open between segments.
 * Capture state has no lock because work on it is sent to that thread. Two things cross threads
 * under mutexes of their own: the published snapshot and the session id that recognize() reads.
 */
#include "speech/ASRClient.h"

#include "core/AppConfig.h"
#include "foundation/Clock.h"
#include "foundation/DiagnosticText.h"
#include "foundation/Logging.h"
#include "platform/HttpTypes.h"
#include "speech/ASRClientCapture.h"
#include "speech/RecognitionTypes.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace velliper {

ASRClient::ASRClient(std::shared_ptr<AudioInputBackend> backend, const Clock* clock,
                     const QUrl& apiBaseURL)
    : m_backend(std::move(backend))
    , m_clock(clock)
    , m_upload(urlByAppendingPath(apiBaseURL.isEmpty() ? AppConfig::apiBaseURL() : apiBaseURL,
                                  u"api/asr"_s))
    , m_voiceActivityMeter(VoiceActivityMeterConfig::microphoneCapture())
{
    m_executor = std::make_unique<ThreadExecutor>(u"com.norvessa.velliper.mac.audio-capture"_s);
    // Created on the capture thread because a QObject must live on the same thread as its parent.
    // The call is synchronous, so m_context is set before the constructor returns.
    m_executor->sync([this] { m_context = new QObject(m_executor->context()); });
}

ASRClient::~ASRClient()
{
    // The session and the context are taken down on the thread that uses them, so no capture work
    // can run halfway through.
    onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_captureSession.reset();
        // Work still queued to the context (a silent-input rebuild) is dropped with it.
        delete m_context;
        m_context = nullptr;
    });
    // Reset by hand because m_executor is declared before the capture state: members are destroyed
    // in reverse order, so the thread would otherwise outlive the state its work touches.
    m_executor.reset();
}

double ASRClient::now() const
{
    return m_clock ? m_clock->uptime() : uptimeSeconds();
}

void ASRClient::record(const QString& name, const DiagnosticAttributes& attributes)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, false);
}

bool ASRClient::engineRunning() const
{
    return m_captureSession && m_captureSession->isRunning();
}

// Reads capture state without a lock, so it must be called on the capture thread. The values are
// those at the moment of the call, which makes its place among the state changes of a caller
// matter.
void ASRClient::recordLifecycle(const QString& phase, const QString& reason, DiagnosticAttributes a)
{
    a.insert(u"phase"_s, phase);
    a.insert(u"reason"_s, reason);
    a.insert(u"recording_session_id"_s, m_recordingSessionID.value_or(QString()));
    a.insert(u"generation"_s, QString::number(m_audioEngineGeneration));
    a.insert(u"is_monitoring"_s, flagText(m_isMonitoring));
    a.insert(u"is_capturing"_s, flagText(m_isCapturingSegment));
    a.insert(u"tap_installed"_s, flagText(m_tapInstalled));
    a.insert(u"engine_running"_s, flagText(engineRunning()));
    a.insert(u"audio_bytes"_s, QString::number(m_audioBuffer.size()));
    a.insert(u"input_level"_s, formatFixed3(m_smoothedMeterLevel));
    record(u"audio_input_lifecycle"_s, a);
    qCInfo(lcAudioInput(),
           "[AudioInput][Lifecycle] phase=%s reason=%s generation=%d monitoring=%d capturing=%d "
           "tap=%d running=%d bytes=%lld",
           qPrintable(phase), qPrintable(reason), m_audioEngineGeneration, int(m_isMonitoring),
           int(m_isCapturingSegment), int(m_tapInstalled), int(engineRunning()),
           static_cast<long long>(m_audioBuffer.size()));
}

void ASRClient::refuseStartWithoutMicrophone(const QString& reason, AudioAuthorization status)
{
    const QString text = authorizationStatusText(status);
    recordLifecycle(u"start_blocked_microphone_not_authorized"_s, reason, {{u"status"_s, text}});
    record(u"audio_engine_start_blocked"_s,
           {{u"reason"_s, u"microphone_not_authorized"_s}, {u"status"_s, text}});
    // An undecided permission is reported as the sound service being unavailable; any other status
    // reaching this point asks for the microphone permission. Both events are recorded before the
    // throw.
    throw ASRError(status == AudioAuthorization::NotDetermined
                       ? ASRError::Case::SoundServiceUnavailable
                       : ASRError::Case::MicrophonePermissionRequired);
}

// The member pointer picks the field to write, so the setters share one locked path. Each call
// locks for a single field: a reader may see isRecording already false while inputLevel still
// holds its old value.
template<typename T>
void ASRClient::publish(T AudioCaptureSnapshot::*field, T value)
{
    std::lock_guard lock(m_snapshotLock);
    m_snapshot.*field = std::move(value);
}

void ASRClient::setRecording(bool value)
{
    publish(&AudioCaptureSnapshot::isRecording, value);
}

void ASRClient::setPartialText(const QString& value)
{
    publish(&AudioCaptureSnapshot::partialText, value);
}

void ASRClient::setInputLevel(double value)
{
    publish(&AudioCaptureSnapshot::inputLevel, value);
}

AudioCaptureSnapshot ASRClient::snapshot() const
{
    std::lock_guard lock(m_snapshotLock);
    return m_snapshot;
}

void ASRClient::resetMeter()
{
    m_voiceActivityMeter.reset();
    m_smoothedMeterLevel = 0;
}

// The id is kept twice. The upload's copy changes before this returns, so a following recognize()
// sees it; the capture thread's copy, used in diagnostics, changes when the posted work runs.
void ASRClient::setRecordingSessionID(const std::optional<QString>& id)
{
    {
        std::lock_guard lock(m_uploadSessionIDLock);
        m_uploadSessionID = id;
    }
    m_executor->post([this, id] { m_recordingSessionID = id; });
}

ASRResult ASRClient::recognize(const QByteArray& pcm, VoiceOutputMode mode,
                               const std::optional<QString>& requestID, std::stop_token stop)
{
    QString sessionID;
    {
        // The lock covers only the copy, so a long upload does not hold up
        // setRecordingSessionID(). A later id does not affect an upload already begun.
        std::lock_guard lock(m_uploadSessionIDLock);
        sessionID = m_uploadSessionID.value_or(QString());
    }
    return m_upload.recognize(pcm, mode, requestID, sessionID, std::move(stop));
}

void ASRClient::setOnPCMFrameCaptured(std::function<void(const QByteArray&)> hook)
{
    // The lambda is mutable because moving the hook out of its capture modifies it.
    m_executor->post(
        [this, hook = std::move(hook)]() mutable { m_onPCMFrameCaptured = std::move(hook); });
}

int ASRClient::audioEngineGeneration()
{
    return onCaptureThread([this] { return m_audioEngineGeneration; });
}

bool ASRClient::isMonitoring()
{
    return onCaptureThread([this] { return m_isMonitoring; });
}

void ASRClient::startMonitoring()
{
    onCaptureThread([this] {
        // Returning before anything is cleared keeps a segment in progress intact when monitoring
        // is started twice.
        if (m_isMonitoring)
            return;
        m_audioBuffer.clear();
        m_upload.clearLastRecognizedText();
        recordLifecycle(u"monitoring_start_requested"_s, u"start_monitoring"_s);
        startAudioInput(u"start_monitoring"_s, true);
        // Set only after the input has started: if that throws, the flag stays false and a later
        // call tries again instead of returning early.
        m_isMonitoring = true;
        setPartialText({});
        setInputLevel(0);
        recordLifecycle(u"monitoring_started"_s, u"start_monitoring"_s);
    });
}

// Opens no input itself; that is the work of startMonitoring(). Calling it during a segment starts
// over and drops the bytes collected so far.
void ASRClient::beginSegment()
{
    onCaptureThread([this] {
        m_audioBuffer.clear();
        m_upload.clearLastRecognizedText();
        setPartialText({});
        resetMeter();
        m_didRecordConversionFailure = false;
        m_silentInput.reset();
        m_converter.reset();
        m_segmentStartUptime = now();
        // Reuses the reading just taken, so the segment's start and its last buffer time are equal
        // at the outset.
        m_lastAudioBufferUptime = *m_segmentStartUptime;
        m_lastLevelLogUptime = 0;
        m_isCapturingSegment = true;
        setRecording(true);
        scheduleFirstBufferWatchdog();
        qCInfo(lcAudioInput(), "[AudioInput] segment begin");
        recordLifecycle(u"segment_begin"_s, u"begin_segment"_s);
    });
}

QByteArray ASRClient::finishSegment()
{
    return onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        // The tail that the source already holds is part of the recording.
        if (m_captureSession && m_isCapturingSegment)
            m_captureSession->deliverPending();
        // Cleared only after the pending delivery, so that the tail arrives while the segment
        // still counts as capturing.
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        // Zeroes only the published level. m_smoothedMeterLevel is left alone, so the events below
        // still report the level at the end of the segment.
        setInputLevel(0);
        // This copy shares its data until m_audioBuffer is cleared below, which leaves pcm
        // untouched.
        const QByteArray pcm = m_audioBuffer;
        const double duration = takeSegmentDuration();
        qCInfo(lcAudioInput(), "[AudioInput] segment finish bytes=%lld durationMs=%f",
               static_cast<long long>(pcm.size()), duration * 1000);
        record(u"segment_finish"_s,
               {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"bytes"_s, QString::number(pcm.size())},
                {u"duration_ms"_s, millisecondsText(duration)},
                {u"input_level"_s, formatFixed3(m_smoothedMeterLevel)},
                {u"generation"_s, QString::number(m_audioEngineGeneration)}});
        recordLifecycle(u"segment_finish"_s, u"finish_segment"_s,
                        {{u"bytes"_s, QString::number(pcm.size())},
                         {u"duration_ms"_s, millisecondsText(duration)},
                         {u"input_level"_s, formatFixed3(m_smoothedMeterLevel)}});
        m_audioBuffer.clear();
        return pcm;
    });
}

double ASRClient::takeSegmentDuration()
{
    // Without a segment since the last finish or discard there is no duration, and a start time
    // of zero would make one of the time since boot.
    const std::optional<double> start = std::exchange(m_segmentStartUptime, std::nullopt);
    // A start at 100.0 read at 102.5 gives 2.5, logged as 2500 ms; a second call gives 0 because
    // the exchange emptied the start. A negative difference is raised to 0.
    return start ? std::max(0.0, now() - *start) : 0.0;
}

// Ends the segment without returning its audio and leaves monitoring on, so beginSegment() can
// follow directly. Unlike finishSegment(), it does not ask the source for pending audio.
void ASRClient::discardSegment()
{
    onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        // Comes before the lifecycle event, which therefore reports an input level of 0.
        resetMeter();
        m_silentInput.clearSilentStretch();
        const double duration = takeSegmentDuration();
        qCInfo(lcAudioInput(), "[AudioInput] segment discard bytes=%lld durationMs=%f",
               static_cast<long long>(m_audioBuffer.size()), duration * 1000);
        recordLifecycle(u"segment_discard"_s, u"discard_segment"_s,
                        {{u"bytes"_s, QString::number(m_audioBuffer.size())},
                         {u"duration_ms"_s, millisecondsText(duration)}});
        // Cleared last, since the log and the event above report how many bytes were dropped.
        m_audioBuffer.clear();
    });
}

// Audio of a segment still running is dropped, so finishSegment() must come first if it is wanted.
// Without monitoring the call does nothing.
void ASRClient::stopMonitoring()
{
    onCaptureThread([this] {
        if (!m_isMonitoring)
            return;
        // Runs while the flags still describe the active capture; the closing event is recorded
        // after they are cleared.
        teardownAudioInput(u"stop_monitoring"_s);
        m_isMonitoring = false;
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        resetMeter();
        m_audioBuffer.clear();
        recordLifecycle(u"monitoring_stopped"_s, u"stop_monitoring"_s);
    });
}

} // namespace velliper
