#pragma once

#include "core/RecordingStartShortcut.h"
#include "core/VoiceOutputMode.h"
#include "core/VoiceProcessingResult.h"
#include "dictation/CuePlayer.h"
#include "dictation/DictationRecords.h"
#include "dictation/TextInserter.h"
#include "dictation/VoicePipeline.h"
#include "memories/FavoriteShortcutResolution.h"
#include "textprocessing/FocusedTextHotwordObserver.h"
#include "textprocessing/FocusedTextObservation.h"
#include "textprocessing/LocalHotwordPair.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace velliper {

class Clock;
class DispatchWorkItem;
class FloatingPanelController;
class HotkeyManager;
class HotkeyShortcutSync;
class TranscriptionHistoryStore;
class ModelContext;
class PanelScheduler;
class StartCue;

// The one controller of dictation sessions: a hotkey or a menu item starts a recording, the
// next one stops it and has it processed, Esc cancels; the result is typed into the focused
// application, offered for copying or for another try, and recorded in the history and the
// usage statistics; after a typed result the user's corrections may become hotwords.
//
// A dictation's history row and kept recording are DictationRecords' (written off the main
// thread). At creation, recordings that an earlier run kept for a retry but that no history entry
// offers (that run ended while they were being processed) are listed in the history for a retry,
// and those whose text the history holds are deleted. A voice-recovery panel whose recording is
// deleted elsewhere (retried from the history page) closes.
//
// At most one session is current; its id is a fresh upper-case UUID per accepted start. Every
// step that can finish late (audio start, processing result, watchdog, memory choice, the send
// alert, a retry) carries the id it was started for and acts only while that id is current.
// Capture is asked for at the key, on the hook's thread, while no session runs (else as a session
// starts), and waits out the start cue's lead on the pipeline's thread, which lets the cue end and
// stops any other just before capture: the main thread held at the key or meanwhile (a first frame)
// makes the recording neither late nor short. The start cue plays at the key too, unless a start
// would be refused for want of an account, an input device or the sound server; a cue that has
// played is not played again. The tap's session takes that capture over; a tap that starts no
// session withdraws it.
//
// Main thread only; the flows are coroutines started detached on it, and every timer comes from
// the injected scheduler and clock. Lives for the process (the application owns it); the hotkey
// monitor and the panel it is given must outlive it. Nothing throws.
class DictationSessionController : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Idle, Armed, AudioStarting, Recording, Processing };

    static constexpr double kMaxRecordingSeconds = 300;
    static constexpr double kCountdownSeconds = 30;
    static constexpr double kAudioStartTimeoutSeconds = 8;
    // From a hotkey's start cue to capture.
    static constexpr double kHotkeyCueLeadSeconds = 0.045;
    static constexpr double kMinimumProcessingTimeoutSeconds = 75;
    static constexpr double kMaximumProcessingTimeoutSeconds = 900;
    static constexpr int kRecordingTickMilliseconds = 200;

    struct Dependencies
    {
        HotkeyManager* hotkeyManager = nullptr; // required
        FloatingPanelController* panel = nullptr; // required
        // A fresh pipeline for each replacement; StreamingVoicePipeline by default.
        std::function<std::shared_ptr<VoicePipeline>()> makePipeline;
        const Clock* clock = nullptr; // the system clock when none
        std::shared_ptr<PanelScheduler> scheduler; // Qt timers on the main thread when none
        std::shared_ptr<CuePlayer> cues; // the sound files when none
        // Types the text into the focused application; `stop` ends typing part way (Esc).
        std::function<QCoro::Task<TextInsertionOutcome>(QString, std::stop_token)> insertText;
        std::shared_ptr<FocusedTextHotwordObserver> focusedTextObserver;
        // These three are also read on the hook's thread at a tap (no start cue there when nothing
        // would record): thread-safe, and they never wait.
        std::function<bool()> isSignedIn; // the shared account session when none
        // False refuses a start at once. By default false only while the sound server says it has
        // no input device (a server not heard from lets the capture's start find out).
        std::function<bool()> isMicrophoneAuthorized;
        // True refuses a start, with the notice that the sound service is not running, once
        // reachSoundServer() has tried it. By default true while the sound server that was heard
        // from is gone.
        std::function<bool()> isSoundServerGone;
        // A start that finds the sound server gone awaits this before it is refused: the server is
        // marked gone until its next retry, seconds away, and may be back already. Tries it at
        // once, off the main thread, and waits for that attempt, boundedly; the system backend's
        // read of the input when none.
        std::function<QCoro::Task<>()> reachSoundServer;
        std::function<void()> refreshPermissions;
        // The notice of no input device; the sound settings' one (microphoneMissingText()) when
        // none.
        std::function<QString()> microphoneMissingText;
        // Where the dictations' records go (DictationRecords); the shared stores when none.
        std::shared_ptr<VoiceRecoveryStore> recoveryStore;
        TranscriptionHistoryStore* history = nullptr;
        // Adds a dictation to the usage figures; the standard settings' recorder when none.
        std::function<void(const QString& output, double elapsed, VoiceOutputMode mode)>
            persistUsageStats;
        // The enabled entries, highest priority and newest first; the shared store when none.
        std::function<DictionaryEntries()> dictionaryEntries;
        // Whether to send a recording stopped at the limit; a non-blocking dialog when none.
        // `dismissed` closes the question unanswered (Esc), which counts as not sending.
        std::function<QCoro::Task<bool>(std::stop_token dismissed)> confirmSendAfterAutoStop;
        // Before typing the text of an automatic stop: back to the window that had the focus
        // when the recording began (the send dialog took it). True once that window has the
        // focus again; false when it did not come back in time (the text is then offered for
        // copying rather than typed into whatever has the focus).
        std::function<void()> noteFocusAtRecordingStart;
        std::function<QCoro::Task<bool>()> restoreFocusBeforeTyping;
        // The recording limit; the countdown starts kCountdownSeconds before it.
        double recordingLimitSeconds = kMaxRecordingSeconds;
        std::optional<QUrl> apiBaseURL; // of "api/extract-hotwords"; AppConfig's when unset
    };

    explicit DictationSessionController(Dependencies dependencies, QObject* parent = nullptr);
    ~DictationSessionController() override;

    // ---- state
    Phase phase() const;
    bool isRecording() const { return m_isRecording; }
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString>& currentRecordingSessionID() const
    {
        return m_currentRecordingSessionID;
    }
    std::optional<VoiceOutputMode> activeMode() const { return m_activeMode; }
    // The status item shows "mic.fill" ("录音中") while this is true, else "mic" ("桥岚输入法").
    bool showsRecordingIcon() const { return m_showsRecordingIcon; }
    const std::shared_ptr<VoicePipeline>& pipeline() const { return m_pipeline; }
    const std::optional<FocusedTextHotwordObserver::TextTarget>& pendingHotwordTarget() const
    {
        return m_pendingHotwordTarget;
    }
    double pendingRecordingElapsedSeconds() const { return m_pendingRecordingElapsedSeconds; }
    QString translationTargetLanguage() const;
    // A dictation is under way for the window that has the focus: a recording or its processing,
    // a start waiting for the sound server, or a tap the hook's thread has begun one for and this
    // thread has not handled yet (it may be held meanwhile, by a window's first frame).
    bool isDictationUnderWay() const;

    // ---- menu actions
    void startRecordingFromFnMenu();
    void startRecordingFromFnShiftMenu();
    void stopRecordingFromMenu();
    // As Esc: closes the send question of an automatic stop as "不发送", stops typing that is
    // under way, else cancels the recording or its processing.
    void cancelRecordingFromMenu();
    // Cancels the timers and tasks and capture; records nothing, plays nothing.
    void shutdownForTermination();

    // ---- recovery (the panel's retry and the history page)
    void retryVoiceRecovery(const QString& recoveryID);

    // ---- hotword learning
    QCoro::Task<QList<LocalHotwordPair>> cloudHotwordExtractor(QString originalText,
                                                               QString editedText);
    void presentHotwordToastsIfNeeded(const QList<LocalHotwordPair>& pairs);

    // The short text a history row shows for a failure note.
    static QString historyFailureDisplayText(const QString& note);
    // The memories offered for a choice: the options the service picked, in the resolution's
    // order, or without a pick the first kMaxOfferedMemoryOptions of the resolution.
    static constexpr qsizetype kMaxOfferedMemoryOptions = 6;
    static std::vector<FavoriteShortcutResolutionOption>
    memoryOptionsToOffer(const FavoriteShortcutResolution& resolution,
                         const VoiceMemoryDecision& decision);
    // The processing watchdog for a recording of `elapsed` seconds.
    static double processingTimeoutSeconds(double elapsed);

Q_SIGNALS:
    void recordingIconChanged(bool recording);
    // The menu's translation line may have changed (a settings value arrived).
    void menuNeedsRebuild();

private:
    // One processing task: cancelling it routes its late result to the preservation.
    struct ProcessingTask
    {
        std::stop_source stop;
        std::shared_ptr<DispatchWorkItem> watchdog;
        bool cancelledByUser = false;
    };

    // ---- start (hotkeys, menu)
    void setupHotkeyHandlers();
    void handleFnReleased();
    void handleStartShortcut(RecordingStartShortcut shortcut);
    void handleCancelKey();
    // What a tap of a start key began on the hook's thread while no session ran: the session's
    // id, its start cue (played there when a start would not be refused) and the capture asked of
    // that pipeline.
    struct KeyBegun
    {
        QString sessionID;
        std::shared_ptr<VoicePipeline> pipeline;
        std::shared_ptr<StartCue> cue;
    };
    struct KeyStart;
    // What the tap being handled began, if anything; no tap begins anything until syncKeyStart().
    std::optional<KeyBegun> takeKeyBegun();
    // After a tap is handled: what it began and no start took over is withdrawn, and the next tap
    // may begin one while no session runs.
    void settleKeyBegun(std::optional<KeyBegun>& begun);
    void syncKeyStart();
    // A fresh pipeline for the next recording, armed for the next tap at once: a tap must never
    // begin on the one replaced, which nothing uses any more. Returns the one replaced.
    std::shared_ptr<VoicePipeline> replacePipeline();
    // Takes `begun` over when it starts a recording.
    void startRecordingWithCue(RecordingStartShortcut shortcut, std::optional<KeyBegun>& begun);
    void prepareHotwordTargetForRecording(const QString& reason);
    void startRecording(RecordingStartShortcut shortcut, double cueLeadSeconds);
    // Nothing can record (signed out, no input device): the panel says what to do; true then.
    // True too while the sound server that is marked gone is tried: `startAgain` then makes the
    // start again once it answered, or the panel says that it is not running.
    bool refuseStart(RecordingStartShortcut shortcut, std::function<void()> startAgain);
    QCoro::Task<> startOnceSoundServerTried(RecordingStartShortcut shortcut,
                                            std::function<void()> startAgain);
    void refuseWithoutInput(RecordingStartShortcut shortcut, bool soundServerGone);
    void beginRecording(RecordingStartShortcut shortcut, double cueLeadSeconds,
                        std::shared_ptr<StartCue> cue = nullptr,
                        std::optional<KeyBegun> begun = std::nullopt);
    // Asks the pipeline for capture `cueLeadSeconds` from now; awaited by delayedAudioStart().
    void requestAudioStart(const QString& sessionID, VoiceOutputMode mode, double cueLeadSeconds,
                           std::shared_ptr<StartCue> cue);
    struct PendingAudioStart
    {
        QString sessionID;
        std::shared_ptr<VoicePipeline> pipeline; // held until the start has ended
        QCoro::Task<void> starting;
    };
    static void letUnusedAudioStartEnd(PendingAudioStart unused);
    void delayedAudioStart(VoiceOutputMode mode, QString sessionID, RecordingStartShortcut shortcut,
                           double triggerUptime);
    QCoro::Task<> audioStartFlow(std::shared_ptr<VoicePipeline> pipeline,
                                 QCoro::Task<void> starting, QString sessionID,
                                 VoiceOutputMode mode, RecordingStartShortcut shortcut,
                                 double requestUptime, double triggerUptime);
    void handleRecordingStartFailure(std::exception_ptr error, const QString& sessionID,
                                     RecordingStartShortcut shortcut, VoiceOutputMode mode,
                                     const std::optional<QString>& note);
    void startRecordingHUDTimer();
    void stopRecordingHUDTimer();
    void scheduleRecordingTick(quint64 generation);
    void recordingTick(quint64 generation);
    void enforceRecordingLimitIfNeeded();
    void scheduleRecordingLimit(const QString& sessionID);

    // ---- stop, cancel, watchdog
    void stopRecording(const QString& reason);
    void autoStopRecordingByLimit();
    void beginProcessing(const QString& sessionID, VoiceOutputMode mode, const QString& reason,
                         bool autoLimit);
    QCoro::Task<> processingFlow(QString sessionID, VoiceOutputMode mode, QString reason,
                                 double timeout, std::shared_ptr<ProcessingTask> task,
                                 bool autoLimit);
    void watchdogFired(const QString& sessionID, VoiceOutputMode mode, const QString& reason,
                       double timeout, double elapsed, std::shared_ptr<ProcessingTask> task,
                       bool autoLimit);
    void cancelRecording();
    DictionaryEntries currentDictionaryEntries();
    void saveDictionaryEditsIfNeeded();

    // ---- completion
    // The session whose result is awaited while one is processed; none otherwise. A flow that
    // awaits on behalf of a session holds a SessionGuard over it.
    std::optional<QString> processingSessionID() const;
    bool isCurrentProcessing(const QString& sessionID) const
    {
        return processingSessionID() == sessionID;
    }
    // A result for a session that is no longer current: logged and recorded, nothing else.
    void recordIgnored(const QString& sessionID, VoiceOutputMode mode, const QString& logEvent,
                       const QString& completion, const QString& lengthKey, const QString& text);
    QCoro::Task<> completeManualProcessingResult(VoiceProcessingResult result, QString sessionID,
                                                 VoiceOutputMode mode);
    QCoro::Task<> completeAutoStopProcessingResult(VoiceProcessingResult result, QString sessionID,
                                                   VoiceOutputMode mode);
    // The part both completions share once the text is to be sent: the memory choice, the
    // statistics, the history, the typing and its outcome.
    QCoro::Task<> sendProcessedText(VoiceProcessingResult result, QString sessionID,
                                    VoiceOutputMode mode, bool autoLimit);
    void completeProcessing(const QString& note, const QString& source,
                            const std::optional<QString>& sessionID, bool persist = false);
    void endProcessingSession();
    void completeProcessingAfterConfirmedInsertion(
        const QString& text, const std::optional<FocusedTextHotwordObserver::TextTarget>& target,
        const QString& note, const QString& source, bool persist);
    void preserveCompletedResultAfterCancellation(const VoiceProcessingResult& result,
                                                  const QString& sessionID, VoiceOutputMode mode,
                                                  bool cancelledByUser);
    QCoro::Task<QString>
    resolveFavoriteShortcutConfirmationIfNeeded(QString rawText, QString originalOutput,
                                                std::optional<VoiceMemoryDecision> decision);
    void completeProcessingForCopyRecovery(const QString& text);
    void completeProcessingWithVoiceRecovery(const QString& recoveryID, const QString& note);
    // The history row of a recording kept after a failure with this note.
    static DictationRecords::Retryable retryableAfter(const QString& note);
    void keepRetryable(const QString& recoveryID, const QString& note);
    // While a recording or a processing is under way a retry is refused (and recorded): true.
    bool refuseRetryWhileBusy(const QString& recoveryID);
    QCoro::Task<> retryFlow(QString recoveryID);
    // Recordings an earlier run kept without a history entry offering them.
    void offerRecordingsOfAnEarlierRun();
    void observeRecoveryDeletions();
    // The recording the voice-recovery panel offers was settled elsewhere (the history page).
    void closeVoiceRecoveryOf(const QString& recoveryID);
    void keepTimedOutRecordingRetryable(const QString& sessionID, const QString& note);

    // ---- hotword learning
    void handleStableEdit(const QString& original, const QString& edited);
    void presentNextHotwordToastIfNeeded();

    // ---- shared
    void setEscInterception(bool enabled);
    void syncEscInterception();
    void setRecordingIcon(bool recording);
    void recordRecordingSessionEvent(const QString& phase, const QString& sessionID,
                                     QMap<QString, QString> attributes, bool flushAfter);
    void recordHotkeyIgnored(RecordingStartShortcut shortcut, const QString& action,
                             const QString& reason);
    void observeSettings();
    double uptime() const;
    // A scheduler delay for a duration in seconds (negative counts as none).
    static std::chrono::milliseconds delay(double seconds);

    Dependencies m_deps;
    HotkeyManager* m_hotkeys;
    FloatingPanelController* m_panel;
    const Clock* m_clock;
    std::shared_ptr<PanelScheduler> m_scheduler;
    std::shared_ptr<CuePlayer> m_cues;
    DictationRecords m_records;
    std::shared_ptr<VoicePipeline> m_pipeline;
    std::shared_ptr<KeyStart> m_keyStart; // shared with the hook's thread
    std::unique_ptr<FocusedTextObservation> m_focusedTextObserver;
    std::shared_ptr<ModelContext> m_dictionaryContext;

    std::optional<VoiceOutputMode> m_activeMode;
    bool m_isRecording = false;
    bool m_isProcessing = false;
    bool m_isAudioStarting = false;
    std::optional<QString> m_pendingStopAfterAudioStartReason;
    // The capture start asked for at a session's start, until its lead has passed.
    std::optional<PendingAudioStart> m_pendingAudioStart;
    std::optional<double> m_pendingFnTriggerUptime;
    // While a start waits for the sound server that was marked gone to be tried.
    bool m_triesSoundServer = false;
    std::optional<QString> m_currentRecordingSessionID;
    // While the send question of an automatic stop is open, and while keys are being typed.
    std::optional<std::stop_source> m_sendQuestion;
    std::optional<std::stop_source> m_typing;
    std::shared_ptr<ProcessingTask> m_processingTask;
    std::shared_ptr<DispatchWorkItem> m_processingTimeout;
    std::shared_ptr<DispatchWorkItem> m_audioStartTimeout;
    std::shared_ptr<DispatchWorkItem> m_recordingTick;
    std::shared_ptr<DispatchWorkItem> m_recordingLimit;
    quint64 m_tickGeneration = 0;
    std::optional<double> m_recordingStartedUptime;
    double m_pendingRecordingElapsedSeconds = 0;
    double m_recordingHUDStartedUptime = 0;
    double m_lastRecordingHUDLogUptime = 0;
    bool m_didLogFirstRecordingHUDTick = false;
    bool m_didPlayCountdownWarningCue = false;
    bool m_showsRecordingIcon = false;

    QList<LocalHotwordPair> m_pendingHotwordQueue;
    bool m_isPresentingHotwordToast = false;
    std::optional<LocalHotwordPair> m_presentingHotwordPair;
    QSet<QString> m_seenHotwordUploadKeys;
    std::optional<FocusedTextHotwordObserver::TextTarget> m_pendingHotwordTarget;

    // The recording the voice-recovery panel offers, while it may still be on screen.
    std::optional<QString> m_offeredRecoveryID;

    std::unique_ptr<HotkeyShortcutSync> m_shortcutSync;
    QMetaObject::Connection m_recoveryDeletionObserver;
};

} // namespace velliper
