/*
 * Opens the default microphone through the backend and replaces the capture session when it fails
 * to start, stops, or runs without delivering audio. Each start tears down what was there, takes a
 * new number from m_audioEngineGeneration and stores the session before starting it; buffers then
 * reach handleBuffer through the session's callback. The late-first-buffer timer and the stall
 * check both end in rebuildAudioInputPreservingCapture, which sets the segment's audio aside,
 * restarts through startAudioInput and puts the audio back. The generation and
 * m_lastAudioBufferUptime are the shared state that tells a stale timer or a silent input from a
 * healthy one.
 */
#include "foundation/DiagnosticText.h"
#include "foundation/Logging.h"
#include "speech/ASRClient.h"
#include "speech/ASRClientCapture.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

// The audio input's life on the capture thread: start with one rebuild on failure, teardown,
// the first-buffer watchdog and the rebuilds that keep a capture going.

namespace velliper {

namespace {

using namespace std::chrono_literals;

// The diagnostics below write this wait as the literal text 450.0, so both have to change
// together.
constexpr std::chrono::milliseconds kFirstBufferWait = 450ms;
// A source that still runs is slow, not failed: a device waking from suspend or a server with a
// long fragment takes a second or more to deliver its first audio, and rebuilding it starts that
// wait again and drops what it was about to deliver. Only an input that reports running yet
// delivers nothing for this long is taken as failed.
constexpr double kSilentRunningInputSeconds = 4.0;

} // namespace

// Makes at most two attempts. With rebuildOnFailure false the first exception goes straight to the
// caller; otherwise the input is dropped and started once more, and only the second failure is
// rethrown. The suffixes keep the steps apart in the diagnostics: input_stalled is rebuilt as
// input_stalled_start_retry and started again as input_stalled_retry.
void ASRClient::startAudioInput(const QString& reason, bool rebuildOnFailure)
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
    // Both this call and the next start raise the generation: from 5, the first attempt runs as 6,
    // the rebuild makes it 7 and the retry runs as 8.
    rebuildAudioEngineObject(reason + u"_start_retry"_s);
    try {
        installTapAndStartEngine(reason + u"_retry"_s);
    } catch (const std::exception& second) {
        const QString error = describeDiagnosticError(second);
        // Covers an exception that left installTapAndStartEngine after the session was stored,
        // since its own teardowns run only for the start results it inspects. Repeating a teardown
        // does no harm beyond one more lifecycle entry.
        teardownAudioInput(reason + u"_retry_failed"_s);
        recordLifecycle(u"start_retry_failed"_s, reason, {{u"error"_s, error}});
        record(u"audio_engine_start_retry_failed"_s, {{u"reason"_s, reason}, {u"error"_s, error}});
        throw;
    }
    recordLifecycle(u"start_retry_succeeded"_s, reason);
    record(u"audio_engine_start_retry_succeeded"_s, {{u"reason"_s, reason}});
}

// Returns normally only with a session that is running; the other outcomes end in an exception,
// which startAudioInput turns into a retry or passes on.
void ASRClient::installTapAndStartEngine(const QString& reason)
{
    // The old session has to go first, so that two sources never feed handleBuffer at once; this
    // also cancels a watchdog still waiting on the old input.
    teardownAudioInput(reason + u"_before_start"_s);
    const int generation = ++m_audioEngineGeneration;
    m_lastFirstBufferLoggedGeneration = -1;

    // Asked once: the inputs and the default of one answer, and at most one wait for the server.
    const AudioInputState input = m_backend->captureInput();
    if (input.authorization != AudioAuthorization::Authorized)
        refuseStartWithoutMicrophone(reason, input.authorization);

    const std::optional<AudioInputDeviceInfo>& device = input.defaultDevice;
    // Without a default device there is nothing to open. The throw comes before a session exists,
    // so no teardown is needed here.
    if (!device) {
        recordLifecycle(u"invalid_input_format"_s, reason, {{u"device"_s, u"none"_s}});
        record(u"audio_engine_invalid_input_format"_s,
               {{u"reason"_s, reason}, {u"device"_s, u"none"_s}});
        throw ASRError(ASRError::Case::InvalidInputFormat);
    }

    // The callback captures `this` as a plain pointer. The QPointer turns null once m_context is
    // destroyed, and from then on the callback drops the buffer instead of touching the client.
    QPointer<QObject> context(m_context);
    auto session
        = m_backend->makeSession(*device, [this, context](const CapturedAudioBuffer& buffer) {
              if (context)
                  handleBuffer(buffer);
          });
    const DiagnosticAttributes deviceAttributes {
        {u"sample_rate"_s, kCaptureSampleRateText},
        {u"channels"_s, u"1"_s},
        {u"device"_s, device->name},
    };
    recordLifecycle(u"input_format_ready"_s, reason,
                    {{u"sample_rate"_s, kCaptureSampleRateText},
                     {u"channels"_s, u"1"_s},
                     {u"format"_s, u"native_capture"_s},
                     {u"converter"_s, u"app_resampler"_s},
                     {u"device"_s, device->name},
                     {u"unique_id"_s, device->uniqueID}});
    auto tapAttributes = deviceAttributes;
    tapAttributes.insert(u"buffer_size"_s, u"4096"_s);
    recordLifecycle(u"install_tap_begin"_s, reason, tapAttributes);
    // Stored before start() is called because teardownAudioInput finds the session only through
    // this member; a failed start below could not be stopped otherwise.
    m_captureSession = std::move(session);
    m_device = device;
    m_tapInstalled = true;
    recordLifecycle(u"tap_installed"_s, reason, tapAttributes);
    recordLifecycle(u"engine_prepare_begin"_s, reason);
    recordLifecycle(u"engine_start_begin"_s, reason);

    // Taken before start() so that handleBuffer can report the delay of the first buffer with the
    // time spent inside start() included.
    m_audioEngineStartBeginUptime = now();
    const auto started = m_captureSession->start();
    recordLifecycle(
        u"engine_start_returned"_s, reason,
        {{u"start_block_ms"_s, millisecondsText(now() - m_audioEngineStartBeginUptime)}});

    if (started == AudioCaptureSession::StartResult::AccessDenied) {
        // The source could not be opened: the closest thing to a refused permission here.
        teardownAudioInput(reason + u"_start_throw"_s);
        refuseStartWithoutMicrophone(reason, AudioAuthorization::Denied);
    }
    // Both conditions are needed: a session that reported Running but is no longer running at this
    // point is treated as a failed start.
    if (started == AudioCaptureSession::StartResult::Running && engineRunning()) {
        // No buffer needs to have arrived yet. The start time stands in for one, so that the gap
        // seen by the stall check counts from this start and not from the last audio of an earlier
        // input.
        m_lastAudioBufferUptime = now();
        m_audioEngineStartedUptime = m_lastAudioBufferUptime;
        auto started = deviceAttributes;
        started.insert(u"start_block_ms"_s,
                       millisecondsText(now() - m_audioEngineStartBeginUptime));
        started.insert(u"unique_id"_s, device->uniqueID);
        recordLifecycle(u"engine_started"_s, reason, started);
        record(u"audio_engine_started"_s,
               {{u"reason"_s, reason},
                {u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"sample_rate"_s, kCaptureSampleRateText},
                {u"channels"_s, u"1"_s},
                {u"generation"_s, QString::number(generation)},
                {u"device"_s, device->name}});
        return;
    }
    // Reached for any other start result, and for a Running result whose engine does not run. The
    // session is released before the exception leaves, so the caller gets no half-started input.
    teardownAudioInput(reason + u"_start_throw"_s);
    auto failed = deviceAttributes;
    failed.insert(u"error"_s, u"capture_session_not_running"_s);
    recordLifecycle(u"engine_start_throw"_s, reason, failed);
    // Added only now because recordLifecycle takes the reason as an argument of its own, while
    // record needs it among the attributes.
    failed.insert(u"reason"_s, reason);
    record(u"audio_engine_start_failed"_s, failed);
    throw ASRError(ASRError::Case::AudioStartTimeout);
}

// Can be called in any state, with or without a session. It leaves m_audioBuffer, the capture
// flags and the generation alone, so a caller that wants to keep or end a segment has to handle
// those itself.
void ASRClient::teardownAudioInput(const QString& reason)
{
    cancelFirstBufferWatchdog();
    // Both flags are read before anything is stopped, so that the teardown entry describes the
    // input as it was found.
    const bool hadTap = m_tapInstalled;
    const bool wasRunning = engineRunning();
    if (m_captureSession || hadTap) {
        m_tapInstalled = false;
        if (m_captureSession)
            m_captureSession->stop();
    }
    m_captureSession.reset();
    recordLifecycle(u"teardown"_s, reason,
                    {{u"had_tap"_s, flagText(hadTap)}, {u"was_running"_s, flagText(wasRunning)}});
}

// Creates no new session: it drops the old one and raises the generation, which makes any watchdog
// of the old input stale. The next startAudioInput opens the replacement.
void ASRClient::rebuildAudioEngineObject(const QString& reason)
{
    recordLifecycle(u"engine_object_rebuild_requested"_s, reason);
    teardownAudioInput(reason + u"_old_engine"_s);
    ++m_audioEngineGeneration;
    recordLifecycle(u"engine_object_rebuilt"_s, reason);
}

// The token is the timer's context object, so deleting it also cancels the pending single shot.
// With no watchdog set, this deletes a null pointer, which does nothing.
void ASRClient::cancelFirstBufferWatchdog()
{
    delete m_firstBufferWatchdog;
    m_firstBufferWatchdog = nullptr;
}

void ASRClient::scheduleFirstBufferWatchdog()
{
    cancelFirstBufferWatchdog();
    // These two values tie the timer to this input and this moment. With a baseline of 12.000, a
    // buffer at 12.300 raises m_lastAudioBufferUptime, and the timer firing at 12.450 finds
    // nothing to do.
    const int generation = m_audioEngineGeneration;
    const double baseline = m_lastAudioBufferUptime;
    // As a child of m_context the token dies with it, and the timer then never fires.
    auto* token = new QObject(m_context);
    m_firstBufferWatchdog = token;
    QTimer::singleShot(kFirstBufferWait, token, [this, token, generation, baseline] {
        // The member is cleared and the token left to deleteLater because the rebuild below calls
        // cancelFirstBufferWatchdog, which would otherwise delete the token while its own callback
        // is still running.
        if (m_firstBufferWatchdog == token) {
            m_firstBufferWatchdog = nullptr;
            token->deleteLater();
        }
        if (!m_isMonitoring || !m_isCapturingSegment || m_audioEngineGeneration != generation
            || m_lastAudioBufferUptime > baseline)
            return;
        if (engineRunning()) {
            // Late, not failed: the stall check takes over should it fail or stay mute.
            qCInfo(lcAudioInput(), "[AudioInput] first buffer late; the input still runs");
            recordLifecycle(
                u"first_buffer_late"_s, u"first_buffer_missing"_s,
                {{u"generation"_s, QString::number(generation)}, {u"wait_ms"_s, u"450.0"_s}});
            return;
        }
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

// Runs on the capture thread while the caller waits for the answer. True means that the input was
// rebuilt and runs again; false covers a healthy input, no active segment, a rebuild already under
// way and a failed rebuild.
bool ASRClient::recoverInputIfStalled()
{
    return onCaptureThread([this] {
        if (!m_isMonitoring || !m_isCapturingSegment)
            return false;
        const double t = now();
        // Without a segment start the age is zero, so the check below declines.
        const double age = t - m_segmentStartUptime.value_or(t);
        const double gap = t - m_lastAudioBufferUptime;
        if (age < 1.2 || gap < 0.9)
            return false;
        // A stopped input is rebuilt once the gap reaches 0.9 seconds, a running one only at 4.
        // With a segment 5 seconds old and a gap of 1.5, the first is restarted and the second is
        // left to wait.
        if (engineRunning() && gap < kSilentRunningInputSeconds)
            return false;
        qCWarning(lcAudioInput(),
                  "[AudioInput] input stalled; restarting audio engine stalledForMs=%f "
                  "preservedBytes=%lld",
                  gap * 1000, static_cast<long long>(m_audioBuffer.size()));
        recordLifecycle(u"stalled_rebuild_requested"_s, u"input_stalled"_s,
                        {{u"stalled_ms"_s, millisecondsText(gap)},
                         {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
        record(u"audio_input_stalled_restart"_s,
               {{u"recording_session_id"_s, m_recordingSessionID.value_or(QString())},
                {u"stalled_ms"_s, millisecondsText(gap)},
                {u"preserved_bytes"_s, QString::number(m_audioBuffer.size())}});
        return rebuildAudioInputPreservingCapture(u"input_stalled"_s,
                                                  u"audio_input_stalled_restart_succeeded"_s,
                                                  u"audio_input_stalled_restart_failed"_s);
    });
}

bool ASRClient::rebuildAudioInputPreservingCapture(const QString& reason,
                                                   const QString& successEvent,
                                                   const QString& failureEvent)
{
    // A request that arrives during a rebuild is dropped, not queued, and false tells its caller
    // that nothing was done.
    if (m_isRebuildingAudioInput)
        return false;
    m_isRebuildingAudioInput = true;
    // What the old source already holds belongs to the segment: the teardown would drop it.
    if (m_captureSession && m_isCapturingSegment)
        m_captureSession->deliverPending();
    // The copy has to follow deliverPending, and the flags may be cleared only after both:
    // handleBuffer appends the delivered audio to m_audioBuffer only while m_isCapturingSegment is
    // still set.
    const QByteArray preserved = m_audioBuffer;
    const std::optional<double> start = m_segmentStartUptime;
    const bool wasCapturing = m_isCapturingSegment;
    // With both flags down, buffers from the new source are metered but not appended during the
    // restart, and the stall check and the silent-input rule stay quiet.
    m_isMonitoring = false;
    m_isCapturingSegment = false;
    setRecording(false);
    setInputLevel(0);
    const QString preservedBytes = QString::number(preserved.size());
    recordLifecycle(
        u"capture_preserved_for_rebuild"_s, reason,
        {{u"preserved_bytes"_s, preservedBytes}, {u"was_capturing"_s, flagText(wasCapturing)}});
    bool succeeded = false;
    try {
        rebuildAudioEngineObject(reason);
        startAudioInput(reason, true);
        m_audioBuffer = preserved;
        // The original start time is kept, so the segment's age includes the time lost to the
        // rebuild; only the gap starts over.
        m_segmentStartUptime = start;
        // Has to be set before the watchdog is scheduled, which takes it as the baseline that a
        // new buffer must exceed.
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
            {{u"preserved_bytes"_s, preservedBytes}, {u"was_capturing"_s, flagText(wasCapturing)}});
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
        // Put back only until the rebuild_failed entry is written; it is cleared again right
        // after.
        m_isCapturingSegment = wasCapturing;
        setRecording(wasCapturing);
        qCWarning(lcAudioInput(), "[AudioInput] audio input rebuild failed reason=%s error=%s",
                  qPrintable(reason), qPrintable(error));
        recordLifecycle(u"rebuild_failed"_s, reason,
                        {{u"error"_s, error},
                         {u"preserved_bytes"_s, preservedBytes},
                         {u"was_capturing"_s, flagText(wasCapturing)}});
        // The audio and start time of the segment survive, but capture stops. m_isMonitoring also
        // stays false from above, so none of the automatic recoveries acts until monitoring is
        // turned on again.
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
    // Success and failure both come through here; a flag left set would make every later rebuild
    // return false at once.
    m_isRebuildingAudioInput = false;
    return succeeded;
}

} // namespace velliper
