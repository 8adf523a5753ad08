#include "SessionTestSupport.h"
#include "VoicePipelineTestSupport.h"
#include "dictation/VoiceTextPipeline.h"
#include "foundation/Error.h"
#include "platform/KeyCodes.h"
#include "speech/AudioRelease.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"

#include <QQuickWindow>

#include <atomic>
#include <thread>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Mode = VoiceOutputMode;

namespace {

// ---- text stage

struct TextStageCase : NamedCase
{
    QString recognized;
    Mode mode;
    std::optional<QString> target;
    std::optional<QString> answer; // none: the clean-up throws
    QString raw;
    QString output;
    QString note;
    bool usedFallback;
    bool cleanerCalled;
};

class TextStage : public ::testing::TestWithParam<TextStageCase>
{
};

TEST_P(TextStage, NotesWhatWasDoneAndFallsBackToTheRawText)
{
    const auto& c = GetParam();
    int calls = 0;
    VoiceTextPipeline pipeline([&](const QString& text, Mode, const std::optional<QString>&,
                                   const std::vector<std::shared_ptr<DictionaryEntry>>&,
                                   std::stop_token) {
        ++calls;
        EXPECT_EQ(text, c.raw);
        if (!c.answer)
            throw JsonEncodingError(u"body"_s);
        return TextProcessingResult {*c.answer, VoiceMemoryDecision {true, {}}};
    });
    const VoiceProcessingResult result = pipeline.process(c.recognized, c.mode, c.target, {});
    EXPECT_EQ(result.rawText, c.raw);
    EXPECT_EQ(result.outputText, c.output);
    EXPECT_EQ(result.note, c.note);
    EXPECT_EQ(result.usedFallback, c.usedFallback);
    EXPECT_EQ(calls, c.cleanerCalled ? 1 : 0);
    EXPECT_EQ(result.memoryDecision.has_value(), c.cleanerCalled && c.answer.has_value());
    EXPECT_FALSE(result.recoveryID);
}

const QString kLong = u"这是一段远远超过原文五倍长度的扩写内容啊"_s;

INSTANTIATE_TEST_SUITE_P(Cases, TextStage,
                         ::testing::Values(TextStageCase {{"Blank"},
                                                          u" \n\t "_s,
                                                          Mode::WrittenCleanup,
                                                          {},
                                                          u"x"_s,
                                                          {},
                                                          {},
                                                          u"未识别到内容"_s,
                                                          false,
                                                          false},
                                           TextStageCase {{"Oral"},
                                                          u" 你好 "_s,
                                                          Mode::OralTranscript,
                                                          {},
                                                          u"你好。"_s,
                                                          u"你好"_s,
                                                          u"你好。"_s,
                                                          u"保留口语表达"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"OralTooLong"},
                                                          u"你好"_s,
                                                          Mode::OralTranscript,
                                                          {},
                                                          kLong,
                                                          u"你好"_s,
                                                          u"你好"_s,
                                                          u"保留口语表达"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"WrittenKeepsLong"},
                                                          u"你好"_s,
                                                          Mode::WrittenCleanup,
                                                          {},
                                                          kLong,
                                                          u"你好"_s,
                                                          kLong,
                                                          u"已整理为书面表达"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"EmptyAnswer"},
                                                          u"你好"_s,
                                                          Mode::WrittenCleanup,
                                                          {},
                                                          u""_s,
                                                          u"你好"_s,
                                                          u"你好"_s,
                                                          u"已整理为书面表达"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"TranslationTarget"},
                                                          u"你好"_s,
                                                          Mode::Translation,
                                                          u" English "_s,
                                                          u"Hello"_s,
                                                          u"你好"_s,
                                                          u"Hello"_s,
                                                          u"已翻译为English"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"TranslationBlankTarget"},
                                                          u"你好"_s,
                                                          Mode::Translation,
                                                          u"  "_s,
                                                          u"Hello"_s,
                                                          u"你好"_s,
                                                          u"Hello"_s,
                                                          u"已翻译为目标语言"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"TranslationNoTarget"},
                                                          u"你好"_s,
                                                          Mode::Translation,
                                                          {},
                                                          u"Hello"_s,
                                                          u"你好"_s,
                                                          u"Hello"_s,
                                                          u"已翻译为目标语言"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"Writing"},
                                                          u"写一句"_s,
                                                          Mode::AIWriting,
                                                          {},
                                                          u"一句"_s,
                                                          u"写一句"_s,
                                                          u"一句"_s,
                                                          u"已完成 AI 撰写"_s,
                                                          false,
                                                          true},
                                           TextStageCase {{"Throws"},
                                                          u"你好"_s,
                                                          Mode::AIWriting,
                                                          {},
                                                          {},
                                                          u"你好"_s,
                                                          u"你好"_s,
                                                          u"AI处理失败"_s,
                                                          true,
                                                          true}),
                         CaseName());

// ---- recognition of kept recordings (the one-shot path) against the stand-in

class RetryPipeline : public PipelineFixture
{
protected:
    VoiceRecoveryItem keep(const QByteArray& pcm, Mode mode = Mode::WrittenCleanup)
    {
        auto item = recovery->save(pcm, u"6C1D9B54-3F52-4E0B-9F3A-1E8F6C1B7A10"_s, mode, u"英语"_s);
        EXPECT_TRUE(item);
        return *item;
    }
    static QByteArray tone(double seconds)
    {
        QByteArray pcm(qsizetype(seconds * 16000) * 2, Qt::Uninitialized);
        auto* samples = reinterpret_cast<qint16*>(pcm.data());
        for (qsizetype i = 0; i < pcm.size() / 2; ++i)
            samples[i] = qint16(8000 * std::sin(2 * M_PI * 220 * double(i) / 16000));
        return pcm;
    }
    VoiceProcessingResult retry(StreamingVoicePipeline& pipeline, const VoiceRecoveryItem& item)
    {
        auto task = pipeline.retryRecoveredAudio(item, {}, {});
        return QCoro::waitFor(task);
    }
    DiagnosticEvents events;
};

TEST_F(RetryPipeline, RecognisesTheKeptAudioAndRunsTheTextStage)
{
    service().setRoute("POST", "api/asr", answerText(u"重试的文本"_s));
    cleanUpAs(u"整理后的重试文本"_s);
    StreamingVoicePipeline pipeline(configuration());
    const auto item = keep(tone(1.0));

    const VoiceProcessingResult result = retry(pipeline, item);
    EXPECT_EQ(result.rawText, u"重试的文本"_s);
    EXPECT_EQ(result.outputText, u"整理后的重试文本"_s);
    EXPECT_EQ(result.note, u"已整理为书面表达"_s);
    EXPECT_EQ(result.recoveryID, item.id);
    EXPECT_EQ(recovery->item(item.id)->retryCount, 1);

    const auto uploads = account.sent("POST", u"/api/asr"_s);
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].header("X-Velliper-ASR-Request-ID"), item.sessionID.toUtf8());
    const auto pairs = diagnostics->items(5);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].rawText, u"重试的文本"_s);
    EXPECT_EQ(pairs[0].outputText, u"整理后的重试文本"_s);
    EXPECT_EQ(pairs[0].sessionID, item.sessionID);

    std::vector<QString> stages;
    for (const auto& a : events.named(u"voice_processing_stage"_s))
        stages.push_back(a.value(u"stage"_s));
    EXPECT_EQ(stages,
              (std::vector<QString> {u"asr_start"_s, u"asr_succeeded"_s, u"ai_process_start"_s,
                                     u"ai_process_succeeded"_s}));
    const auto retries = events.named(u"mac_voice_recovery_retry"_s);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].value(u"retry_count"_s), u"1"_s);
    EXPECT_EQ(retries[0].value(u"audio_seconds"_s), u"1.000"_s);
}

struct FailureCase : NamedCase
{
    ScriptedResponse upload;
    QString note;
    QString error; // what the failed stage's event says of the error
};

class RecognitionFailure : public RetryPipeline, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(RecognitionFailure, EndsWithItsNoteAndKeepsTheRecording)
{
    const auto& c = GetParam();
    service().setRoute("POST", "api/asr", c.upload);
    // A refresh that the service rejects ends the signed-in session's upload.
    service().setRoute("POST", "api/auth/refresh", ScriptedResponse {401, {}, "{}"});
    StreamingVoicePipeline pipeline(configuration());
    const auto item = keep(tone(0.6));

    const VoiceProcessingResult result = retry(pipeline, item);
    EXPECT_EQ(result.note, c.note);
    EXPECT_TRUE(result.rawText.isEmpty());
    EXPECT_TRUE(result.outputText.isEmpty());
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(result.recoveryID, item.id);
    EXPECT_TRUE(recovery->item(item.id));
    const auto failed = events.named(u"voice_processing_stage"_s);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().value(u"stage"_s), u"failed"_s);
    EXPECT_EQ(failed.back().value(u"fallback_text_len"_s), u"0"_s);
    EXPECT_EQ(failed.back().value(u"error"_s), c.error);
    ASSERT_EQ(diagnostics->items(5).size(), 1);
    EXPECT_EQ(diagnostics->items(5)[0].outputText, QString());

    // As the service receives it.
    service().setRoute("POST", "api/telemetry/events", ScriptedResponse {200, {}, "{}"});
    UsageTelemetry::shared().flushDiagnostics();
    QStringList sent;
    for (const auto& request : account.sent("POST", u"/api/telemetry/events"_s)) {
        const QJsonObject event = QJsonDocument::fromJson(request.body).object();
        const QJsonObject attributes = event.value(u"attributes"_s).toObject();
        if (event.value(u"event_type"_s) == u"voice_processing_stage"_s
            && attributes.value(u"stage"_s) == u"failed"_s)
            sent << attributes.value(u"error"_s).toString();
    }
    EXPECT_EQ(sent, QStringList {c.error});
}

INSTANTIATE_TEST_SUITE_P(
    Notes, RecognitionFailure,
    ::testing::Values(
        // The recognition error goes to the service under the name it has always received.
        FailureCase {{"Quota"},
                     {402, {}, R"({"detail":"套餐余额为零"})"},
                     u"可用时长不足"_s,
                     u"domain=MacASRError code=0"_s},
        FailureCase {
            {"ServerError"}, {500, {}, "{}"}, u"转写失败请重试"_s, u"domain=MacASRError code=1"_s},
        FailureCase {{"EmptyText"},
                     answerText(u"  "_s),
                     u"转写失败请重试"_s,
                     u"domain=MacASRError code=2"_s},
        FailureCase {{"SessionExpired"},
                     {401, {}, "{}"},
                     u"登录异常请重试"_s,
                     u"domain=AuthSessionExpiredError code=1"_s}),
    CaseName());

TEST_F(RetryPipeline, AFailedRetryNeverTakesAnEarlierRecordingsText)
{
    service().setRouteSequence("POST", "api/asr",
                               {answerText(u"上一次的文本"_s), ScriptedResponse {500, {}, "{}"}});
    cleanUpAs(u"上一次的文本。"_s);
    StreamingVoicePipeline pipeline(configuration());
    ASSERT_EQ(retry(pipeline, keep(tone(0.5))).rawText, u"上一次的文本"_s);
    ASSERT_EQ(pipeline.asrClient().lastRecognizedText(), u"上一次的文本"_s);

    const auto second = keep(tone(0.7));
    const VoiceProcessingResult result = retry(pipeline, second);
    EXPECT_EQ(result.note, u"转写失败请重试"_s);
    EXPECT_TRUE(result.rawText.isEmpty());
    EXPECT_EQ(result.recoveryID, second.id);
    // The diagnostic pair of the failure holds this recording's prepared audio, not the last one.
    const auto pairs = diagnostics->items(1);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].rawText, QString());
    EXPECT_GT(pairs[0].processedAudioBytes.value_or(0), 0);
}

TEST_F(RetryPipeline, MissingAudioEndsWithRecoveryFailed)
{
    StreamingVoicePipeline pipeline(configuration());
    const auto item = keep(tone(0.5));
    QFile::remove(recovery->directory() + u'/' + item.audioFilename);

    const VoiceProcessingResult result = retry(pipeline, item);
    EXPECT_EQ(result.note, u"录音恢复失败"_s);
    EXPECT_EQ(result.recoveryID, item.id);
    EXPECT_TRUE(account.sent("POST", u"/api/asr"_s).isEmpty());
    const auto missing = events.named(u"mac_voice_recovery_missing_audio"_s);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].value(u"recovery_id"_s), item.id);
}

// ---- capture start

// An input whose start blocks for a while, like a device that hangs; `started` (on the capture
// thread) is told when a start begins.
class SlowInput : public AudioInputBackend
{
public:
    struct Session : AudioCaptureSession
    {
        Session(std::chrono::milliseconds delay, std::function<void()> started)
            : delay(delay)
            , started(std::move(started))
        { }
        StartResult start() override
        {
            if (started)
                started();
            std::this_thread::sleep_for(delay);
            running = true;
            return StartResult::Running;
        }
        bool isRunning() const override { return running; }
        void stop() override { running = false; }
        std::chrono::milliseconds delay;
        std::function<void()> started;
        bool running = false;
    };

    explicit SlowInput(std::chrono::milliseconds delay, std::function<void()> started = {})
        : m_delay(delay)
        , m_started(std::move(started))
    { }
    AudioAuthorization authorizationStatus() override { return AudioAuthorization::Authorized; }
    AudioInputState captureInput() override
    {
        return {AudioAuthorization::Authorized, AudioInputDeviceInfo {u"Slow"_s, u"slow"_s}};
    }
    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo&,
                                                     AudioBufferHandler) override
    {
        return std::make_unique<Session>(m_delay, m_started);
    }

private:
    std::chrono::milliseconds m_delay;
    std::function<void()> m_started;
};

TEST_F(PipelineFixture, ACaptureStartPastItsTimeoutFailsAndIsUndoneWhenItFinishes)
{
    auto asr = std::make_shared<ASRClient>(std::make_shared<SlowInput>(std::chrono::seconds(1)),
                                           nullptr, baseURL());
    auto c = configuration(asr);
    c.captureStartTimeout = std::chrono::milliseconds(150);
    StreamingVoicePipeline pipeline(c);
    DiagnosticEvents events;

    std::exception_ptr error;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            auto starting = pipeline.startRecording(u"5F1B2C3D-0000-4000-8000-000000000001"_s,
                                                    Mode::OralTranscript, {}, {});
            co_await std::move(starting);
        } catch (...) {
            error = std::current_exception();
        }
    }();
    QCoro::waitFor(task);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const ASRError& e) {
        EXPECT_EQ(e.which(), ASRError::Case::CaptureOperationTimeout);
    }
    EXPECT_EQ(probesStarted, 1);
    ASSERT_TRUE(
        waitUntil([&] { return !events.named(u"mac_voice_late_start_cleaned"_s).empty(); }, 10000));
    EXPECT_EQ(events.named(u"mac_voice_late_start_cleaned"_s)[0].value(u"recording_session_id"_s),
              u"5F1B2C3D-0000-4000-8000-000000000001"_s);
    EXPECT_FALSE(asr->isMonitoring());
}

// A start that the sound server does not answer holds both capture threads. The pipeline goes
// (after its own time-out, or a cancel while it starts) without waiting for them; the start's
// undo and the release of the capture happen once the server answers.
TEST_F(PipelineFixture, APipelineGoesAtOnceWhileItsStartHangs)
{
    using namespace std::chrono_literals;
    for (const bool cancelWhileStarting : {false, true}) {
        auto c = configuration(
            std::make_shared<ASRClient>(std::make_shared<SlowInput>(3s), nullptr, baseURL()));
        c.captureStartTimeout = 150ms;
        auto pipeline = std::make_unique<StreamingVoicePipeline>(std::move(c));
        DiagnosticEvents events;
        const size_t cleaned = events.named(u"mac_voice_late_start_cleaned"_s).size();
        const QString sessionID = u"5F1B2C3D-0000-4000-8000-000000000002"_s;

        bool failed = false;
        auto task = [&]() -> QCoro::Task<void> {
            try {
                auto starting = pipeline->startRecording(sessionID, Mode::OralTranscript, {}, {});
                co_await std::move(starting);
            } catch (const ASRError&) {
                failed = true;
            }
        }();
        if (cancelWhileStarting) {
            spinEventLoop(50);
            pipeline->cancelRecording(sessionID);
        }
        QCoro::waitFor(task);
        ASSERT_TRUE(failed) << "the start timed out";

        const auto before = std::chrono::steady_clock::now();
        pipeline.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s)
            << "destroying the pipeline waited for its capture (cancel: " << cancelWhileStarting
            << ")";

        EXPECT_TRUE(waitForAudioReleases(Seconds(20)));
        EXPECT_EQ(events.named(u"mac_voice_late_start_cleaned"_s).size(), cleaned + 1);
    }
}

// Esc while the start cue still plays: the start waiting out its lead is withdrawn, and the
// microphone is never opened behind the cancel.
TEST_F(PipelineFixture, ACancelWithinTheStartsLeadOpensNoMicrophone)
{
    using namespace std::chrono_literals;
    std::atomic<int> starts = 0;
    auto asr = std::make_shared<ASRClient>(std::make_shared<SlowInput>(0ms, [&] { ++starts; }),
                                           nullptr, baseURL());
    StreamingVoicePipeline pipeline(configuration(asr));
    const QString sessionID = u"5F1B2C3D-0000-4000-8000-000000000003"_s;
    auto starting = pipeline.startRecording(sessionID, Mode::OralTranscript, 200ms, {});
    pipeline.cancelRecording(sessionID);
    QCoro::waitFor(starting); // ends once the lead has passed
    EXPECT_EQ(starts.load(), 0);
    EXPECT_FALSE(asr->isMonitoring());
}

// A dictation session on the real pipeline, with the panel's window made (never drawn) and an
// input that starts at once and notes when and how often it started, and whether the start cue had
// been played and the cues quieted by then (the capture would record them). Each pipeline has a
// client of its own, as in the program.
struct StampedSession
{
    using Clock = std::chrono::steady_clock;
    using Configure
        = std::function<StreamingVoicePipeline::Configuration(std::shared_ptr<AudioInputBackend>)>;

    // `configure` makes a pipeline's configuration around the input it is given; the session's
    // records go to `recovery`.
    StampedSession(std::shared_ptr<VoiceRecoveryStore> recovery, Configure configure)
        : session(dependencies(std::move(recovery), std::move(configure)))
    {
        soundServerAnswer.open();
    }

    std::chrono::milliseconds captureAfter(Clock::time_point key) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::time_point(Clock::duration(captureAt.load())) - key);
    }
    // The dictation key tapped on a thread of its own, as the hook's thread sees it; returns once
    // the hook has handled it, without running this thread's events.
    void tapFromTheHooksThread()
    {
        std::thread hook([this] {
            hotkeys.handleEvent(
                {GlobalKeyEvent::Type::FlagsChanged, KeyCode::function, KeyFlag::function});
            hotkeys.handleEvent({GlobalKeyEvent::Type::FlagsChanged, KeyCode::function, 0});
        });
        hook.join();
    }
    // Whether the current pipeline's microphone is open.
    bool monitoring() const
    {
        return static_cast<StreamingVoicePipeline&>(*session.pipeline()).asrClient().isMonitoring();
    }

    std::shared_ptr<RecordingCues> cues = std::make_shared<RecordingCues>();
    std::atomic<Clock::rep> captureAt = 0;
    std::atomic<int> captures = 0;
    std::atomic<bool> cuePlayedFirst = false;
    std::atomic<bool> cuesQuietedFirst = false;
    // What a start is refused for (read on the hook's thread too).
    std::atomic<bool> signedIn = true;
    std::atomic<bool> microphone = true;
    std::atomic<bool> soundServerGone = false;
    // Where a start that found the sound server gone waits while it is tried; open unless rearmed.
    ResumeGate soundServerAnswer;
    HotkeyManager hotkeys {std::make_shared<IdleKeyboardHook>()};
    FloatingPanelController panel;
    DictationSessionController session;

private:
    std::shared_ptr<AudioInputBackend> input()
    {
        return std::make_shared<SlowInput>(std::chrono::milliseconds(0), [this] {
            cuePlayedFirst = cues->startPlayedAt != 0;
            cuesQuietedFirst = cues->quietedAt != 0;
            captureAt = Clock::now().time_since_epoch().count();
            ++captures;
        });
    }
    DictationSessionController::Dependencies
    dependencies(std::shared_ptr<VoiceRecoveryStore> recovery, Configure configure)
    {
        panel.prepare();
        DictationSessionController::Dependencies d;
        d.hotkeyManager = &hotkeys;
        d.panel = &panel;
        d.recoveryStore = std::move(recovery);
        d.makePipeline = [this, configure] {
            return std::make_shared<StreamingVoicePipeline>(configure(input()));
        };
        d.cues = cues;
        d.isSignedIn = [this] { return signedIn.load(); };
        d.isMicrophoneAuthorized = [this] { return microphone.load(); };
        d.isSoundServerGone = [this] { return soundServerGone.load(); };
        d.reachSoundServer = [this]() -> QCoro::Task<> { co_await soundServerAnswer; };
        d.dictionaryEntries = [] { return DictionaryEntries {}; };
        return d;
    }
};

// The panel's first frame holds the main thread for a long while, as the first frame of a
// window can on a loaded machine (its renderer starts): capture still starts once the start
// cue's lead has passed, not when the main thread is free again, and the cue, played before the
// frame, is let end (the cues quieted) before capture starts.
TEST_F(PipelineFixture, CaptureStartsOnTimeWhileThePanelsFirstFrameHoldsTheMainThread)
{
    using namespace std::chrono_literals;
    constexpr auto kFrameHold = 1500ms;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    StampedSession s(recovery, [&](auto input) {
        return configuration(std::make_shared<ASRClient>(input, nullptr, baseURL()));
    });
    std::atomic<bool> frameHeld = false;
    QObject::connect(
        s.panel.window(), &QQuickWindow::beforeSynchronizing, s.panel.window(),
        [&] {
            if (!frameHeld.exchange(true))
                std::this_thread::sleep_for(kFrameHold);
        },
        Qt::DirectConnection);

    const auto tap = StampedSession::Clock::now();
    s.hotkeys.onFnReleased();
    ASSERT_TRUE(waitUntil([&] { return s.captureAt != 0; }, 10000)) << "capture never started";
    EXPECT_TRUE(frameHeld) << "the panel drew no frame";
    EXPECT_LT(s.captureAfter(tap), kFrameHold / 2) << s.captureAfter(tap).count() << " ms";
    EXPECT_EQ(s.cues->played, std::vector {CuePlayer::Cue::Start});
    EXPECT_TRUE(s.cuesQuietedFirst) << "the cues played on into the recording";

    ASSERT_TRUE(waitUntil(
        [&] { return s.session.phase() == DictationSessionController::Phase::Recording; }));
    s.hotkeys.onCancel();
    EXPECT_TRUE(waitUntil([&] { return !s.session.isRecording(); }));
}

// The dictation key tapped while the main thread is held (the launch's main window, the panel's
// first frame), as the first tap or as the first after a recording that Esc cancelled (which
// replaced the pipeline): the hook's thread asks for capture itself, on time, and plays the start
// cue, which capture lets end (the cues quieted) as it starts; the session the main thread starts
// once it is free records from that capture and does not play the cue again. Nor does it when it is
// free at once, before capture has started.
struct KeyTapCase : NamedCase
{
    bool afterACancel;
    bool mainThreadHeld;
};

class KeyTap : public PipelineFixture, public ::testing::WithParamInterface<KeyTapCase>
{
};

TEST_P(KeyTap, StartsCaptureAndPlaysItsCueOnceOnTime)
{
    using namespace std::chrono_literals;
    constexpr auto kHold = 1500ms;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    StampedSession s(recovery, [&](auto input) {
        return configuration(std::make_shared<ASRClient>(input, nullptr, baseURL()));
    });
    const auto recording
        = [&] { return s.session.phase() == DictationSessionController::Phase::Recording; };
    if (GetParam().afterACancel) {
        s.hotkeys.onFnReleased();
        ASSERT_TRUE(waitUntil(recording));
        s.hotkeys.onCancel();
        ASSERT_TRUE(waitUntil([&] { return !s.session.isRecording(); }));
        s.captureAt = 0;
        s.captures = 0;
        s.cues->played.clear();
        s.cues->startPlayedAt = 0;
        s.cues->quietedAt = 0;
    }

    const auto tap = StampedSession::Clock::now();
    s.tapFromTheHooksThread();
    if (GetParam().mainThreadHeld) {
        std::this_thread::sleep_for(kHold); // this thread runs no event meanwhile
        ASSERT_NE(s.captureAt.load(), 0) << "capture waited for the main thread";
        EXPECT_LT(s.captureAfter(tap), kHold / 2) << s.captureAfter(tap).count() << " ms";
    }
    ASSERT_TRUE(waitUntil(recording));
    EXPECT_TRUE(s.cuePlayedFirst) << "no cue before capture started";
    EXPECT_TRUE(s.cuesQuietedFirst) << "the cues played on into the recording";
    EXPECT_EQ(s.captures.load(), 1) << "the session started a capture of its own";
    EXPECT_EQ(s.cues->played, std::vector {CuePlayer::Cue::Start}) << "played once";
    s.hotkeys.onCancel();
    EXPECT_TRUE(waitUntil([&] { return !s.session.isRecording(); }));
    EXPECT_FALSE(waitUntil([&] { return s.captures.load() > 1; }, 300))
        << "a second capture started";
}

INSTANTIATE_TEST_SUITE_P(
    Taps, KeyTap,
    ::testing::Values(KeyTapCase {{"FirstWhileTheMainThreadIsHeld"}, false, true},
                      KeyTapCase {{"AfterACancelledRecordingWhileTheMainThreadIsHeld"}, true, true},
                      KeyTapCase {{"WhileTheMainThreadIsFree"}, false, false}),
    CaseName());

// A start from the menu plays no cue of its own, yet one may still sound (the stop cue of a
// dictation that has just ended): its capture, too, quiets the cues before it starts.
TEST_F(PipelineFixture, AStartFromTheMenuQuietsTheCuesBeforeItsCapture)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    StampedSession s(recovery, [&](auto input) {
        return configuration(std::make_shared<ASRClient>(input, nullptr, baseURL()));
    });
    s.session.startRecordingFromFnMenu();
    ASSERT_TRUE(waitUntil(
        [&] { return s.session.phase() == DictationSessionController::Phase::Recording; }));
    EXPECT_TRUE(s.cuesQuietedFirst) << "a cue still sounding would play into the recording";
    EXPECT_TRUE(s.cues->played.empty());
    s.hotkeys.onCancel();
    EXPECT_TRUE(waitUntil([&] { return !s.session.isRecording(); }));
}

// The sound server, marked gone at a tap, is tried; it is back before the main thread hears so,
// and the key is tapped again meanwhile: the main thread ignores that tap, so the hook's thread
// plays no cue for it. The first tap's start then plays its own, once.
TEST_F(PipelineFixture, ATapWhileTheSoundServerIsTriedPlaysNoCue)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    StampedSession s(recovery, [&](auto input) {
        return configuration(std::make_shared<ASRClient>(input, nullptr, baseURL()));
    });
    s.soundServerGone = true;
    s.soundServerAnswer.rearm();
    s.hotkeys.onFnReleased();
    spinEventLoop(50);
    s.soundServerGone = false;
    s.tapFromTheHooksThread();
    spinEventLoop(50);
    s.soundServerAnswer.open();
    ASSERT_TRUE(waitUntil(
        [&] { return s.session.phase() == DictationSessionController::Phase::Recording; }));
    EXPECT_EQ(s.cues->played, std::vector {CuePlayer::Cue::Start});
    EXPECT_EQ(s.captures.load(), 1);
    s.hotkeys.onCancel();
    EXPECT_TRUE(waitUntil([&] { return !s.session.isRecording(); }));
}

// A tap while nothing can record, seen by the hook's thread while the main thread is held until
// the capture asked for at the key has started: once the main thread refuses the start, that
// capture is stopped (the microphone does not stay open), and no start cue plays.
struct RefusedTapCase : NamedCase
{
    bool signedIn = true;
    bool microphone = true;
    bool soundServerGone = false;
};

class RefusedTap : public PipelineFixture, public ::testing::WithParamInterface<RefusedTapCase>
{
};

TEST_P(RefusedTap, ClosesTheMicrophoneOpenedAtTheKeyAndPlaysNoCue)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    StampedSession s(recovery, [&](auto input) {
        return configuration(std::make_shared<ASRClient>(input, nullptr, baseURL()));
    });
    s.signedIn = GetParam().signedIn;
    s.microphone = GetParam().microphone;
    s.soundServerGone = GetParam().soundServerGone;

    s.tapFromTheHooksThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.captureAt == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // no event runs meanwhile
    ASSERT_NE(s.captureAt.load(), 0) << "no capture at the key";
    EXPECT_TRUE(s.monitoring());

    ASSERT_TRUE(waitUntil([&] { return s.panel.viewModel()->isNotice(); }))
        << "the start was not refused";
    EXPECT_TRUE(waitUntil([&] { return !s.monitoring(); })) << "the microphone stays open";
    EXPECT_EQ(s.session.phase(), DictationSessionController::Phase::Idle);
    EXPECT_TRUE(s.cues->played.empty()) << "a start cue while nothing records";
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedTap,
                         ::testing::Values(RefusedTapCase {{"SignedOut"}, false},
                                           RefusedTapCase {{"NoInputDevice"}, true, false},
                                           RefusedTapCase {{"SoundServerGone"}, true, true, true}),
                         CaseName());

} // namespace
