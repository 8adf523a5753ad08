// The real program's launch with 10,000 dictionary entries and 500 memories in its stores, signed
// in against the stand-in service, under the test session (tools/test-session): the time from the
// start of the process to its tray item and hotkey, and, idle in the tray with the main window
// closed, its resident memory and how often its threads wake up.
//
// BM_IdleInTray/default_renderer:<0|1>: with the software scene graph (0, as the tests run; target
// 80 MB), or with the renderer the program picks by itself (1, QT_QUICK_BACKEND and
// QSG_RHI_BACKEND unset; under the test session's Xvfb GL would be Mesa's software rasteriser,
// with LLVM in the process; target 100 MB).
//
// BM_LaunchGuiBlock: the GUI thread's longest block in the first 5 s after a launch (the main
// window's and the panel's first frames among them), with the renderer the program picks by
// itself, beside a busy loop on every core. Measured inside the program by a heartbeat on its GUI
// thread (GuiBlockProbe.cpp, preloaded, not linked in) from its first turn of the event loop. The
// first launch has empty caches (the shader caches among them); the target holds for the
// launches after it:
//   warm_block_ms        the longest block of a launch after the first (worst)           < 250 ms
//   first_block_ms       the same for the first launch
// *_own_ms are the same less the GUI thread's waits for a CPU meanwhile. *_launch_ms are the
// launch's own work from the application object to the event loop (the main window's scene made
// there), a block too, beside them. load is /proc/loadavg's one-minute figure at the start of the
// run. VELLIPER_BENCH_VERBOSE=1 prints each launch's blocks over 50 ms.
#include "BenchText.h"
#include "TargetProcess.h"
#include "Targets.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/ProgramBundle.h"
#include "support/StandInFixedAnswers.h"
#include "support/StandInFrontDoor.h"
#include "support/StandInService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <random>
#include <thread>

using namespace velliper;
using namespace velliper::bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int kDictionaryEntries = 10000;
constexpr int kMemories = 500;
constexpr int kIdleSeconds = 10;
// Launch's own work (route probe, sync, telemetry and their 5-s slow-request timers) ends within
// this.
constexpr int kSettleMs = 10000;
// What closing the main window lets go is let go within this (its shapes' pictures after 10 s).
constexpr int kClosedSettleMs = 13000;

void seedStores()
{
    std::mt19937 random(16);
    std::uniform_int_distribution<int> length(2, 4);
    std::uniform_int_distribution<int> percent(0, 99);
    ModelContext context(SharedDictionaryModel::container());
    for (int i = 0; i < kDictionaryEntries; ++i) {
        context.insert(std::make_shared<DictionaryEntry>(
            QUuid::createUuid(), QString(), QString(), DictionaryEntry::EntryType::CustomPhrase,
            QString(), randomTerm(random, length(random)), percent(random) < 5, u"app"_s, false, 0,
            percent(random) < 20, percent(random), QString(), 0, QString()));
    }
    for (int i = 0; i < kMemories; ++i) {
        const Timestamp at = Timestamp::fromSecondsSince1970(1000 + i);
        context.insert(std::make_shared<FavoriteShortcut>(
            QUuid::createUuid(), randomTerm(random, 2), randomTerm(random, length(random)),
            QStringList {randomTerm(random, 4)}, randomChinese(random, 20),
            FavoriteShortcut::Kind::ManualText, QString(), true, i % 7, at, at));
    }
    context.save();
}

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // bounds each wait, so that the deadline and `done` are read often
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The stand-in service behind one front door, the tray host, and the program's folder pointed at
// the stand-in; the test account signed in on disk.
struct Stage
{
    Stage()
    {
        test::scriptFixedAnswers(service);
        if (!frontDoor.baseUrl().isEmpty())
            bundle = std::make_unique<test::ProgramBundle>(QStringLiteral(VELLIPER_PROGRAM),
                                                           frontDoor.baseUrl());
        QDBusConnection bus = QDBusConnection::sessionBus();
        ready = bundle && bus.isConnected()
            && bus.registerObject(u"/StatusNotifierWatcher"_s, &watcher,
                                  QDBusConnection::ExportAllContents)
            && bus.registerService(u"org.kde.StatusNotifierWatcher"_s);

        AccountSessionValues session;
        session.userID = QString::fromUtf16(test::StandInTestAccount::kUserID);
        session.accessToken = u"standin-access"_s;
        session.refreshToken = u"standin-refresh"_s;
        AppGroupAccountSessionProvider::shared()->signIn(session);
        UserDefaults::appGroupOrStandard().synchronize();
    }
    ~Stage() { AppGroupAccountSessionProvider::shared()->signOut(); }

    test::StandInService service;
    test::StandInFrontDoorThread frontDoor {service};
    std::unique_ptr<test::ProgramBundle> bundle;
    test::FakeStatusNotifierWatcher watcher;
    bool ready = false;
};

Stage* stage = nullptr;

enum class Renderer {
    Software, // the software scene graph, as the tests run
    ProgramDefault, // what the program picks with no variable telling it
};

// One run of the program, from the start of its process; ended with SIGTERM. `variables` are
// added to its environment.
class Launch
{
public:
    explicit Launch(Renderer renderer = Renderer::Software,
                    const QProcessEnvironment& variables = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"QSG_RHI_BACKEND"_s);
        if (renderer == Renderer::Software)
            environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        else
            environment.remove(u"QT_QUICK_BACKEND"_s);
        environment.insert(variables);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_clock.start();
        m_startNs = bench::monotonicNs();
        // The whole log on the output, which tells when the hotkey is up.
        m_process.start(stage->bundle->program(), {u"--verbose"_s});
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
        m_process.waitForFinished(10000);
    }

    // Until the tray host has the program's item and the hotkey is started: false on a time-out or
    // an exit.
    bool waitUntilReady()
    {
        const qint64 pid = m_process.processId();
        return runUntil(
                   [&] {
                       m_output += m_process.readAll();
                       if (!m_trayMs && stage->watcher.pids().contains(pid))
                           m_trayMs = double(m_clock.nsecsElapsed()) / 1e6;
                       if (!m_hotkeyMs && m_output.contains("hotkey started"))
                           m_hotkeyMs = double(m_clock.nsecsElapsed()) / 1e6;
                       return (m_trayMs && m_hotkeyMs) || m_process.state() == QProcess::NotRunning;
                   },
                   30000)
            && m_trayMs && m_hotkeyMs;
    }

    qint64 pid() const { return m_process.processId(); }
    // CLOCK_MONOTONIC as the process was started.
    qint64 startNs() const { return m_startNs; }
    double trayMs() const { return m_trayMs.value_or(0); }
    double hotkeyMs() const { return m_hotkeyMs.value_or(0); }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_startNs = 0;
    QByteArray m_output;
    std::optional<double> m_trayMs;
    std::optional<double> m_hotkeyMs;
};

// The top-level windows of process `pid` that the window manager lists.
std::vector<Window> clientWindows(Display* display, qint64 pid)
{
    const auto cardinals = [&](Window window, const char* name) {
        std::vector<unsigned long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                               AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        if (data)
            XFree(data);
        return values;
    };
    std::vector<Window> windows;
    for (unsigned long window : cardinals(DefaultRootWindow(display), "_NET_CLIENT_LIST")) {
        const auto owner = cardinals(Window(window), "_NET_WM_PID");
        if (!owner.empty() && qint64(owner.front()) == pid)
            windows.push_back(Window(window));
    }
    return windows;
}

// Closes the program's windows as their close button does, and waits until none is listed.
bool closeWindows(qint64 pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool closed = runUntil([&] { return !clientWindows(display, pid).empty(); }, 20000);
    for (Window window : clientWindows(display, pid)) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    XFlush(display);
    closed = closed && runUntil([&] { return clientWindows(display, pid).empty(); }, 10000);
    XCloseDisplay(display);
    return closed;
}

// "Name:  value kB"-style fields of /proc/<pid>/status (and of a task's).
qint64 statusField(const QString& statusPath, QByteArrayView field)
{
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field) && line.size() > field.size() && line[field.size()] == ':')
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// Voluntary context switches (each one a sleep, so one wake-up after it) per thread.
struct ThreadSwitches
{
    QString name;
    qint64 count = 0;
};

QMap<qint64, ThreadSwitches> threadSwitches(qint64 pid)
{
    QMap<qint64, ThreadSwitches> threads;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.absoluteFilePath(tid + u"/comm"_s));
        comm.open(QIODevice::ReadOnly);
        threads.insert(
            tid.toLongLong(),
            {QString::fromUtf8(comm.readAll().trimmed()),
             statusField(tasks.absoluteFilePath(tid + u"/status"_s), "voluntary_ctxt_switches")});
    }
    return threads;
}

void BM_LaunchToTrayAndHotkey(benchmark::State& state)
{
    double tray = 0, hotkey = 0;
    for (auto _ : state) {
        Launch launch;
        if (!launch.waitUntilReady()) {
            state.SkipWithError(("not ready: " + launch.output().right(4000)).constData());
            break;
        }
        tray += launch.trayMs();
        hotkey += launch.hotkeyMs();
        state.SetIterationTime(std::max(launch.trayMs(), launch.hotkeyMs()) / 1000);
    }
    state.counters["tray_ms"] = benchmark::Counter(tray, benchmark::Counter::kAvgIterations);
    state.counters["hotkey_ms"] = benchmark::Counter(hotkey, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LaunchToTrayAndHotkey)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleInTray(benchmark::State& state)
{
    const bool programDefault = state.range(0) != 0;
    double rssMB = 0, wakeups = 0, guiWakeups = 0;
    QString busiest;
    for (auto _ : state) {
        Launch launch(programDefault ? Renderer::ProgramDefault : Renderer::Software);
        if (!launch.waitUntilReady()) {
            state.SkipWithError(("not ready: " + launch.output().right(4000)).constData());
            break;
        }
        // Closed once launch has settled: a window closed sooner comes back as the fallback
        // window.
        runUntil([] { return false; }, kSettleMs);
        if (!closeWindows(launch.pid())) {
            state.SkipWithError(("not in the tray: " + launch.output().right(4000)).constData());
            break;
        }
        runUntil([] { return false; }, kClosedSettleMs);
        const QString status = u"/proc/%1/status"_s.arg(launch.pid());
        rssMB += double(statusField(status, "VmRSS")) / 1024;
        const auto before = threadSwitches(launch.pid());
        runUntil([] { return false; }, kIdleSeconds * 1000);
        const auto after = threadSwitches(launch.pid());
        busiest.clear();
        for (auto it = after.begin(); it != after.end(); ++it) {
            const qint64 woke = it->count - before.value(it.key()).count;
            wakeups += double(woke) / kIdleSeconds;
            if (it.key() == launch.pid())
                guiWakeups += double(woke) / kIdleSeconds;
            if (woke > 0)
                busiest += u"%1:%2 "_s.arg(it->name).arg(double(woke) / kIdleSeconds);
        }
    }
    reportAgainstTarget(state, "rss_MB",
                        rssMB / double(std::max<benchmark::IterationCount>(1, state.iterations())),
                        programDefault ? 100 : 80);
    state.counters["wakeups/s"] = benchmark::Counter(wakeups, benchmark::Counter::kAvgIterations);
    state.counters["gui_wakeups/s"]
        = benchmark::Counter(guiWakeups, benchmark::Counter::kAvgIterations);
    // The threads that woke in the last run, with their wake-ups per second.
    state.SetLabel(busiest.trimmed().toStdString());
}
BENCHMARK(BM_IdleInTray)
    ->ArgName("default_renderer")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A busy loop on every core for the object's life.
class BusyCores
{
public:
    BusyCores()
    {
        for (int i = 0; i < std::max(1, QThread::idealThreadCount()); ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) { }
            });
    }
    ~BusyCores() { m_stop = true; }

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::jthread> m_threads; // joined before m_stop goes
};

double loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').front().toDouble() : -1;
}

constexpr int kLaunches = 4;
constexpr int kBlockWindowMs = 5000;

void BM_LaunchGuiBlock(benchmark::State& state)
{
    // The first launch finds it empty; the later ones find what the earlier ones left.
    QTemporaryDir cache;
    QTemporaryDir figures;
    QProcessEnvironment variables;
    variables.insert(u"XDG_CACHE_HOME"_s, cache.path());
    variables.insert(u"LD_PRELOAD"_s, QStringLiteral(VELLIPER_GUI_BLOCK_PROBE));
    variables.insert(u"VELLIPER_GUI_PROBE_WINDOW_MS"_s, QString::number(kBlockWindowMs));
    const double load = loadAverage();
    struct Worst
    {
        double wallMs = 0, ownMs = 0, launchMs = 0;
    } first, warm;
    int launch = 0;
    for (auto _ : state) {
        const QString file = figures.filePath(u"launch-%1.json"_s.arg(launch));
        variables.insert(u"VELLIPER_GUI_PROBE_FILE"_s, file);
        variables.insert(u"VELLIPER_GUI_PROBE_START_NS"_s, QString::number(bench::monotonicNs()));
        QJsonObject measured;
        {
            BusyCores busy;
            Launch run(Renderer::ProgramDefault, variables);
            runUntil([&] { return QFile::exists(file) && QFileInfo(file).size() > 0; }, 60000);
            QFile result(file);
            if (result.open(QIODevice::ReadOnly))
                measured = QJsonDocument::fromJson(result.readAll()).object();
            if (measured.isEmpty()) {
                state.SkipWithError(("no figures: " + run.output().right(4000)).constData());
                break;
            }
        }
        const double wallMs = measured[u"longest_ms"_s].toDouble();
        Worst& worst = launch == 0 ? first : warm;
        worst.wallMs = std::max(worst.wallMs, wallMs);
        worst.ownMs = std::max(worst.ownMs, measured[u"longest_own_ms"_s].toDouble());
        worst.launchMs = std::max(worst.launchMs, measured[u"before_loop_ms"_s].toDouble());
        if (qEnvironmentVariableIsSet("VELLIPER_BENCH_VERBOSE"))
            fprintf(stderr, "launch %d: %s\n", launch,
                    QJsonDocument(measured).toJson(QJsonDocument::Compact).constData());
        state.SetIterationTime(wallMs / 1000);
        ++launch;
    }
    bench::reportAgainstTarget(state, "warm_block_ms", warm.wallMs, 250);
    state.counters["warm_block_own_ms"] = warm.ownMs;
    state.counters["first_block_ms"] = first.wallMs;
    state.counters["first_block_own_ms"] = first.ownMs;
    state.counters["warm_launch_ms"] = warm.launchMs;
    state.counters["first_launch_ms"] = first.launchMs;
    state.counters["load"] = load;
}
BENCHMARK(BM_LaunchGuiBlock)->Iterations(kLaunches)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    for (const auto& [name, folder] : {std::pair {"HOME", ""},
                                       {"XDG_DATA_HOME", "/data"},
                                       {"XDG_CONFIG_HOME", "/config"},
                                       {"XDG_CACHE_HOME", "/cache"}})
        qputenv(name, (home.path() + QLatin1StringView(folder)).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    seedStores();
    Stage theStage;
    if (!theStage.ready) {
        qCritical(
            "the test session's bus and the stand-in are needed: run under tools/test-session");
        return 1;
    }
    stage = &theStage;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stage = nullptr;
    return 0;
}
