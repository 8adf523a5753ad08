// The voice asset store over 10,000 asset files, and the diagnostic report over 40 recordings of
// 9.6 MB (the newest 20 dictations of 300 s, each kept as original and processed audio).
#include "platform/desktop/DesktopSharing.h"
#include "platform/desktop/SystemProxySettings.h"
#include "records/DiagnosticReportSender.h"
#include "records/DiagnosticVoiceStore.h"
#include "records/VoiceAssetStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <string>

using namespace velliper;

namespace {

// The directory is made on the first call and shared by the whole run. That call has to come after
// main() has set HOME, because QDir::homePath() reads it.
QString scratch()
{
    static QTemporaryDir dir(QDir::homePath() + QStringLiteral("/bench-XXXXXX"));
    return dir.path();
}

// Kilobytes of a "Vm..." line of /proc/self/status.
qint64 statusKilobytes(const char* field)
{
    // A line such as "VmRSS:    5120 kB" gives 5120: stoll skips the blanks and stops before the
    // unit. A field that is not found gives -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// Starts a new peak: VmHWM becomes the current resident size.
void resetPeakResidentSize()
{
    // The temporary stream is closed at the end of the statement, so the write is out before VmHWM
    // is read next.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Fills a folder once per count and returns the same one afterwards. The benchmark library may
// enter a function several times to settle its iteration count, and the upserts should not be
// repeated each time.
QString assetFolder(int count)
{
    const QString folder = scratch() + QStringLiteral("/assets-%1").arg(count);
    if (QDir(folder).exists())
        return folder;
    VoiceAssetStore store(folder);
    for (int i = 0; i < count; ++i) {
        VoiceAssetUpsertInput input;
        input.accountID = QStringLiteral("user-1");
        input.mode = QStringLiteral("writtenCleanup");
        input.rawTranscript
            = QStringLiteral("今天下午三点在第二会议室讨论下个季度的产品计划第%1条").arg(i);
        input.processedText = input.rawTranscript + QStringLiteral("。");
        input.displayText = input.processedText;
        input.assetStatus = VoiceAssetStatus::Succeeded;
        input.audioSeconds = 4.5 + i % 30;
        // Records lie 37.5 s apart, so 10,000 of them span about 4.3 days and no two share a time.
        input.generatedAt = ReferenceDate::fromSecondsSinceReferenceDate(760000000.0 + i * 37.5);
        store.upsert(input);
    }
    return folder;
}

void BM_AssetListFirstCallAfterStart(benchmark::State& state)
{
    const QString folder = assetFolder(int(state.range(0)));
    for (auto _ : state) {
        VoiceAssetStore store(folder); // a new process's store: no index yet
        benchmark::DoNotOptimize(store.list(20, false));
    }
}
BENCHMARK(BM_AssetListFirstCallAfterStart)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_AssetListLaterCalls(benchmark::State& state)
{
    VoiceAssetStore store(assetFolder(int(state.range(0))));
    // Outside the timed loop, so that work done only by a store's first call is not measured here.
    store.list(20, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.list(20, false));
}
BENCHMARK(BM_AssetListLaterCalls)->Arg(10000)->Unit(benchmark::kMicrosecond);

class NoProxy final : public SystemProxySettings
{
public:
    std::optional<QVariantMap> currentSettings() override { return std::nullopt; }
};

// Refuses mail and reveals nothing, so the report benchmark opens no window on the desktop.
class NoDesktop final : public DesktopSharing
{
public:
    bool composeMail(const MailDraft&) override { return false; }
    void revealInFileManager(const QString&) override { }
};

// Twenty items found means the folder is already filled; otherwise this writes 20 pairs of 9.6 MB,
// 384 MB in all.
std::shared_ptr<DiagnosticVoiceStore> fullDiagnosticStore()
{
    const QString folder = scratch() + QStringLiteral("/DiagnosticVoice");
    auto store = std::make_shared<DiagnosticVoiceStore>(folder);
    if (store->items(20).size() == 20)
        return store;
    const qsizetype bytes = 9'600'000; // 300 s of 16 kHz mono s16le
    for (int i = 0; i < 20; ++i) {
        // Originals are filled with the bytes 0 to 19 and processed audio with 100 to 119, so no
        // two recordings are equal.
        QByteArray original(bytes, char(i));
        QByteArray processed(bytes, char(i + 100));
        store->save(original, processed, QStringLiteral("mac"), QStringLiteral("mac_voice"),
                    QStringLiteral("session-%1").arg(i), VoiceOutputMode::OralTranscript, QString(),
                    QStringLiteral("一段很长的口述内容"), QStringLiteral("一段很长的口述内容。"));
    }
    return store;
}

void BM_DiagnosticReportWith40Recordings(benchmark::State& state)
{
    DiagnosticReportSender::Configuration c;
    c.folder = scratch() + QStringLiteral("/reports");
    c.voices = fullDiagnosticStore();
    c.proxy = std::make_shared<NoProxy>();
    c.sharing = std::make_shared<NoDesktop>();
    c.currentUserID = [] { return std::optional<QString>(); };
    c.routeAttributes = [] { return DiagnosticAttributes {}; };
    const DiagnosticReportSender sender(c);
    qint64 growthKilobytes = 0;
    qint64 archiveBytes = 0;
    for (auto _ : state) {
        // The resident size is read first and the peak reset next, so the later VmHWM covers this
        // report alone. With 204800 kB before and a peak of 245760 kB the growth is 40960 kB,
        // shown as 40. The largest growth of the iterations is kept.
        const qint64 before = statusKilobytes("VmRSS");
        resetPeakResidentSize();
        const QString path = sender.writeReport();
        growthKilobytes = std::max(growthKilobytes, statusKilobytes("VmHWM") - before);
        archiveBytes = QFileInfo(path).size();
        QFile::remove(path);
    }
    state.counters["peak_rss_growth_MB"] = double(growthKilobytes) / 1024.0;
    state.counters["archive_MB"] = double(archiveBytes) / 1e6;
    state.counters["recordings_MB"] = 40 * 9.6;
}
BENCHMARK(BM_DiagnosticReportWith40Recordings)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Declared before the application so that it is destroyed after it. The variables must be set
    // before QCoreApplication exists and before a benchmark first calls scratch().
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
