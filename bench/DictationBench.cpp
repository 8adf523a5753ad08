// The client's own cost of one dictation, with a local stand-in of the service that answers at
// once. Targets:
//   press_to_recording_ms  dictation key (XTest) to the session recording: panel shown, icon
//                          switched                                                    < 20 ms
//   overhead_ms            second tap to the text in the target window, minus the 220 ms tail
//                                                                                      < 20 ms
//   gui_block_ms           the GUI thread's longest block from the first tap to the end, less
//                          its waits for a CPU meanwhile (the machine's load)           < 8 ms
// gui_block_wall_ms is the same block with those waits.
// press_to_capture_ms adds the start cue's deliberate 45 ms lead before capture starts.
//
// BM_DictationClientOverhead: the accessibility layer untrusted and the typing faked, taps
// called directly; overhead_ms ends when the text is handed to the typing. The whole road past
// the keys runs for real: session controller, voice pipeline (capture client on a scripted
// input, recovery store, one-shot upload, clean-up request, diagnostic store), history,
// statistics and the floating panel.
//
// BM_DictationIntoTarget/<target>/<slow>: as the program runs it, under tools/test-session: the
// X11 key hook seeing XTest taps, the accessibility layer trusted on the session's bus, the
// text typed by the program's TextInserter (accessibility route or XTest keys) into a real
// window, Qt (0) or GTK 3 (1), which stamps the moment the text arrives. With slow = 1 the
// target answers nothing for 500 ms at each tap (stopped, as a hung application is): its own
// figures then include that wait, but the GUI thread's longest block keeps its target.
//
// BM_FirstDictationAfterLaunch/during_frame:<0|1>: the start of the first dictation after a launch,
// into the Qt target as above, with a panel never shown before each time: made, and its first
// frame drawn out of sight, as the application does at launch. press_to_recording_ms and
// gui_block_ms as above (the block from the tap until the recording has run 600 ms),
// press_to_capture_ms with the cue's lead: what a first frame drawn at the key (context, shaders)
// would cost shows in the block and the capture. With during_frame = 1 the key is tapped as that
// first frame starts (its synchronisation), while it holds the GUI thread: press_to_capture_ms is
// then when the recording's audio begins, which must not wait for the frame, and the GUI block
// holds the frame. That frame is long with the renderer the program uses (QT_QUICK_BACKEND=rhi);
// the software scene graph, which the benchmarks use by default, draws it in a few ms. The
// recording is then cancelled.
//
// VELLIPER_BENCH_VERBOSE=1 prints each dictation's figures; VELLIPER_BENCH_EVENTS=1 names the
// GUI thread's events over 5 ms and its gaps over 6 ms (with its CPU time and the time in events
// during each: the rest it waited, for example on an X server reply, or was not scheduled).
#include "TargetProcess.h"
#include "Targets.h"
#include "TimingApplication.h"
#include "core/NetworkClient.h"
#include "core/NetworkFallbackClient.h"
#include "dictation/DictationSessionController.h"
#include "dictation/HotkeyManager.h"
#include "dictation/StreamingVoicePipeline.h"
#include "dictation/VoiceTextPipeline.h"
#include "dictation/panel/FloatingPanelController.h"
#include "platform/Fcitx5InputMethodSwitch.h"
#include "platform/KeyboardHook.h"
#include "platform/UserDefaults.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "platform/x11/X11FloatingWindowHints.h"
#include "platform/x11/X11KeyboardHook.h"
#include "platform/x11/X11KeyboardTyper.h"
#include "platform/x11/X11WindowFocus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <httplib.h>
#include <signal.h>
#include <thread>

// Last: its macros (Success, None, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

class SilentHook final : public KeyboardHook
{
public:
    bool start(Handler, QString*) override { return true; }
    void stop() override { }
    bool isRunning() const override { return false; }
    void setSwallowableKeys(const QList<SwallowableKey>&) override { }
    void setDictationKeyCode(qint64) override { }
    qint64 dictationKeyCode() const override { return 0; }
};

// A microphone that delivers a tone as it is captured, in 20 ms buffers on the session's thread.
class ScriptedInput final : public AudioInputBackend
{
public:
    // `started` (any thread) is told when capture starts.
    explicit ScriptedInput(std::function<void()> started = {})
        : m_started(std::move(started))
    { }

    struct Session final : AudioCaptureSession
    {
        static constexpr int kRate = 16000;

        Session(AudioBufferHandler handler, std::function<void()> started)
            : handler(std::move(handler))
            , started(std::move(started))
        {
            ticks.setTimerType(Qt::PreciseTimer);
            QObject::connect(&ticks, &QTimer::timeout, [this] { deliverPending(); });
        }
        StartResult start() override
        {
            running = true;
            if (started)
                started();
            clock.start();
            delivered = 0;
            ticks.start(20);
            return StartResult::Running;
        }
        void deliverPending() override
        {
            // One second of the tone, repeated: 220 Hz fits it a whole number of times.
            static const QByteArray tone = [] {
                QByteArray out(kRate * 2, Qt::Uninitialized);
                auto* samples = reinterpret_cast<qint16*>(out.data());
                for (int i = 0; i < kRate; ++i)
                    samples[i] = qint16(8000 * std::sin(2 * M_PI * 220 * i / double(kRate)));
                return out;
            }();
            AudioStreamDescription format;
            format.sampleRate = kRate;
            format.formatFlags = AudioStreamDescription::kFlagSignedInteger;
            format.channelsPerFrame = 1;
            format.bitsPerChannel = 16;
            format.bytesPerFrame = 2;
            const qint64 due = clock.nsecsElapsed() * kRate / 1'000'000'000;
            while (running && delivered < due) {
                const qint64 offset = delivered % kRate;
                const qint64 frames = std::min(due - delivered, kRate - offset);
                handler(CapturedAudioBuffer {
                    format,
                    qsizetype(frames),
                    {AudioBufferView {tone.constData() + offset * 2, qsizetype(frames * 2)}}});
                delivered += frames;
            }
        }
        bool isRunning() const override { return running; }
        void stop() override
        {
            running = false;
            ticks.stop();
        }
        AudioBufferHandler handler;
        std::function<void()> started;
        QTimer ticks;
        QElapsedTimer clock;
        qint64 delivered = 0;
        bool running = false;
    };

    AudioAuthorization authorizationStatus() override { return AudioAuthorization::Authorized; }
    AudioInputState captureInput() override
    {
        return {AudioAuthorization::Authorized,
                AudioInputDeviceInfo {u"Scripted"_s, u"scripted"_s}};
    }
    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo&,
                                                     AudioBufferHandler onBuffer) override
    {
        return std::make_unique<Session>(std::move(onBuffer), m_started);
    }

private:
    std::function<void()> m_started;
};

class NoCues final : public CuePlayer
{
public:
    void play(Cue) override { }
    void quietForCapture() override { }
};

// The service: recognition and clean-up answer at once; everything else is accepted.
class LocalService
{
public:
    LocalService()
    {
        m_server.Post("/api/asr", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"text":"今天下午三点开会"})", "application/json");
        });
        m_server.Post("/api/process-text", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(R"({"text":"今天下午三点开会。"})", "application/json");
        });
        m_server.Post(".*", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("{}", "application/json");
        });
        m_server.Get(".*", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("ok", "text/plain");
        });
        m_server.set_tcp_nodelay(true); // no delayed-ACK stalls of the stand-in's own
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalService()
    {
        m_server.stop();
        m_thread.join();
    }
    QUrl baseURL() const { return QUrl(u"http://127.0.0.1:%1/"_s.arg(m_port)); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// The shared network clients pointed at the stand-in for the lifetime of the object, with a
// signed-in user (the clean-up is sent only for one; the stand-in asks for no token).
class ServiceRoutes
{
public:
    explicit ServiceRoutes(const LocalService& service)
    {
        NetworkFallbackClient::Configuration routes;
        routes.primaryBaseURL = service.baseURL();
        routes.globalBaseURL = service.baseURL();
        auto chooser = std::make_shared<NetworkFallbackClient>(routes);
        NetworkFallbackClient::setShared(chooser);
        NetworkClient::Configuration client;
        client.routeChooser = chooser;
        NetworkClient::setShared(std::make_shared<NetworkClient>(client));
        UserDefaults::appGroupOrStandard().set(u"account.currentUserID"_s, u"bench-user"_s);
    }
    ~ServiceRoutes()
    {
        NetworkClient::setShared(nullptr);
        NetworkFallbackClient::setShared(nullptr);
    }
};

// The controller's dependencies but the typing: the real pipeline on a scripted microphone
// (`captureStarted` is told when it starts), no cues, a signed-in user with a microphone.
DictationSessionController::Dependencies
dictationDependencies(const LocalService& service, HotkeyManager& hotkeys,
                      FloatingPanelController& panel, std::function<void()> captureStarted = {})
{
    DictationSessionController::Dependencies d;
    d.hotkeyManager = &hotkeys;
    d.panel = &panel;
    d.makePipeline = [baseURL = service.baseURL(), captureStarted] {
        StreamingVoicePipeline::Configuration c;
        c.asrClient = std::make_shared<ASRClient>(std::make_shared<ScriptedInput>(captureStarted),
                                                  nullptr, baseURL);
        c.streamingBaseURL = QUrl(u"none:"_s); // one-shot upload: the heavier path
        c.beginRouteProbe = [] { return RouteProbeTask(); };
        auto cleaner = std::make_shared<TextCleaner>(TextCleaner::Configuration {baseURL});
        c.textPipeline = std::make_shared<VoiceTextPipeline>(
            [cleaner](const QString& text, VoiceOutputMode mode,
                      const std::optional<QString>& language, const DictionaryEntries& entries,
                      std::stop_token stop) {
                return cleaner->process(text, mode, language, entries, std::move(stop));
            });
        return std::make_shared<StreamingVoicePipeline>(c);
    };
    d.cues = std::make_shared<NoCues>();
    d.isSignedIn = [] { return true; };
    d.isMicrophoneAuthorized = [] { return true; };
    d.dictionaryEntries = [] { return DictionaryEntries {}; };
    d.apiBaseURL = service.baseURL();
    return d;
}

// Heartbeat on the GUI thread: the longest gap between its beats (less the 1 ms period) is the
// GUI thread's longest block. Two figures: the wall gap as it is, and the same less the time
// the thread waited for a CPU meanwhile (the machine's load, not the program's work or waits).
class GuiHeartbeat
{
public:
    struct Blocks
    {
        double ownMs = 0; // less the waits for a CPU
        double wallMs = 0;
    };

    GuiHeartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = bench::threadCpuNs();
            const qint64 queued = bench::threadRunQueueWaitNs();
            const qint64 busy = bench::TimingApplication<QApplication>::instance().busyNs;
            if (m_lastBeat) {
                const double gapMs = (now - m_lastBeat) / 1e6 - 1.0;
                const double queuedMs = (queued - m_lastQueued) / 1e6;
                m_longest.wallMs = std::max(m_longest.wallMs, gapMs);
                m_longest.ownMs = std::max(m_longest.ownMs, gapMs - queuedMs);
                // Where a long gap went: the GUI thread's own CPU time, the time in the events
                // it delivered, and its waits for a CPU (the rest: waiting on something).
                if (gapMs > 6 && qEnvironmentVariableIsSet("VELLIPER_BENCH_EVENTS"))
                    qWarning("GUI gap %.1f ms ending at %.1f ms: %.1f ms on the CPU, %.1f ms in "
                             "events, %.1f ms waiting for a CPU",
                             gapMs, bench::monotonicNs() / 1e6, (cpu - m_lastCpu) / 1e6,
                             (busy - m_lastBusy) / 1e6, queuedMs);
            }
            m_lastBeat = now;
            m_lastCpu = cpu;
            m_lastQueued = queued;
            m_lastBusy = busy;
        });
    }
    void start()
    {
        m_clock.start();
        m_lastBeat = 0;
        m_longest = {};
        m_timer.start(1);
    }
    // The longest block since start(), in ms.
    Blocks stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastBeat = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueued = 0;
    qint64 m_lastBusy = 0;
    Blocks m_longest;
};

// Spins the GUI thread's event loop until `done` or `timeoutMs`; false on the time-out.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void spinFor(int ms)
{
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

void BM_DictationClientOverhead(benchmark::State& state)
{
    LocalService service;
    ServiceRoutes routes(service);
    HotkeyManager hotkeys(std::make_shared<SilentHook>());
    FloatingPanelController panel;
    bool typed = false;
    QElapsedTimer clock;
    qint64 typedAtNs = 0;
    DictationSessionController::Dependencies d = dictationDependencies(service, hotkeys, panel);
    d.insertText = [&](QString, std::stop_token) -> QCoro::Task<TextInsertionOutcome> {
        typedAtNs = clock.nsecsElapsed();
        typed = true;
        co_return TextInsertionOutcome::Inserted;
    };
    DictationSessionController manager(d);
    panel.prepare(); // as the application does at launch

    // One dictation: the overhead past the tail and the GUI thread's longest block, in ms.
    GuiHeartbeat heartbeat;
    const auto dictate = [&]() -> std::optional<std::pair<double, GuiHeartbeat::Blocks>> {
        clock.start();
        heartbeat.start();
        typed = false;
        hotkeys.onFnReleased(); // a tap: the controller acts on the release
        spinFor(600);
        const qint64 stopAtNs = clock.nsecsElapsed();
        hotkeys.onFnReleased();
        spinUntil([&] { return typed && !manager.isProcessing(); }, 10000);
        const GuiHeartbeat::Blocks longest = heartbeat.stop();
        if (!typed)
            return std::nullopt;
        return std::pair {(typedAtNs - stopAtNs) / 1e6 - 220.0, longest};
    };
    dictate(); // warm-up: first use of the stores, the panel's first frames

    GuiHeartbeat::Blocks worstBlocks;
    double totalOverheadMs = 0;
    for (auto _ : state) {
        const auto measured = dictate();
        if (!measured) {
            state.SkipWithError("the dictation did not reach the typing");
            break;
        }
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_VERBOSE"))
            fprintf(stderr, "overhead_ms=%.1f gui_block_ms=%.1f gui_block_wall_ms=%.1f\n",
                    measured->first, measured->second.ownMs, measured->second.wallMs);
        state.SetIterationTime(measured->first / 1000.0);
        totalOverheadMs += measured->first;
        worstBlocks.ownMs = std::max(worstBlocks.ownMs, measured->second.ownMs);
        worstBlocks.wallMs = std::max(worstBlocks.wallMs, measured->second.wallMs);
    }
    state.counters["overhead_ms"] = totalOverheadMs / std::max<double>(1, state.iterations());
    state.counters["gui_block_ms"] = worstBlocks.ownMs;
    state.counters["gui_block_wall_ms"] = worstBlocks.wallMs;
}
BENCHMARK(BM_DictationClientOverhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The user, on a thread of their own so that the GUI thread's figures hold only the program's
// work: taps the dictation key with XTest; with `stopTarget` the target answers nothing (the
// accessibility bus, its X events) for 500 ms from the tap, as a hung application does.
class UserAtKeyboard
{
public:
    explicit UserAtKeyboard(Display* display)
        : m_display(display)
        , m_key(XKeysymToKeycode(display, XK_Control_R))
    { }
    ~UserAtKeyboard() { finish(); }

    // Taps now (one tap at a time); returns the moment of the press.
    qint64 tap(std::optional<qint64> stopTarget)
    {
        finish();
        const qint64 pressAtNs = bench::monotonicNs();
        m_thread = std::thread([this, stopTarget, pressAtNs] {
            if (stopTarget)
                ::kill(pid_t(*stopTarget), SIGSTOP);
            XTestFakeKeyEvent(m_display, m_key, True, CurrentTime);
            XTestFakeKeyEvent(m_display, m_key, False, CurrentTime);
            XSync(m_display, False);
            if (stopTarget) {
                std::this_thread::sleep_for(
                    std::chrono::nanoseconds(pressAtNs + 500'000'000 - bench::monotonicNs()));
                ::kill(pid_t(*stopTarget), SIGCONT);
            }
        });
        return pressAtNs;
    }
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Display* m_display;
    ::KeyCode m_key;
    std::thread m_thread;
};

// Waits until the accessibility layer, which follows the focus by events, names the target's
// focused field.
bool accessibilitySeesTheTarget(AccessibilityBackend& accessibility,
                                const bench::TargetProcess& target)
{
    return spinUntil(
        [&] {
            const auto element = accessibility.focusedElement();
            return element && accessibility.processId(*element) == target.pid();
        },
        10000);
}

enum class TargetToolkit { Qt = 0, Gtk = 1 };

std::unique_ptr<bench::TargetProcess> startTarget(TargetToolkit toolkit)
{
    if (toolkit == TargetToolkit::Qt)
        return std::make_unique<bench::TargetProcess>();
    return std::make_unique<bench::TargetProcess>(u"/usr/bin/python3"_s,
                                                  QStringList {u"" VELLIPER_GTK_TARGET ""_s});
}

// What the desktop benchmarks dictate on, made as the program's composition root makes its
// services: the X server, the accessibility layer trusted on the session's bus, a target window of
// `toolkit`, the local service behind the shared network clients, the X11 key hook seeing the
// keys. `failure` names what is missing.
class DesktopStage
{
public:
    explicit DesktopStage(TargetToolkit toolkit)
    {
        if (!m_display) {
            failure = "no X server: run under tools/test-session";
            return;
        }
        AccessibilityBackend::setShared(m_accessibility);
        if (!spinUntil([&] { return m_accessibility->isTrusted(); }, 5000)) {
            failure = "no accessibility bus: run under tools/test-session";
            return;
        }
        m_target = startTarget(toolkit);
        if (!m_target->ready()) {
            failure = "the target window did not start";
            return;
        }
        if (!m_hotkeys.start()) {
            failure = "the hotkey monitor did not start";
            return;
        }
        m_hook->flush();
    }
    ~DesktopStage()
    {
        m_hotkeys.stop();
        AccessibilityBackend::setShared(nullptr);
    }

    struct Parts
    {
        Display* display;
        const std::shared_ptr<AtspiAccessibilityBackend>& accessibility;
        const std::unique_ptr<bench::TargetProcess>& target;
        const LocalService& service;
        HotkeyManager& hotkeys;
    };
    Parts parts() { return {m_display.get(), m_accessibility, m_target, m_service, m_hotkeys}; }

    const char* failure = nullptr;

private:
    std::unique_ptr<Display, int (*)(Display*)> m_display {XOpenDisplay(nullptr), XCloseDisplay};
    std::shared_ptr<AtspiAccessibilityBackend> m_accessibility
        = std::make_shared<AtspiAccessibilityBackend>();
    std::unique_ptr<bench::TargetProcess> m_target;
    LocalService m_service;
    ServiceRoutes m_routes {m_service};
    std::shared_ptr<x11::X11KeyboardHook> m_hook = std::make_shared<x11::X11KeyboardHook>();
    HotkeyManager m_hotkeys {m_hook};
};

// The figures of one dictation, in ms.
struct DesktopDictation
{
    double pressToRecording = 0;
    double pressToCapture = 0;
    double overhead = 0;
    GuiHeartbeat::Blocks guiBlock;
};

// The moments (CLOCK_MONOTONIC ns) a dictation's start reached: the session recording (its icon)
// and capture; 0 until then.
struct StartStamps
{
    qint64 recordingAtNs = 0;
    std::atomic<qint64> captureAtNs = 0;
};

// The desktop benchmarks' controller dependencies: dictationDependencies() with capture stamped,
// and the focused window asked for at the start, as the program does.
DictationSessionController::Dependencies desktopDependencies(const LocalService& service,
                                                             HotkeyManager& hotkeys,
                                                             FloatingPanelController& panel,
                                                             StartStamps& stamps)
{
    DictationSessionController::Dependencies d = dictationDependencies(
        service, hotkeys, panel, [&stamps] { stamps.captureAtNs = bench::monotonicNs(); });
    auto focus = std::make_shared<x11::X11WindowFocus>();
    focus->open(); // at launch
    d.noteFocusAtRecordingStart = [focus] { focus->requestFocusedWindow(); };
    return d;
}

void stampRecording(DictationSessionController& manager, StartStamps& stamps)
{
    QObject::connect(&manager, &DictationSessionController::recordingIconChanged,
                     [&stamps](bool recording) {
                         if (recording)
                             stamps.recordingAtNs = bench::monotonicNs();
                     });
}

void BM_DictationIntoTarget(benchmark::State& state)
{
    const auto toolkit = TargetToolkit(state.range(0));
    const bool slow = state.range(1) != 0;
    DesktopStage stage(toolkit);
    if (stage.failure) {
        state.SkipWithError(stage.failure);
        return;
    }
    const auto& [display, accessibility, target, service, hotkeys] = stage.parts();
    FloatingPanelController panel({std::make_shared<x11::X11FloatingWindowHints>()});
    auto inserter = std::make_shared<TextInserter>(
        TextInserter::Dependencies {accessibility, std::make_shared<x11::X11KeyboardTyper>(),
                                    std::make_shared<Fcitx5InputMethodSwitch>()});
    StartStamps stamps;
    DictationSessionController::Dependencies d
        = desktopDependencies(service, hotkeys, panel, stamps);
    QString typedText;
    TextInsertionOutcome outcome = TextInsertionOutcome::NotInserted;
    bool typed = false;
    d.insertText = [&](QString text, std::stop_token stop) -> QCoro::Task<TextInsertionOutcome> {
        typedText = text;
        outcome = co_await inserter->insertViaUnicodeEvents(std::move(text), std::move(stop));
        typed = true;
        co_return outcome;
    };
    DictationSessionController manager(d);
    stampRecording(manager, stamps);
    panel.prepare();

    const QString field = u"line"_s;
    const QString spoken = u"今天下午三点开会"_s; // what the stand-in recognises
    UserAtKeyboard user(display);
    const auto stopTarget = slow ? std::optional(target->pid()) : std::nullopt;
    GuiHeartbeat heartbeat;
    QString failure;
    // One dictation into the focused field of the target; nullopt (and `failure`) when it failed.
    const auto dictate = [&]() -> std::optional<DesktopDictation> {
        if (!target->prepare(field)) {
            failure = u"the target did not get the focus"_s;
            return std::nullopt;
        }
        if (!accessibilitySeesTheTarget(*accessibility, *target)) {
            failure = u"the accessibility layer did not see the focused field"_s;
            return std::nullopt;
        }
        target->field("watch", field, spoken);
        spinFor(50);
        typed = false;
        stamps.recordingAtNs = 0;
        stamps.captureAtNs = 0;
        bench::TimingApplication<QApplication>::instance().reset();
        heartbeat.start();
        const qint64 pressAtNs = user.tap(stopTarget);
        if (!spinUntil([&] { return stamps.recordingAtNs && stamps.captureAtNs; }, 5000)) {
            heartbeat.stop();
            failure = u"the recording did not start"_s;
            return std::nullopt;
        }
        spinUntil([&] { return bench::monotonicNs() - pressAtNs > 600'000'000; }, 1000);
        const qint64 stopAtNs = user.tap(stopTarget);
        qint64 arrivedAtNs = 0;
        spinUntil(
            [&] {
                while (const auto event = target->takeEvent())
                    if (event->contains(u"arrived"_s))
                        arrivedAtNs = event->value(u"ns"_s).toInteger();
                return arrivedAtNs && typed && !manager.isProcessing();
            },
            15000);
        spinFor(400); // the check of the typed text and the first polls for corrections
        const GuiHeartbeat::Blocks longest = heartbeat.stop();
        user.finish();
        if (!arrivedAtNs) {
            failure = u"the text did not arrive"_s;
            return std::nullopt;
        }
        if (!typed || target->text(field) != typedText) {
            failure = u"the target holds other text than was typed"_s;
            return std::nullopt;
        }
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_VERBOSE"))
            fprintf(stderr, "outcome=%d longest event %.1f ms\n", int(outcome),
                    bench::TimingApplication<QApplication>::instance().longestEventNs / 1e6);
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_EVENTS"))
            qWarning("taps at %.1f and %.1f ms, arrival %.1f ms", pressAtNs / 1e6, stopAtNs / 1e6,
                     arrivedAtNs / 1e6);
        return DesktopDictation {(stamps.recordingAtNs - pressAtNs) / 1e6,
                                 (stamps.captureAtNs - pressAtNs) / 1e6,
                                 (arrivedAtNs - stopAtNs) / 1e6 - 220.0, longest};
    };
    dictate(); // warm-up: first use of the stores, the panel's first frames, the bus's caches

    DesktopDictation total;
    GuiHeartbeat::Blocks worstBlocks;
    std::string failureText; // outlives the run: the library keeps the pointer
    for (auto _ : state) {
        const auto measured = dictate();
        if (!measured) {
            failureText = failure.toStdString();
            state.SkipWithError(failureText.c_str());
            break;
        }
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_VERBOSE"))
            fprintf(stderr,
                    "press_to_recording_ms=%.1f press_to_capture_ms=%.1f overhead_ms=%.1f "
                    "gui_block_ms=%.1f gui_block_wall_ms=%.1f\n",
                    measured->pressToRecording, measured->pressToCapture, measured->overhead,
                    measured->guiBlock.ownMs, measured->guiBlock.wallMs);
        state.SetIterationTime(measured->overhead / 1000.0);
        total.pressToRecording += measured->pressToRecording;
        total.pressToCapture += measured->pressToCapture;
        total.overhead += measured->overhead;
        worstBlocks.ownMs = std::max(worstBlocks.ownMs, measured->guiBlock.ownMs);
        worstBlocks.wallMs = std::max(worstBlocks.wallMs, measured->guiBlock.wallMs);
    }
    const double n = std::max<double>(1, state.iterations());
    bench::reportAgainstTarget(state, "press_to_recording_ms", total.pressToRecording / n, 20);
    state.counters["press_to_capture_ms"] = total.pressToCapture / n;
    bench::reportAgainstTarget(state, "overhead_ms", total.overhead / n, 20);
    bench::reportAgainstTarget(state, "gui_block_ms", worstBlocks.ownMs, 8);
    state.counters["gui_block_wall_ms"] = worstBlocks.wallMs;
}
BENCHMARK(BM_DictationIntoTarget)
    ->ArgNames({"gtk", "slow"})
    ->ArgsProduct({{int(TargetToolkit::Qt), int(TargetToolkit::Gtk)}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_FirstDictationAfterLaunch(benchmark::State& state)
{
    const bool duringFrame = state.range(0) != 0;
    DesktopStage stage(TargetToolkit::Qt);
    if (stage.failure) {
        state.SkipWithError(stage.failure);
        return;
    }
    const auto& [display, accessibility, target, service, hotkeys] = stage.parts();
    UserAtKeyboard user(display);
    GuiHeartbeat heartbeat;
    DesktopDictation total;
    GuiHeartbeat::Blocks worstBlocks;
    const char* failure = nullptr;
    for (auto _ : state) {
        // What a launch makes: the panel and the session, the panel's first frame out of sight.
        FloatingPanelController panel({std::make_shared<x11::X11FloatingWindowHints>()});
        StartStamps stamps;
        DictationSessionController manager(desktopDependencies(service, hotkeys, panel, stamps));
        stampRecording(manager, stamps);
        panel.prepare();
        std::atomic<qint64> pressAtNs = 0;
        if (duringFrame) {
            // The key as the frame begins, on whichever thread draws it.
            QObject::connect(
                panel.window(), &QQuickWindow::beforeSynchronizing, panel.window(),
                [&] {
                    if (!pressAtNs)
                        pressAtNs = user.tap(std::nullopt);
                },
                Qt::DirectConnection);
            if (!target->prepare(u"line"_s) || !accessibilitySeesTheTarget(*accessibility, *target))
                failure = "the target's field did not get the focus";
        } else {
            panel.drawFirstFrameUnseen();
            if (!spinUntil(
                    [&] { return panel.hasDrawnFirstFrame() && !panel.window()->isVisible(); },
                    10000)) {
                failure = "the panel's first frame was not drawn";
            } else if (!target->prepare(u"line"_s)
                       || !accessibilitySeesTheTarget(*accessibility, *target)) {
                failure = "the target's field did not get the focus";
            }
        }
        if (failure) {
            state.SkipWithError(failure);
            break;
        }
        spinFor(50);
        bench::TimingApplication<QApplication>::instance().reset();
        heartbeat.start();
        if (duringFrame)
            panel.drawFirstFrameUnseen();
        else
            pressAtNs = user.tap(std::nullopt);
        const bool started = spinUntil(
            [&] { return pressAtNs && stamps.recordingAtNs && stamps.captureAtNs; }, 5000);
        spinUntil([&] { return bench::monotonicNs() - pressAtNs > 600'000'000; }, 1000);
        const GuiHeartbeat::Blocks longest = heartbeat.stop();
        user.finish();
        hotkeys.onCancel();
        spinUntil([&] { return !manager.isRecording() && !manager.isProcessing(); }, 5000);
        if (!started) {
            state.SkipWithError("the recording did not start");
            break;
        }
        const DesktopDictation measured {(stamps.recordingAtNs - pressAtNs) / 1e6,
                                         (stamps.captureAtNs - pressAtNs) / 1e6, 0, longest};
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_VERBOSE"))
            fprintf(stderr,
                    "press_to_recording_ms=%.1f press_to_capture_ms=%.1f gui_block_ms=%.1f "
                    "gui_block_wall_ms=%.1f\n",
                    measured.pressToRecording, measured.pressToCapture, measured.guiBlock.ownMs,
                    measured.guiBlock.wallMs);
        state.SetIterationTime(measured.pressToRecording / 1000.0);
        total.pressToRecording += measured.pressToRecording;
        total.pressToCapture += measured.pressToCapture;
        worstBlocks.ownMs = std::max(worstBlocks.ownMs, measured.guiBlock.ownMs);
        worstBlocks.wallMs = std::max(worstBlocks.wallMs, measured.guiBlock.wallMs);
    }
    const double n = std::max<double>(1, state.iterations());
    bench::reportAgainstTarget(state, "press_to_recording_ms", total.pressToRecording / n, 20);
    state.counters["press_to_capture_ms"] = total.pressToCapture / n;
    bench::reportAgainstTarget(state, "gui_block_ms", worstBlocks.ownMs, 8);
    state.counters["gui_block_wall_ms"] = worstBlocks.wallMs;
}
BENCHMARK(BM_FirstDictationAfterLaunch)
    ->ArgName("during_frame")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // Our own folders, so that the history, stores and settings of a real user stay untouched.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + u'/' + QString::fromLatin1(name)).toUtf8());
    // On the test session's X server when there is one, as the program runs; the panel draws with
    // the software scene graph unless QT_QUICK_BACKEND says otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    bench::TimingApplication<QApplication> app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
