// One data-sync pass over a large store against a stand-in service that answers at once: the
// pass's wall time and the longest stretch the GUI thread could not run its event loop, without
// and with the main window's view model as the program keeps it while the window is closed. And a
// burst of store saves with that closed window.
#include "TimingApplication.h"
#include "account/AppGroupAccountSessionProvider.h"
#include "app/InputMethodSnapshotWriter.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetStore.h"
#include "support/EventLoopWatchdog.h"
#include "support/NetworkTestSupport.h"
#include "support/StandInService.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "sync/SyncServiceStandIn.h"
#include "ui/shell/HostAppView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <ctime>
#include <thread>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

using TimingApplication = bench::TimingApplication<QCoreApplication>;

// The stand-in service, the network client on its route and a signed-in session without a
// keychain; the store holds the rows of one large account.
struct Environment
{
    test::StandInService service;
    test::SyncServiceStandIn sync {service};
    test::OneRouteClient network {service.baseUrl()};
    std::shared_ptr<AppGroupAccountSessionProvider> session;
    std::shared_ptr<VoiceAssetStore> voiceAssets;

    Environment(int phrases, int memories, int assets)
    {
        session = std::make_shared<AppGroupAccountSessionProvider>(
            UserDefaults::appGroupOrStandard(), nullptr);
        voiceAssets = std::make_shared<VoiceAssetStore>(VoiceAssetStore::defaultDirectory());

        ModelContext context(SharedDictionaryModel::container());
        const double base1970 = 1'700'000'000;
        for (int i = 0; i < phrases; ++i) {
            auto entry = std::make_shared<DictionaryEntry>();
            entry->id = QUuid::createUuid();
            entry->phraseText = u"词条%1"_s.arg(i);
            entry->source = u"app"_s;
            entry->createdAt = entry->modifiedAt = Timestamp::fromSecondsSince1970(base1970 + i);
            context.insert(entry);
        }
        for (int i = 0; i < memories; ++i) {
            context.insert(std::make_shared<FavoriteShortcut>(
                QUuid::createUuid(), u"我的"_s, u"地址%1"_s.arg(i), QStringList {u"住址"_s},
                u"某市某路%1号"_s.arg(i), FavoriteShortcut::Kind::ManualText, QString(), true, 0,
                Timestamp::fromSecondsSince1970(base1970 + i),
                Timestamp::fromSecondsSince1970(base1970 + i)));
        }
        context.save();
        for (int i = 0; i < assets; ++i) {
            VoiceAssetUpsertInput input;
            input.accountID = u"bench-user"_s;
            input.source = u"voice_input"_s;
            input.captureSessionID = QUuid::createUuid().toString(QUuid::WithoutBraces);
            input.mode = u"oralTranscript"_s;
            input.rawTranscript = input.processedText = input.displayText
                = u"今天下午三点开会，记得带上第%1份材料。"_s.arg(i);
            input.assetStatus = VoiceAssetStatus::Succeeded;
            input.audioSeconds = 4.5;
            input.generatedAt = ReferenceDate::now();
            voiceAssets->upsert(input);
        }
    }

    AccountDataSyncCoordinator::Configuration configuration() const
    {
        AccountDataSyncCoordinator::Configuration configuration;
        configuration.client.sessionProvider = session;
        configuration.client.networkClient = network.client;
        const auto store = voiceAssets;
        configuration.voiceAssets = [store] { return store; };
        return configuration;
    }
};

// The main window's view model as the program keeps it while the window is closed: it follows
// the store's saves (the fingerprint, the merge, the snapshots through the program's writer).
struct ClosedWindow
{
    InputMethodSnapshotWriter writer;
    std::unique_ptr<HostAppView> view;

    ClosedWindow()
    {
        ShellServices services = defaultShellServices();
        services.rewriteDictionarySnapshot
            = [this] { writer.request(InputMethodSnapshotWriter::Snapshot::Dictionary); };
        services.rewriteMemorySnapshot
            = [this] { writer.request(InputMethodSnapshotWriter::Snapshot::Memories); };
        services.startSyncPass = [](const QString&) {}; // the bench starts the passes
        view = std::make_unique<HostAppView>(std::move(services));
        view->dictionaryModel(); // made when the window was first shown
        view->windowClosed();
        settle();
    }
    ~ClosedWindow()
    {
        settle();
        writer.waitForIdle();
    }
    // Runs the event loop until the view's dictionary work and the snapshot writes are done.
    // Until the view model has dealt with every save; the GUI thread runs its loop throughout.
    void drain()
    {
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (view->dictionaryWorkPending());
    }
    // Then the snapshot writer's work too: this wait is the benchmark's, not the program's, and
    // is kept out of the gaps.
    void settle()
    {
        drain();
        writer.waitForIdle();
        QCoreApplication::processEvents();
    }
};

// Each iteration is a pass that starts from no stored sync state, so every phrase and memory is
// pushed and pulled; 200 assets are uploaded and all of the user's assets downloaded.
void BM_SyncPass(benchmark::State& state)
{
    Environment environment(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    AccountDataSyncCoordinator coordinator(environment.configuration());
    std::optional<ClosedWindow> window;
    if (state.range(3))
        window.emplace();
    double longestBlockMs = 0;
    AccountSessionValues values;
    values.userID = u"bench-user"_s;
    values.accessToken = u"access"_s;
    values.refreshToken = u"refresh"_s;
    environment.session->signIn(values);
    UserDefaults& settings = UserDefaults::appGroupOrStandard();
    const auto forgetSyncState = [&] {
        for (const QString& key : settings.dictionaryRepresentation().keys()) {
            if (key.startsWith(u"account.sync."_s))
                settings.removeObject(key);
        }
    };
    // First uses (settings, store, threads, connections) belong to the launch, not to a pass.
    QCoro::waitFor(coordinator.syncAll(u"warm_up"_s));
    auto* app = &TimingApplication::instance();
    app->reset();
    for (auto _ : state) {
        state.PauseTiming();
        forgetSyncState();
        state.ResumeTiming();
        // During the pass, and with a window until it has dealt with the pass's saves.
        test::EventLoopWatchdog gaps;
        const bool succeeded = QCoro::waitFor(coordinator.syncAll(u"bench"_s));
        if (window)
            window->drain();
        if (!succeeded)
            state.SkipWithError("the pass failed");
        longestBlockMs = std::max(longestBlockMs, gaps.longestGap().count());
        if (window)
            window->settle();
    }
    // Wall gaps include the time the scheduler gave the thread to others.
    state.counters["gui_longest_gap_ms"] = longestBlockMs;
    state.counters["gui_longest_event_ms"] = double(app->longestEventNs) / 1e6;
    state.counters["gui_longest_event_cpu_ms"] = double(app->longestEventCpuNs) / 1e6;
}
BENCHMARK(BM_SyncPass)
    ->ArgNames({"phrases", "memories", "assets", "window"})
    ->Args({10000, 1000, 1000, 0})
    ->Args({10000, 1000, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 100 saves of one dictionary entry each, made one after another on another thread (a sync's
// writes, the hotword learner's), with the main window closed: the GUI thread's longest block
// until the window's view model has dealt with all of them.
void BM_SaveBurstWithClosedWindow(benchmark::State& state)
{
    Environment environment(int(state.range(0)), 0, 0);
    ClosedWindow window;
    auto* app = &TimingApplication::instance();
    double longestBlockMs = 0;
    app->reset();
    for (auto _ : state) {
        test::EventLoopWatchdog gaps;
        bool done = false;
        std::thread saver([&done] {
            for (int i = 0; i < 100; ++i) {
                ModelContext context(SharedDictionaryModel::container());
                auto entry = std::make_shared<DictionaryEntry>();
                entry->id = QUuid::createUuid();
                entry->phraseText = u"新词%1"_s.arg(i);
                entry->source = u"app"_s;
                entry->createdAt = entry->modifiedAt = Timestamp::now();
                context.insert(entry);
                context.save();
            }
            QMetaObject::invokeMethod(
                qApp, [&done] { done = true; }, Qt::QueuedConnection);
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        saver.join();
        window.drain();
        longestBlockMs = std::max(longestBlockMs, gaps.longestGap().count());
        window.settle();
    }
    state.counters["gui_longest_gap_ms"] = longestBlockMs;
    state.counters["gui_longest_event_ms"] = double(app->longestEventNs) / 1e6;
    state.counters["gui_longest_event_cpu_ms"] = double(app->longestEventCpuNs) / 1e6;
}
BENCHMARK(BM_SaveBurstWithClosedWindow)
    ->ArgName("phrases")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    TimingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
