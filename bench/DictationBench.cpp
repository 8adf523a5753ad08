// The client's own cost of one dictation, with a local stand-in of the service that answers at
// once: from the second tap of the dictation key to the moment the processed text is handed to
// the typing, minus the 220 ms tail that waits for the end of the speech ("overhead_ms"; target
// under 20 ms), and the GUI thread's longest block from the first tap to the end ("gui_block_ms";
// target under 8 ms). The whole road runs for real: session controller, voice pipeline (capture
// client on a scripted input, recovery store, one-shot upload, clean-up request, diagnostic
// store), history, statistics and the floating panel (offscreen). Typing itself is measured by
// the desktop benchmark.
#include "core/NetworkClient.h"
#include "core/NetworkFallbackClient.h"
#include "dictation/DictationSessionController.h"
#include "dictation/HotkeyManager.h"
#include "dictation/StreamingVoicePipeline.h"
#include "dictation/VoiceTextPipeline.h"
#include "dictation/panel/FloatingPanelController.h"
#include "platform/KeyboardHook.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <cmath>
#include <httplib.h>
#include <thread>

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

// A microphone that delivers two seconds of a tone as soon as it starts.
class ScriptedInput final : public AudioInputBackend
{
public:
    struct Session final : AudioCaptureSession
    {
        explicit Session(AudioBufferHandler handler)
            : handler(std::move(handler))
        { }
        StartResult start() override
        {
            running = true;
            static const QByteArray pcm = [] {
                QByteArray out(2 * 16000 * 2, Qt::Uninitialized);
                auto* samples = reinterpret_cast<qint16*>(out.data());
                for (int i = 0; i < out.size() / 2; ++i)
                    samples[i] = qint16(8000 * std::sin(2 * M_PI * 220 * i / 16000.0));
                return out;
            }();
            AudioStreamDescription format;
            format.sampleRate = 16000;
            format.formatFlags = AudioStreamDescription::kFlagSignedInteger;
            format.channelsPerFrame = 1;
            format.bitsPerChannel = 16;
            format.bytesPerFrame = 2;
            QTimer::singleShot(0, [this, format] {
                if (running)
                    handler(CapturedAudioBuffer {
                        format, pcm.size() / 2, {AudioBufferView {pcm.constData(), pcm.size()}}});
            });
            return StartResult::Running;
        }
        bool isRunning() const override { return running; }
        void stop() override { running = false; }
        AudioBufferHandler handler;
        bool running = false;
    };

    AudioAuthorization authorizationStatus() override { return AudioAuthorization::Authorized; }
    std::optional<AudioInputDeviceInfo> defaultDevice() override
    {
        return AudioInputDeviceInfo {u"Scripted"_s, u"scripted"_s};
    }
    std::unique_ptr<AudioCaptureSession> makeSession(const AudioInputDeviceInfo&,
                                                     AudioBufferHandler onBuffer) override
    {
        return std::make_unique<Session>(std::move(onBuffer));
    }
};

class NoCues final : public CuePlayer
{
public:
    void play(Cue) override { }
    void stop(Cue) override { }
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

void BM_DictationClientOverhead(benchmark::State& state)
{
    LocalService service;
    NetworkFallbackClient::Configuration routes;
    routes.primaryBaseURL = service.baseURL();
    routes.globalBaseURL = service.baseURL();
    auto chooser = std::make_shared<NetworkFallbackClient>(routes);
    NetworkFallbackClient::setShared(chooser);
    NetworkClient::setShared(
        std::make_shared<NetworkClient>(NetworkClient::Configuration {chooser}));
    // The clean-up is sent only for a signed-in user; the stand-in asks for no token.
    UserDefaults::appGroupOrStandard().set(u"account.currentUserID"_s, u"bench-user"_s);

    HotkeyManager hotkeys(std::make_shared<SilentHook>());
    FloatingPanelController panel;
    bool typed = false;
    QElapsedTimer clock;
    qint64 typedAtNs = 0;
    DictationSessionController::Dependencies d;
    d.hotkeyManager = &hotkeys;
    d.panel = &panel;
    d.makePipeline = [&service] {
        StreamingVoicePipeline::Configuration c;
        c.asrClient = std::make_shared<ASRClient>(std::make_shared<ScriptedInput>(), nullptr,
                                                  service.baseURL());
        c.streamingBaseURL = QUrl(u"none:"_s); // one-shot upload: the heavier path
        c.beginRouteProbe = [] { return RouteProbeTask(); };
        auto cleaner
            = std::make_shared<TextCleaner>(TextCleaner::Configuration {service.baseURL()});
        c.textPipeline = std::make_shared<VoiceTextPipeline>(
            [cleaner](const QString& text, VoiceOutputMode mode,
                      const std::optional<QString>& language, const DictionaryEntries& entries,
                      std::stop_token stop) {
                return cleaner->process(text, mode, language, entries, std::move(stop));
            });
        return std::make_shared<StreamingVoicePipeline>(c);
    };
    d.cues = std::make_shared<NoCues>();
    d.insertText = [&](QString, std::stop_token) -> QCoro::Task<TextInsertionOutcome> {
        typedAtNs = clock.nsecsElapsed();
        typed = true;
        co_return TextInsertionOutcome::Inserted;
    };
    d.isSignedIn = [] { return true; };
    d.isMicrophoneAuthorized = [] { return true; };
    d.dictionaryEntries = [] { return DictionaryEntries {}; };
    d.apiBaseURL = service.baseURL();
    DictationSessionController manager(d);
    panel.prepare(); // as the application does at launch

    // One dictation: the overhead past the tail and the GUI thread's longest block, in ms.
    const auto dictate = [&]() -> std::optional<std::pair<double, double>> {
        // Heartbeat on the GUI thread: the longest gap between its beats is the longest block.
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        qint64 lastBeat = 0;
        double longest = 0;
        clock.start();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (lastBeat)
                longest = std::max(longest, (now - lastBeat) / 1e6 - 1.0);
            lastBeat = now;
        });
        heartbeat.start(1);
        typed = false;
        hotkeys.onFnPressed();
        hotkeys.onFnReleased();
        QEventLoop wait;
        QTimer::singleShot(600, &wait, &QEventLoop::quit);
        wait.exec();
        const qint64 stopAtNs = clock.nsecsElapsed();
        hotkeys.onFnPressed();
        hotkeys.onFnReleased();
        QElapsedTimer limit;
        limit.start();
        while ((!typed || manager.isProcessing()) && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        heartbeat.stop();
        if (!typed)
            return std::nullopt;
        return std::pair {(typedAtNs - stopAtNs) / 1e6 - 220.0, longest};
    };
    dictate(); // warm-up: first use of the stores, the panel's first frames

    double worstBlockMs = 0;
    double totalOverheadMs = 0;
    for (auto _ : state) {
        const auto measured = dictate();
        if (!measured) {
            state.SkipWithError("the dictation did not reach the typing");
            break;
        }
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_VERBOSE"))
            fprintf(stderr, "overhead_ms=%.1f gui_block_ms=%.1f\n", measured->first,
                    measured->second);
        state.SetIterationTime(measured->first / 1000.0);
        totalOverheadMs += measured->first;
        worstBlockMs = std::max(worstBlockMs, measured->second);
    }
    state.counters["overhead_ms"] = totalOverheadMs / std::max<double>(1, state.iterations());
    state.counters["gui_block_ms"] = worstBlockMs;
    NetworkClient::setShared(nullptr);
    NetworkFallbackClient::setShared(nullptr);
}
BENCHMARK(BM_DictationClientOverhead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Our own folders, so that the history, stores and settings of a real user stay untouched.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + u'/' + QString::fromLatin1(name)).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
