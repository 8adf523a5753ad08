/*
 * Drives a dictation session from the hotkey or menu through audio start, recording and
 * processing, and keeps the panel, cues, icon, Esc interception and telemetry in step with it. The
 * state lives in a few flags plus the current session ID; timers and coroutines carry that ID, or
 * a generation number or task, and compare it when they resume, so late work from an ended session
 * does nothing to a new one. A normal run goes startRecording(), delayedAudioStart(),
 * audioStartFlow(), the recording tick, beginProcessing() and processingFlow(). Cancel, start
 * failure and the watchdog leave that path early and must reset the same fields.
 */
#include "dictation/StatusBarManager.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/AppConfig.h"
#include "core/KeyboardSettings.h"
#include "core/MacNetworkClient.h"
#include "core/SharedSettingKeys.h"
#include "core/TranslationTargetLanguage.h"
#include "core/UsageTelemetry.h"
#include "core/settings/KeyObservation.h"
#include "dictation/AutoStopConfirmation.h"
#include "dictation/HotkeyManager.h"
#include "dictation/MacVoicePipeline.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/PanelScheduler.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunDetached.h"
#include "foundation/Text.h"
#include "foundation/ThreadExecutor.h"
#include "foundation/Uuid.h"
#include "memories/FavoriteShortcutResolver.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "platform/FetchDescriptor.h"
#include "platform/ModelContext.h"
#include "records/MacTranscriptionHistoryStore.h"
#include "records/UsageStatisticsRecorder.h"
#include "speech/AudioInput.h"
#include "speech/RecognitionTypes.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/LocalHotwordRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

std::chrono::milliseconds milliseconds(double seconds)
{
    // Negative values become 0 and the rest is rounded to the nearest millisecond, so 0.1257 s
    // gives 126 ms.
    return std::chrono::milliseconds(qint64(std::llround(std::max(seconds, 0.0) * 1000)));
}

void record(const QString& name, const DiagnosticAttributes& attributes, bool flush)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, flush);
}

QString errorText(std::exception_ptr error)
{
    // A null pointer gives an empty text, so callers can pass on whatever they hold.
    return error ? describeDiagnosticError(error) : QString();
}

// The user-facing text of an error, when it has one.
std::optional<QString> localizedDescription(std::exception_ptr error)
{
    // An exception_ptr reveals its type only by being rethrown. Foreign exceptions and errors with
    // an empty message give nullopt, which lets the caller choose its own wording.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& e) {
        if (!e.message().isEmpty())
            return e.message();
    } catch (...) { }
    return std::nullopt;
}

} // namespace

StatusBarManager::StatusBarManager(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_hotkeys(m_deps.hotkeyManager)
    , m_panel(m_deps.panel)
    , m_clock(m_deps.clock ? m_deps.clock : &Clock::system())
    , m_scheduler(m_deps.scheduler ? m_deps.scheduler : PanelScheduler::mainThread())
    , m_cues(m_deps.cues ? m_deps.cues : CuePlayer::soundEffects())
{
    // Both must be supplied, as they have no fallback below. Q_ASSERT is compiled out of release
    // builds, so there a null pointer would show up as a crash further on.
    Q_ASSERT(m_hotkeys && m_panel);
    // From here each dependency left unset gets its default. This must come before the first use,
    // such as the makePipeline() call below.
    if (!m_deps.makePipeline)
        m_deps.makePipeline = [] { return std::make_shared<MacVoicePipeline>(); };
    if (!m_deps.insertText)
        m_deps.insertText = [](QString) -> QCoro::Task<bool> { co_return false; };
    if (!m_deps.isSignedIn)
        m_deps.isSignedIn
            = [] { return AppGroupAccountSessionProvider::shared()->currentUserID().has_value(); };
    if (!m_deps.isMicrophoneAuthorized)
        m_deps.isMicrophoneAuthorized = [] {
            return AudioInputBackend::system()->authorizationStatus()
                == AudioAuthorization::Authorized;
        };
    if (!m_deps.recoveryStore)
        m_deps.recoveryStore = MacVoiceRecoveryStore::shared();
    if (!m_deps.history)
        m_deps.history = &MacTranscriptionHistoryStore::shared();
    if (!m_deps.persistUsageStats)
        m_deps.persistUsageStats = [](const QString& output, double elapsed, VoiceOutputMode mode) {
            UsageStatisticsRecorder().persistUsageStats(output, elapsed, mode);
        };
    if (!m_deps.confirmSendAfterAutoStop)
        m_deps.confirmSendAfterAutoStop = [] { return confirmSendAfterAutoStopDialog(); };
    m_focusedTextObserver = m_deps.focusedTextObserver
        ? m_deps.focusedTextObserver
        : std::make_shared<FocusedTextHotwordObserver>();
    m_pipeline = m_deps.makePipeline();
    // The store is opened only when no entry source was injected. If opening fails the context
    // stays null, and dictation goes on with an empty dictionary.
    if (!m_deps.dictionaryEntries) {
        try {
            if (auto container = SharedDictionaryModel::makeContainer())
                m_dictionaryContext = std::make_shared<ModelContext>(container);
        } catch (const std::exception& error) {
            qCWarning(lcProcessing())
                << "[Processing] dictionary.unavailable error=" << describeDiagnosticError(error);
        }
    }

    m_hotkeys->setSecondaryShortcut(SharedSettingKeys::macFnSecondaryShortcut.value());
    setupHotkeyHandlers();
    observeSettings();
    syncEscInterception();
}

StatusBarManager::~StatusBarManager()
{
    // The hotkey manager can outlive this object. It looks up a callback when a queued call is
    // delivered, so clearing them here also stops events already on their way.
    m_hotkeys->onFnPressed = nullptr;
    m_hotkeys->onFnReleased = nullptr;
    m_hotkeys->onStartRecording = nullptr;
    m_hotkeys->onCancel = nullptr;
    QObject::disconnect(m_captureStateObserver);
    QObject::disconnect(m_secondaryShortcutObserver);
    // The braces copy the pointers, which is enough for cancelling; the members themselves go away
    // with the object.
    for (const auto& item : {m_processingTimeout, m_audioStartTimeout, m_recordingTick})
        if (item)
            item->cancel();
}

double StatusBarManager::uptime() const
{
    return m_clock->uptime();
}

StatusBarManager::Phase StatusBarManager::phase() const
{
    // The phase is derived from the flags and not stored, so it cannot drift from them. Within a
    // recording, Armed means that audio is not starting and no tick is scheduled: the time of the
    // cue lead, or after the tick has stopped itself.
    if (m_isProcessing && !m_isRecording)
        return Phase::Processing;
    if (!m_isRecording)
        return Phase::Idle;
    if (m_isAudioStarting)
        return Phase::AudioStarting;
    return m_recordingTick ? Phase::Recording : Phase::Armed;
}

QString StatusBarManager::translationTargetLanguage() const
{
    const QString language
        = TranslationTargetLanguage::normalized(KeyboardSettings::translationTargetLanguage())
              .trimmed();
    // English and a blank setting are both passed on as 英语; other languages keep their normalized
    // name.
    if (language.isEmpty() || language == u"English"_s)
        return u"英语"_s;
    return language;
}

// ---------------------------------------------------------------------------------------------
// Settings observers

void StatusBarManager::observeSettings()
{
    // The observers hold a QPointer, which turns null when this object is destroyed, so a late
    // delivery finds nothing to act on.
    QPointer self(this);
    m_shortcutObservation = SharedSettingKeys::macFnSecondaryShortcut.observe(
        [self](const SecondaryRecordingShortcut& shortcut) {
            if (!self)
                return;
            self->m_hotkeys->setSecondaryShortcut(shortcut);
            Q_EMIT self->menuNeedsRebuild();
        });
    auto& center = NotificationCenter::shared();
    m_captureStateObserver = center.observe(
        u"mac.shortcut.capture.state.changed"_s, this, [self](const Notification& n) {
            const QVariant value = n.userInfo.value(u"isActive"_s);
            // A missing or non-Boolean value counts as false and so ends the capture mode, instead
            // of leaving the shortcuts disabled.
            const bool active = value.typeId() == QMetaType::Bool && value.toBool();
            if (self)
                self->m_hotkeys->setShortcutCaptureActive(active);
        });
    m_secondaryShortcutObserver = center.observe(
        u"mac.shortcut.secondary.did.change"_s, this, [self](const Notification& n) {
            const QVariant value = n.userInfo.value(u"shortcutRaw"_s);
            // Bad payloads are dropped, which keeps the shortcut in force and spares a rebuild of
            // the menu.
            if (value.typeId() != QMetaType::QString)
                return;
            const auto shortcut = SecondaryRecordingShortcut::parse(value.toString());
            if (!shortcut || !self)
                return;
            self->m_hotkeys->setSecondaryShortcut(*shortcut);
            Q_EMIT self->menuNeedsRebuild();
        });
}

// ---------------------------------------------------------------------------------------------
// Hotkeys and the start of a recording

void StatusBarManager::setupHotkeyHandlers()
{
    QPointer self(this);
    m_hotkeys->onFnPressed = [self] {
        if (self)
            self->handleFnPressed();
    };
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
            self->cancelRecording();
    };
}

void StatusBarManager::handleFnPressed()
{
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::Fn, u"press"_s, u"processing"_s);
        return;
    }
    // At key-down it is still open whether this will be a tap, a shortcut or a modifier use, so
    // only the cue and the target capture happen here; the recording starts on release. During a
    // recording the press does nothing, and the release stops it.
    if (!m_isRecording) {
        m_cues->play(CuePlayer::Cue::Start);
        prepareHotwordTargetForRecording(u"fn_keydown"_s);
    }
}

void StatusBarManager::handleFnReleased()
{
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::Fn, u"release"_s, u"processing"_s);
        return;
    }
    // Kept until audio is running, so that the logged latencies count from the key's release and
    // not from some later step.
    m_pendingFnTriggerUptime = uptime();
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] fnReleased t=" << *m_pendingFnTriggerUptime;
    // The same tap toggles: it stops a running recording and otherwise starts one without a cue
    // lead, as the cue began at key-down.
    if (m_isRecording)
        stopRecording(u"fn_release"_s);
    else
        startRecording(RecordingStartShortcut::Fn, 0);
}

void StatusBarManager::handleStartShortcut(RecordingStartShortcut shortcut)
{
    if (m_isProcessing) {
        recordHotkeyIgnored(shortcut, u"toggle"_s, u"processing"_s);
        return;
    }
    // The second shortcut toggles as well, whichever shortcut started the recording.
    if (m_isRecording) {
        stopRecording(u"shortcut_toggle"_s);
        return;
    }
    prepareHotwordTargetForRecording(u"start_shortcut"_s);
    // When the shortcut includes Fn, onFnPressed came first and played the cue. Other shortcuts
    // play it further down and give it a short lead before audio starts.
    if (shortcut == RecordingStartShortcut::FnSecondary
        && SharedSettingKeys::macFnSecondaryShortcut.value().fn) {
        startRecording(shortcut, 0); // the dictation key's press already played the cue
        return;
    }
    m_cues->play(CuePlayer::Cue::Start);
    startRecording(shortcut, kDirectShortcutCueLeadSeconds);
}

void StatusBarManager::startRecordingFromFnMenu()
{
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::Fn, u"menu"_s, u"processing"_s);
        return;
    }
    // The menu entry starts but does not toggle: during a recording startRecording() merely shows
    // the panel again.
    startRecording(RecordingStartShortcut::Fn, 0);
}

void StatusBarManager::startRecordingFromFnShiftMenu()
{
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::FnSecondary, u"menu"_s, u"processing"_s);
        return;
    }
    startRecording(RecordingStartShortcut::FnSecondary, 0);
}

void StatusBarManager::prepareHotwordTargetForRecording(const QString& reason)
{
    // The first capture wins. The target taken at key-down is the one kept when startRecording()
    // asks again after the key was released.
    if (m_pendingHotwordTarget)
        return;
    m_pendingHotwordTarget = m_focusedTextObserver->captureCurrentTarget();
    qCInfo(lcHotword()).noquote() << "[Hotword][Target] prepared reason=" + reason
            + u" has_target="_s + flagText(m_pendingHotwordTarget.has_value());
}

// A start that is refused leaves nothing for a later session to learn from.
void StatusBarManager::refuseStart()
{
    // A refused start during a running session must not discard the target, because that session
    // still needs it.
    if (!m_isRecording && !m_isProcessing)
        m_pendingHotwordTarget.reset();
}

void StatusBarManager::startRecording(RecordingStartShortcut shortcut, double cueLeadSeconds)
{
    // Sign-in and microphone permission are checked before any session state changes, so a refusal
    // has nothing to undo but the prepared target.
    if (!m_deps.isSignedIn()) {
        refuseStart();
        m_panel->showLoginRequiredNotice();
        return;
    }
    if (!m_deps.isMicrophoneAuthorized()) {
        refuseStart();
        if (m_deps.refreshPermissions)
            m_deps.refreshPermissions();
        m_panel->setResult(QString(), u"请先开启麦克风权限"_s, false,
                           u"microphone_permission_missing"_s);
        record(u"recording_start_blocked"_s,
               {{u"reason"_s, u"microphone_permission_missing"_s},
                {u"shortcut"_s, rawValue(shortcut)}},
               false);
        return;
    }
    double triggerUptime = 0;
    // A Fn start measures from the release that caused it. Any other start measures from now and
    // drops a leftover Fn time, which would otherwise distort the figures of a later session.
    if (shortcut == RecordingStartShortcut::Fn && m_pendingFnTriggerUptime) {
        triggerUptime = *m_pendingFnTriggerUptime;
    } else {
        triggerUptime = uptime();
        m_pendingFnTriggerUptime.reset();
    }
    qCInfo(lcLaunchPerf()).noquote()
        << "[LaunchPerf] startRecording.enter shortcut=" + rawValue(shortcut);

    // The second shortcut has a mode setting of its own. The mode is settled here and passed along
    // as an argument, so changing the setting mid-session does not affect this recording.
    const VoiceOutputMode mode = shortcut == RecordingStartShortcut::FnSecondary
        ? SharedSettingKeys::macFnSpaceShortcutMode.value()
        : SharedSettingKeys::macFnShortcutMode.value();
    m_activeMode = mode;
    // A repeated start keeps the session, its ID and its start time; it updates the active mode
    // and shows the panel for it.
    if (m_isRecording) {
        m_panel->show(mode);
        return;
    }

    m_isRecording = true;
    const QString sessionID = newUuidString();
    m_currentRecordingSessionID = sessionID;
    recordRecordingSessionEvent(u"recording_start_requested"_s, sessionID,
                                {{u"shortcut"_s, rawValue(shortcut)},
                                 {u"mode"_s, rawValue(mode)},
                                 {u"cue_lead_ms"_s, formatFixed1(cueLeadSeconds * 1000)}},
                                false);
    // Ends the observation left from the previous dictation before this one begins. The target
    // prepared for the new session is held separately in m_pendingHotwordTarget.
    m_focusedTextObserver->finishAndStop(u"next_recording"_s);
    prepareHotwordTargetForRecording(u"recording_start"_s);
    setEscInterception(true);
    // The recording time counts from here, so it includes the cue lead and the audio start. The
    // limit and the processing timeout are both based on it.
    m_recordingStartedUptime = uptime();
    m_pendingRecordingElapsedSeconds = 0;
    m_didPlayCountdownWarningCue = false;
    if (m_deps.noteFocusAtRecordingStart)
        m_deps.noteFocusAtRecordingStart();
    m_panel->show(mode);
    const double shownMs = (uptime() - triggerUptime) * 1000;
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] panelShown ms=" << shownMs;
    qCInfo(lcLaunchPerf()).noquote() << "[LaunchPerf] panelShown.detail session=" + sessionID
            + u" isRecording=1 isAudioStarting="_s + flagText(m_isAudioStarting);
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] audioDispatch ms=" << (uptime() - triggerUptime) * 1000;

    QPointer self(this);
    // The callback carries the session ID and mode by value; delayedAudioStart() compares them
    // with the current ones to notice a cancel or a restart during the lead.
    m_scheduler->schedule(milliseconds(cueLeadSeconds),
                          [self, mode, sessionID, shortcut, triggerUptime] {
                              if (self)
                                  self->delayedAudioStart(mode, sessionID, shortcut, triggerUptime);
                          });
    setRecordingIcon(true);
}

void StatusBarManager::delayedAudioStart(VoiceOutputMode mode, QString sessionID,
                                         RecordingStartShortcut shortcut, double triggerUptime)
{
    // After a cancel, or once another session has begun, this call is out of date and must not
    // open the microphone.
    if (!m_isRecording || m_activeMode != mode || m_currentRecordingSessionID != sessionID)
        return;
    // The cue ends before capture begins, so the microphone does not pick up its tail.
    m_cues->stop(CuePlayer::Cue::Start);
    const double requestUptime = uptime();
    record(u"recording_start_attempt"_s,
           {{u"recording_session_id"_s, sessionID},
            {u"shortcut"_s, rawValue(shortcut)},
            {u"mode"_s, rawValue(mode)}},
           false);
    recordRecordingSessionEvent(u"recording_audio_start_attempt"_s, sessionID,
                                {{u"shortcut"_s, rawValue(shortcut)}, {u"mode"_s, rawValue(mode)}},
                                false);
    // While this flag is set, stopRecording() only notes its reason, because there is no running
    // capture to stop yet. A reason left from earlier is cleared so that it cannot stop this
    // recording.
    m_isAudioStarting = true;
    m_pendingStopAfterAudioStartReason.reset();
    if (m_audioStartTimeout)
        m_audioStartTimeout->cancel();
    QPointer self(this);
    m_audioStartTimeout = m_scheduler->schedule(
        milliseconds(kAudioStartTimeoutSeconds), [self, sessionID, shortcut, mode] {
            // Does nothing if the start has finished, failed or been cancelled, or if the timer
            // belongs to an earlier session.
            if (!self || !self->m_isAudioStarting || self->m_currentRecordingSessionID != sessionID)
                return;
            self->handleRecordingStartFailure(
                std::make_exception_ptr(MacASRError(MacASRError::Case::AudioStartTimeout)),
                sessionID, shortcut, mode, u"启动超时，请重试"_s);
        });
    // The flow gets its own reference to the pipeline, because a timeout or a cancel can replace
    // m_pipeline while the start is still pending.
    runDetached(audioStartFlow(m_pipeline, sessionID, mode, shortcut, requestUptime, triggerUptime),
                lcLaunchPerf(), u"recording.audio_start"_s);
}

QCoro::Task<> StatusBarManager::audioStartFlow(std::shared_ptr<VoicePipeline> pipeline,
                                               QString sessionID, VoiceOutputMode mode,
                                               RecordingStartShortcut shortcut,
                                               double requestUptime, double triggerUptime)
{
    // This object may be destroyed while the coroutine is suspended, so after the co_await members
    // are reached through this pointer and only once it has been checked. The parameters are taken
    // by value for the same reason: references could dangle by then.
    QPointer self(this);
    std::exception_ptr failure;
    try {
        auto starting = pipeline->startRecording(sessionID, mode);
        co_await std::move(starting);
    } catch (...) {
        // The exception is stored and handled after the block, so the check that this object still
        // exists comes first.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->handleRecordingStartFailure(failure, sessionID, shortcut, mode, std::nullopt);
        co_return;
    }
    // The cancel goes to the local `pipeline`: after a timeout or a cancel m_pipeline is already a
    // fresh one that knows nothing of this start.
    if (!self->m_isAudioStarting || self->m_currentRecordingSessionID != sessionID) {
        // Cancelled, failed or restarted meanwhile: undo the late start where it happened.
        pipeline->cancelRecording(sessionID);
        co_return;
    }
    // The start has succeeded, so its timeout must not report a failure for it afterwards.
    if (self->m_audioStartTimeout) {
        self->m_audioStartTimeout->cancel();
        self->m_audioStartTimeout.reset();
    }
    // Must be cleared before the deferred stop further down, or stopRecording() would defer that
    // stop a second time and the recording would run on.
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
    // Carries out a stop that was asked for while audio was starting. The exchange empties the
    // field first, so the reason is used once.
    if (const auto reason = std::exchange(self->m_pendingStopAfterAudioStartReason, std::nullopt))
        self->stopRecording(*reason);
}

void StatusBarManager::handleRecordingStartFailure(std::exception_ptr error,
                                                   const QString& sessionID,
                                                   RecordingStartShortcut shortcut,
                                                   VoiceOutputMode mode,
                                                   const std::optional<QString>& note)
{
    // The first failure clears the session ID, so a second one for the same start is ignored: when
    // the timeout has fired, an exception arriving later from the pipeline ends here.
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
    // Comes after m_isRecording is cleared, since the interception is derived from the flags;
    // earlier, Esc would stay captured with no recording left to cancel.
    syncEscInterception();
    setRecordingIcon(false);
    // An explicit note wins, as with the timeout's 启动超时，请重试; next comes the error's own message,
    // and then the general text.
    const QString shown
        = note.value_or(localizedDescription(error).value_or(u"启动失败，请重试"_s));
    m_panel->setResult(QString(), shown, false, u"unspecified"_s);
    const QString description = errorText(error);
    // The failed pipeline may still be busy with its start, so it is handed to recovery and
    // replaced. The next recording begins on a new one.
    m_pipeline->abandonForRecovery(description, sessionID);
    m_pipeline = m_deps.makePipeline();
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

// ---------------------------------------------------------------------------------------------
// Recording tick, countdown and limit

void StatusBarManager::startRecordingHUDTimer()
{
    // Ends an earlier tick chain, so that two chains do not run side by side. From generation 4,
    // stopping gives 5 and starting gives 6, and a callback that still carries 4 returns at once.
    stopRecordingHUDTimer();
    m_recordingHUDStartedUptime = uptime();
    m_lastRecordingHUDLogUptime = 0;
    m_didLogFirstRecordingHUDTick = false;
    qCInfo(lcLaunchPerf()) << "[LaunchPerf] hud.timer.started";
    scheduleRecordingTick(++m_tickGeneration);
}

void StatusBarManager::scheduleRecordingTick(quint64 generation)
{
    QPointer self(this);
    // The timer fires once and recordingTick() schedules the next round. phase() reads this
    // pointer to tell Recording from Armed, so it must be reset whenever the chain ends.
    m_recordingTick = m_scheduler->schedule(std::chrono::milliseconds(kRecordingTickMilliseconds),
                                            [self, generation] {
                                                if (self)
                                                    self->recordingTick(generation);
                                            });
}

void StatusBarManager::stopRecordingHUDTimer()
{
    // Raising the generation invalidates a callback that is already running or can no longer be
    // cancelled.
    ++m_tickGeneration;
    if (m_recordingTick)
        m_recordingTick->cancel();
    m_recordingTick.reset();
}

void StatusBarManager::recordingTick(quint64 generation)
{
    if (generation != m_tickGeneration)
        return;
    const MacAudioCaptureSnapshot snapshot = m_pipeline->captureSnapshot();
    // When the capture reports that it is not recording, the chain ends by itself. The session
    // flags stay as they are, so a stop or a cancel still has to close the session.
    if (!snapshot.isRecording) {
        qCInfo(lcLaunchPerf())
            << "[LaunchPerf] hud.timer.stopped reason=snapshot_not_recording level="
            << snapshot.inputLevel;
        stopRecordingHUDTimer();
        return;
    }
    const double now = uptime();
    // Logs the first tick and then at most one every half second, although ticks can come more
    // often.
    if (!m_didLogFirstRecordingHUDTick || now - m_lastRecordingHUDLogUptime >= 0.5) {
        const bool first = !m_didLogFirstRecordingHUDTick;
        m_didLogFirstRecordingHUDTick = true;
        m_lastRecordingHUDLogUptime = now;
        qCInfo(lcLaunchPerf()).noquote() << "[LaunchPerf] hud.tick first=" + flagText(first)
                + u" since_hud_ms="_s + formatFixed1((now - m_recordingHUDStartedUptime) * 1000)
                + u" snapshot_recording=1 level="_s + QString::number(snapshot.inputLevel);
    }
    m_pipeline->requestInputRecoveryIfStalled();
    m_panel->updateInputLevel(snapshot.inputLevel);
    // Reaching the limit starts processing from inside this call, which raises the generation; the
    // check below then keeps a finished recording from being ticked again.
    enforceRecordingLimitIfNeeded();
    if (generation == m_tickGeneration) // else the limit stopped the recording
        scheduleRecordingTick(generation);
}

void StatusBarManager::enforceRecordingLimitIfNeeded()
{
    if (!m_isRecording || !m_recordingStartedUptime)
        return;
    const double elapsed = uptime() - *m_recordingStartedUptime;
    // Rounded up, so 2.3 s left reads as 3 and the last second shows 1. At the limit the value is
    // 0 and the warning is cleared.
    const double remaining = std::ceil(kMaxRecordingSeconds - elapsed);
    if (remaining >= 1 && elapsed >= kCountdownStartSeconds) {
        m_panel->viewModel()->setCountdownWarningText(u"剩余"_s + QString::number(qint64(remaining))
                                                      + u"秒"_s);
        // The warning text changes with the ticks, while the alert sounds once in a recording.
        if (!m_didPlayCountdownWarningCue) {
            m_cues->play(CuePlayer::Cue::Alert);
            m_didPlayCountdownWarningCue = true;
        }
    } else {
        m_panel->viewModel()->setCountdownWarningText(QString());
    }
    if (elapsed >= kMaxRecordingSeconds)
        autoStopRecordingByLimit();
}

// ---------------------------------------------------------------------------------------------
// Stop, automatic stop, processing and watchdog

double StatusBarManager::processingTimeoutSeconds(double elapsed)
{
    // Allows 2.5 times the recording's length plus 90 s, held between the two bounds. A recording
    // of 60 s gives 60 * 2.5 + 90 = 240 s before the bounds apply; a negative length counts as 0.
    return std::min(std::max(std::max(elapsed, 0.0) * 2.5 + 90, kMinimumProcessingTimeoutSeconds),
                    kMaximumProcessingTimeoutSeconds);
}

void StatusBarManager::stopRecording(const QString& reason)
{
    if (!m_isRecording)
        return;
    // Telemetry and processing both need an ID, so a recording without one gets it now.
    if (!m_currentRecordingSessionID)
        m_currentRecordingSessionID = newUuidString();
    const QString sessionID = *m_currentRecordingSessionID;
    const VoiceOutputMode mode
        = m_activeMode.value_or(SharedSettingKeys::macFnShortcutMode.value());
    // Audio has not started yet, so the stop is kept for audioStartFlow() to carry out. A further
    // stop request replaces the reason, and a cancel or a failed start discards it.
    if (m_isAudioStarting) {
        m_pendingStopAfterAudioStartReason = reason;
        recordRecordingSessionEvent(u"recording_stop_deferred_until_audio_start"_s, sessionID,
                                    {{u"reason"_s, reason}, {u"mode"_s, rawValue(mode)}}, false);
        return;
    }
    recordRecordingSessionEvent(u"recording_stop_requested"_s, sessionID,
                                {{u"reason"_s, reason}, {u"mode"_s, rawValue(mode)}}, false);
    beginProcessing(sessionID, mode, reason, false);
}

void StatusBarManager::autoStopRecordingByLimit()
{
    // The tick that leads here begins after audio has started, so unlike stopRecording() this
    // needs no deferral.
    if (!m_isRecording)
        return;
    if (!m_currentRecordingSessionID)
        m_currentRecordingSessionID = newUuidString();
    const QString sessionID = *m_currentRecordingSessionID;
    const VoiceOutputMode mode
        = m_activeMode.value_or(SharedSettingKeys::macFnShortcutMode.value());
    recordRecordingSessionEvent(u"recording_stop_requested"_s, sessionID,
                                {{u"reason"_s, u"auto_limit"_s}, {u"mode"_s, rawValue(mode)}},
                                false);
    beginProcessing(sessionID, mode, u"auto_limit"_s, true);
}

// The recording becomes a processing session in one step.
void StatusBarManager::beginProcessing(const QString& sessionID, VoiceOutputMode mode,
                                       const QString& reason, bool autoLimit)
{
    m_isRecording = false;
    syncEscInterception();
    stopRecordingHUDTimer();
    // Read before the start time is cleared in the next steps. Both the timeout and the reported
    // recording length depend on it.
    const double elapsed
        = m_recordingStartedUptime ? std::max(uptime() - *m_recordingStartedUptime, 0.0) : 0.0;
    m_pendingRecordingElapsedSeconds = elapsed;
    m_recordingStartedUptime.reset();
    m_didPlayCountdownWarningCue = false;
    m_panel->viewModel()->setCountdownWarningText(QString());
    // Set in the same call that cleared m_isRecording, so no other main-thread event can find the
    // session idle and start a new one in between.
    m_isProcessing = true;
    setEscInterception(true);
    // The mode travels on as an argument. From here telemetry reports an empty active_mode.
    m_activeMode.reset();
    setRecordingIcon(false);
    m_panel->setProcessing(std::nullopt);

    const double timeout = processingTimeoutSeconds(elapsed);
    // A flow that is still running sees the stop request when its pipeline returns and takes the
    // cancelled branch, so it does not deliver its text into this session.
    if (m_processingTask)
        m_processingTask->stop.request_stop();
    if (m_processingTimeout)
        m_processingTimeout->cancel();

    auto task = std::make_shared<ProcessingTask>();
    QPointer self(this);
    // The callback holds the task weakly: the task owns its watchdog, and a strong reference back
    // would form a cycle that keeps both alive.
    task->watchdog = m_scheduler->schedule(
        milliseconds(timeout),
        [self, sessionID, mode, reason, timeout, elapsed,
         weakTask = std::weak_ptr<ProcessingTask>(task), autoLimit] {
            if (auto task = weakTask.lock(); self && task)
                self->watchdogFired(sessionID, mode, reason, timeout, elapsed, task, autoLimit);
        });
    // The task and its watchdog must be in place before the flow is created, because a QCoro task
    // runs at once up to its first suspension.
    m_processingTask = task;
    m_processingTimeout = task->watchdog;
    runDetached(processingFlow(sessionID, mode, reason, timeout, task, autoLimit), lcProcessing(),
                u"processing"_s);
}

QCoro::Task<> StatusBarManager::processingFlow(QString sessionID, VoiceOutputMode mode,
                                               QString reason, double timeout,
                                               std::shared_ptr<ProcessingTask> task, bool autoLimit)
{
    QPointer self(this);
    const DictionaryEntries entries = currentDictionaryEntries();
    qCInfo(lcProcessing()).noquote() << "[Processing] task.start session=" + sessionID + u" mode="_s
            + rawValue(mode) + u" reason="_s + reason + u" timeout="_s + QString::number(timeout)
            + u" current="_s + m_currentRecordingSessionID.value_or(QString());
    recordRecordingSessionEvent(
        u"processing_started"_s, sessionID,
        {{u"mode"_s, rawValue(mode)},
         {u"reason"_s, reason},
         {u"dictionary_count"_s, QString::number(entries.size())},
         {u"recording_elapsed_seconds"_s, formatFixed3(m_pendingRecordingElapsedSeconds)},
         {u"timeout_seconds"_s, formatFixed(timeout, 0)}},
        false);

    // This reference keeps the pipeline alive in the coroutine even if m_pipeline is replaced
    // during the wait.
    const std::shared_ptr<VoicePipeline> pipeline = m_pipeline;
    // The stop cue waits for the pipeline to report that capture has stopped, so it does not end
    // up in the recording.
    const auto onCaptureStopped = [self] {
        if (self)
            self->m_cues->play(CuePlayer::Cue::Stop);
    };
    const auto onASRFallback = [self] {
        if (self)
            self->m_panel->setRetryTranscribing();
    };
    // The token lets a cancel, the watchdog or a shutdown ask the pipeline to stop. The flow still
    // waits for it to return a result.
    auto processing
        = pipeline->stopAndProcess(sessionID, mode, translationTargetLanguage(), entries,
                                   onCaptureStopped, onASRFallback, task->stop.get_token());
    const VoiceProcessingResult result = co_await std::move(processing);
    if (!self)
        co_return;
    task->watchdog->cancel();
    // A newer session may have stored its own watchdog here, and that one must stay.
    if (self->m_processingTimeout == task->watchdog)
        self->m_processingTimeout.reset();
    // Read once after the wait. It is the task's own state, so it is right even when another
    // session has become current.
    const bool cancelled = task->stop.stop_requested();
    const QString current = self->m_currentRecordingSessionID.value_or(QString());
    const bool memory = result.memoryDecision && result.memoryDecision->shouldUse;
    qCInfo(lcProcessing()).noquote() << "[Processing] pipeline.return session=" + sessionID
            + u" current="_s + current + u" cancelled="_s + flagText(cancelled) + u" raw_len="_s
            + lengthText(result.rawText) + u" output_len="_s + lengthText(result.outputText)
            + u" note="_s + result.note.value_or(QString()) + u" memory="_s + flagText(memory);
    self->recordRecordingSessionEvent(u"processing_pipeline_returned"_s, sessionID,
                                      {{u"mode"_s, rawValue(mode)},
                                       {u"reason"_s, reason},
                                       {u"task_cancelled"_s, flagText(cancelled)},
                                       {u"current_session_id"_s, current},
                                       {u"raw_text_len"_s, lengthText(result.rawText)},
                                       {u"output_text_len"_s, lengthText(result.outputText)},
                                       {u"note"_s, result.note.value_or(QString())},
                                       {u"memory_should_use"_s, flagText(memory)}},
                                      false);
    // A result that arrives after a cancel or a timeout is handed over for keeping and does not go
    // through normal completion, which would treat the session as still wanted.
    if (cancelled) {
        self->preserveCompletedResultAfterCancellation(result, sessionID, mode);
        QMap<QString, QString> attributes {{u"mode"_s, rawValue(mode)}};
        if (autoLimit)
            attributes.insert(u"reason"_s, u"auto_limit"_s);
        self->recordRecordingSessionEvent(u"processing_task_cancelled"_s, sessionID, attributes,
                                          true);
        co_return;
    }
    auto completing = autoLimit ? self->completeAutoStopProcessingResult(result, sessionID, mode)
                                : self->completeManualProcessingResult(result, sessionID, mode);
    co_await std::move(completing);
}

void StatusBarManager::watchdogFired(const QString& sessionID, VoiceOutputMode mode,
                                     const QString& reason, double timeout, double elapsed,
                                     std::shared_ptr<ProcessingTask> task, bool autoLimit)
{
    // Covers a callback that was already due when processingFlow() cancelled the watchdog.
    if (task->watchdog->isCancelled())
        return;
    const QString current = m_currentRecordingSessionID.value_or(QString());
    const bool matches = m_currentRecordingSessionID == sessionID;
    qCInfo(lcProcessing()).noquote() << "[Processing] watchdog.fire session=" + sessionID
            + u" current="_s + current + u" is_processing="_s + flagText(m_isProcessing)
            + u" timeout="_s + QString::number(timeout);
    // Recorded before the check below, so a watchdog firing for a session that is over also shows
    // up, with session_matches or is_processing at 0.
    recordRecordingSessionEvent(u"processing_watchdog_fired"_s, sessionID,
                                {{u"mode"_s, rawValue(mode)},
                                 {u"reason"_s, reason},
                                 {u"current_session_id"_s, current},
                                 {u"is_processing"_s, flagText(m_isProcessing)},
                                 {u"session_matches"_s, flagText(matches)},
                                 {u"timeout_seconds"_s, formatFixed(timeout, 0)},
                                 {u"recording_elapsed_seconds"_s, formatFixed3(elapsed)}},
                                true);
    if (!m_isProcessing || !matches)
        return;
    // Comes before the completion below: when the pipeline returns at last, processingFlow() finds
    // the request and does not complete the session a second time.
    task->stop.request_stop();
    QMap<QString, QString> attributes {
        {u"mode"_s, rawValue(mode)},
        {u"source"_s, autoLimit ? u"auto_limit_watchdog"_s : u"manual_watchdog"_s},
        {u"timeout_seconds"_s, formatFixed(timeout, 0)},
        {u"recording_elapsed_seconds"_s, formatFixed3(elapsed)}};
    if (autoLimit)
        attributes.insert(u"reason"_s, u"auto_limit"_s);
    recordRecordingSessionEvent(u"processing_timeout"_s, sessionID, attributes, true);
    // The history entry is written while the recovery item can still be looked up by this session
    // ID, ahead of closing the session.
    keepTimedOutRecordingRetryable(sessionID, u"处理超时"_s);
    if (autoLimit)
        completeProcessing(u"处理超时"_s, u"auto_limit_watchdog"_s, sessionID, true);
    else
        completeProcessing(u"处理超时"_s, u"manual_watchdog"_s, sessionID);
}

// A recording kept for a retry must stay reachable from the history when its processing timed
// out; a late result of the same recording updates that entry.
void StatusBarManager::keepTimedOutRecordingRetryable(const QString& sessionID, const QString& note)
{
    const auto item = m_deps.recoveryStore->latestItem(sessionID);
    // Without a kept recording there is nothing to retry, so no history entry is made.
    if (!item || item->id.isEmpty())
        return;
    // The entry has empty texts, as there is no result yet. The status follows the note: 处理超时
    // contains 处理 and gives AiFailed, while a note without that word gives AsrFailed.
    m_deps.history->upsertRetryable(
        item->id, rawValue(item->mode), item->targetLanguage, item->audioSeconds, u"mac_voice"_s,
        QString(), QString(), historyFailureDisplayText(note),
        note.contains(u"处理"_s) ? VoiceAssetStatus::AiFailed : VoiceAssetStatus::AsrFailed);
}

void StatusBarManager::stopRecordingFromMenu()
{
    // During processing m_isRecording is already false, so this choice shows the notice and leaves
    // the processing alone.
    if (m_isRecording)
        stopRecording(u"menu"_s);
    else
        m_panel->setResult(QString(), u"当前未在录音"_s, false, u"unspecified"_s);
}

void StatusBarManager::cancelRecordingFromMenu()
{
    cancelRecording();
}

void StatusBarManager::cancelRecording()
{
    // With no session running, a cancel just closes the panel, for instance one that still shows a
    // result.
    if (!m_isRecording && !m_isProcessing) {
        m_panel->dismissImmediately();
        return;
    }
    // The flags are cleared below, but the choice of clean-up and the final event still need to
    // know which phase was cancelled.
    const bool wasRecording = m_isRecording;
    const bool wasProcessing = m_isProcessing;
    const QString sessionID = m_currentRecordingSessionID.value_or(newUuidString());
    const QMap<QString, QString> attributes {{u"was_recording"_s, flagText(wasRecording)},
                                             {u"was_processing"_s, flagText(wasProcessing)}};
    recordRecordingSessionEvent(u"recording_cancel_requested"_s, sessionID, attributes, false);
    m_isRecording = false;
    m_isProcessing = false;
    // Clearing this makes a start that is still pending undo itself when audioStartFlow() resumes.
    m_isAudioStarting = false;
    m_pendingStopAfterAudioStartReason.reset();
    if (m_audioStartTimeout) {
        m_audioStartTimeout->cancel();
        m_audioStartTimeout.reset();
    }
    m_focusedTextObserver->stop();
    m_pendingHotwordTarget.reset();
    syncEscInterception();
    stopRecordingHUDTimer();
    m_recordingStartedUptime.reset();
    m_didPlayCountdownWarningCue = false;
    m_panel->viewModel()->setCountdownWarningText(QString());
    m_activeMode.reset();
    // The running flow keeps its own reference to the task, so it can still read the stop request
    // after the member is reset.
    if (m_processingTask)
        m_processingTask->stop.request_stop();
    m_processingTask.reset();
    if (m_processingTimeout)
        m_processingTimeout->cancel();
    m_processingTimeout.reset();

    if (wasRecording) {
        // A cancelled recording gives up its pipeline: the new one is in place before the old is
        // abandoned and cancelled, so the next start need not wait for it. A cancel during
        // processing keeps the pipeline and only cancels the session in it.
        const auto old = std::exchange(m_pipeline, m_deps.makePipeline());
        old->abandonForRecovery(u"cancel_recording"_s, sessionID);
        m_cues->play(CuePlayer::Cue::Cancel);
        old->cancelRecording(sessionID);
    } else {
        m_pipeline->cancelRecording(sessionID);
    }
    setRecordingIcon(false);
    if (wasProcessing) {
        // The audio is complete by the time processing runs, so the history keeps it as a canceled
        // entry that can be retried. A cancelled recording gets no such entry here.
        if (const auto item = m_deps.recoveryStore->latestItem(sessionID);
            item && !item->id.isEmpty()) {
            m_deps.history->upsertRetryable(item->id, rawValue(item->mode), item->targetLanguage,
                                            item->audioSeconds, u"mac_voice"_s, QString(),
                                            QString(), std::nullopt, VoiceAssetStatus::Canceled);
        }
        m_panel->setResult(QString(), u"已撤销本次处理"_s, false, u"cancel_processing"_s);
    } else {
        m_panel->setResult(QString(), u"已撤销本次录音"_s, false, u"cancel_recording"_s);
    }
    recordRecordingSessionEvent(u"recording_cancelled"_s, sessionID, attributes, true);
    // Cleared last. From now on late timers and flows of this session no longer match the current
    // ID.
    m_currentRecordingSessionID.reset();
}

DictionaryEntries StatusBarManager::currentDictionaryEntries()
{
    // An injected source takes precedence, and the stored dictionary is then not consulted.
    if (m_deps.dictionaryEntries)
        return m_deps.dictionaryEntries();
    if (!m_dictionaryContext)
        return {};
    try {
        // Takes the enabled entries, highest priority first and the most recently modified first
        // within a priority: an entry of priority 5 comes before one of 3, however old it is.
        return m_dictionaryContext->fetch(
            FetchDescriptor<DictionaryEntry>()
                .where(StoredProperty(u"isDisabled"_s) == false)
                .sortedBy(u"priority"_s, SortDescriptor::Order::Reverse)
                .sortedBy(u"modifiedAt"_s, SortDescriptor::Order::Reverse));
    } catch (const std::exception& error) {
        qCWarning(lcProcessing()) << "[Processing] dictionary.fetch_failed error="
                                  << describeDiagnosticError(error);
        // A failed read costs the hotwords but not the dictation, which goes on with an empty
        // list.
        return {};
    }
}

void StatusBarManager::saveDictionaryEditsIfNeeded()
{
    if (!m_dictionaryContext || !m_dictionaryContext->hasChanges())
        return;
    try {
        // A failed save is logged and not passed on, so callers cannot tell from the return that
        // the edits were not stored.
        m_dictionaryContext->save();
    } catch (const std::exception& error) {
        qCWarning(lcProcessing()) << "[Processing] dictionary.save_failed error="
                                  << describeDiagnosticError(error);
    }
}

void StatusBarManager::shutdownForTermination()
{
    stopRecordingHUDTimer();
    // Goes through pointers to the members, so that reset() empties the members themselves and not
    // copies of them.
    for (auto* item : {&m_audioStartTimeout, &m_processingTimeout}) {
        if (*item)
            (*item)->cancel();
        item->reset();
    }
    if (m_processingTask)
        m_processingTask->stop.request_stop();
    m_processingTask.reset();
    m_focusedTextObserver->stop();
    // Passes the optional as it is, so this also runs when there is no session. Unlike
    // cancelRecording(), a shutdown shows no result, plays no cue and writes no history entry.
    m_pipeline->cancelRecording(m_currentRecordingSessionID);
    m_isRecording = false;
    m_isProcessing = false;
    m_isAudioStarting = false;
    m_pendingStopAfterAudioStartReason.reset();
    // Gives Esc back to the other programs, whatever state the session was in.
    setEscInterception(false);
}

// ---------------------------------------------------------------------------------------------
// Shared

void StatusBarManager::setEscInterception(bool enabled)
{
    m_hotkeys->setEscInterceptionEnabled(enabled);
}

void StatusBarManager::syncEscInterception()
{
    // Derived from the flags, so callers must update those first. Esc is held for the whole
    // session, through recording and processing alike.
    setEscInterception(m_isRecording || m_isProcessing);
}

void StatusBarManager::setRecordingIcon(bool recording)
{
    // Listeners hear of real changes alone, so callers may set the same state repeatedly.
    if (m_showsRecordingIcon == recording)
        return;
    m_showsRecordingIcon = recording;
    Q_EMIT recordingIconChanged(recording);
}

void StatusBarManager::recordRecordingSessionEvent(const QString& phase, const QString& sessionID,
                                                   QMap<QString, QString> attributes,
                                                   bool flushAfter)
{
    // The attributes are a copy, and these keys replace entries of the same name from the caller.
    // The flags are read at the moment of the call, so its place matters: in a cancelled
    // recording, recording_cancel_requested carries is_recording 1 and recording_cancelled carries
    // 0.
    attributes.insert(u"phase"_s, phase);
    attributes.insert(u"recording_session_id"_s, sessionID);
    attributes.insert(u"is_recording"_s, flagText(m_isRecording));
    attributes.insert(u"is_processing"_s, flagText(m_isProcessing));
    attributes.insert(u"active_mode"_s, m_activeMode ? rawValue(*m_activeMode) : QString());
    record(u"recording_session"_s, attributes, flushAfter);
}

void StatusBarManager::recordHotkeyIgnored(RecordingStartShortcut shortcut, const QString& action,
                                           const QString& reason)
{
    // Leaves a trace of a key or menu start that was dropped, since the user gets no other
    // response to it. The session ID is that of the session in the way, or empty.
    record(u"recording_hotkey_ignored"_s,
           {{u"recording_session_id"_s, m_currentRecordingSessionID.value_or(QString())},
            {u"shortcut"_s, rawValue(shortcut)},
            {u"action"_s, action},
            {u"reason"_s, reason},
            {u"is_recording"_s, flagText(m_isRecording)},
            {u"is_processing"_s, flagText(m_isProcessing)},
            {u"active_mode"_s, m_activeMode ? rawValue(*m_activeMode) : QString()}},
           false);
}

} // namespace velliper
