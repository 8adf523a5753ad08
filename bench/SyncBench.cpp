// One data-sync pass over a large store against a stand-in service that answers at once: the
// pass's wall time and the longest stretch the GUI thread could not run its event loop.
#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "records/VoiceAssetStore.h"
#include "support/NetworkTestSupport.h"
#include "support/StandInService.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "sync/SyncServiceStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <ctime>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every event the GUI thread delivers: the longest one (wall and the thread's CPU time) is
// the GUI thread's own longest block; VELLIPER_BENCH_EVENTS=1 names those over 5 ms.
class TimingApplication final : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        const int type = event->type();
        QByteArray name = receiver->metaObject()->className();
        if (receiver->parent())
            name += QByteArray(" in ") + receiver->parent()->metaObject()->className();
        const bool result = QCoreApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        const qint64 cpu = threadCpuNs() - cpuStart;
        --depth;
        longestEventNs = std::max(longestEventNs, ns);
        longestEventCpuNs = std::max(longestEventCpuNs, cpu);
        if (ns > 5'000'000 && qEnvironmentVariableIsSet("VELLIPER_BENCH_EVENTS"))
            qWarning("slow event %d on %s: %.1f ms (%.1f ms on the CPU)", type, name.constData(),
                     ns / 1e6, cpu / 1e6);
        return result;
    }
    int depth = 0;
    qint64 longestEventNs = 0;
    qint64 longestEventCpuNs = 0;
};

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
        voiceAssets = std::make_shared<VoiceAssetStore>(VoiceAssetStore::defaultMacDirectory());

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

// Each iteration is a pass that starts from no stored sync state, so every phrase and memory is
// pushed and pulled; 200 assets are uploaded and all of the user's assets downloaded.
void BM_SyncPass(benchmark::State& state)
{
    Environment environment(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    AccountDataSyncCoordinator coordinator(environment.configuration());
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
    auto* app = static_cast<TimingApplication*>(QCoreApplication::instance());
    app->longestEventNs = app->longestEventCpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        forgetSyncState();
        state.ResumeTiming();
        // The longest gap between ticks of a 1 ms timer: the longest time the GUI thread did not
        // run its event loop during the pass.
        QElapsedTimer sinceTick;
        qint64 longestGapNs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        sinceTick.start();
        ticker.start();
        const bool succeeded = QCoro::waitFor(coordinator.syncAll(u"bench"_s));
        ticker.stop();
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        if (!succeeded)
            state.SkipWithError("the pass failed");
        longestBlockMs = std::max(longestBlockMs, double(longestGapNs) / 1e6);
    }
    // Wall gaps include the time the scheduler gave the thread to others.
    state.counters["gui_longest_gap_ms"] = longestBlockMs;
    state.counters["gui_longest_event_ms"] = double(app->longestEventNs) / 1e6;
    state.counters["gui_longest_event_cpu_ms"] = double(app->longestEventCpuNs) / 1e6;
}
BENCHMARK(BM_SyncPass)
    ->Args({10000, 1000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + u"/cache"_s).toUtf8());
    TimingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
