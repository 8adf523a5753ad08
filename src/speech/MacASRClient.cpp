/*
 * Keeps a microphone source open and collects the audio of one speech segment at a time as 16 kHz
 * PCM, for recognize() to upload. Monitoring starts and stops the source; a segment begins and
 * ends within it and decides whether converted buffers are kept. Source, audio and flags belong to
 * one capture thread, which the control calls enter synchronously, while a locked snapshot and
 * signals on the main thread show the state outside. A missing first buffer, a stall or silence
 * can replace the source in mid-segment, and the audio gathered so far is kept.
 */
#include "speech/MacASRClient.h"

#include "core/AppConfig.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/Text.h"
#include "platform/HttpTypes.h"
#include "speech/RecognitionTypes.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <future>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Also written out as "450.0" in the watchdog's wait_ms attributes, which have to change along
// with it.
constexpr double kFirstBufferWaitSeconds = 0.45;
const QString kSampleRate = u"16000.0"_s;

QString flag(bool value)
{
    return value ? u"1"_s : u"0"_s;
}

QString ms(double seconds)
{
    return formatFixed1(seconds * 1000.0);
}

} // namespace

// A null clock means the system uptime, and an empty apiBaseURL means the configured one. The
// clock is kept as a plain pointer and so has to outlive the client.
MacASRClient::MacASRClient(std::shared_ptr<AudioInputBackend> backend, const Clock* clock,
                           const QUrl& apiBaseURL, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_clock(clock)
    , m_upload(urlByAppendingPath(apiBaseURL.isEmpty() ? AppConfig::apiBaseURL() : apiBaseURL,
                                  u"api/asr"_s))
    , m_voiceActivityMeter(VoiceActivityMeterConfig::microphoneCapture())
{
    m_executor = std::make_unique<ThreadExecutor>(u"com.norvessa.velliper.mac.audio-capture"_s);
    // Created through sync because a QObject belongs to the thread that creates it and must share
    // that thread with its parent. Timers and queued work tied to m_context therefore run on the
    // capture thread.
    m_executor->sync([this] { m_context = new QObject(m_executor->context()); });
}

MacASRClient::~MacASRClient()
{
    // The session and the context are destroyed on their own thread while the executor still
    // exists. A buffer callback that came later would find its pointer to the context empty and
    // leave the client alone.
    onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_captureSession.reset();
        // Work still queued to the context (a silent-input rebuild) is dropped with it.
        delete m_context;
        m_context = nullptr;
    });
    m_executor.reset();
}

// Runs the work on the capture thread and waits for its result, so a caller is held for as long as
// a source start takes. Code already inside such a block calls the private helpers directly.
template<typename F>
auto MacASRClient::onCaptureThread(F&& work) -> std::invoke_result_t<F>
{
    return m_executor->sync(std::forward<F>(work));
}

// The uptime fields are all taken from this one source, so that differences between them are
// meaningful.
double MacASRClient::now() const
{
    return m_clock ? m_clock->uptime() : uptimeSeconds();
}

void MacASRClient::record(const QString& name, const DiagnosticAttributes& attributes)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, false);
}

bool MacASRClient::engineRunning() const
{
    return m_captureSession && m_captureSession->isRunning();
}

// Belongs on the capture thread, since it reads fields confined to it. The entry shows the state
// at the moment of the call, so moving a call across a flag change alters what is logged.
void MacASRClient::recordLifecycle(const QString& phase, const QString& reason,
                                   DiagnosticAttributes a)
{
    a.insert(u"phase"_s, phase);
    a.insert(u"reason"_s, reason);
    a.insert(u"recording_session_id"_s, m_recordingSessionID.value_or(QString()));
    a.insert(u"generation"_s, QString::number(m_audioEngineGeneration));
    a.insert(u"is_monitoring"_s, flag(m_isMonitoring));
    a.insert(u"is_capturing"_s, flag(m_isCapturingSegment));
    a.insert(u"tap_installed"_s, flag(m_tapInstalled));
    a.insert(u"engine_running"_s, flag(engineRunning()));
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

// Does not return: installTapAndStartEngine relies on the throw to leave the start, and has to
// tear down a session it already made before calling this.
void MacASRClient::refuseStartWithoutMicrophone(const QString& reason, AudioAuthorization status)
{
    const QString text = authorizationStatusText(status);
    recordLifecycle(u"start_blocked_microphone_not_authorized"_s, reason, {{u"status"_s, text}});
    record(u"audio_engine_start_blocked"_s,
           {{u"reason"_s, u"microphone_not_authorized"_s}, {u"status"_s, text}});
    throw MacASRError(MacASRError::Case::MicrophonePermissionRequired);
}

// Stores the value for snapshot() at once, then passes it to the main thread, where the signal is
// emitted only on a change. The comparison uses m_published, which is touched in that main-thread
// step, since m_snapshot may by then hold a later value.
template<typename T>
void MacASRClient::publish(T MacAudioCaptureSnapshot::*field, T value,
                           void (MacASRClient::*changed)())
{
    {
        std::lock_guard lock(m_snapshotLock);
        m_snapshot.*field = value;
    }
    QPointer<MacASRClient> self(this);
    dispatchToMain([self, field, value, changed] {
        if (self && self->m_published.*field != value) {
            self->m_published.*field = value;
            Q_EMIT(self->*changed)();
        }
    });
}

void MacASRClient::setRecording(bool value)
{
    publish(&MacAudioCaptureSnapshot::isRecording, value, &MacASRClient::isRecordingChanged);
}

void MacASRClient::setPartialText(const QString& value)
{
    publish(&MacAudioCaptureSnapshot::partialText, value, &MacASRClient::partialTextChanged);
}

void MacASRClient::setInputLevel(double value)
{
    publish(&MacAudioCaptureSnapshot::inputLevel, value, &MacASRClient::inputLevelChanged);
}

MacAudioCaptureSnapshot MacASRClient::snapshot() const
{
    std::lock_guard lock(m_snapshotLock);
    return m_snapshot;
}

void MacASRClient::resetMeter()
{
    m_voiceActivityMeter.reset();
    m_smoothedMeterLevel = 0;
}

// The ID is kept twice. The locked copy lets recognize() read it without waiting for the capture
// thread, which a source start can block; the other one labels the diagnostics written on that
// thread.
void MacASRClient::setRecordingSessionID(const std::optional<QString>& id)
{
    {
        std::lock_guard lock(m_uploadSessionIDLock);
        m_uploadSessionID = id;
    }
    onCaptureThread([this, id] { m_recordingSessionID = id; });
}

// Works on the caller's thread and touches no capture state. The ID is copied out so that the lock
// is not held during the upload.
ASRResult MacASRClient::recognize(const QByteArray& pcm, VoiceOutputMode mode,
                                  const std::optional<QString>& requestID, std::stop_token stop)
{
    QString sessionID;
    {
        std::lock_guard lock(m_uploadSessionIDLock);
        sessionID = m_uploadSessionID.value_or(QString());
    }
    return m_upload.recognize(pcm, mode, requestID, sessionID, std::move(stop));
}

void MacASRClient::setOnPCMFrameCaptured(std::function<void(const QByteArray&)> hook)
{
    onCaptureThread(
        [this, hook = std::move(hook)]() mutable { m_onPCMFrameCaptured = std::move(hook); });
}

int MacASRClient::audioEngineGeneration()
{
    return onCaptureThread([this] { return m_audioEngineGeneration; });
}

bool MacASRClient::isMonitoring()
{
    return onCaptureThread([this] { return m_isMonitoring; });
}

void MacASRClient::startMonitoring()
{
    onCaptureThread([this] {
        if (m_isMonitoring)
            return;
        m_audioBuffer.clear();
        m_upload.clearLastRecognizedText();
        recordLifecycle(u"monitoring_start_requested"_s, u"start_monitoring"_s);
        startAudioInput(u"start_monitoring"_s, true);
        // Set only after the start came back: when it throws, the client stays not monitoring and
        // a later call tries again.
        m_isMonitoring = true;
        setPartialText({});
        setInputLevel(0);
        recordLifecycle(u"monitoring_started"_s, u"start_monitoring"_s);
    });
}

// Tries once and, if allowed, a second time after a rebuild; the caller then gets the second
// error. Each try and each rebuild raises the generation: from 4, the first try makes 5, the
// rebuild 6 and the retry 7.
void MacASRClient::startAudioInput(const QString& reason, bool rebuildOnFailure)
{
    recordLifecycle(u"start_attempt"_s, reason);
    try {
        installTapAndStartEngine(reason);
        return;
    } catch (const std::exception& first) {
        recordLifecycle(u"start_failed"_s, reason, {{u"error"_s, describeDiagnosticError(first)}});
        if (!rebuildOnFailure)
            throw;
        qCWarning(lcAudioInput(),
                  "[AudioInput] start failed; rebuilding audio engine reason=%s error=%s",
                  qPrintable(reason), qPrintable(describeDiagnosticError(first)));
    }
    rebuildAudioEngineObject(reason + u"_start_retry"_s);
    try {
        installTapAndStartEngine(reason + u"_retry"_s);
    } catch (const std::exception& second) {
        const QString error = describeDiagnosticError(second);
        teardownAudioInput(reason + u"_retry_failed"_s);
        recordLifecycle(u"start_retry_failed"_s, reason, {{u"error"_s, error}});
        record(u"audio_engine_start_retry_failed"_s, {{u"reason"_s, reason}, {u"error"_s, error}});
        throw;
    }
    recordLifecycle(u"start_retry_succeeded"_s, reason);
    record(u"audio_engine_start_retry_succeeded"_s, {{u"reason"_s, reason}});
}

// Replaces whatever session exists with a new one on the default device, and returns normally only
// when the source runs. It throws MicrophonePermissionRequired for a status other than Authorized
// or a refused open, InvalidInputFormat without a default device, and AudioStartTimeout when the
// source is not running after start().
void MacASRClient::installTapAndStartEngine(const QString& reason)
{
    teardownAudioInput(reason + u"_before_start"_s);
    // A new number per start lets a pending watchdog see that its source was replaced, and lets
    // handleBuffer log the first buffer of each source.
    const int generation = ++m_audioEngineGeneration;
    m_lastFirstBufferLoggedGeneration = -1;

    const auto status = m_backend->authorizationStatus();
    if (status != AudioAuthorization::Authorized) {
        refuseStartWithoutMicrophone(reason, status);
    }

    const auto device = m_backend->defaultDevice();
    if (!device) {
        recordLifecycle(u"invalid_input_format"_s, reason, {{u"device"_s, u"none"_s}});
        record(u"audio_engine_invalid_input_format"_s,
               {{u"reason"_s, reason}, {u"device"_s, u"none"_s}});
        throw MacASRError(MacASRError::Case::InvalidInputFormat);
    }

    // The destructor deletes m_context on the thread where buffers arrive, so an empty pointer
    // tells the callback that the client must no longer be used.
    QPointer<QObject> context(m_context);
    auto session
        = m_backend->makeSession(*device, [this, context](const CapturedAudioBuffer& buffer) {
              if (context)
                  handleBuffer(buffer);
          });
    const DiagnosticAttributes deviceAttributes {
        {u"sample_rate"_s, kSampleRate},
        {u"channels"_s, u"1"_s},
        {u"device"_s, device->name},
    };
    recordLifecycle(u"input_format_ready"_s, reason,
                    {{u"sample_rate"_s, kSampleRate},
                     {u"channels"_s, u"1"_s},
                     {u"format"_s, u"native_capture"_s},
                     {u"converter"_s, u"app_resampler"_s},
                     {u"device"_s, device->name},
                     {u"unique_id"_s, device->uniqueID}});
    auto tapAttributes = deviceAttributes;
    tapAttributes.insert(u"buffer_size"_s, u"4096"_s);
    recordLifecycle(u"install_tap_begin"_s, reason, tapAttributes);
    m_captureSession = std::move(session);
    m_device = device;
    m_tapInstalled = true;
    recordLifecycle(u"tap_installed"_s, reason, tapAttributes);
    recordLifecycle(u"engine_prepare_begin"_s, reason);
    recordLifecycle(u"engine_start_begin"_s, reason);

    m_audioEngineStartBeginUptime = now();
    const auto started = m_captureSession->start();
    recordLifecycle(u"engine_start_returned"_s, reason,
                    {{u"start_block_ms"_s, ms(now() - m_audioEngineStartBeginUptime)}});

    if (started == AudioCaptureSession::StartResult::AccessDenied) {
        // The source could not be opened: the closest thing to a refused permission here.
        teardownAudioInput(reason + u"_start_throw"_s);
        refuseStartWithoutMicrophone(reason, AudioAuthorization::Denied);
    }
    if (started == AudioCaptureSession::StartResult::Running && engineRunning()) {
        // Counts the start itself as a sign of life; otherwise the time before it would be
        // measured as a gap without audio.
        m_lastAudioBufferUptime = now();
        m_audioEngineStartedUptime = m_lastAudioBufferUptime;
        auto started = deviceAttributes;
        started.insert(u"start_block_ms"_s, ms(now() - m_audioEngineStartBeginUptime));
        started.insert(u"unique_id"_s, device->uniqueID);
        recordLifecycle(u"engine_started"_s, reason, started);
        record(u"audio_engine_started"_s,
               {{u"reason"_s, reason},
                {u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"sample_rate"_s, kSampleRate},
                {u"channels"_s, u"1"_s},
                {u"generation"_s, QString::number(generation)},
                {u"device"_s, device->name}});
        return;
    }
    teardownAudioInput(reason + u"_start_throw"_s);
    auto failed = deviceAttributes;
    failed.insert(u"error"_s, u"capture_session_not_running"_s);
    recordLifecycle(u"engine_start_throw"_s, reason, failed);
    failed.insert(u"reason"_s, reason);
    record(u"audio_engine_start_failed"_s, failed);
    throw MacASRError(MacASRError::Case::AudioStartTimeout);
}

// Has to work without a session too, because installTapAndStartEngine calls it before each start.
// The watchdog is cancelled first, so that it cannot fire for a source that is being removed.
void MacASRClient::teardownAudioInput(const QString& reason)
{
    cancelFirstBufferWatchdog();
    const bool hadTap = m_tapInstalled;
    const bool wasRunning = engineRunning();
    if (m_captureSession || hadTap) {
        m_tapInstalled = false;
        if (m_captureSession)
            m_captureSession->stop();
    }
    m_captureSession.reset();
    recordLifecycle(u"teardown"_s, reason,
                    {{u"had_tap"_s, flag(hadTap)}, {u"was_running"_s, flag(wasRunning)}});
}

// No separate engine object is swapped here: the old session is dropped and the generation raised,
// and the next installTapAndStartEngine makes the new session.
void MacASRClient::rebuildAudioEngineObject(const QString& reason)
{
    recordLifecycle(u"engine_object_rebuild_requested"_s, reason);
    teardownAudioInput(reason + u"_old_engine"_s);
    ++m_audioEngineGeneration;
    recordLifecycle(u"engine_object_rebuilt"_s, reason);
}

// Starts keeping audio from the source that startMonitoring() opened; it does not open one. The
// block runs on the thread that also delivers the buffers, so no buffer is handled between its
// steps.
void MacASRClient::beginSegment()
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
        // Has to precede scheduleFirstBufferWatchdog(), which takes this time as its baseline:
        // only audio later than the segment start counts as a first buffer.
        m_lastAudioBufferUptime = m_segmentStartUptime;
        m_lastLevelLogUptime = 0;
        m_isCapturingSegment = true;
        setRecording(true);
        scheduleFirstBufferWatchdog();
        qCInfo(lcAudioInput(), "[AudioInput] segment begin");
        recordLifecycle(u"segment_begin"_s, u"begin_segment"_s);
    });
}

// Ends the segment and hands over its audio, while the source keeps running for the next one. The
// published level drops to 0, but m_smoothedMeterLevel is left alone, so the entries below report
// the last measured level. Nothing here asks whether capture was still on, so audio kept after a
// failed rebuild is returned as well.
QByteArray MacASRClient::finishSegment()
{
    return onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        const QByteArray pcm = m_audioBuffer;
        // Time since the segment began, which can exceed the length of the audio: 2 s with a gap
        // of 0.5 s give 2000 ms but 48000 bytes, at 32000 bytes per second.
        const double duration = std::max(0.0, now() - m_segmentStartUptime);
        qCInfo(lcAudioInput(), "[AudioInput] segment finish bytes=%lld durationMs=%f",
               static_cast<long long>(pcm.size()), duration * 1000);
        record(u"segment_finish"_s,
               {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"bytes"_s, QString::number(pcm.size())},
                {u"duration_ms"_s, ms(duration)},
                {u"input_level"_s, formatFixed3(m_smoothedMeterLevel)},
                {u"generation"_s, QString::number(m_audioEngineGeneration)}});
        recordLifecycle(u"segment_finish"_s, u"finish_segment"_s,
                        {{u"bytes"_s, QString::number(pcm.size())},
                         {u"duration_ms"_s, ms(duration)},
                         {u"input_level"_s, formatFixed3(m_smoothedMeterLevel)}});
        m_audioBuffer.clear();
        return pcm;
    });
}

// Ends like finishSegment(), but drops the audio. The meter is reset before the log entry, which
// therefore shows level 0; the audio is cleared after it, so the entry still carries the byte
// count.
void MacASRClient::discardSegment()
{
    onCaptureThread([this] {
        cancelFirstBufferWatchdog();
        m_isCapturingSegment = false;
        setRecording(false);
        setPartialText({});
        setInputLevel(0);
        resetMeter();
        m_silentInput.clearSilentStretch();
        const double duration = std::max(0.0, now() - m_segmentStartUptime);
        qCInfo(lcAudioInput(), "[AudioInput] segment discard bytes=%lld durationMs=%f",
               static_cast<long long>(m_audioBuffer.size()), duration * 1000);
        recordLifecycle(u"segment_discard"_s, u"discard_segment"_s,
                        {{u"bytes"_s, QString::number(m_audioBuffer.size())},
                         {u"duration_ms"_s, ms(duration)}});
        m_audioBuffer.clear();
    });
}

// The teardown comes before the flag changes, so its log entry still shows monitoring and
// capturing as they were. An unfinished segment ends here and its audio is dropped.
void MacASRClient::stopMonitoring()
{
    onCaptureThread([this] {
        if (!m_isMonitoring)
            return;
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

// Deleting the token also drops a pending timer, because QTimer::singleShot ties its callback to
// that object. Without a token this does nothing.
void MacASRClient::cancelFirstBufferWatchdog()
{
    delete m_firstBufferWatchdog;
    m_firstBufferWatchdog = nullptr;
}

// Checks once, 450 ms later, whether audio arrived after the baseline. Generation and baseline are
// captured by value, so the check compares against the state at scheduling time. A successful
// rebuild schedules the next check, so a source that delivers nothing is rebuilt again and again
// while the segment lasts.
void MacASRClient::scheduleFirstBufferWatchdog()
{
    cancelFirstBufferWatchdog();
    const int generation = m_audioEngineGeneration;
    const double baseline = m_lastAudioBufferUptime;
    auto* token = new QObject(m_context);
    m_firstBufferWatchdog = token;
    QTimer::singleShot(
        int(kFirstBufferWaitSeconds * 1000), token, [this, token, generation, baseline] {
            // The rebuild below calls cancelFirstBufferWatchdog(), which would delete the token
            // while its own callback is still running. Clearing the member and using deleteLater()
            // prevents that.
            if (m_firstBufferWatchdog == token) {
                m_firstBufferWatchdog = nullptr;
                token->deleteLater();
            }
            if (!m_isMonitoring || !m_isCapturingSegment || m_audioEngineGeneration != generation
                || m_lastAudioBufferUptime > baseline)
                return;
            qCWarning(lcAudioInput(),
                      "[AudioInput] first buffer did not arrive; rebuilding audio engine");
            recordLifecycle(u"first_buffer_missing_rebuild_requested"_s, u"first_buffer_missing"_s,
                            {{u"generation"_s, QString::number(generation)},
                             {u"wait_ms"_s, u"450.0"_s},
                             {u"baseline_uptime"_s, formatFixed3(baseline)}});
            record(u"audio_first_buffer_missing_restart"_s,
                   {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                    {u"generation"_s, QString::number(generation)},
                    {u"wait_ms"_s, u"450.0"_s}});
            rebuildAudioInputPreservingCapture(u"first_buffer_missing"_s,
                                               u"audio_first_buffer_missing_restart_succeeded"_s,
                                               u"audio_first_buffer_missing_restart_failed"_s);
        });
}

bool MacASRClient::recoverInputIfStalled()
{
    return onCaptureThread([this] {
        if (!m_isMonitoring || !m_isCapturingSegment)
            return false;
        const double t = now();
        const double age = t - m_segmentStartUptime;
        const double gap = t - m_lastAudioBufferUptime;
        // A segment must be 1.2 s old and have had no usable audio for 0.9 s. Begun at 100.0 with
        // its last buffer at 100.5, it is left alone at 101.3 (gap 0.8) and rebuilt at 101.5 (gap
        // 1.0).
        if (age < 1.2 || gap < 0.9)
            return false;
        qCWarning(lcAudioInput(),
                  "[AudioInput] input stalled; restarting audio engine stalledForMs=%f "
                  "preservedBytes=%lld",
                  gap * 1000, static_cast<long long>(m_audioBuffer.size()));
        recordLifecycle(u"stalled_rebuild_requested"_s, u"input_stalled"_s,
                        {{u"stalled_ms"_s, ms(gap)},
                         {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
        record(u"audio_input_stalled_restart"_s,
               {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"stalled_ms"_s, ms(gap)},
                {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
        return rebuildAudioInputPreservingCapture(u"input_stalled"_s,
                                                  u"audio_input_stalled_restart_succeeded"_s,
                                                  u"audio_input_stalled_restart_failed"_s);
    });
}

// Replaces the source and keeps the segment: capture is paused for the restart, then audio, start
// time and capture flag are put back. A failed start is reported by the return value and
// failureEvent, not by an exception.
bool MacASRClient::rebuildAudioInputPreservingCapture(const QString& reason,
                                                      const QString& successEvent,
                                                      const QString& failureEvent)
{
    if (m_isRebuildingAudioInput)
        return false;
    m_isRebuildingAudioInput = true;
    const QByteArray preserved = m_audioBuffer;
    const double start = m_segmentStartUptime;
    const bool wasCapturing = m_isCapturingSegment;
    // With these flags off, a buffer delivered during the restart still feeds the meter, but it is
    // not appended and the silence check ignores it.
    m_isMonitoring = false;
    m_isCapturingSegment = false;
    setRecording(false);
    setInputLevel(0);
    const QString preservedBytes = QString::number(preserved.size());
    recordLifecycle(
        u"capture_preserved_for_rebuild"_s, reason,
        {{u"preserved_bytes"_s, preservedBytes}, {u"was_capturing"_s, flag(wasCapturing)}});
    bool succeeded = false;
    try {
        rebuildAudioEngineObject(reason);
        startAudioInput(reason, true);
        m_audioBuffer = preserved;
        // The old start time stays, so the duration covers the whole segment, gap included. The
        // buffer time is renewed instead, which gives the new source a full 0.9 s before it counts
        // as stalled and sets the baseline of the watchdog scheduled below.
        m_segmentStartUptime = start;
        m_lastAudioBufferUptime = now();
        m_isCapturingSegment = wasCapturing;
        setRecording(wasCapturing);
        m_isMonitoring = true;
        if (wasCapturing)
            scheduleFirstBufferWatchdog();
        qCInfo(lcAudioInput(),
               "[AudioInput] audio input rebuild succeeded reason=%s preservedBytes=%lld",
               qPrintable(reason), static_cast<long long>(preserved.size()));
        recordLifecycle(
            u"rebuild_succeeded"_s, reason,
            {{u"preserved_bytes"_s, preservedBytes}, {u"was_capturing"_s, flag(wasCapturing)}});
        record(successEvent,
               {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"reason"_s, reason},
                {u"preserved_bytes"_s, preservedBytes},
                {u"generation"_s, QString::number(m_audioEngineGeneration)}});
        succeeded = true;
    } catch (const std::exception& e) {
        const QString error = describeDiagnosticError(e);
        m_audioBuffer = preserved;
        m_segmentStartUptime = start;
        // The flag is put back only for the rebuild_failed entry and goes off again right after
        // it. The preserved audio stays in m_audioBuffer, where finishSegment() still finds it.
        m_isCapturingSegment = wasCapturing;
        setRecording(wasCapturing);
        qCWarning(lcAudioInput(), "[AudioInput] audio input rebuild failed reason=%s error=%s",
                  qPrintable(reason), qPrintable(error));
        recordLifecycle(u"rebuild_failed"_s, reason,
                        {{u"error"_s, error},
                         {u"preserved_bytes"_s, preservedBytes},
                         {u"was_capturing"_s, flag(wasCapturing)}});
        m_isCapturingSegment = false;
        setRecording(false);
        recordLifecycle(u"capture_paused_after_rebuild_failed"_s, reason,
                        {{u"preserved_bytes"_s, preservedBytes}});
        record(failureEvent,
               {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"reason"_s, reason},
                {u"error"_s, error},
                {u"preserved_bytes"_s, preservedBytes},
                {u"generation"_s, QString::number(m_audioEngineGeneration)}});
    }
    m_isRebuildingAudioInput = false;
    return succeeded;
}

// Handles each delivered buffer, inside or outside a segment: convert, log, measure, check for
// silence, then keep. The level therefore moves before a segment begins.
void MacASRClient::handleBuffer(const CapturedAudioBuffer& buffer)
{
    auto outcome = m_converter.convert(buffer);
    if (outcome.newFormat) {
        recordLifecycle(u"input_native_format_ready"_s, u"capture_output"_s,
                        {{u"input_format"_s, *outcome.newFormat},
                         {u"target_sample_rate"_s, kSampleRate},
                         {u"target_channels"_s, u"1"_s},
                         {u"target_format"_s, u"pcm_int16"_s}});
    }
    if (outcome.failure)
        recordAudioConversionFailure(*outcome.failure);
    const QByteArray& pcm = outcome.pcm;
    // Returns before the buffer time is updated, so buffers that cannot be converted count as no
    // audio, and the watchdog and the stall check can act on them.
    if (pcm.isEmpty())
        return;
    const double t = now();
    m_lastAudioBufferUptime = t;
    if (m_audioEngineGeneration != m_lastFirstBufferLoggedGeneration) {
        m_lastFirstBufferLoggedGeneration = m_audioEngineGeneration;
        const double sinceStart = std::max(0.0, t - m_audioEngineStartedUptime);
        const QString sinceBegin = m_audioEngineStartBeginUptime > 0
            ? ms(std::max(0.0, t - m_audioEngineStartBeginUptime))
            : u"-1"_s;
        recordLifecycle(u"first_buffer_received"_s, u"capture_output"_s,
                        {{u"frames"_s, QString::number(pcm.size() / 2)},
                         {u"since_engine_start_ms"_s, ms(sinceStart)},
                         {u"since_engine_start_begin_ms"_s, sinceBegin}});
        record(u"audio_first_buffer_received"_s,
               {{u"reason"_s, u"capture_output"_s},
                {u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"generation"_s, QString::number(m_audioEngineGeneration)},
                {u"frames"_s, QString::number(pcm.size() / 2)},
                {u"since_engine_start_ms"_s, ms(sinceStart)}});
    }
    const auto metrics = updateInputLevel(pcm);
    // May queue a rebuild but does not run one here, so this buffer is still appended below and is
    // part of what the rebuild preserves.
    rebuildOnceIfInputIsSilent(metrics);
    if (m_isCapturingSegment) {
        m_audioBuffer.append(pcm);
        if (m_onPCMFrameCaptured)
            m_onPCMFrameCaptured(pcm);
    }
}

// Reports once per segment, as beginSegment() clears the flag. A format that cannot be converted
// would otherwise be reported with each buffer.
void MacASRClient::recordAudioConversionFailure(const QString& text)
{
    if (m_didRecordConversionFailure)
        return;
    m_didRecordConversionFailure = true;
    record(u"audio_convert_failed"_s,
           {{u"error"_s, text},
            {u"recording_session_id"_s, m_recordingSessionID.value_or(QString())}});
    recordLifecycle(u"audio_convert_failed"_s, u"capture_output"_s, {{u"error"_s, text}});
}

AudioLevelMetrics MacASRClient::updateInputLevel(const QByteArray& pcm)
{
    const auto metrics = audioLevelMetrics(pcm);
    // Two bytes per sample at 16 kHz: 3200 bytes are 1600 samples, or 0.1 s.
    const double frameDuration = double(pcm.size() / 2) / 16000.0;
    const auto result = m_voiceActivityMeter.update(metrics.rms, metrics.peak, frameDuration);
    const double level = std::clamp(result.displayLevel, 0.0, 1.0);
    m_smoothedMeterLevel = level;
    setInputLevel(level);
    if (m_isCapturingSegment) {
        const double t = now();
        // Writes at most one meter line per half second; beginSegment() sets the last time to 0,
        // so a new segment does not wait for the previous one's interval.
        if (t - m_lastLevelLogUptime >= 0.5) {
            m_lastLevelLogUptime = t;
            qCInfo(lcAudioInput(),
                   "[AudioInput] meter rms=%f peak=%f mapped=%f smoothed=%f bytes=%lld",
                   double(metrics.rms), double(metrics.peak), level, m_smoothedMeterLevel,
                   static_cast<long long>(m_audioBuffer.size()));
        }
    }
    return metrics;
}

// m_silentInput carries its history from buffer to buffer until beginSegment() resets it. A value
// from its update, in seconds, asks for a rebuild; no value means nothing is to be done.
void MacASRClient::rebuildOnceIfInputIsSilent(const AudioLevelMetrics& metrics)
{
    if (!m_isMonitoring || !m_isCapturingSegment)
        return;
    const std::optional<double> silent = m_silentInput.update(metrics, now(), m_segmentStartUptime);
    if (!silent)
        return;
    recordLifecycle(u"silent_input_rebuild_requested"_s, u"silent_input"_s,
                    {{u"silent_ms"_s, ms(*silent)},
                     {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
    record(u"audio_silent_input_restart"_s,
           {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
            {u"silent_ms"_s, ms(*silent)},
            {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
    // Not from inside the audio callback: the rebuild replaces the source that is calling.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            rebuildAudioInputPreservingCapture(u"silent_input"_s,
                                               u"audio_silent_input_restart_succeeded"_s,
                                               u"audio_silent_input_restart_failed"_s);
        },
        Qt::QueuedConnection);
}

} // namespace velliper
