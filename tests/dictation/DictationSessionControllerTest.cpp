/*
 * Drives the dictation controller through key, menu and timer events on a manually advanced clock,
 * and checks the phase, panel note, cues, typed text, telemetry and stored records that follow.
 * Session::SetUp wires fakes and real stores into `deps`; a test then moves time with wait() or
 * settle() and releases suspended coroutines by opening gates. Flags that SetUp reads itself must
 * be set before it runs, while those read inside a callback can change later. Parameterised
 * fixtures built on Session run tables of cases, and a few static functions are checked without
 * it.
 */
#include "SessionTestSupport.h"
#include "account/AccountAPIClientTestSupport.h"
#include "core/NetworkFallbackClient.h"
#include "core/SharedSettingKeys.h"
#include "core/UsageTelemetry.h"
#include "design/AppBrandFont.h"
#include "design/TavroAppearance.h"
#include "design/TavroTheme.h"
#include "dictation/StatusItem.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "memories/MemoryContactKeys.h"
#include "memories/MemoryContactSettings.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "platform/ModelContext.h"
#include "support/HeldFolder.h"
#include "support/LogCapture.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"
#include "textprocessing/AutoHotwordInbox.h"
#include "textprocessing/LocalHotwordRules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Cue = CuePlayer::Cue;
using Phase = DictationSessionController::Phase;
using Mode = VoiceOutputMode;

namespace {

// The application's notice of no input device, where no sound settings program opens.
const QString kNoMicrophone = u"未检测到麦克风，请安装 pavucontrol 选择输入设备"_s;

// The session controller on a manual clock with fake pipelines, a recorded typing and cue player,
// the real panel (offscreen) and the real history and recovery stores in this case's folders.
class Session : public ::testing::Test
{
protected:
    // Builds the stores and the panel first, then the dependencies, and the controller last, since
    // `deps` holds plain pointers to the panel and the history and the controller takes it as it
    // stands. The controller asks for its first pipeline during this setup, so `pipelines` already
    // has an entry when a test body begins.
    void SetUp() override
    {
        recovery = std::make_shared<VoiceRecoveryStore>(currentHome() + u"/recovery"_s);
        assets = std::make_shared<VoiceAssetStore>(currentHome() + u"/assets"_s);
        history
            = std::make_unique<TranscriptionHistoryStore>(TranscriptionHistoryStore::Configuration {
                assets, [] { return std::optional<QString>(u"u-1"_s); }});
        panel = std::make_unique<FloatingPanelController>(
            FloatingPanelController::Configuration {.scheduler = scheduler});

        deps.hotkeyManager = &hotkeys;
        deps.panel = panel.get();
        // Runs again when the controller wants a replacement, such as after a cancelled recording
        // or a failed start. The flags are read per pipeline: changing `keepRecordings` or
        // `startsBlock` later leaves the pipelines already made as they were.
        deps.makePipeline = [this] {
            auto pipeline = std::make_shared<FakePipeline>();
            pipeline->recoveryStore = recovery;
            pipeline->keepRecording = keepRecordings;
            pipeline->result = nextResult;
            // An open gate lets a start complete at once; with `startsBlock` set it stays closed,
            // and the start hangs until the test opens it.
            if (startsBlock == false)
                pipeline->startGate.open();
            // Holding a share of each pipeline keeps a replaced one alive, so a test can still
            // open its gates and read what it recorded.
            pipelines.push_back(pipeline);
            return pipeline;
        };
        deps.clock = &clock;
        deps.scheduler = scheduler;
        deps.cues = cues;
        // The lambda is a coroutine and reaches `this` through its closure, so the closure has to
        // outlive a call that is suspended at the gate.
        deps.insertText
            = [this](QString text, std::stop_token stop) -> QCoro::Task<TextInsertionOutcome> {
            // Recorded before the gate, so a test can see which text was handed over while typing
            // is still blocked. The whole text is listed even if the keys are then stopped or the
            // outcome says that nothing was inserted.
            typed << text;
            // Declared before the stop callback that writes it: locals are destroyed in reverse,
            // so the callback is deregistered while the flag still exists. If the stop was
            // requested earlier, the callback runs during its own construction and the gate is
            // already open when it is awaited.
            bool stopped = false;
            // Stopping ends the keys at once, as the typer does between two keys.
            std::stop_callback onStop(stop, [&] {
                stopped = true;
                typingGate.open();
            });
            if (typingBlocks)
                co_await typingGate;
            // A stop wins over the configured outcome, whichever `typingOutcome` the test has set.
            co_return stopped ? TextInsertionOutcome::Stopped : typingOutcome;
        };
        // These callbacks read the fixture's flags at each call, so a test can sign out or lose
        // the microphone between two taps without building the controller again.
        deps.isSignedIn = [this] { return signedIn; };
        deps.isMicrophoneAuthorized = [this] { return microphone; };
        deps.isSoundServerGone = [this] { return soundServerGone; };
        // The gone mark changes only after `soundServerAnswer` lets the try through: with
        // `soundServerBack` false the server stays gone, with it true the start can go on. The
        // counter rises before the wait, so a try still in progress is already counted.
        deps.reachSoundServer = [this]() -> QCoro::Task<> {
            ++soundServerTries;
            co_await soundServerAnswer;
            soundServerGone = !soundServerBack;
        };
        // Open by default, so a try is answered at once; a test that needs the time between the
        // tap and the answer rearms the gate.
        soundServerAnswer.open();
        deps.microphoneMissingText = [] { return kNoMicrophone; };
        deps.recoveryStore = recovery;
        deps.history = history.get();
        deps.persistUsageStats = [this](const QString& output, double elapsed, Mode) {
            statistics.push_back({output, elapsed});
        };
        deps.dictionaryEntries = [] { return DictionaryEntries {}; };
        deps.apiBaseURL = apiBaseURL;
        // Read here, once: a fixture must set `focusedField` before calling this SetUp. Otherwise
        // the dependencies carry no observer and no focused field can be noted.
        if (focusedField)
            deps.focusedTextObserver = std::make_shared<FocusedTextHotwordObserver>(field);
        // Suspends until the test answers through `alertGate` or the controller dismisses the
        // question through the stop token. Both open the same gate, so `closed` tells them apart
        // after the wait.
        deps.confirmSendAfterAutoStop = [this](std::stop_token dismissed) -> QCoro::Task<bool> {
            ++alertsShown;
            bool closed = false;
            std::stop_callback onDismissed(dismissed, [&] {
                closed = true;
                ++alertsDismissed;
                alertGate.open();
            });
            co_await alertGate;
            // A dismissal counts as not sending even though `alertAnswer` starts out true, so the
            // answer a test never gave cannot send the text.
            co_return closed ? false : alertAnswer;
        };
        // There are three settings: with no value the dependency stays unset, with true or false
        // it is installed and reports that answer. The decision falls here, so a first value given
        // after SetUp comes too late.
        if (focusComesBack)
            deps.restoreFocusBeforeTyping = [this]() -> QCoro::Task<bool> {
                ++focusRestores;
                co_return *focusComesBack;
            };
        manager = std::make_unique<DictationSessionController>(deps);
    }

    // Flows still waiting at the end are let through, so that no coroutine outlives the case.
    void TearDown() override
    {
        // The gates are opened before settle(), which then runs the resumed flows to their end.
        // They are declared after `manager` and so destroyed before it; a flow still waiting at
        // one would be left with a gate that no longer exists.
        alertGate.open();
        typingGate.open();
        soundServerAnswer.open();
        // Replaced pipelines are included, since an abandoned start or a processing left running
        // after Esc still waits in its own pipeline.
        for (auto& p : pipelines) {
            p->startGate.open();
            p->processGate.open();
            for (auto& gate : p->processingGates)
                gate->open();
        }
        settle();
        // Flushed events upload on detached threads, and a failed upload starts a route probe:
        // both end before the case does, or they write settings the process is tearing down.
        UsageTelemetry::shared().waitForBackgroundWork(Seconds(30));
        NetworkFallbackClient::shared()->waitForBackgroundWork(Seconds(30));
        UsageTelemetry::shared().waitForBackgroundWork(Seconds(30));
    }

    // Index 0 is the pipeline made during SetUp; `at` throws for an index that no pipeline has.
    FakePipeline& pipeline(size_t index = 0) { return *pipelines.at(index); }
    // The pipeline the controller holds now, which after a cancelled recording or a failed start
    // is no longer `pipelines[0]`. The cast holds because makePipeline hands out nothing but
    // FakePipeline objects.
    FakePipeline& current() { return static_cast<FakePipeline&>(*manager->pipeline()); }

    // ---- the user
    // The dictation key going down; the monitor skips a callback nobody set.
    void fnDown()
    {
        if (hotkeys.onFnPressed)
            hotkeys.onFnPressed();
        settle();
    }
    // The dictation key coming up as a tap; the user's next action comes after the cue's lead.
    void fnUp()
    {
        // The release, not the press, starts or stops a dictation. settle() lets the request
        // through without moving time, then the wait passes the cue's lead of 45 ms, so after a
        // start with an open gate the phase is Recording when this returns.
        hotkeys.onFnReleased();
        settle();
        wait(DictationSessionController::kHotkeyCueLeadSeconds);
    }
    void secondShortcut()
    {
        hotkeys.onStartRecording(RecordingStartShortcut::FnSecondary);
        settle();
        wait(DictationSessionController::kHotkeyCueLeadSeconds);
    }
    void esc() { hotkeys.onCancel(), settle(); }
    // Moves the manual clock, which runs the timers that become due, then lets the records they
    // caused be written. The timers need no real time, so a five-minute recording costs a test
    // next to nothing.
    void wait(double seconds)
    {
        scheduler->advance(seconds);
        settleRecords();
    }
    // Runs what is already due without moving the clock, so it can follow each action without
    // bringing a timeout nearer.
    void settle()
    {
        scheduler->runDue();
        settleRecords();
    }
    // The records' writes off the main thread, and the flows they resume.
    void settleRecords()
    {
        // A finished write resumes a flow, and that flow may queue further work, so one round may
        // not be enough, for example when a recording is deleted only after its row is stored. A
        // flow with a longer chain of such steps would need more rounds.
        for (int i = 0; i < 3; ++i) {
            history->waitForBackgroundWrites();
            ManualScheduler::settle();
        }
    }
    // A tap of the dictation key while idle, with capture running at once.
    void startDictation()
    {
        fnDown();
        fnUp();
        // A failed ASSERT leaves only this helper, and the test that called it goes on; later
        // failures in that test can then stem from this one.
        ASSERT_EQ(manager->phase(), Phase::Recording);
    }
    void finishProcessing(VoiceProcessingResult result)
    {
        // The result is set before the gate opens, because the waiting processing picks it up once
        // it resumes. The clock does not move here, so no timeout can come in between.
        current().result = std::move(result);
        current().processGate.open();
        settle();
    }
    // A dictation whose processing gives no text while its recording is kept: the panel offers
    // a retry of that recording.
    VoiceRecoveryItem failWithAKeptRecording(const QString& note = u"转写失败请重试"_s)
    {
        // The flag covers pipelines made from now on, the loop those that exist already. Both are
        // needed, as SetUp made the first pipeline before the test could ask for kept recordings.
        keepRecordings = true;
        for (auto& p : pipelines)
            p->keepRecording = true;
        startDictation();
        fnUp();
        finishProcessing(VoiceProcessingResult {.note = note});
        // Gives an empty item rather than a failed access if nothing was kept, so the mistake
        // shows in the caller's own checks.
        return current().keptRecording.value_or(VoiceRecoveryItem {});
    }
    void answerAlert(bool send)
    {
        // Set before the gate opens: the question's coroutine reads the answer when it resumes.
        alertAnswer = send;
        alertGate.open();
        settle();
    }

    QString note() const { return panel->viewModel()->statusNote(); }
    // The phases of "recording_session" recorded so far.
    static QStringList phases()
    {
        // The queue is read only once the telemetry's background work is done; without the wait an
        // event of the latest action could be missed.
        UsageTelemetry::shared().waitForBackgroundWork(Seconds(30));
        QStringList out;
        for (const auto& event : UsageTelemetry::shared().diagnosticQueue())
            if (event.eventType == u"recording_session"_s)
                out << event.attributes.value(u"phase"_s);
        return out;
    }
    static std::vector<DiagnosticAttributes> events(const QString& name)
    {
        UsageTelemetry::shared().waitForBackgroundWork(Seconds(30));
        std::vector<DiagnosticAttributes> out;
        for (const auto& event : UsageTelemetry::shared().diagnosticQueue())
            if (event.eventType == name)
                out.push_back(event.attributes);
        return out;
    }
    // Gives the first event with this phase, so in a test with several sessions it describes the
    // earliest one. Callers that go straight to `->value(...)` depend on the phase having been
    // recorded.
    static std::optional<DiagnosticAttributes> phase(const QString& name)
    {
        for (const auto& a : events(u"recording_session"_s))
            if (a.value(u"phase"_s) == name)
                return a;
        return std::nullopt;
    }

    // Declared before the scheduler, whose initialiser takes it, since members are initialised in
    // the order of their declaration.
    ManualClock clock;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
    HotkeyManager hotkeys {std::make_shared<IdleKeyboardHook>()};
    std::shared_ptr<RecordingCues> cues = std::make_shared<RecordingCues>();
    std::shared_ptr<VoiceRecoveryStore> recovery;
    std::shared_ptr<VoiceAssetStore> assets;
    std::unique_ptr<TranscriptionHistoryStore> history;
    std::unique_ptr<FloatingPanelController> panel;
    std::vector<std::shared_ptr<FakePipeline>> pipelines;
    DictationSessionController::Dependencies deps;
    // Stands after the hotkeys, stores, panel and `deps`, and is therefore destroyed before them,
    // as the dependencies hold plain pointers to some of them.
    std::unique_ptr<DictationSessionController> manager;

    // SetUp copies this into `deps`, so it has an effect only when a derived fixture sets it
    // first, as Hotwords does.
    std::optional<QUrl> apiBaseURL;
    bool focusedField = false;
    bool signedIn = true;
    bool microphone = true;
    bool soundServerGone = false;
    // Whether the sound server marked gone answers when it is tried, and when it has been.
    bool soundServerBack = false;
    ResumeGate soundServerAnswer;
    int soundServerTries = 0;
    bool startsBlock = false;
    bool keepRecordings = false;
    TextInsertionOutcome typingOutcome = TextInsertionOutcome::Inserted;
    bool typingBlocks = false;
    ResumeGate typingGate;
    bool alertAnswer = true;
    int alertsShown = 0;
    int alertsDismissed = 0;
    std::optional<bool> focusComesBack; // the focus restore before typing, when set
    int focusRestores = 0;
    // Shared with the observer, so a test can change the focused application or hold back the
    // reads while the controller is using it.
    std::shared_ptr<FocusedFieldBackend> field = std::make_shared<FocusedFieldBackend>();
    ResumeGate alertGate;
    VoiceProcessingResult nextResult;
    QStringList typed;
    std::vector<std::pair<QString, double>> statistics;
};

// Raw and output text are the same here, so a test using this cannot tell which of the two was
// taken; cases where the difference matters build the result themselves.
VoiceProcessingResult processed(const QString& output, const QString& note = u"保留口语表达"_s)
{
    return VoiceProcessingResult {.rawText = output, .outputText = output, .note = note};
}

// ---- tables of event sequences

enum class Event {
    // A press alone starts nothing, so a starting tap is written as FnDown followed by FnUp. Where
    // a row has a further FnUp with no press before it, the release alone stands for the stopping
    // tap.
    FnDown,
    FnUp,
    Second,
    Esc,
    MenuStart1,
    MenuStart2,
    MenuStop,
    MenuCancel,
    // This and StartFails belong to rows with `startsBlock`, where the start is still waiting at
    // its gate.
    StartCompletes,
    StartFails,
    Wait10,
    Wait8,
    ReturnText,
    ReturnEmpty,
    Watchdog,
};

// One row holds the events in order, then what must hold after the last of them. As an aggregate
// with a base class its initialiser begins with a braced NamedCase, which is why each row opens
// with a double brace.
struct SequenceCase : NamedCase
{
    bool startsBlock;
    std::vector<Event> events;
    Phase phase;
    QString note;
    QStringList typed;
    std::vector<Cue> cues;
    QStringList phases; // in order; others may come between
    // Counts the pipelines made over the whole case, the first included: 1 means the original was
    // kept, 2 that it was replaced once.
    size_t pipelines;
};

class Sequences : public Session, public ::testing::WithParamInterface<SequenceCase>
{
protected:
    // Turns one table entry into the calls that a key, a menu item or the clock would make, and
    // settles after each, so the next event does not overtake the effects of the one before.
    void run(Event event)
    {
        switch (event) {
        case Event::FnDown:
            return fnDown();
        case Event::FnUp:
            return fnUp();
        case Event::Second:
            return secondShortcut();
        case Event::Esc:
            return esc();
        case Event::MenuStart1:
            manager->startRecordingFromFnMenu();
            return settle();
        case Event::MenuStart2:
            manager->startRecordingFromFnShiftMenu();
            return settle();
        case Event::MenuStop:
            manager->stopRecordingFromMenu();
            return settle();
        case Event::MenuCancel:
            manager->cancelRecordingFromMenu();
            return settle();
        case Event::StartCompletes:
            current().startGate.open();
            // A late start of a replaced pipeline resumes in that pipeline.
            for (auto& p : pipelines)
                p->startGate.open();
            return settle();
        case Event::StartFails:
            // The error is in place before the gate opens, so the start that was waiting there
            // ends with it.
            current().startError
                = std::make_exception_ptr(ASRError(ASRError::Case::InvalidInputFormat));
            current().startGate.open();
            return settle();
        case Event::Wait10:
            return wait(10);
        case Event::Wait8:
            return wait(8);
        case Event::ReturnText:
            // Only a pipeline with a processing under way gets a text and an open gate. After Esc
            // or the watchdog that processing is still waiting, so the same event then plays a
            // result that comes too late.
            for (auto& p : pipelines)
                if (p->processGate.isWaiting()) {
                    p->result = processed(u"你好世界"_s);
                    p->processGate.open();
                }
            return settle();
        case Event::ReturnEmpty:
            return finishProcessing(VoiceProcessingResult {.note = u"未识别到内容"_s});
        case Event::Watchdog:
            // processingTimeoutSeconds(10) is 115, so this waits 116 s. The extra second covers
            // the cue's lead, which counts towards the recording and makes it 10.045 s rather than
            // 10.
            return wait(DictationSessionController::processingTimeoutSeconds(10) + 1);
        }
    }
};

TEST_P(Sequences, EndInTheExpectedState)
{
    const auto& c = GetParam();
    // The table's pipelines wait for their start unless the case says it completes at once.
    startsBlock = c.startsBlock;
    // SetUp ran before `startsBlock` was taken from the row, so the first pipeline's gate is
    // already open and has to be closed again. Pipelines made later follow the flag by themselves.
    for (auto& p : pipelines)
        if (c.startsBlock)
            p->startGate.rearm();
    for (Event event : c.events)
        run(event);

    EXPECT_EQ(manager->phase(), c.phase);
    EXPECT_EQ(note(), c.note);
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(cues->played, c.cues);
    EXPECT_EQ(pipelines.size(), c.pipelines);
    // The interception has to match the phase in whichever phase a row ends: on while recording or
    // processing, off otherwise. The same goes for the recording icon on the next line.
    EXPECT_EQ(hotkeys.escInterceptionEnabled(), manager->isRecording() || manager->isProcessing());
    EXPECT_EQ(manager->showsRecordingIcon(), manager->isRecording());
    if (c.phase == Phase::Idle) {
        EXPECT_FALSE(manager->currentRecordingSessionID());
    }
    const QStringList recorded = phases();
    // Looks for the expected phases as a subsequence. With recorded phases a, x, b and expected a,
    // b the position goes 0, 1, 2, 3, and the unlisted x is skipped. Since each search begins
    // behind the last match, a swapped order fails, and a phase listed twice must have been
    // recorded twice.
    qsizetype at = 0;
    for (const QString& expected : c.phases) {
        at = recorded.indexOf(expected, at);
        ASSERT_GE(at, 0) << "missing or out of order: " << expected.toStdString() << " in "
                         << recorded.join(u' ').toStdString();
        ++at;
    }
}

using E = Event;
// The text that Event::ReturnText puts into the result; the two literals have to stay the same.
const QStringList kDictated {u"你好世界"_s};

// The pipeline counts show when one is replaced: Esc while recording and a failed start end with
// 2, Esc and the watchdog during processing with 1, as that pipeline still has a result to give. A
// menu start plays no cue, so MenuStartAndStop expects Stop alone. In
// AudioStartTimeoutFailsTheStart the second tap is deferred, the 8 s wait ends the start, and the
// completion arriving after that changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Sequences,
    ::testing::Values(
        SequenceCase {{"TapTapTypesTheResult"},
                      false,
                      {E::FnDown, E::FnUp, E::Wait10, E::FnDown, E::FnUp, E::ReturnText},
                      Phase::Idle,
                      u"已插入输入框"_s,
                      kDictated,
                      {Cue::Start, Cue::Stop},
                      {u"recording_start_requested"_s, u"recording_audio_start_attempt"_s,
                       u"recording_started"_s, u"recording_stop_requested"_s,
                       u"processing_started"_s, u"processing_pipeline_returned"_s,
                       u"processing_completed"_s},
                      1},
        SequenceCase {{"SecondShortcutStartsAndStops"},
                      false,
                      {E::Second, E::Wait10, E::Second, E::ReturnText},
                      Phase::Idle,
                      u"已插入输入框"_s,
                      kDictated,
                      // Fn+left Shift by default: the shortcut, not the key's press, plays it.
                      {Cue::Start, Cue::Stop},
                      {u"recording_started"_s, u"recording_stop_requested"_s},
                      1},
        SequenceCase {{"EscWhileRecordingCancelsWithANewPipeline"},
                      false,
                      {E::FnDown, E::FnUp, E::Wait10, E::Esc},
                      Phase::Idle,
                      u"已撤销本次录音"_s,
                      {},
                      {Cue::Start, Cue::Cancel},
                      {u"recording_cancel_requested"_s, u"recording_cancelled"_s},
                      2},
        SequenceCase {{"EscWhileProcessingKeepsThePipeline"},
                      false,
                      {E::FnDown, E::FnUp, E::FnUp, E::Esc, E::ReturnText},
                      Phase::Idle,
                      u"已撤销本次处理"_s,
                      {},
                      {Cue::Start, Cue::Stop},
                      {u"recording_cancelled"_s, u"processing_pipeline_returned"_s,
                       u"processing_result_preserved_after_cancel"_s,
                       u"processing_task_cancelled"_s},
                      1},
        SequenceCase {{"HotkeysAndMenuStartsDuringProcessingAreIgnored"},
                      false,
                      {E::FnDown, E::FnUp, E::FnUp, E::FnDown, E::FnUp, E::Second, E::MenuStart1,
                       E::MenuStart2},
                      Phase::Processing,
                      u"正在转写中"_s,
                      {},
                      {Cue::Start, Cue::Stop},
                      {u"processing_started"_s},
                      1},
        SequenceCase {{"StopWhileAudioStartsIsDeferredUntilCaptureRuns"},
                      true,
                      {E::FnDown, E::FnUp, E::FnUp, E::StartCompletes, E::ReturnText},
                      Phase::Idle,
                      u"已插入输入框"_s,
                      kDictated,
                      {Cue::Start, Cue::Stop},
                      {u"recording_stop_deferred_until_audio_start"_s, u"recording_started"_s,
                       u"recording_stop_requested"_s, u"processing_started"_s},
                      1},
        SequenceCase {{"AudioStartTimeoutFailsTheStart"},
                      true,
                      {E::FnDown, E::FnUp, E::FnUp, E::Wait8, E::StartCompletes},
                      Phase::Idle,
                      u"启动超时，请重试"_s,
                      {},
                      {Cue::Start},
                      {u"recording_stop_deferred_until_audio_start"_s, u"recording_start_failed"_s},
                      2},
        SequenceCase {{"StartFailureShowsTheErrorAndReplacesThePipeline"},
                      true,
                      {E::FnDown, E::FnUp, E::StartFails},
                      Phase::Idle,
                      ASRError(ASRError::Case::InvalidInputFormat).message(),
                      {},
                      {Cue::Start},
                      {u"recording_audio_start_attempt"_s, u"recording_start_failed"_s},
                      2},
        SequenceCase {{"MenuStopWhileIdleSaysSo"},
                      false,
                      {E::MenuStop},
                      Phase::Idle,
                      u"当前未在录音"_s,
                      {},
                      {},
                      {},
                      1},
        SequenceCase {{"MenuStartAndStop"},
                      false,
                      {E::MenuStart1, E::Wait10, E::MenuStop, E::ReturnText},
                      Phase::Idle,
                      u"已插入输入框"_s,
                      kDictated,
                      {Cue::Stop},
                      {u"recording_started"_s, u"recording_stop_requested"_s},
                      1},
        SequenceCase {{"EmptyResultWithoutAKeptRecording"},
                      false,
                      {E::FnDown, E::FnUp, E::FnUp, E::ReturnEmpty},
                      Phase::Idle,
                      u"未识别到内容"_s,
                      {},
                      {Cue::Start, Cue::Stop},
                      {u"processing_completed_empty"_s},
                      1},
        SequenceCase {{"WatchdogEndsALongProcessing"},
                      false,
                      {E::FnDown, E::FnUp, E::Wait10, E::FnUp, E::Watchdog, E::ReturnText},
                      Phase::Idle,
                      u"处理超时"_s,
                      {},
                      {Cue::Start, Cue::Stop},
                      {u"processing_watchdog_fired"_s, u"processing_timeout"_s,
                       u"processing_task_cancelled"_s},
                      1}),
    CaseName());

// ---- single behaviours

// A start that cannot record (signed out, no input device) plays no cue, records no session and
// leaves a notice that says what to do: a warning, as wide as its note, for 5 s.
TEST_F(Session, SignedOutShowsTheLoginNoticeAndRecordsNoSession)
{
    signedIn = false;
    fnDown();
    fnUp();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), u"请登录后使用"_s);
    EXPECT_TRUE(panel->viewModel()->isNotice());
    // The refusal comes before there is a session, so not even recording_start_requested is among
    // the phases.
    EXPECT_TRUE(phases().isEmpty());
    EXPECT_FALSE(manager->pendingHotwordTarget());
    EXPECT_TRUE(cues->played.empty());
}

TEST_F(Session, MissingMicrophoneIsRecordedAndRefusedWithoutACue)
{
    microphone = false;
    secondShortcut();
    fnUp();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), kNoMicrophone);
    EXPECT_TRUE(panel->viewModel()->isNotice());
    EXPECT_EQ(panel->viewModel()->doneSymbol(), u"exclamationmark.triangle.fill"_s);
    EXPECT_TRUE(cues->played.empty()) << "no start cue when nothing records";
    const auto blocked = events(u"recording_start_blocked"_s);
    // Two starts by different shortcuts were refused, and each left an event of its own in the
    // order of the presses, naming the shortcut that was used.
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[0].value(u"shortcut"_s), u"fnSecondary"_s);
    EXPECT_EQ(blocked[0].value(u"reason"_s), u"microphone_permission_missing"_s);
    EXPECT_EQ(blocked[1].value(u"shortcut"_s), u"fn"_s);
}

// The sound server was heard from and went away (its input still reads as not known, which lets
// a start through): the start is refused before its cue, with the notice that the sound service
// is not running, and the panel never listens.
TEST_F(Session, AGoneSoundServerIsRefusedBeforeTheCueAndTheListeningFace)
{
    soundServerGone = true;
    QList<FloatingPanelState> states;
    // The context object of the connection. It is declared after `states` and so destroyed first,
    // which ends the connection before the list the lambda writes to is gone.
    QObject watching;
    QObject::connect(panel->viewModel(), &FloatingPanelViewModel::stateChanged, &watching,
                     [&] { states << panel->viewModel()->state(); });
    fnDown();
    fnUp();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), u"声音服务未运行或无响应，无法录音"_s);
    EXPECT_TRUE(panel->viewModel()->isNotice());
    EXPECT_TRUE(cues->played.empty()) << "no start cue when nothing records";
    EXPECT_FALSE(states.contains(FloatingPanelState::Listening));
    EXPECT_FALSE(states.isEmpty()) << "the notice was shown";
    // The final note alone would not show a start that was begun and then withdrawn. The collected
    // states and the pipeline's list of calls do: neither may hold a trace of one.
    EXPECT_TRUE(pipeline().calls.isEmpty()) << pipeline().calls.join(u", "_s).toStdString();
    EXPECT_TRUE(phases().isEmpty());
    ASSERT_EQ(events(u"recording_start_blocked"_s).size(), 1u);
    EXPECT_EQ(soundServerTries, 1) << "tried before it was refused";
}

// The sound server is marked gone until its next retry, and is back already: the tap tries it,
// then starts as any start does, with its cue; a second tap while it is tried starts nothing more.
TEST_F(Session, ASoundServerMarkedGoneIsTriedAtTheTapAndRecordsWhenBack)
{
    soundServerGone = true;
    soundServerBack = true;
    // SetUp left this gate open. Closed again, it holds the try, so the moment between the tap and
    // the server's answer can be examined.
    soundServerAnswer.rearm();
    fnDown();
    fnUp();
    EXPECT_EQ(soundServerTries, 1);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_TRUE(cues->played.empty()) << "no cue before the server answered";
    fnUp();
    EXPECT_EQ(soundServerTries, 1);
    soundServerAnswer.open();
    settle();
    EXPECT_EQ(cues->played, std::vector<Cue> {Cue::Start});
    // The lead is counted from the cue, and the cue came only with the answer. The waits inside
    // the two taps above were over by then, so another one is needed before capture runs.
    wait(DictationSessionController::kHotkeyCueLeadSeconds);
    EXPECT_EQ(manager->phase(), Phase::Recording);
    EXPECT_FALSE(panel->viewModel()->isNotice());
    EXPECT_TRUE(events(u"recording_start_blocked"_s).empty());
}

// Nothing to record from, found by the capture's start after the check let the start through: the
// device unplugged since, or the sound server gone or not answering (which the check does not wait
// for). The notice says which, and the permission is read again.
struct StartWithoutInputCase : NamedCase
{
    ASRError::Case error;
    QString notice;
};

class StartWithoutInput : public Session,
                          public ::testing::WithParamInterface<StartWithoutInputCase>
{
};

TEST_P(StartWithoutInput, ShowsTheNoticeOfWhatIsMissing)
{
    int refreshes = 0;
    deps.refreshPermissions = [&refreshes] { ++refreshes; };
    // Dependencies are handed over at construction, so the added callback needs a new controller.
    // The old one is destroyed first; a plain assignment would build the second while the first
    // was still attached to the same hotkeys, panel and stores.
    manager.reset();
    manager = std::make_unique<DictationSessionController>(deps);
    // Set after the rebuild, on the new controller's pipeline; on the earlier one it would have no
    // effect.
    current().startError = std::make_exception_ptr(ASRError(GetParam().error));
    fnDown();
    fnUp();
    settle();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), GetParam().notice);
    EXPECT_TRUE(panel->viewModel()->isNotice());
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(events(u"recording_start_failed"_s).size(), 1u);
}

// Both errors take the same path and differ only in the notice, which tells the user whether to
// look for an input device or for the sound service.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartWithoutInput,
    ::testing::Values(StartWithoutInputCase {{"NoInputDevice"},
                                             ASRError::Case::MicrophonePermissionRequired,
                                             kNoMicrophone},
                      StartWithoutInputCase {{"NoSoundServer"},
                                             ASRError::Case::SoundServiceUnavailable,
                                             u"声音服务未运行或无响应，无法录音"_s}),
    CaseName {});

TEST_F(Session, AStartReadsTheShortcutsModeAndAMenuStartSwitchesIt)
{
    SharedSettingKeys::fnShortcutMode.set(Mode::Translation);
    startDictation();
    const auto id = manager->currentRecordingSessionID();
    EXPECT_EQ(current().startedMode, Mode::Translation);
    EXPECT_EQ(phase(u"recording_start_requested"_s)->value(u"cue_lead_ms"_s), u"45.0"_s);
    // While a recording runs, a menu start of the other mode begins nothing new: it changes the
    // active mode and leaves the session id as it is. The pipeline was started with Translation
    // and is told WrittenCleanup at the stop, so the mode at the stop is the one that counts.
    manager->startRecordingFromFnShiftMenu();
    EXPECT_EQ(manager->activeMode(), Mode::WrittenCleanup);
    EXPECT_EQ(manager->currentRecordingSessionID(), id);
    fnUp();
    EXPECT_EQ(current().processedMode, Mode::WrittenCleanup);
    EXPECT_EQ(current().processedSession, *id);
}

// Every hotkey start plays one cue when it is known to be a start, and capture waits its lead.
struct HotkeyStartCase : NamedCase
{
    QString storedShortcut; // the second shortcut's stored form
    bool tap; // the dictation key's tap, else the second shortcut
};

class HotkeyStart : public Session, public ::testing::WithParamInterface<HotkeyStartCase>
{
};

TEST_P(HotkeyStart, PlaysOneCueAndWaitsItsLead)
{
    // The parsed value is dereferenced without a check, so each stored form in the table must be
    // one that parse accepts.
    SharedSettingKeys::secondaryShortcut.set(
        *SecondaryRecordingShortcut::parse(GetParam().storedShortcut));
    // The callbacks are called directly because fnUp() and secondShortcut() would also wait out
    // the lead, and the Armed phase before capture could not be seen.
    if (GetParam().tap)
        hotkeys.onFnReleased();
    else
        hotkeys.onStartRecording(RecordingStartShortcut::FnSecondary);
    settle();
    EXPECT_EQ(cues->played, std::vector<Cue> {Cue::Start});
    EXPECT_EQ(phase(u"recording_start_requested"_s)->value(u"cue_lead_ms"_s), u"45.0"_s);
    EXPECT_EQ(manager->phase(), Phase::Armed);
    // The lead is 45 ms: after 40 ms the start is still armed, and 10 ms more, 50 ms in all, takes
    // it past.
    wait(0.04);
    EXPECT_EQ(manager->phase(), Phase::Armed);
    wait(0.01);
    EXPECT_EQ(manager->phase(), Phase::Recording);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HotkeyStart,
    ::testing::Values(HotkeyStartCase {{"DictationKeyTap"}, u"56|1|0|0|0|0"_s, true},
                      HotkeyStartCase {{"SecondShortcutWithFn"}, u"56|1|0|0|0|0"_s, false},
                      HotkeyStartCase {{"SecondShortcutWithoutFn"}, u"40|0|1|0|0|0"_s, false}),
    CaseName());

TEST_F(Session, TheCountdownStartsAt270SecondsAndTheLimitStopsAt300)
{
    startDictation();
    // Leaves the recording just short of 270 s. After another 0.2 s it has passed that mark, a
    // little under 30 s remain, and the text rounds them up to 30.
    wait(269.9);
    EXPECT_EQ(panel->viewModel()->countdownWarningText(), QString());
    wait(0.2);
    EXPECT_EQ(panel->viewModel()->countdownWarningText(), u"剩余30秒"_s);
    EXPECT_EQ(std::count(cues->played.begin(), cues->played.end(), Cue::Alert), 1);
    // About 299.6 s in: less than half a second remains, and it reads as 1 and not 0. The alert
    // cue is still counted once, as it belongs to the start of the countdown and not to each of
    // its seconds.
    wait(29.5);
    EXPECT_EQ(panel->viewModel()->countdownWarningText(), u"剩余1秒"_s);
    EXPECT_EQ(std::count(cues->played.begin(), cues->played.end(), Cue::Alert), 1);
    EXPECT_EQ(manager->phase(), Phase::Recording);
    // Takes the recording past 300 s, where it stops without a key and the countdown text is
    // emptied.
    wait(0.4);
    EXPECT_EQ(manager->phase(), Phase::Processing);
    EXPECT_EQ(panel->viewModel()->countdownWarningText(), QString());
    const auto stop = phase(u"recording_stop_requested"_s);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->value(u"reason"_s), u"auto_limit"_s);
    const auto started = phase(u"processing_started"_s);
    // 90 + 2.5 × 300 = 840, the value that the ProcessingTimeout test below expects for a full
    // recording.
    EXPECT_EQ(started->value(u"timeout_seconds"_s), u"840"_s);
    EXPECT_NEAR(manager->pendingRecordingElapsedSeconds(), 300, 0.21);
}

TEST_F(Session, TheLimitHoldsWhenTheTickStoppedWhileTheInputWasRebuilt)
{
    startDictation();
    current().recording = false; // capture reports no recording while its input is rebuilt
    wait(1);
    current().recording = true;
    // A full limit's length after the gap, so the recording is past 300 s wherever the count
    // resumed. If the tick did not come back once capture reports a recording again, nothing would
    // end it.
    wait(DictationSessionController::kMaxRecordingSeconds);
    EXPECT_EQ(manager->phase(), Phase::Processing);
    const auto stop = phase(u"recording_stop_requested"_s);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->value(u"reason"_s), u"auto_limit"_s);
}

class AutoStop : public Session
{
protected:
    // The five minutes stay in the recovery store, with a cancelled entry in the history.
    void expectTheRecordingKeptAndRetryable()
    {
        // The first pipeline made the recording, so it is asked directly; current() could be a
        // later one.
        const auto kept = pipelines[0]->keptRecording;
        ASSERT_TRUE(kept);
        EXPECT_TRUE(recovery->item(kept->id));
        const auto stored = assets->all(false);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].assetStatus, VoiceAssetStatus::Canceled);
    }

    // Waits a little past 300 s for the automatic stop, then lets the processing return. A result
    // with text leaves the send question open; one without text ends the dictation unasked.
    void reachTheLimit(VoiceProcessingResult result)
    {
        startDictation();
        wait(300.2);
        ASSERT_EQ(manager->phase(), Phase::Processing);
        finishProcessing(std::move(result));
    }
};

TEST_F(AutoStop, SendingTypesTheTextThroughTheNormalCompletion)
{
    keepRecordings = true;
    for (auto& p : pipelines)
        p->keepRecording = true;
    reachTheLimit(processed(u"五分钟的文本"_s));
    // The text has arrived and the question is up, but nothing may be typed until it is answered.
    EXPECT_EQ(alertsShown, 1);
    EXPECT_TRUE(typed.isEmpty());
    answerAlert(true);
    EXPECT_EQ(typed, QStringList {u"五分钟的文本"_s});
    EXPECT_EQ(note(), u"已确认发送"_s);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    // Statistics and history as for a manual stop; the kept recording is gone.
    ASSERT_EQ(statistics.size(), 1u);
    // The second value is the length of the recording as the controller measured it. The tolerance
    // leaves room for the step of the clock at which the limit was noticed.
    EXPECT_NEAR(statistics[0].second, 300, 0.21);
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].text, u"五分钟的文本"_s);
    EXPECT_FALSE(recovery->item(pipelines[0]->keptRecording->id));
}

TEST_F(Session, TheHistoryHoldsTheTextWhileItIsBeingTyped)
{
    keepRecordings = true;
    for (auto& p : pipelines)
        p->keepRecording = true;
    // With typing held, the records can be examined at the point where the text has been handed
    // over but the dictation has not yet ended.
    typingBlocks = true;
    startDictation();
    fnUp();
    finishProcessing(processed(u"正在输入的文本"_s));
    ASSERT_EQ(typed, QStringList {u"正在输入的文本"_s});
    EXPECT_EQ(manager->phase(), Phase::Processing);
    // A crash before the keys are out keeps the dictation; its recording goes once the history
    // holds the text.
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].text, u"正在输入的文本"_s);
    EXPECT_FALSE(recovery->item(pipelines[0]->keptRecording->id));
    typingGate.open();
    settle();
    EXPECT_EQ(note(), u"已插入输入框"_s);
    EXPECT_EQ(manager->phase(), Phase::Idle);
}

// A tap after the text appeared but before the dictation has ended starts nothing, and the log
// says why, for a user's "nothing happened".
TEST_F(Session, ATapWhileTheDictationEndsIsLoggedWithItsReason)
{
    typingBlocks = true;
    startDictation();
    fnUp();
    finishProcessing(processed(u"正在输入的文本"_s));
    ASSERT_EQ(manager->phase(), Phase::Processing);

    // Installed only now, so that the lines of the earlier start and stop are not captured and the
    // tap alone accounts for what is found.
    LogCapture log;
    fnDown();
    fnUp();
    const QStringList lines
        = log.messages(u"com.norvessa.velliper.mac.Hotkey"_s).filter(u"ignored"_s);
    // One line for the whole tap: if the press were logged as well as the release, there would be
    // two.
    ASSERT_EQ(lines.size(), 1) << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(u"reason=processing"_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u"still ending"_s)) << lines[0].toStdString();
    ASSERT_EQ(events(u"recording_hotkey_ignored"_s).size(), 1u);
    EXPECT_EQ(pipelines.size(), 1u);

    typingGate.open();
    settle();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(std::count(cues->played.begin(), cues->played.end(), Cue::Start), 1);
}

TEST_F(Session, EscWhileTypingStopsTheKeysAndSaysSo)
{
    typingBlocks = true;
    startDictation();
    fnUp();
    finishProcessing(processed(u"正在输入的文本"_s));
    ASSERT_EQ(typed, QStringList {u"正在输入的文本"_s});
    // Esc reaches the waiting insertion through its stop token, which opens the gate and makes the
    // outcome Stopped. The processing itself had already given its text, so no cancelled session
    // is recorded and the history keeps the row.
    esc();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), u"已停止输入"_s) << "what was typed stays: nothing was undone";
    EXPECT_FALSE(phase(u"recording_cancelled"_s));
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].text, u"正在输入的文本"_s);
    EXPECT_FALSE(hotkeys.escInterceptionEnabled());
}

TEST_F(Session, AnUnconfirmedInsertionIsNotTypedAgainButOfferedForCopying)
{
    // A second attempt could put the text into the field twice, so one call is expected and the
    // panel offers the text for copying instead. The record counts as succeeded, unlike the
    // InsertFailed of a text that was held back because the focus stayed away.
    typingOutcome = TextInsertionOutcome::Unconfirmed;
    startDictation();
    fnUp();
    finishProcessing(processed(u"慢应用的文本"_s));
    EXPECT_EQ(typed, QStringList {u"慢应用的文本"_s});
    EXPECT_EQ(panel->viewModel()->state(), FloatingPanelState::CopyRecovery);
    EXPECT_EQ(panel->viewModel()->recoveryText(), u"慢应用的文本"_s);
    history->waitForBackgroundWrites();
    const auto stored = assets->all(false);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].assetStatus, VoiceAssetStatus::Succeeded) << "it may well have arrived";
}

TEST_F(AutoStop, FailedTypingAfterSendingIsReportedNotConfirmed)
{
    // Sending was confirmed, but the keys did not arrive. The note of the failure has to replace
    // the confirmation, both on the panel and in the recorded completion, or the user would take
    // the text for sent.
    typingOutcome = TextInsertionOutcome::NotInserted;
    reachTheLimit(processed(u"五分钟的文本"_s));
    answerAlert(true);
    EXPECT_EQ(note(), u"未插入输入框"_s);
    EXPECT_EQ(phase(u"processing_completed"_s)->value(u"note"_s), u"未插入输入框"_s);
}

TEST_F(AutoStop, DecliningKeepsTheRecordingRetryable)
{
    keepRecordings = true;
    for (auto& p : pipelines)
        p->keepRecording = true;
    reachTheLimit(processed(u"五分钟的文本"_s));
    // A text had arrived and is dropped here: it is neither typed nor counted in the statistics.
    // The recording stays and is listed as cancelled, so that it can be processed again.
    answerAlert(false);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_EQ(note(), u"已取消发送"_s);
    EXPECT_TRUE(statistics.empty());
    expectTheRecordingKeptAndRetryable();
}

// Esc (or the menu's cancel) while the send question is open answers it "不发送": the question
// closes, and the five minutes stay retryable rather than lost behind a question left open.
class CancelDuringTheQuestion : public AutoStop, public ::testing::WithParamInterface<NamedCase>
{
};

TEST_P(CancelDuringTheQuestion, ClosesItAsNotSending)
{
    keepRecordings = true;
    for (auto& p : pipelines)
        p->keepRecording = true;
    reachTheLimit(processed(u"五分钟的文本"_s));
    // Neither way of cancelling touches `alertAnswer`, which is still true. The refusal checked
    // below can therefore come only from the dismissal.
    if (std::string(GetParam().name) == "Esc")
        esc();
    else
        manager->cancelRecordingFromMenu();
    settle();
    // Counts runs of the stop callback: the controller closed the question itself, and did so
    // once.
    EXPECT_EQ(alertsDismissed, 1);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), u"已取消发送"_s);
    EXPECT_TRUE(typed.isEmpty());
    expectTheRecordingKeptAndRetryable();
    EXPECT_FALSE(phase(u"recording_cancelled"_s)) << "the session was answered, not cancelled";
}

INSTANTIATE_TEST_SUITE_P(Keys, CancelDuringTheQuestion,
                         ::testing::Values(NamedCase {"Esc"}, NamedCase {"MenuCancel"}),
                         CaseName());

// The send question took the focus; the text waits for the recording's window to have it again.
class FocusAfterTheQuestion : public AutoStop, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which decides by it whether the controller is given a way to
        // restore the focus at all.
        focusComesBack = GetParam();
        AutoStop::SetUp();
    }
};

TEST_P(FocusAfterTheQuestion, DecidesWhetherTheTextIsTyped)
{
    reachTheLimit(processed(u"五分钟的文本"_s));
    answerAlert(true);
    // The focus is asked for once in both cases, after the question is answered and before a key
    // is sent.
    EXPECT_EQ(focusRestores, 1);
    if (GetParam()) {
        EXPECT_EQ(typed, QStringList {u"五分钟的文本"_s});
        EXPECT_EQ(note(), u"已确认发送"_s);
        return;
    }
    EXPECT_TRUE(typed.isEmpty()) << "keys would reach whichever window has the focus";
    EXPECT_EQ(panel->viewModel()->state(), FloatingPanelState::CopyRecovery);
    EXPECT_EQ(panel->viewModel()->recoveryText(), u"五分钟的文本"_s);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    const auto stored = assets->all(false);
    ASSERT_EQ(stored.size(), 1);
    // No key was sent, so the record may not claim success; the panel offers the text for copying
    // instead.
    EXPECT_EQ(stored[0].assetStatus, VoiceAssetStatus::InsertFailed);
}

// Gives the two values readable names; without this function the tests would be told apart only by
// their index, 0 and 1.
INSTANTIATE_TEST_SUITE_P(Focus, FocusAfterTheQuestion, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ComesBack" : "StaysAway");
});

TEST_F(AutoStop, AnEmptyResultWithoutAKeptRecordingSaysNothingWasRecognised)
{
    // The pipeline's note asks for a retry, but no recording was kept and there is nothing to
    // retry, so the panel shows a different one. Without a text the send question is not asked
    // either.
    reachTheLimit(VoiceProcessingResult {.note = u"转写失败请重试"_s});
    EXPECT_EQ(alertsShown, 0);
    EXPECT_EQ(note(), u"未识别到内容"_s);
}

TEST_F(Session, AWatchdogTimeoutLeavesTheKeptRecordingRetryableInTheHistory)
{
    keepRecordings = true;
    for (auto& p : pipelines)
        p->keepRecording = true;
    startDictation();
    // The tap in startDictation already used 0.045 s, and the elapsed time includes it, so this
    // makes 10.000 s in all. The timeout follows from that: 90 + 2.5 × 10 = 115.
    wait(10 - DictationSessionController::kHotkeyCueLeadSeconds); // ten seconds since the tap
    fnUp();
    EXPECT_EQ(phase(u"processing_started"_s)->value(u"timeout_seconds"_s), u"115"_s);
    EXPECT_EQ(phase(u"processing_started"_s)->value(u"recording_elapsed_seconds"_s), u"10.000"_s);
    // fnUp() moved the clock by the cue's lead after the stop, so 115 s more takes the processing
    // past its timeout of 115 s.
    wait(115);
    EXPECT_EQ(note(), u"处理超时"_s);
    const auto kept = pipelines[0]->keptRecording;
    ASSERT_TRUE(kept);
    auto stored = assets->all(false);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].recoveryTaskID, kept->id);
    EXPECT_TRUE(stored[0].displayText.endsWith(u"请求超时请重试"_s))
        << stored[0].displayText.toStdString();
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_TRUE(history->items()[0].isRetryable());
    // The processing has been asked to stop but still waits at its gate, which is how a result can
    // arrive after the timeout.
    EXPECT_TRUE(pipelines[0]->stopToken.stop_requested());

    // The late result replaces the entry and settles the recording.
    finishProcessing(processed(u"晚到的文本"_s));
    stored = assets->all(false);
    // Still one record: the late text takes the place of the failure under the same recording and
    // adds no second row. It goes to the history only and is not typed into whatever has the focus
    // by now.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].assetStatus, VoiceAssetStatus::Succeeded);
    EXPECT_FALSE(recovery->item(kept->id));
    EXPECT_TRUE(typed.isEmpty());
}

TEST_F(Session, AWatchdogOfAnEarlierSessionChangesNothing)
{
    startDictation();
    fnUp();
    esc();
    startDictation();
    // 91 s is past the first session's timeout and well short of the 270 s at which the second
    // recording's countdown begins. A watchdog left over from the first session would thus be what
    // changed the phase.
    wait(DictationSessionController::processingTimeoutSeconds(0) + 1);
    EXPECT_EQ(manager->phase(), Phase::Recording);
    // The cancel cancelled the first watchdog; none fired.
    EXPECT_TRUE(events(u"recording_session"_s).size() > 0);
    EXPECT_FALSE(phase(u"processing_watchdog_fired"_s));
}

TEST_F(Session, EmptyResultWithAKeptRecordingOffersARetryThatTypesTheText)
{
    const auto kept = failWithAKeptRecording(u"处理失败请重试"_s);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(panel->viewModel()->recoveryTitle(), u"处理失败请重试"_s);
    auto stored = assets->all(false);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].assetStatus, VoiceAssetStatus::AiFailed);

    // The failed processing left this gate open. Closed again, it holds the retry in Processing,
    // so the repeated presses meet one that is still running.
    current().processGate.rearm();
    // The first call has yet to find the recording when the second comes, so the phase does not
    // show a retry at that point. The second must be ignored all the same, or one recording would
    // be processed twice.
    manager->retryVoiceRecovery(kept.id);
    manager->retryVoiceRecovery(kept.id); // a second press before the recording was found
    settle();
    EXPECT_EQ(manager->phase(), Phase::Processing);
    // A retry runs under the session id stored with the recording and not under a new one.
    EXPECT_EQ(manager->currentRecordingSessionID(), kept.sessionID);
    EXPECT_EQ(events(u"mac_voice_recovery_retry_ignored"_s).size(), 1u);
    EXPECT_EQ(current().calls.count(u"retry"_s), 1);
    manager->retryVoiceRecovery(kept.id); // a third one while the first runs
    EXPECT_EQ(events(u"mac_voice_recovery_retry_ignored"_s).size(), 2u);
    finishProcessing(processed(u"重试成功"_s));
    EXPECT_EQ(typed, QStringList {u"重试成功"_s});
    history->waitForBackgroundWrites();
    stored = assets->all(false);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].assetStatus, VoiceAssetStatus::Succeeded);
    EXPECT_FALSE(recovery->item(kept.id));
}

TEST_F(Session, ARetryOfAForgottenRecordingSaysSo)
{
    // No recording has this id, so the lookup finds nothing and the controller is idle again with
    // a note that says so.
    manager->retryVoiceRecovery(u"7D4C3B2A-0000-4000-8000-000000000000"_s);
    settle();
    EXPECT_EQ(note(), u"录音恢复失败"_s);
    EXPECT_EQ(manager->phase(), Phase::Idle);
}

TEST_F(Session, ALateResultOfACancelledSessionIsIgnoredAfterANewStart)
{
    startDictation();
    fnUp();
    // The reference stays valid whatever the controller does next, as `pipelines` shares ownership
    // of each pipeline.
    auto& first = current();
    esc();
    startDictation();
    first.result = processed(u"旧的文本"_s);
    // Ends the cancelled processing while the next recording is running. The phase must stay
    // Recording: a result is judged by the session it came from and not by the one on screen.
    first.processGate.open();
    settle();
    EXPECT_EQ(manager->phase(), Phase::Recording);
    EXPECT_TRUE(typed.isEmpty());
    // It was cancelled: kept in the history, not typed.
    ASSERT_EQ(history->items().size(), 1);
    EXPECT_EQ(history->items()[0].text, u"旧的文本"_s);
}

// A processing stopped while its recording may still be on its way to the disk (Esc a few
// milliseconds after the stop), and stopped by the watchdog: the history lists the recording once,
// as the stop left it, and the next start adds no failure for it.
enum class ProcessingStop {
    Esc,
    Watchdog,
};

struct StoppedCase : NamedCase
{
    ProcessingStop stop;
    // When false, the pipeline is told to hold its save, so the stop comes before the recording is
    // stored and the record has to be completed afterwards.
    bool savedBeforeTheStop;
    VoiceAssetStatus status;
    // Only the end of the text is compared, as such a text begins with the length of the
    // recording, for instance "2秒 · ".
    const char16_t* textEnd;
};

class StoppedProcessing : public Session, public ::testing::WithParamInterface<StoppedCase>
{
};

TEST_P(StoppedProcessing, ListsTheRecordingOnceAsTheStopLeftIt)
{
    const StoppedCase& c = GetParam();
    keepRecordings = true;
    current().keepRecording = true;
    current().saveHeld = !c.savedBeforeTheStop;
    startDictation();
    fnUp();
    if (c.stop == ProcessingStop::Esc)
        esc();
    else
        wait(DictationSessionController::processingTimeoutSeconds(10) + 1);
    // The pipeline's answer to a stop: no text, and the recording it kept.
    finishProcessing(VoiceProcessingResult {.note = u"本次直说已取消"_s});
    // Read after the processing has ended, because with a held save there may be no recording to
    // read any earlier.
    const auto kept = current().keptRecording;
    ASSERT_TRUE(kept);

    // The same checks run twice: first on what this run wrote, then after a new controller has
    // settled the recordings it found. A recording that the new start did not recognise as listed
    // would show up as a second row or as a failure in place of the cancel.
    for (const bool startedAgain : {false, true}) {
        SCOPED_TRACE(startedAgain ? "at the next start" : "in this run");
        if (startedAgain) {
            // The program starts again and settles the recordings of the run before.
            manager.reset();
            manager = std::make_unique<DictationSessionController>(deps);
            settle();
        }
        const auto stored = assets->all(false);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].recoveryTaskID, kept->id);
        // The pipeline's closing note speaks of a cancel in all the rows, the watchdog's included.
        // The status has to follow the stop that came first and not that note.
        EXPECT_EQ(stored[0].assetStatus, c.status);
        EXPECT_TRUE(stored[0].displayText.endsWith(QString::fromUtf16(c.textEnd)))
            << stored[0].displayText.toStdString();
        ASSERT_EQ(history->items().size(), 1);
        EXPECT_TRUE(history->items()[0].isRetryable());
        EXPECT_TRUE(recovery->item(kept->id));
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedProcessing,
                         ::testing::Values(StoppedCase {{"EscAfterTheSave"},
                                                        ProcessingStop::Esc,
                                                        true,
                                                        VoiceAssetStatus::Canceled,
                                                        u"已取消"},
                                           StoppedCase {{"EscDuringTheSave"},
                                                        ProcessingStop::Esc,
                                                        false,
                                                        VoiceAssetStatus::Canceled,
                                                        u"已取消"},
                                           StoppedCase {{"WatchdogAfterTheSave"},
                                                        ProcessingStop::Watchdog,
                                                        true,
                                                        VoiceAssetStatus::AiFailed,
                                                        u"请求超时请重试"}),
                         CaseName());

// The ends of a dictation that write its records, and the start that settles an earlier run's,
// while another writer holds the folders of the history and of the recordings: the main thread
// goes on, and the records follow once the folders are free.
enum class RecordsEnd {
    LateResultAfterEsc, // the text of a cancelled processing is kept, its recording deleted
    FailureKeptForRetry, // no text: the recording is offered for a retry
    NextStart, // a recording of an earlier run is offered
};

struct BusyDiskCase : NamedCase
{
    RecordsEnd end;
};

class BusyDisk : public Session, public ::testing::WithParamInterface<BusyDiskCase>
{
};

TEST_P(BusyDisk, TheMainThreadGoesOnWhileTheRecordsWaitForTheDisk)
{
    const RecordsEnd end = GetParam().end;
    keepRecordings = true;
    for (auto& p : pipelines)
        p->keepRecording = true;
    std::optional<VoiceRecoveryItem> kept;
    if (end == RecordsEnd::NextStart) {
        kept = recovery->save(QByteArray(32000, '\1'), u"S-1"_s, Mode::OralTranscript, {});
        // The recording is on the disk and the controller gone before the folders are held. The
        // one built during the hold then plays the next start of the program.
        manager.reset();
    } else {
        startDictation();
        fnUp();
        if (end == RecordsEnd::LateResultAfterEsc)
            esc();
        kept = current().keptRecording;
        // Set without finishProcessing(), which would settle and so wait for the very writes that
        // are about to be held up.
        current().result = end == RecordsEnd::LateResultAfterEsc
            ? processed(u"晚到的文本"_s)
            : VoiceProcessingResult {.note = u"转写失败请重试"_s};
    }
    ASSERT_TRUE(kept);
    {
        // Each folder is held for 1.5 s. A write made on the main thread would have to sit that
        // out, so the 500 ms allowed below tell it from one made elsewhere and still leave room
        // for a slow machine.
        const HeldFolder busyHistory(assets->directory(), std::chrono::milliseconds(1500));
        const HeldFolder busyRecordings(recovery->directory(), std::chrono::milliseconds(1500));
        QElapsedTimer resumed;
        resumed.start();
        if (end == RecordsEnd::NextStart)
            manager = std::make_unique<DictationSessionController>(deps);
        else
            current().processGate.open();
        // The flows on the main thread, but not the writes.
        scheduler->runDue();
        ManualScheduler::settle();
        EXPECT_LT(resumed.elapsed(), 500) << "the main thread waited for the disk";
    }
    // Out of the block the writes are waited for, and the records must come out as they would have
    // with a free disk.
    settle();
    ASSERT_EQ(history->items().size(), 1);
    const TranscriptionHistoryItem row = history->items()[0];
    // Once the history has the text, its recording is deleted. The other two ends leave a
    // retryable row that names the recording, which must then still be there.
    if (end == RecordsEnd::LateResultAfterEsc) {
        EXPECT_EQ(row.text, u"晚到的文本"_s);
        EXPECT_FALSE(recovery->item(kept->id));
        return;
    }
    EXPECT_TRUE(row.isRetryable());
    EXPECT_EQ(row.recoveryID, kept->id);
    EXPECT_TRUE(recovery->item(kept->id));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BusyDisk,
    ::testing::Values(BusyDiskCase {{"LateResultAfterEsc"}, RecordsEnd::LateResultAfterEsc},
                      BusyDiskCase {{"FailureKeptForRetry"}, RecordsEnd::FailureKeptForRetry},
                      BusyDiskCase {{"NextStart"}, RecordsEnd::NextStart}),
    CaseName());

TEST_F(Session, ALateResultOfAnEarlierSessionLeavesTheCurrentSessionsWatchdog)
{
    // Gives each processing a gate of its own. With a shared one, letting the first session's
    // result through would release the second session too, as both run in the same pipeline.
    current().gatePerProcessing = true;
    startDictation();
    fnUp();
    esc(); // its processing goes on in the same pipeline
    startDictation();
    // Four seconds of recording give this session a timeout of 90 + 2.5 × 4 = 100 s, against about
    // 90 s for the first, which was stopped at once.
    wait(4);
    fnUp();
    ASSERT_EQ(current().processingGates.size(), 2u);

    // The first session's result arrives while the second one is processing.
    current().result = processed(u"旧的文本"_s);
    // Only the first session's processing resumes. Handling its result must not switch off the
    // watchdog, which by now belongs to the second session.
    current().processingGates[0]->open();
    settle();
    EXPECT_EQ(manager->phase(), Phase::Processing);
    ASSERT_TRUE(phase(u"processing_result_preserved_after_cancel"_s));

    // The second one still ends on its own watchdog.
    wait(DictationSessionController::processingTimeoutSeconds(4) + 1);
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_EQ(note(), u"处理超时"_s);
    EXPECT_TRUE(typed.isEmpty());
}

// ---- recordings kept for a retry, across runs and paths

TEST_F(Session, RecordingsOfAnEarlierRunAreListedForARetryOrSettled)
{
    // The earlier run ended while one recording was being processed, and after another one's
    // text was in the history but before that recording was deleted.
    const auto interrupted
        = recovery->save(QByteArray(64000, '\1'), u"S-1"_s, Mode::Translation, u"日语"_s);
    // 32000 bytes are one second of audio, which agrees with the length of 1.0 given with its row
    // below. The interrupted recording has 64000 bytes, and that is where the "2秒" in its text
    // comes from.
    const auto delivered
        = recovery->save(QByteArray(32000, '\1'), u"S-2"_s, Mode::OralTranscript, {});
    ASSERT_TRUE(interrupted && delivered);
    // The row names the recording by its id. That link lets the next start see that the text is
    // already stored, so it deletes the recording instead of offering it again.
    history->writer().upsertSucceeded(u"送达了"_s, {}, {}, u"oralTranscript"_s, u"mac_voice"_s,
                                      delivered->id, {}, VoiceAssetStatus::Succeeded, 1.0);

    // The program starts again.
    manager.reset();
    manager = std::make_unique<DictationSessionController>(deps);
    settle();

    EXPECT_FALSE(recovery->item(delivered->id));
    EXPECT_TRUE(recovery->item(interrupted->id));
    const auto listed = assets->firstWithRecoveryTaskID(interrupted->id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->mode, u"translation"_s);
    ASSERT_EQ(history->items().size(), 2);
    const auto row
        = std::find_if(history->items().cbegin(), history->items().cend(),
                       [&](const auto& item) { return item.recoveryID == interrupted->id; });
    ASSERT_NE(row, history->items().cend());
    EXPECT_TRUE(row->isRetryable());
    EXPECT_EQ(row->text, u"2秒 · 转写失败请重试"_s);
    EXPECT_EQ(manager->phase(), Phase::Idle);

    // Its retry runs the recording again in its own mode and delivers the text.
    manager->retryVoiceRecovery(interrupted->id);
    settle();
    // The retry runs in the new controller's pipeline, which did not make this recording; it is
    // found again by its id in the recovery store.
    EXPECT_EQ(current().calls.last(), u"retry"_s);
    finishProcessing(processed(u"找回来了"_s));
    EXPECT_EQ(typed, QStringList {u"找回来了"_s});
    // Polled, because the deletion may follow some time after the text has been typed.
    EXPECT_TRUE(test::waitUntil([&] { return !recovery->item(interrupted->id); }));
}

TEST_F(Session, AVoiceRecoveryPanelClosesWhenItsRecordingIsSettledElsewhere)
{
    const auto kept = failWithAKeptRecording();
    ASSERT_EQ(panel->viewModel()->state(), FloatingPanelState::VoiceRecovery);

    // Another recording going away changes nothing.
    const auto other = recovery->save(QByteArray(3200, '\1'), u"S-9"_s, Mode::OralTranscript, {});
    // The panel has to compare the deleted recording with the one it offers. Closing at any
    // deletion would take away a retry that is still possible.
    recovery->deleteItem(other->id);
    settle();
    EXPECT_EQ(panel->viewModel()->state(), FloatingPanelState::VoiceRecovery);

    // The history page retried this one and delivered its text: the offer is gone.
    std::thread([&] { recovery->deleteItem(kept.id); }).join();
    // The deletion happened on another thread, and the panel changes only once the news has
    // reached the main thread, so the state is polled for.
    EXPECT_TRUE(test::waitUntil(
        [&] { return panel->viewModel()->state() == FloatingPanelState::Idle; }, 5000));
    EXPECT_EQ(manager->phase(), Phase::Idle);
}

TEST_F(Session, ARetryThatSucceedsOnThePanelIsNotClosedByItsOwnDeletion)
{
    const auto kept = failWithAKeptRecording();
    current().processGate.rearm();
    manager->retryVoiceRecovery(kept.id);
    settle();
    finishProcessing(processed(u"重试成功"_s));
    // Waits until the recording is gone and then lets the news of it arrive. The same deletion
    // that closes an offer settled elsewhere must leave the result of the panel's own retry on
    // screen.
    EXPECT_TRUE(test::waitUntil([&] { return !recovery->item(kept.id); }));
    settle();
    EXPECT_EQ(note(), u"已插入输入框"_s);
    EXPECT_EQ(panel->viewModel()->state(), FloatingPanelState::Done);
}

// ---- the memory choice before typing

using MemoryOption = FavoriteShortcutResolutionOption;

MemoryOption memoryOption(int number)
{
    // A version 5 UUID is computed from its name, so the same number gives the same id each time.
    // Options built separately for the resolution, the picks and the expectation can therefore be
    // compared.
    return {QUuid::createUuidV5(QUuid(), QString::number(number)), u"标题%1"_s.arg(number),
            u"内容%1"_s.arg(number)};
}

struct OfferCase : NamedCase
{
    FavoriteShortcutResolution::Status status;
    int resolved; // options 0 .. resolved-1, in that order
    QList<int> picked; // the service's picks; -1 names no option
    std::vector<int> offered;
};

using MemoryOffer = ::testing::TestWithParam<OfferCase>;

TEST_P(MemoryOffer, IsThePicksInOrderOrTheFirstSix)
{
    const auto& c = GetParam();
    FavoriteShortcutResolution resolution;
    resolution.status = c.status;
    for (int i = 0; i < c.resolved; ++i)
        resolution.options.push_back(memoryOption(i));
    VoiceMemoryDecision decision {.shouldUse = true};
    // A pick of -1 becomes a random id that matches no option, as if the service had named
    // something that was not on the list.
    for (int pick : c.picked)
        decision.selectedOptionIDs.append(pick < 0 ? QUuid::createUuid() : memoryOption(pick).id);
    std::vector<MemoryOption> expected;
    for (int i : c.offered)
        expected.push_back(memoryOption(i));
    EXPECT_EQ(DictationSessionController::memoryOptionsToOffer(resolution, decision), expected);
}

using Resolved = FavoriteShortcutResolution::Status;
// Picks only select, while the resolution gives the order: 7, 2, 6, 0, 5, 4, 3 out of eight yields
// 0 and 2 to 7. That is seven options, so the limit of six applies only without picks. An empty
// list of picks falls back to the first six, but picks that hit nothing do not. NoMatch offers
// nothing even with two options present.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryOffer,
    ::testing::Values(
        OfferCase {{"SevenWithoutPicksOfferTheFirstSix"},
                   Resolved::MultipleMatches,
                   7,
                   {},
                   {0, 1, 2, 3, 4, 5}},
        OfferCase {
            {"SixWithoutPicksOfferAll"}, Resolved::MultipleMatches, 6, {}, {0, 1, 2, 3, 4, 5}},
        OfferCase {{"OneMatchIsStillOffered"}, Resolved::SingleMatch, 1, {}, {0}},
        OfferCase {{"PicksInTheResolutionsOrderWithoutACap"},
                   Resolved::MultipleMatches,
                   8,
                   {7, 2, 6, 0, 5, 4, 3},
                   {0, 2, 3, 4, 5, 6, 7}},
        OfferCase {{"PicksNamingNoOptionAreIgnored"}, Resolved::MultipleMatches, 3, {-1, 1}, {1}},
        OfferCase {{"PicksNamingNothingOfferNothing"}, Resolved::MultipleMatches, 3, {-1}, {}},
        OfferCase {{"NoMatchOffersNothing"}, Resolved::NoMatch, 2, {}, {}}),
    CaseName());

// A dictation asking for a memory: "公司地址" is a stored memory, "李四" a contact with a phone.
class MemoryChoice : public Session
{
protected:
    // The memory and the contact are in place before the base SetUp builds the controller. The
    // memory has to be saved and not just inserted, since it is later read through other contexts.
    void SetUp() override
    {
        memoryID = QUuid::createUuid();
        ModelContext context(SharedDictionaryModel::container());
        context.insert(std::make_shared<FavoriteShortcut>(
            memoryID, u"公司"_s, u"地址"_s, QStringList {}, u"上海市徐汇区一号"_s,
            FavoriteShortcut::Kind::ManualText, QString(), true, 4, created, created));
        context.save();
        MemoryContactSettings::setEnabled(true);
        MemoryContactKeys::snapshots.set(MemoryContactSettings::defaults(),
                                         *MemoryContactSnapshotStore::encodeSnapshots(
                                             {{u"C1|李四"_s, u"李四"_s, {u"13800001111"_s}, {}}}));
        Session::SetUp();
    }

    // Reads through a new context, so it shows what has been saved and not an object that a test
    // still holds; null when the memory is gone.
    std::shared_ptr<FavoriteShortcut> storedMemory() const
    {
        ModelContext context(SharedDictionaryModel::container());
        for (const auto& memory : context.fetch<FavoriteShortcut>())
            if (memory->id == memoryID)
                return memory;
        return nullptr;
    }
    bool choiceShown() const
    {
        return panel->viewModel()->state() == FloatingPanelState::FavoriteShortcutChoice;
    }

    QUuid memoryID;
    // A constant time in the past, so that a changed modification date would be noticed: counting
    // a use of the memory must not look like an edit of it.
    const Timestamp created = Timestamp::fromSecondsSince1970(1700000000);
};

// What the service selects: nothing, the stored memory, or an id that belongs to no option.
enum class Pick { None, TheMemory, Unknown };
// What the user does with the choice. NotAsked stands for a dictation that is typed without
// showing one.
enum class Answer { NotAsked, TheMemory, TheContact, KeepTheText };

struct MemoryChoiceCase : NamedCase
{
    bool shouldUse;
    Pick pick;
    QString output;
    Answer answer;
    size_t offered;
    QString typed; // empty: the output as the text stage gave it
    qint64 usage; // of the memory afterwards (4 before)
};

// Names both the memory and the contact, so a choice without picks has two options. It is the raw
// text in each row while the output varies, and an output that mentions neither name is still
// offered both: the lookup goes by what was said.
const QString kAsked = u"发一下公司地址和李四电话"_s;

class MemoryChoices : public MemoryChoice, public ::testing::WithParamInterface<MemoryChoiceCase>
{
};

TEST_P(MemoryChoices, ApplyTheChosenOptionAndCountOnlyAnAppliedMemory)
{
    const auto& c = GetParam();
    VoiceMemoryDecision decision {.shouldUse = c.shouldUse};
    if (c.pick == Pick::TheMemory)
        decision.selectedOptionIDs = {memoryID};
    else if (c.pick == Pick::Unknown)
        decision.selectedOptionIDs = {QUuid::createUuid()};
    startDictation();
    fnUp();
    finishProcessing(VoiceProcessingResult {
        .rawText = kAsked, .outputText = c.output, .note = u"整理"_s, .memoryDecision = decision});

    if (c.answer == Answer::NotAsked) {
        EXPECT_TRUE(test::waitUntil([&] { return manager->phase() == Phase::Idle; }));
        EXPECT_FALSE(choiceShown());
    } else {
        ASSERT_TRUE(test::waitUntil([&] { return choiceShown(); }));
        const auto& options = panel->viewModel()->favoriteShortcutOptions();
        ASSERT_EQ(options.size(), c.offered);
        EXPECT_EQ(panel->viewModel()->favoriteShortcutRawText(), kAsked);
        const auto find = [&](const QString& content) {
            return *std::find_if(options.cbegin(), options.cend(),
                                 [&](const MemoryOption& o) { return o.content == content; });
        };
        // Both answers go through the panel's model, so the controller learns of them in the same
        // way as of a choice made on screen.
        if (c.answer == Answer::KeepTheText)
            panel->viewModel()->keepOriginalText();
        else
            panel->viewModel()->favoriteShortcutSelectAction()(
                find(c.answer == Answer::TheMemory ? u"上海市徐汇区一号"_s : u"13800001111"_s));
        EXPECT_TRUE(test::waitUntil([&] { return manager->phase() == Phase::Idle; }));
    }
    // An empty `typed` in the row stands for the output unchanged, outer spaces included: neither
    // keeping the text nor a memory that finds no place may trim it.
    EXPECT_EQ(typed, QStringList {c.typed.isEmpty() ? c.output : c.typed});
    const auto memory = storedMemory();
    ASSERT_TRUE(memory);
    // The count starts at 4 and becomes 5 only if the memory's content went into the text.
    EXPECT_EQ(memory->usageCount, c.usage);
    EXPECT_EQ(memory->modifiedAt, created);
}

// The service's pick leaves the contact out, so one option remains; without picks there are two.
// An applied option turns the whole request into its content, here the address or the phone
// number. In the last row the output is an English sentence in which the memory finds no place, so
// it is typed as it came and the count stays at 4, although the user chose the memory.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryChoices,
    ::testing::Values(
        MemoryChoiceCase {
            {"NotToBeUsedAsksNothing"}, false, Pick::None, kAsked, Answer::NotAsked, 0, {}, 4},
        MemoryChoiceCase {{"PicksNamingNothingAskNothing"},
                          true,
                          Pick::Unknown,
                          kAsked,
                          Answer::NotAsked,
                          0,
                          {},
                          4},
        MemoryChoiceCase {{"TheServicesPickIsAloneOnOffer"},
                          true,
                          Pick::TheMemory,
                          kAsked,
                          Answer::TheMemory,
                          1,
                          u"上海市徐汇区一号"_s,
                          5},
        MemoryChoiceCase {{"AContactIsAppliedButCountsNothing"},
                          true,
                          Pick::None,
                          kAsked,
                          Answer::TheContact,
                          2,
                          u"13800001111"_s,
                          4},
        MemoryChoiceCase {{"KeepingTheTextTypesItAsItCame"},
                          true,
                          Pick::None,
                          u"  原样的输出  "_s,
                          Answer::KeepTheText,
                          2,
                          {},
                          4},
        MemoryChoiceCase {{"AMemoryThatCannotBePlacedLeavesTheTextUncounted"},
                          true,
                          Pick::None,
                          u"  Send the office address.  "_s,
                          Answer::TheMemory,
                          2,
                          {},
                          4}),
    CaseName());

// ---- hotword extraction and toasts against the stand-in service

class Hotwords : public Session
{
protected:
    // The account has to be signed in and its address known before Session::SetUp, which copies
    // `apiBaseURL` into the dependencies.
    void SetUp() override
    {
        AppGroupAccountSessionProvider::setShared(account.session.provider);
        account.signIn();
        apiBaseURL = account.routes.primaryURL(QString());
        Session::SetUp();
    }
    void TearDown() override
    {
        // The controller's flows end first, while the service they may still call is there; the
        // routes are settled after that. `account` belongs to the derived class and is destroyed
        // before the controller.
        Session::TearDown();
        account.routes.settle();
    }

    QList<LocalHotwordPair> extract(const QString& original, const QString& edited)
    {
        // The task is kept in a variable so that it lives as long as waitFor runs the event loop
        // for it.
        auto task = manager->cloudHotwordExtractor(original, edited);
        return QCoro::waitFor(task);
    }
    void answer(const QList<std::pair<QString, QString>>& pairs, int status = 200)
    {
        QJsonArray items;
        for (const auto& [pattern, replacement] : pairs)
            items.append(QJsonObject {{u"pattern"_s, pattern}, {u"replacement"_s, replacement}});
        account.service().setRoute(
            "POST", "api/extract-hotwords",
            ScriptedResponse {
                status, {}, QJsonDocument(QJsonObject {{u"hotwords"_s, items}}).toJson()});
    }
    QList<StandInRequest> requests() const
    {
        return account.sent("POST", u"/api/extract-hotwords"_s);
    }

    // The two sentences differ in a single character, 蓝 against 岚, an edit that the local rules
    // accept for uploading; sample() relies on that.
    const QString original = u"今天我们用桥蓝输入法写周报。"_s;
    const QString edited = u"今天我们用桥岚输入法写周报。"_s;
    LocalHotwordRules::SentenceSample sample() const
    {
        // std::get throws if the decision holds anything but a sample, so a new pair of sentences
        // that the rules refuse would break the tests here and not in the controller.
        return std::get<LocalHotwordRules::SentenceSample>(
            LocalHotwordRules::uploadDecision(original, edited, 0));
    }
    AccountService account;
};

TEST_F(Hotwords, SendsTheSentencesAndAcceptsOnlyTheLocallyDerivedPair)
{
    const auto expected = sample();
    // The first pair was not derived from the edit and is dropped. The derived pair comes twice
    // and both copies pass, hence the two pairs expected below; leaving out the repeat is up to
    // the toasts.
    answer({{u"别的"_s, u"替换"_s}, {expected.from, expected.to}, {expected.from, expected.to}});
    const QList<LocalHotwordPair> pairs = extract(original, edited);
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0], (LocalHotwordPair {expected.from, expected.to}));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
    EXPECT_EQ(body.value(u"original_text"_s).toString(), expected.originalSentence);
    EXPECT_EQ(body.value(u"edited_text"_s).toString(), expected.editedSentence);
    EXPECT_EQ(body.value(u"existing_patterns"_s).toArray(), QJsonArray());
    EXPECT_EQ(sent[0].header("X-Velliper-Mode"), QByteArray("oralTranscript"));
    EXPECT_EQ(sent[0].header("Content-Type"), QByteArray("application/json"));

    // The same pair twice is queued and shown once; letting the toast run out commits it.
    manager->presentHotwordToastsIfNeeded(pairs);
    EXPECT_EQ(panel->viewModel()->state(), FloatingPanelState::HotwordToast);
    // 4.1 s of manual time outlast the toast. The write that follows takes real time, so it is
    // polled for instead of waited out on the clock.
    wait(4.1);
    // Written on the pool.
    EXPECT_TRUE(test::waitUntil(
        [&] { return AutoHotwordInbox::peek() == QList<LocalHotwordPair> {pairs[0]}; }));
}

struct ToastEndCase : NamedCase
{
    bool undone; // the user undoes the toast, else it runs out and commits
    const char16_t* line; // what the end logs
};

class HotwordLog : public Hotwords, public ::testing::WithParamInterface<ToastEndCase>
{
};

TEST_P(HotwordLog, KeepsLengthsOfTheWordsAndCannotBeForgedByTheAnswer)
{
    const auto expected = sample();
    // Contains a line break followed by the beginning of a genuine log line. Written out as
    // received, it would read like a commit that did not happen.
    const QString forged = u"别的\n[Hotword] toast.commit word=伪造"_s;
    answer({{u"别的"_s, u"替换"_s}, {forged, u"替换"_s}, {expected.from, expected.to}});
    test::LogCapture log;
    const QList<LocalHotwordPair> pairs = extract(original, edited);
    ASSERT_EQ(pairs.size(), 1);
    manager->presentHotwordToastsIfNeeded(pairs);
    // An undo writes nothing, so the inbox can be checked as soon as the flows have settled. A
    // commit is written in the background and has to be waited for.
    if (GetParam().undone) {
        panel->viewModel()->undoHotword();
        settle();
        EXPECT_TRUE(AutoHotwordInbox::peek().isEmpty());
    } else {
        wait(4.1); // the toast commits, written on the pool
        EXPECT_TRUE(test::waitUntil([&] { return AutoHotwordInbox::peek() == pairs; }));
    }

    const QStringList lines = log.messages();
    EXPECT_TRUE(log.contains(u"[Hotword] reject reason=not_diff_pair"_s))
        << lines.join(u'\n').toStdString();
    // The answer had three pairs and two were rejected, so the logged count is that of the pairs
    // accepted.
    EXPECT_TRUE(log.contains(u"[Hotword] ai_return count=1"_s)) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf16(GetParam().line)))
        << lines.join(u'\n').toStdString();
    for (const QString& line : lines) {
        // Neither the user's words nor those in the answer may appear in any line. What the end of
        // a toast logs instead is a length, the word_len in the expected line.
        for (const QString& dictated : {expected.from, expected.to, u"别的"_s, u"替换"_s})
            EXPECT_FALSE(line.contains(dictated)) << line.toStdString();
        EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
        EXPECT_FALSE(line.contains(u"伪造"_s)) << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HotwordLog,
    ::testing::Values(ToastEndCase {{"committed"}, false, u"[Hotword] toast.commit word_len="},
                      ToastEndCase {{"undone"}, true, u"[Hotword] toast.undo word_len="}),
    CaseName());

TEST_F(Hotwords, TheSameSentencesAreSentOnceEvenWhenTheRequestFailed)
{
    // The sentences count as sent once the request has gone out, whatever the answer: two
    // extractions and a status of 500 still make one request.
    answer({}, 500);
    EXPECT_TRUE(extract(original, edited).isEmpty());
    EXPECT_TRUE(extract(original, edited).isEmpty());
    EXPECT_EQ(requests().size(), 1);
}

TEST_F(Hotwords, UnchangedOrUnacceptableEditsNeverReachTheService)
{
    // Three edits that end at the local rules: no change at all, a blank original, and sentences
    // without Chinese characters. No route is set up, as a request would already be the failure.
    EXPECT_TRUE(extract(original, original).isEmpty());
    EXPECT_TRUE(extract(u"  "_s, edited).isEmpty());
    EXPECT_TRUE(extract(u"hello world"_s, u"hello word"_s).isEmpty()); // no Han
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(Hotwords, AnAnswerWithoutHotwordsGivesNothing)
{
    // A valid reply in which the expected key is missing. The request count shows that the empty
    // result came from this answer and not from a refusal to send.
    account.service().setRoute("POST", "api/extract-hotwords",
                               ScriptedResponse {200, {}, R"({"pairs":[]})"});
    EXPECT_TRUE(extract(original, edited).isEmpty());
    EXPECT_EQ(requests().size(), 1);
}

TEST_F(Session, AnUndoneToastWritesNothingAndTheNextPairFollows)
{
    const LocalHotwordPair first {u"桥蓝"_s, u"桥岚"_s};
    const LocalHotwordPair second {u"周保"_s, u"周报"_s};
    manager->presentHotwordToastsIfNeeded({first});
    manager->presentHotwordToastsIfNeeded({first, second}); // the one on screen is not queued again
    EXPECT_EQ(panel->viewModel()->hotwordRecognizedText(), u"桥岚"_s);
    panel->viewModel()->undoHotword();
    settle();
    // Undoing makes room for the next pair at once: settle() moved no time, yet the second one is
    // already shown.
    EXPECT_EQ(panel->viewModel()->hotwordRecognizedText(), u"周报"_s);
    wait(4.1);
    EXPECT_TRUE(test::waitUntil(
        [&] { return AutoHotwordInbox::peek() == QList<LocalHotwordPair> {second}; }));
    // Another toast's length. Had the first pair been queued a second time, it would be shown and
    // committed by now, and the inbox would hold two.
    wait(4.1);
    EXPECT_EQ(AutoHotwordInbox::peek(), (QList<LocalHotwordPair> {second}));
}

// ---- the tray menu

TEST(StatusMenu, ListsTheActionsAndTheTranslationLineOnlyWhenAModeTranslates)
{
    using A = StatusMenuEntry::Action;
    const auto without = statusMenuEntries(false, u"英语"_s);
    std::vector<A> actions;
    for (const auto& entry : without)
        actions.push_back(entry.action);
    EXPECT_EQ(actions,
              (std::vector<A> {A::StartModeOne, A::StartModeTwo, A::Stop, A::Cancel, A::Separator,
                               A::Settings, A::Separator, A::Quit}));
    EXPECT_EQ(without.front().title, u"开始录音（模式一）"_s);
    EXPECT_EQ(without[5].title, u"设置..."_s);
    EXPECT_EQ(without.back().title, u"退出 桥岚输入法"_s);

    const auto with = statusMenuEntries(true, u"英语"_s);
    ASSERT_EQ(with.size(), without.size() + 1);
    // The line stands between Cancel and the separator, so the entries before it keep their
    // positions and those after it move by one.
    EXPECT_EQ(with[4], (StatusMenuEntry {A::Information, u"目标语言：英语"_s, {}}));
}

TEST_F(Session, TheTrayItemFollowsTheSessionAndItsMenuStartsAndStops)
{
    // One translating mode is enough for the target language line, here that of the second
    // shortcut.
    SharedSettingKeys::secondaryShortcutMode.set(Mode::Translation);
    StatusItem item(*manager, {});
    QStringList titles;
    for (QAction* action : item.menu()->actions())
        titles << action->text();
    EXPECT_TRUE(titles.contains(u"目标语言：英语"_s));
    EXPECT_EQ(item.trayIcon()->toolTip(), u"桥岚输入法"_s);

    // The actions are found by position, and 0 and 2 hold with or without the language line, which
    // comes behind them.
    item.menu()->actions().at(0)->trigger(); // 开始录音（模式一）
    settle();
    EXPECT_EQ(manager->phase(), Phase::Recording);
    EXPECT_EQ(item.trayIcon()->toolTip(), u"录音中"_s);
    item.menu()->actions().at(2)->trigger(); // 结束
    settle();
    EXPECT_EQ(manager->phase(), Phase::Processing);
    EXPECT_EQ(item.trayIcon()->toolTip(), u"桥岚输入法"_s);
}

// Where the menu is drawn by us (an XEmbed tray), its titles are the brand menu titles, in the
// menu text colour of the current appearance.
TEST_F(Session, TheTrayMenuTitlesAreBrandMenuTitlesInTheCurrentAppearance)
{
    StatusItem item(*manager, {});
    // Reads the palette anew at each call, so it shows whether the existing menu followed a change
    // of appearance without being built again.
    const auto titleColour
        = [&] { return item.menu()->palette().color(QPalette::Active, QPalette::WindowText); };
    for (QAction* action : item.menu()->actions()) {
        if (action->isSeparator())
            continue;
        EXPECT_EQ(action->font(), AppBrandFont::menuTitle(action->text()).font)
            << action->text().toStdString();
    }
    EXPECT_EQ(titleColour(), TavroTheme::menuText.resolved());

    TavroAppearance::shared().setSource(
        std::make_unique<FixedAppearanceSource>(TavroColorScheme::Dark));
    EXPECT_EQ(titleColour(), TavroTheme::menuText.resolved(TavroColorScheme::Dark));
    TavroAppearance::shared().setSource(
        std::make_unique<FixedAppearanceSource>(TavroColorScheme::Light));
    EXPECT_EQ(titleColour(), TavroTheme::menuText.resolved(TavroColorScheme::Light));
    // The appearance is shared by the whole process, so a source left in place would reach the
    // tests that run after this one.
    TavroAppearance::shared().setSource(nullptr);
}

// The menu is refilled when its lines change, not for every write of a setting (a tray host that
// shows the exported menu rebuilds it each time), and not while it is open: a refilled open menu
// lost its keyboard grab, and with it the menu. It is refilled once it closes.
TEST_F(Session, TheTrayMenuIsRefilledWhenItsLinesChangeOnceItIsClosed)
{
    StatusItem item(*manager, {});
    QMenu& menu = *item.menu();
    // A QPointer becomes null when its object is deleted. Refilling the menu replaces its actions,
    // so as long as this one is set the menu has not been refilled.
    const QPointer<QAction> first = menu.actions().constFirst();
    const auto titles = [&] {
        QStringList all;
        for (QAction* action : menu.actions())
            all << action->text();
        return all;
    };
    // Gives the news of a write time to arrive before the menu is checked. When nothing is
    // supposed to happen there is no condition to poll for, so a short real wait has to do.
    const auto writesArrived = [] { test::spinEventLoop(50); };

    UserDefaults::appGroupOrStandard().set(u"test.unrelated"_s, 1);
    writesArrived();
    EXPECT_TRUE(first) << "a write that leaves the lines as they were refilled the menu";

    // The menu has to be visible before the setting changes, since only an open menu puts its
    // refill off.
    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    SharedSettingKeys::fnShortcutMode.set(Mode::Translation);
    writesArrived();
    EXPECT_TRUE(first) << "the open menu was refilled";
    EXPECT_FALSE(titles().contains(u"目标语言：英语"_s));

    menu.hide();
    // The change that was held back takes effect on closing, without another write to the setting,
    // and the old first action is then gone.
    EXPECT_TRUE(test::waitUntil([&] { return titles().contains(u"目标语言：英语"_s); }));
    EXPECT_FALSE(first);
}

// ---- the field noted at the dictation key's press belongs to that start only

class HotwordTarget : public Session
{
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which creates the observer only if this is set.
        focusedField = true;
        Session::SetUp();
    }
    // The field is read on the accessibility layer's thread; its answer comes back on a later
    // turn of the event loop.
    void answersArrive()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
};

TEST_F(HotwordTarget, APressAloneDoesNothingAndATapNotesTheFieldFocusedThen)
{
    // The dictation key as a modifier (Right Control + C): it goes down, and comes up as no tap.
    fnDown();
    EXPECT_TRUE(cues->played.empty());
    EXPECT_EQ(field->focusReads, 0) << "no field is noted for a press";
    EXPECT_FALSE(manager->pendingHotwordTarget());
    EXPECT_TRUE(phases().isEmpty());

    // Later, in another application, a tap.
    field->pid = 5151;
    fnDown();
    fnUp();
    EXPECT_EQ(cues->played, std::vector<Cue> {Cue::Start});
    answersArrive();
    ASSERT_TRUE(manager->pendingHotwordTarget());
    // The focus counts as it was at the tap: 5151, set after the modifier press, and not the
    // application that had the focus during that press.
    EXPECT_EQ(manager->pendingHotwordTarget()->sourcePID, 5151);
}

TEST_F(HotwordTarget, AMenuStartAfterAModifierPressNotesTheFieldFocusedThen)
{
    fnDown(); // Right Control + C in the application 4242
    field->pid = 5151;
    // The press above was not followed by a release. Nothing of it may carry over, so the menu
    // start has to read the focus for itself.
    manager->startRecordingFromFnMenu();
    settle();
    answersArrive();
    ASSERT_TRUE(manager->pendingHotwordTarget());
    EXPECT_EQ(manager->pendingHotwordTarget()->sourcePID, 5151);
    EXPECT_TRUE(cues->played.empty()) << "a menu start plays no cue";
}

TEST_F(HotwordTarget, IsForgottenWhenTheStartIsRefusedOrFails)
{
    // Two refusals for different reasons, then a start that gets as far as the audio and fails
    // there. All three use one controller, so a field left behind by one would show in the next.
    signedIn = false;
    fnDown();
    fnUp();
    EXPECT_FALSE(manager->pendingHotwordTarget());

    signedIn = true;
    microphone = false;
    fnDown();
    fnUp();
    EXPECT_FALSE(manager->pendingHotwordTarget());

    microphone = true;
    // The gate has been open since SetUp. Closing it puts the failure off until after the start
    // has had the chance to ask for its field.
    current().startGate.rearm();
    current().startError = std::make_exception_ptr(ASRError(ASRError::Case::InvalidInputFormat));
    fnDown();
    fnUp();
    current().startGate.open();
    settle();
    answersArrive();
    EXPECT_EQ(manager->phase(), Phase::Idle);
    EXPECT_FALSE(manager->pendingHotwordTarget()) << "the field of a failed start is forgotten";
}

TEST_F(HotwordTarget, IsForgottenByACancel)
{
    fnDown();
    fnUp();
    esc();
    answersArrive();
    EXPECT_FALSE(manager->pendingHotwordTarget()) << "the field of a cancelled start is forgotten";
}

// The application is slow: the field's answer comes only once the press has ended.
enum class PressEnd { Cancelled, Refused, Failed };

struct LateAnswerCase : NamedCase
{
    PressEnd end;
};

class LateHotwordTarget : public HotwordTarget, public ::testing::WithParamInterface<LateAnswerCase>
{
};

TEST_P(LateHotwordTarget, IsDropped)
{
    // Set before the first key, so that no read slips through while the press is being handled.
    field->holdsWork = true;
    switch (GetParam().end) {
    case PressEnd::Cancelled:
        fnDown();
        fnUp();
        ASSERT_EQ(manager->phase(), Phase::Recording);
        esc();
        break;
    case PressEnd::Refused:
        // Refused before the field is asked for, which is why no read is expected for this end
        // even after the held work has run.
        microphone = false;
        fnDown();
        fnUp();
        break;
    case PressEnd::Failed:
        current().startGate.rearm();
        current().startError
            = std::make_exception_ptr(ASRError(ASRError::Case::InvalidInputFormat));
        fnDown();
        fnUp();
        current().startGate.open();
        settle();
        break;
    }
    ASSERT_EQ(manager->phase(), Phase::Idle);
    // The target is empty before the answer comes, which alone proves little; the check after
    // runHeldWork() shows that a late answer does not fill it.
    ASSERT_FALSE(manager->pendingHotwordTarget());
    EXPECT_EQ(field->focusReads, 0) << "read before the press ended";

    field->runHeldWork();
    answersArrive();

    // Work queued by a start still runs after that start is over, so a cancel and a failure each
    // see one read. Its answer must then be dropped, or the next start would find a field that was
    // noted for this one.
    EXPECT_EQ(field->focusReads, GetParam().end == PressEnd::Refused ? 0 : 1);
    EXPECT_FALSE(manager->pendingHotwordTarget());
}

INSTANTIATE_TEST_SUITE_P(Ends, LateHotwordTarget,
                         ::testing::Values(LateAnswerCase {{"cancelled"}, PressEnd::Cancelled},
                                           LateAnswerCase {{"refused"}, PressEnd::Refused},
                                           LateAnswerCase {{"failed"}, PressEnd::Failed}),
                         CaseName());

struct FailureTextCase : NamedCase
{
    QString note;
    QString text;
};

class HistoryFailureText : public ::testing::TestWithParam<FailureTextCase>
{
};

TEST_P(HistoryFailureText, MapsTheNote)
{
    EXPECT_EQ(DictationSessionController::historyFailureDisplayText(GetParam().note),
              GetParam().text);
}

// Two rows fix the precedence where a note fits more than one kind: "网络超时" counts as a timeout and
// "处理网络" as a network failure. Login and authentication notes share one text, and an empty note
// falls back to the general transcription failure.
INSTANTIATE_TEST_SUITE_P(
    Notes, HistoryFailureText,
    ::testing::Values(
        FailureTextCase {{"Quota"}, u"可用时长不足"_s, u"可用时长不足 · 录音已保留"_s},
        FailureTextCase {{"Login"}, u"登录异常请重试"_s, u"登录异常请重试"_s},
        FailureTextCase {{"Auth"}, u"鉴权失败"_s, u"登录异常请重试"_s},
        FailureTextCase {{"Nothing"}, u"未识别到内容"_s, u"未识别到内容"_s},
        FailureTextCase {{"TimeoutBeforeNetwork"}, u"网络超时"_s, u"请求超时请重试"_s},
        FailureTextCase {{"NetworkBeforeProcessing"}, u"处理网络"_s, u"网络异常请重试"_s},
        FailureTextCase {{"Upload"}, u"上传中断"_s, u"上传失败请重试"_s},
        FailureTextCase {{"Processing"}, u"处理失败请重试"_s, u"处理失败请重试"_s},
        FailureTextCase {{"Empty"}, u""_s, u"转写失败请重试"_s}),
    CaseName());

TEST(ProcessingTimeout, GrowsWithTheRecordingBetweenItsBounds)
{
    // The values fit 90 + 2.5 × seconds, held between 90 and 900: 10 gives 115 and 300 gives 840,
    // while 1000 would give 2590 and is cut to 900. A negative length is treated like 0.
    EXPECT_EQ(DictationSessionController::processingTimeoutSeconds(0), 90);
    EXPECT_EQ(DictationSessionController::processingTimeoutSeconds(10), 115);
    EXPECT_EQ(DictationSessionController::processingTimeoutSeconds(300), 840);
    EXPECT_EQ(DictationSessionController::processingTimeoutSeconds(-5), 90);
    EXPECT_EQ(DictationSessionController::processingTimeoutSeconds(1000), 900);
}

} // namespace
