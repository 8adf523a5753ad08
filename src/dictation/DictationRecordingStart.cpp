// The start of a recording by DictationSessionController: the dictation key and the start
// shortcuts, the checks before a start, the cue lead, the audio start with its time-out and a
// failed start.

#include "core/SharedSettingKeys.h"
#include "core/UsageTelemetry.h"
#include "dictation/DictationSessionController.h"
#include "dictation/HotkeyManager.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/StartCue.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/PanelScheduler.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "speech/AudioInput.h"
#include "speech/RecognitionTypes.h"

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

void record(const QString& name, const DiagnosticAttributes& attributes, bool flush)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, flush);
}

QString errorText(std::exception_ptr error)
{
    return error ? describeDiagnosticError(error) : QString();
}

// The user-facing text of an error, when it has one.
std::optional<QString> localizedDescription(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& e) {
        if (!e.message().isEmpty())
            return e.message();
    } catch (...) { }
    return std::nullopt;
}

// The notice of a start that found nothing to record from: no input device (`microphoneMissing`)
// or no sound server; none for other failures.
std::optional<QString> missingInputNotice(std::exception_ptr error,
                                          const std::function<QString()>& microphoneMissing)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ASRError& e) {
        if (e.which() == ASRError::Case::MicrophonePermissionRequired)
            return microphoneMissing();
        if (e.which() == ASRError::Case::SoundServiceUnavailable)
            return e.message();
    } catch (...) { }
    return std::nullopt;
}

// Awaits a start nobody uses to its end, with its pipeline held.
QCoro::Task<> finishUnusedStart(std::shared_ptr<VoicePipeline> pipeline, QCoro::Task<void> starting)
{
    try {
        co_await std::move(starting);
    } catch (...) { }
    pipeline.reset();
}

} // namespace

// Begun on the hook's thread, so that a main thread held at the tap (a window's first frame) makes
// the recording neither late nor short, nor silent: the start cue plays there too, unless the
// checks the main thread refuses a start by say that nothing would record. Armed by the main
// thread while no session runs.
struct DictationSessionController::KeyStart
{
    KeyStart(std::shared_ptr<CuePlayer> cues, std::chrono::milliseconds lead,
             std::function<bool()> mayRecord)
        : cues(std::move(cues))
        , lead(lead)
        , mayRecord(std::move(mayRecord))
    { }

    // The hook's thread.
    void tapped()
    {
        const bool cueAtKey = mayRecord();
        std::lock_guard guard(lock);
        if (begun)
            return; // the main thread has not handled the last one yet
        std::shared_ptr<VoicePipeline> pipeline = armed.lock();
        if (!pipeline)
            return;
        begun = KeyBegun {newUuidString(), std::move(pipeline), std::make_shared<StartCue>(cues)};
        if (cueAtKey)
            begun->cue->play();
        begun->pipeline->startCaptureAtKey(begun->sessionID, lead,
                                           [cue = begun->cue] { cue->captureStarts(); });
    }

    const std::shared_ptr<CuePlayer> cues;
    const std::chrono::milliseconds lead;
    const std::function<bool()> mayRecord;
    std::mutex lock;
    std::weak_ptr<VoicePipeline> armed; // none: a tap begins nothing
    std::optional<KeyBegun> begun;
};

std::optional<DictationSessionController::KeyBegun> DictationSessionController::takeKeyBegun()
{
    std::lock_guard guard(m_keyStart->lock);
    m_keyStart->armed.reset();
    return std::exchange(m_keyStart->begun, std::nullopt);
}

void DictationSessionController::settleKeyBegun(std::optional<KeyBegun>& begun)
{
    if (const auto unused = std::exchange(begun, std::nullopt))
        unused->pipeline->withdrawCaptureAtKey(unused->sessionID);
    syncKeyStart();
}

bool DictationSessionController::isDictationUnderWay() const
{
    if (m_isRecording || m_isProcessing || m_triesSoundServer)
        return true;
    std::lock_guard guard(m_keyStart->lock);
    return m_keyStart->begun.has_value();
}

void DictationSessionController::syncKeyStart()
{
    std::lock_guard guard(m_keyStart->lock);
    // While the sound server is tried the main thread ignores a tap.
    if (m_isRecording || m_isProcessing || m_triesSoundServer)
        m_keyStart->armed.reset();
    else
        m_keyStart->armed = m_pipeline;
}

std::shared_ptr<VoicePipeline> DictationSessionController::replacePipeline()
{
    std::shared_ptr<VoicePipeline> replaced = std::exchange(m_pipeline, m_deps.makePipeline());
    syncKeyStart();
    return replaced;
}

void DictationSessionController::setupHotkeyHandlers()
{
    // What refuseStart() refuses before the cue, as far as the hook's thread can tell.
    auto mayRecord = [signedIn = m_deps.isSignedIn, microphone = m_deps.isMicrophoneAuthorized,
                      soundServerGone = m_deps.isSoundServerGone] {
        return signedIn() && !soundServerGone() && microphone();
    };
    m_keyStart
        = std::make_shared<KeyStart>(m_cues, delay(kHotkeyCueLeadSeconds), std::move(mayRecord));
    m_hotkeys->setStartKeyHandler([keyStart = m_keyStart] { keyStart->tapped(); });
    QPointer self(this);
    // The dictation key going down means nothing yet: it may be a modifier (Right Control + C).
    // Only its release as a tap, or the second shortcut firing, is a hotkey; until then there is
    // no cue, no noted field and no record.
    m_hotkeys->onFnReleased = [self] {
        if (self)
            self->handleFnReleased();
    };
    m_hotkeys->onStartRecording = [self](RecordingStartShortcut shortcut) {
        if (self)
            self->handleStartShortcut(shortcut);
    };
    m_hotkeys->onCancel = [self] {
        if (self)
            self->handleCancelKey();
    };
}

void DictationSessionController::handleFnReleased()
{
    std::optional<KeyBegun> begun = takeKeyBegun();
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::Fn, u"release"_s, u"processing"_s);
    } else {
        m_pendingFnTriggerUptime = uptime();
        qCInfo(lcLaunchPerf()) << "[LaunchPerf] fnReleased t=" << *m_pendingFnTriggerUptime;
        if (m_isRecording)
            stopRecording(u"fn_release"_s);
        else
            startRecordingWithCue(RecordingStartShortcut::Fn, begun);
    }
    settleKeyBegun(begun);
}

void DictationSessionController::handleStartShortcut(RecordingStartShortcut shortcut)
{
    std::optional<KeyBegun> begun = takeKeyBegun();
    if (m_isProcessing)
        recordHotkeyIgnored(shortcut, u"toggle"_s, u"processing"_s);
    else if (m_isRecording)
        stopRecording(u"shortcut_toggle"_s);
    else
        startRecordingWithCue(shortcut, begun);
    settleKeyBegun(begun);
}

// A hotkey start: the cue, and capture once the cue has had its lead; the capture thread lets the
// cue end and stops any other just before capture starts, so that the recording holds none. No
// cue when nothing will record, nor once capture has started, nor again when the key played it
// already.
void DictationSessionController::startRecordingWithCue(RecordingStartShortcut shortcut,
                                                       std::optional<KeyBegun>& begun)
{
    // Tried again once the sound server has answered, the key's capture withdrawn meanwhile.
    if (refuseStart(shortcut, [this, shortcut] {
            std::optional<KeyBegun> none;
            startRecordingWithCue(shortcut, none);
        }))
        return;
    std::shared_ptr<StartCue> cue = begun ? begun->cue : std::make_shared<StartCue>(m_cues);
    cue->play();
    beginRecording(shortcut, kHotkeyCueLeadSeconds, std::move(cue),
                   std::exchange(begun, std::nullopt));
}

void DictationSessionController::prepareHotwordTargetForRecording(const QString& reason)
{
    // Noted afresh for every session: a field noted for an earlier one is never reused. The
    // reads run on the accessibility thread; an answer for a session that already ended is
    // dropped.
    m_pendingHotwordTarget.reset();
    const std::optional<QString> session = m_currentRecordingSessionID;
    QPointer self(this);
    m_focusedTextObserver->captureTarget(
        this,
        [self, session, reason](std::optional<FocusedTextHotwordObserver::TextTarget> target) {
            if (!self || self->m_currentRecordingSessionID != session)
                return;
            self->m_pendingHotwordTarget = std::move(target);
            qCInfo(lcHotword()).noquote() << "[Hotword][Target] prepared reason=" + reason
                    + u" has_target="_s + flagText(self->m_pendingHotwordTarget.has_value());
        });
}

void DictationSessionController::startRecording(RecordingStartShortcut shortcut,
                                                double cueLeadSeconds)
{
    if (!refuseStart(shortcut, [this, shortcut, cueLeadSeconds] {
            startRecording(shortcut, cueLeadSeconds);
        }))
        beginRecording(shortcut, cueLeadSeconds);
}

bool DictationSessionController::refuseStart(RecordingStartShortcut shortcut,
                                             std::function<void()> startAgain)
{
    if (!m_deps.isSignedIn()) {
        m_panel->showLoginRequiredNotice();
        return true;
    }
    if (m_triesSoundServer) {
        qCInfo(lcHotkey()).noquote()
            << u"[Hotkey] ignored shortcut=%1 reason=sound_server_check"_s.arg(rawValue(shortcut));
        return true;
    }
    // Nothing to record from, known before the cue: no cue, no listening face, the notice. A
    // server marked gone is tried first, off this thread: it may be back before its next retry.
    if (m_deps.isSoundServerGone()) {
        runDetached(startOnceSoundServerTried(shortcut, std::move(startAgain)), lcHotkey(),
                    u"recording.sound_server_check"_s);
        return true;
    }
    if (m_deps.isMicrophoneAuthorized())
        return false;
    refuseWithoutInput(shortcut, false);
    return true;
}

QCoro::Task<>
DictationSessionController::startOnceSoundServerTried(RecordingStartShortcut shortcut,
                                                      std::function<void()> startAgain)
{
    QPointer self(this);
    m_triesSoundServer = true;
    syncKeyStart();
    co_await m_deps.reachSoundServer();
    if (!self)
        co_return;
    self->m_triesSoundServer = false;
    self->syncKeyStart();
    if (self->m_deps.isSoundServerGone())
        self->refuseWithoutInput(shortcut, true);
    else
        startAgain();
}

void DictationSessionController::refuseWithoutInput(RecordingStartShortcut shortcut,
                                                    bool serverGone)
{
    if (m_deps.refreshPermissions)
        m_deps.refreshPermissions();
    if (serverGone) {
        // The same notice as a start that finds the server gone.
        m_panel->showNotice(soundServiceMissingText(), u"microphone_unavailable"_s);
    } else {
        // Nothing is granted on this desktop: the user connects or chooses an input device.
        m_panel->showNotice(m_deps.microphoneMissingText(), u"microphone_permission_missing"_s);
    }
    record(u"recording_start_blocked"_s,
           {{u"reason"_s, u"microphone_permission_missing"_s}, {u"shortcut"_s, rawValue(shortcut)}},
           false);
}

void DictationSessionController::beginRecording(RecordingStartShortcut shortcut,
                                                double cueLeadSeconds,
                                                std::shared_ptr<StartCue> cue,
                                                std::optional<KeyBegun> begun)
{
    double triggerUptime = 0;
    if (shortcut == RecordingStartShortcut::Fn && m_pendingFnTriggerUptime) {
        triggerUptime = *m_pendingFnTriggerUptime;
    } else {
        triggerUptime = uptime();
        m_pendingFnTriggerUptime.reset();
    }
    qCInfo(lcLaunchPerf()).noquote()
        << "[LaunchPerf] startRecording.enter shortcut=" + rawValue(shortcut);

    const VoiceOutputMode mode = shortcut == RecordingStartShortcut::FnSecondary
        ? SharedSettingKeys::secondaryShortcutMode.value()
        : SharedSettingKeys::fnShortcutMode.value();
    m_activeMode = mode;
    // The capture the key began is this session's (the pipeline takes it over by its id), unless
    // the pipeline was replaced meanwhile.
    if (begun && (m_isRecording || begun->pipeline != m_pipeline)) {
        begun->pipeline->withdrawCaptureAtKey(begun->sessionID);
        begun.reset();
    }
    if (m_isRecording) {
        m_panel->show(mode);
        return;
    }

    m_isRecording = true;
    const QString sessionID = begun ? begun->sessionID : newUuidString();
    m_currentRecordingSessionID = sessionID;
    recordRecordingSessionEvent(u"recording_start_requested"_s, sessionID,
                                {{u"shortcut"_s, rawValue(shortcut)},
                                 {u"mode"_s, rawValue(mode)},
                                 {u"cue_lead_ms"_s, formatFixed1(cueLeadSeconds * 1000)}},
                                false);
    m_focusedTextObserver->finishAndStop(u"next_recording"_s);
    prepareHotwordTargetForRecording(u"recording_start"_s);
    setEscInterception(true);
    m_recordingStartedUptime = uptime();
    scheduleRecordingLimit(sessionID);
    m_pendingRecordingElapsedSeconds = 0;
    m_didPlayCountdownWarningCue = false;
    if (m_deps.noteFocusAtRecordingStart)
        m_deps.noteFocusAtRecordingStart();
    requestAudioStart(sessionID, mode, cueLeadSeconds, std::move(cue));
    m_panel->show(mode);
    const double shownMs = (uptime() - triggerUptime) * 1000;
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] panelShown ms=" << shownMs;
    qCInfo(lcLaunchPerf()).noquote() << "[LaunchPerf] panelShown.detail session=" + sessionID
            + u" isRecording=1 isAudioStarting="_s + flagText(m_isAudioStarting);
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] audioDispatch ms=" << (uptime() - triggerUptime) * 1000;

    QPointer self(this);
    m_scheduler->schedule(delay(cueLeadSeconds), [self, mode, sessionID, shortcut, triggerUptime] {
        if (self)
            self->delayedAudioStart(mode, sessionID, shortcut, triggerUptime);
    });
    setRecordingIcon(true);
}

// Capture is asked for at once (or was, at the key) and times the cue's lead on its own thread,
// where it also quiets the cues: what the GUI thread does meanwhile (the panel's showing, a first
// frame) cannot make it late, nor let a cue play into it. The rest of the start (the time-out,
// the session's phase) follows the lead on the GUI thread.
void DictationSessionController::requestAudioStart(const QString& sessionID, VoiceOutputMode mode,
                                                   double cueLeadSeconds,
                                                   std::shared_ptr<StartCue> cue)
{
    if (auto unused = std::exchange(m_pendingAudioStart, std::nullopt))
        letUnusedAudioStartEnd(std::move(*unused));
    // A start without a cue of its own (the menu's) still quiets the cues: a stop cue may sound.
    std::function<void()> quietCues = [cues = m_cues] { cues->quietForCapture(); };
    if (cue)
        quietCues = [cue] { cue->captureStarts(); };
    m_pendingAudioStart = PendingAudioStart {
        sessionID, m_pipeline,
        m_pipeline->startRecording(sessionID, mode, delay(cueLeadSeconds), std::move(quietCues))};
}

// The session that asked for it ended before its lead had passed, and its end withdrew the start
// or stopped its capture.
void DictationSessionController::letUnusedAudioStartEnd(PendingAudioStart unused)
{
    runDetached(finishUnusedStart(std::move(unused.pipeline), std::move(unused.starting)),
                lcLaunchPerf(), u"recording.unused_audio_start"_s);
}

void DictationSessionController::delayedAudioStart(VoiceOutputMode mode, QString sessionID,
                                                   RecordingStartShortcut shortcut,
                                                   double triggerUptime)
{
    std::optional<PendingAudioStart> pending;
    if (m_pendingAudioStart && m_pendingAudioStart->sessionID == sessionID)
        pending = std::exchange(m_pendingAudioStart, std::nullopt);
    if (!m_isRecording || m_activeMode != mode || m_currentRecordingSessionID != sessionID) {
        if (pending)
            letUnusedAudioStartEnd(std::move(*pending));
        return;
    }
    if (!pending)
        pending = PendingAudioStart {
            sessionID, m_pipeline, m_pipeline->startRecording(sessionID, mode, {}, [cues = m_cues] {
                cues->quietForCapture();
            })};
    const double requestUptime = uptime();
    record(u"recording_start_attempt"_s,
           {{u"recording_session_id"_s, sessionID},
            {u"shortcut"_s, rawValue(shortcut)},
            {u"mode"_s, rawValue(mode)}},
           false);
    recordRecordingSessionEvent(u"recording_audio_start_attempt"_s, sessionID,
                                {{u"shortcut"_s, rawValue(shortcut)}, {u"mode"_s, rawValue(mode)}},
                                false);
    m_isAudioStarting = true;
    m_pendingStopAfterAudioStartReason.reset();
    if (m_audioStartTimeout)
        m_audioStartTimeout->cancel();
    QPointer self(this);
    m_audioStartTimeout = m_scheduler->schedule(
        delay(kAudioStartTimeoutSeconds), [self, sessionID, shortcut, mode] {
            if (!self || !self->m_isAudioStarting || self->m_currentRecordingSessionID != sessionID)
                return;
            self->handleRecordingStartFailure(
                std::make_exception_ptr(ASRError(ASRError::Case::AudioStartTimeout)), sessionID,
                shortcut, mode, u"启动超时，请重试"_s);
        });
    runDetached(audioStartFlow(std::move(pending->pipeline), std::move(pending->starting),
                               sessionID, mode, shortcut, requestUptime, triggerUptime),
                lcLaunchPerf(), u"recording.audio_start"_s);
}

QCoro::Task<> DictationSessionController::audioStartFlow(std::shared_ptr<VoicePipeline> pipeline,
                                                         QCoro::Task<void> starting,
                                                         QString sessionID, VoiceOutputMode mode,
                                                         RecordingStartShortcut shortcut,
                                                         double requestUptime, double triggerUptime)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->handleRecordingStartFailure(failure, sessionID, shortcut, mode, std::nullopt);
        co_return;
    }
    if (!self->m_isAudioStarting || self->m_currentRecordingSessionID != sessionID) {
        // Cancelled, failed or restarted meanwhile: undo the late start where it happened.
        pipeline->cancelRecording(sessionID);
        co_return;
    }
    if (self->m_audioStartTimeout) {
        self->m_audioStartTimeout->cancel();
        self->m_audioStartTimeout.reset();
    }
    self->m_isAudioStarting = false;
    const double now = self->uptime();
    const double audioStartMs = (now - requestUptime) * 1000;
    const double totalMs = (now - triggerUptime) * 1000;
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] audioStart ms=" << audioStartMs
                           << "totalToRecording ms=" << totalMs;
    self->recordRecordingSessionEvent(u"recording_started"_s, sessionID,
                                      {{u"shortcut"_s, rawValue(shortcut)},
                                       {u"mode"_s, rawValue(mode)},
                                       {u"audio_start_ms"_s, formatFixed1(audioStartMs)},
                                       {u"total_to_recording_ms"_s, formatFixed1(totalMs)}},
                                      false);
    self->m_pendingFnTriggerUptime.reset();
    self->startRecordingHUDTimer();
    if (const auto reason = std::exchange(self->m_pendingStopAfterAudioStartReason, std::nullopt))
        self->stopRecording(*reason);
}

void DictationSessionController::handleRecordingStartFailure(std::exception_ptr error,
                                                             const QString& sessionID,
                                                             RecordingStartShortcut shortcut,
                                                             VoiceOutputMode mode,
                                                             const std::optional<QString>& note)
{
    if (!m_currentRecordingSessionID || *m_currentRecordingSessionID != sessionID)
        return;
    if (m_audioStartTimeout) {
        m_audioStartTimeout->cancel();
        m_audioStartTimeout.reset();
    }
    m_isAudioStarting = false;
    m_pendingStopAfterAudioStartReason.reset();
    m_isRecording = false;
    m_activeMode.reset();
    m_currentRecordingSessionID.reset();
    m_recordingStartedUptime.reset();
    m_pendingHotwordTarget.reset();
    stopRecordingHUDTimer();
    syncEscInterception();
    setRecordingIcon(false);
    if (const auto notice = missingInputNotice(error, m_deps.microphoneMissingText)) {
        // The input went away since the check, or the server is not there: as if it had been
        // seen.
        if (m_deps.refreshPermissions)
            m_deps.refreshPermissions();
        m_panel->showNotice(*notice, u"microphone_unavailable"_s);
    } else {
        const QString shown
            = note.value_or(localizedDescription(error).value_or(u"启动失败，请重试"_s));
        m_panel->setResult(QString(), shown, false, u"unspecified"_s);
    }
    const QString description = errorText(error);
    replacePipeline()->abandonForRecovery(description, sessionID);
    recordRecordingSessionEvent(u"recording_start_failed"_s, sessionID,
                                {{u"shortcut"_s, rawValue(shortcut)},
                                 {u"mode"_s, rawValue(mode)},
                                 {u"error"_s, description}},
                                true);
    record(u"recording_start_failed"_s,
           {{u"recording_session_id"_s, sessionID},
            {u"shortcut"_s, rawValue(shortcut)},
            {u"mode"_s, rawValue(mode)},
            {u"error"_s, description}},
           true);
}

} // namespace velliper
