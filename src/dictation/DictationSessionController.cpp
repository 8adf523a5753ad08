/*
 * Sets up the dictation controller, takes it down, and holds what its sessions share: the phase,
 * the menu actions, Esc interception and the diagnostic events. The constructor first fills in
 * defaults for unset dependencies, then creates the pipeline, and only then wires the hotkeys, the
 * settings and the recovery of earlier recordings. The flags m_isRecording and m_isProcessing are
 * the common state: phase(), Esc interception and the event attributes are all derived from them,
 * so they must be changed before those are used. shutdownForTermination() ends running work but
 * leaves the object and its hotkey callbacks in place; the destructor removes the callbacks.
 */
#include "dictation/DictationSessionController.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/KeyboardSettings.h"
#include "core/SharedSettingKeys.h"
#include "core/TranslationTargetLanguage.h"
#include "core/UsageTelemetry.h"
#include "dictation/AutoStopConfirmation.h"
#include "dictation/HotkeyManager.h"
#include "dictation/HotkeyShortcutSync.h"
#include "dictation/SessionTelemetryText.h"
#include "dictation/StreamingVoicePipeline.h"
#include "dictation/panel/FloatingPanelController.h"
#include "dictation/panel/PanelScheduler.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Background.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "platform/ModelContext.h"
#include "records/UsageStatisticsRecorder.h"
#include "speech/AudioInput.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

void record(const QString& name, const DiagnosticAttributes& attributes, bool flush)
{
    UsageTelemetry::shared().recordDiagnosticEventAsync(name, attributes, flush);
}

} // namespace

// The initializers read m_deps after the argument was moved into it. That works because m_deps is
// declared before the other members, and members are initialized in declaration order.
DictationSessionController::DictationSessionController(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_hotkeys(m_deps.hotkeyManager)
    , m_panel(m_deps.panel)
    , m_clock(m_deps.clock ? m_deps.clock : &Clock::system())
    , m_scheduler(m_deps.scheduler ? m_deps.scheduler : PanelScheduler::mainThread())
    , m_cues(m_deps.cues ? m_deps.cues : CuePlayer::soundEffects())
    , m_records({m_deps.history, m_deps.recoveryStore})
{
    Q_ASSERT(m_hotkeys && m_panel);
    if (!m_deps.makePipeline)
        m_deps.makePipeline = [] { return std::make_shared<StreamingVoicePipeline>(); };
    // Without an inserter nothing is typed and the outcome says so, which lets the completion code
    // await insertText without testing for it.
    if (!m_deps.insertText)
        m_deps.insertText = [](QString, std::stop_token) -> QCoro::Task<TextInsertionOutcome> {
            co_return TextInsertionOutcome::NotInserted;
        };
    // Asked anew at each call, so signing in or out counts from the next start on.
    if (!m_deps.isSignedIn)
        m_deps.isSignedIn
            = [] { return AppGroupAccountSessionProvider::shared()->currentUserID().has_value(); };
    // An undecided status passes too; only the remaining ones refuse a start.
    if (!m_deps.isMicrophoneAuthorized)
        m_deps.isMicrophoneAuthorized = [] {
            const AudioAuthorization status = AudioInputBackend::system()->authorizationStatus();
            return status == AudioAuthorization::Authorized
                || status == AudioAuthorization::NotDetermined;
        };
    if (!m_deps.isSoundServerGone)
        m_deps.isSoundServerGone = [] { return AudioInputBackend::system()->soundServerGone(); };
    // The input is read for the sake of the attempt to reach the server, and its value is dropped.
    // It runs in the background because the read may wait.
    if (!m_deps.reachSoundServer)
        m_deps.reachSoundServer = []() -> QCoro::Task<> {
            co_await background([] { AudioInputBackend::system()->captureInput(); });
        };
    if (!m_deps.microphoneMissingText)
        m_deps.microphoneMissingText = [] { return velliper::microphoneMissingText(); };
    if (!m_deps.persistUsageStats)
        m_deps.persistUsageStats = [](const QString& output, double elapsed, VoiceOutputMode mode) {
            UsageStatisticsRecorder().persistUsageStats(output, elapsed, mode);
        };
    if (!m_deps.confirmSendAfterAutoStop)
        m_deps.confirmSendAfterAutoStop
            = [](std::stop_token dismissed) { return confirmSendAfterAutoStopDialog(dismissed); };
    m_focusedTextObserver = std::make_unique<FocusedTextObservation>(
        m_deps.focusedTextObserver ? m_deps.focusedTextObserver
                                   : std::make_shared<FocusedTextHotwordObserver>());
    // Needs the makePipeline default from above, and must come before the hotkeys are wired, since
    // a tap may ask this pipeline for capture.
    m_pipeline = m_deps.makePipeline();
    // The shared dictionary is opened only when no provider was injected. If that throws, the
    // failure is logged, m_dictionaryContext stays null and construction goes on.
    if (!m_deps.dictionaryEntries) {
        try {
            if (auto container = SharedDictionaryModel::makeContainer())
                m_dictionaryContext = std::make_shared<ModelContext>(container);
        } catch (const std::exception& error) {
            qCWarning(lcProcessing())
                << "[Processing] dictionary.unavailable error=" << describeDiagnosticError(error);
        }
    }

    m_hotkeys->setSecondaryShortcut(SharedSettingKeys::secondaryShortcut.value());
    setupHotkeyHandlers();
    observeSettings();
    // Both flags are still false, so this switches Esc interception off; through syncKeyStart() it
    // also lets the first tap begin a session on the hook's thread.
    syncEscInterception();
    offerRecordingsOfAnEarlierRun();
    observeRecoveryDeletions();
}

// The hotkey manager outlives this object, so its callbacks are cleared before anything else is
// taken apart.
DictationSessionController::~DictationSessionController()
{
    m_hotkeys->onFnPressed = nullptr;
    m_hotkeys->onFnReleased = nullptr;
    m_hotkeys->onStartRecording = nullptr;
    m_hotkeys->onCancel = nullptr;
    // Removed before what it began is collected. The other way round, a tap between the two steps
    // could begin a capture that nobody withdraws.
    m_hotkeys->setStartKeyHandler(nullptr);
    std::optional<KeyBegun> begun = takeKeyBegun();
    if (begun)
        begun->pipeline->withdrawCaptureAtKey(begun->sessionID);
    m_shortcutSync.reset();
    QObject::disconnect(m_recoveryDeletionObserver);
    for (const auto& item :
         {m_processingTimeout, m_audioStartTimeout, m_recordingTick, m_recordingLimit})
        if (item)
            item->cancel();
    // The member is emptied first, then the capture is cancelled by its id. The start is handed on
    // rather than destroyed here, because it must hold its pipeline until it has ended.
    if (auto pending = std::exchange(m_pendingAudioStart, std::nullopt)) {
        pending->pipeline->cancelRecording(pending->sessionID);
        letUnusedAudioStartEnd(std::move(*pending));
    }
}

double DictationSessionController::uptime() const
{
    return m_clock->uptime();
}

// The order of the tests matters: the recording flag wins over the processing flag, and a start in
// progress wins over the tick. Recording without a start in progress and without a tick timer is
// Armed.
DictationSessionController::Phase DictationSessionController::phase() const
{
    if (m_isProcessing && !m_isRecording)
        return Phase::Processing;
    if (!m_isRecording)
        return Phase::Idle;
    if (m_isAudioStarting)
        return Phase::AudioStarting;
    return m_recordingTick ? Phase::Recording : Phase::Armed;
}

QString DictationSessionController::translationTargetLanguage() const
{
    const QString language
        = TranslationTargetLanguage::normalized(KeyboardSettings::translationTargetLanguage())
              .trimmed();
    // No setting and "English" both yield the Chinese name of the default language; any other
    // language is returned as normalized.
    if (language.isEmpty() || language == u"English"_s)
        return u"英语"_s;
    return language;
}

std::chrono::milliseconds DictationSessionController::delay(double seconds)
{
    // Rounds to the nearest millisecond rather than truncating, so a product just under a whole
    // number does not lose one: 0.045 gives 45, 1.2346 gives 1235 and -0.5 gives 0.
    return std::chrono::milliseconds(qint64(std::llround(std::max(seconds, 0.0) * 1000)));
}

// ---------------------------------------------------------------------------------------------
// Settings observers

void DictationSessionController::observeSettings()
{
    m_shortcutSync = std::make_unique<HotkeyShortcutSync>(*m_hotkeys);
    // Connected signal to signal, so a delivered shortcut rebuilds the menu without a slot in
    // between.
    connect(m_shortcutSync.get(), &HotkeyShortcutSync::shortcutDelivered, this,
            &DictationSessionController::menuNeedsRebuild);
}

// ---------------------------------------------------------------------------------------------
// Menu actions

void DictationSessionController::startRecordingFromFnMenu()
{
    // Only processing is turned away here; a recording under way is left to startRecording().
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::Fn, u"menu"_s, u"processing"_s);
        return;
    }
    // No lead, as the lead is the time between a hotkey's start cue and capture.
    startRecording(RecordingStartShortcut::Fn, 0);
}

void DictationSessionController::startRecordingFromFnShiftMenu()
{
    if (m_isProcessing) {
        recordHotkeyIgnored(RecordingStartShortcut::FnSecondary, u"menu"_s, u"processing"_s);
        return;
    }
    startRecording(RecordingStartShortcut::FnSecondary, 0);
}

void DictationSessionController::stopRecordingFromMenu()
{
    if (m_isRecording)
        stopRecording(u"menu"_s);
    else
        m_panel->setResult(QString(), u"当前未在录音"_s, false, u"unspecified"_s);
}

void DictationSessionController::cancelRecordingFromMenu()
{
    handleCancelKey();
}

void DictationSessionController::shutdownForTermination()
{
    stopRecordingHUDTimer();
    // Goes through pointers so that reset() clears the members themselves and not copies of them.
    for (auto* item : {&m_audioStartTimeout, &m_processingTimeout}) {
        if (*item)
            (*item)->cancel();
        item->reset();
    }
    if (m_processingTask)
        m_processingTask->stop.request_stop();
    // Drops only the controller's share; a flow that still holds the task sees the stop requested
    // just before.
    m_processingTask.reset();
    // Each member is emptied before its stop is requested, because stop callbacks run inside
    // request_stop() and should find the question or the typing already over.
    for (auto* stop : {&m_sendQuestion, &m_typing})
        if (auto source = std::exchange(*stop, std::nullopt))
            source->request_stop();
    m_focusedTextObserver->stop();
    m_pipeline->cancelRecording(m_currentRecordingSessionID);
    m_isRecording = false;
    m_isProcessing = false;
    m_isAudioStarting = false;
    m_pendingStopAfterAudioStartReason.reset();
    setEscInterception(false);
}

// ---------------------------------------------------------------------------------------------
// Shared

// Esc is intercepted exactly while a session runs; a tap may begin one on the hook's thread
// otherwise.
void DictationSessionController::setEscInterception(bool enabled)
{
    m_hotkeys->setEscInterceptionEnabled(enabled);
    syncKeyStart();
}

void DictationSessionController::syncEscInterception()
{
    // Derived from the flags, so call this after changing them.
    setEscInterception(m_isRecording || m_isProcessing);
}

void DictationSessionController::setRecordingIcon(bool recording)
{
    if (m_showsRecordingIcon == recording)
        return;
    // Stored before the signal, so a slot that reads showsRecordingIcon() gets the new value. An
    // unchanged value emits nothing.
    m_showsRecordingIcon = recording;
    Q_EMIT recordingIconChanged(recording);
}

// Works on its own copy of the attributes and adds the common ones last, so a caller's entry under
// one of those keys is replaced. The flags are read at the call: retryFlow() sets m_isProcessing
// before it records processing_started, and the event therefore says so.
void DictationSessionController::recordRecordingSessionEvent(const QString& phase,
                                                             const QString& sessionID,
                                                             QMap<QString, QString> attributes,
                                                             bool flushAfter)
{
    attributes.insert(u"phase"_s, phase);
    attributes.insert(u"recording_session_id"_s, sessionID);
    attributes.insert(u"is_recording"_s, flagText(m_isRecording));
    attributes.insert(u"is_processing"_s, flagText(m_isProcessing));
    attributes.insert(u"active_mode"_s, m_activeMode ? rawValue(*m_activeMode) : QString());
    record(u"recording_session"_s, attributes, flushAfter);
}

void DictationSessionController::recordHotkeyIgnored(RecordingStartShortcut shortcut,
                                                     const QString& action, const QString& reason)
{
    // What a user's "nothing happened" comes down to.
    qCInfo(lcHotkey()).noquote()
        << u"[Hotkey] ignored shortcut=%1 action=%2 reason=%3: the previous dictation is still ending"_s
               .arg(rawValue(shortcut), action, reason);
    // The session id is that of the dictation in the way, not of the refused start, and is empty
    // when there is none.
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
