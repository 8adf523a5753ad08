// The dictionary page with ten thousand words, as the main window draws it (offscreen, software
// scene graph): from the window shown to the first rows drawn, the main thread's longest block
// while a word is added or edited until the list shows the store's words again, and the main
// thread's work per frame while the page scrolls from the top to the bottom.
#include "BenchText.h"
#include "Targets.h"
#include "TimingApplication.h"
#include "design/AppBrandFont.h"
#include "design/QmlImportPath.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "ui/shell/HostAppView.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <random>

using namespace velliper;
using namespace velliper::bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWords = 10000;

using PageApplication = bench::TimingApplication<QGuiApplication>;

PageApplication& app()
{
    return PageApplication::instance();
}

// Runs an event loop until `done` or five seconds; false on the time-out. A running loop, as the
// program's: objects deleted later (the rows a list lets go of) go, where processEvents() from
// outside any loop would keep them queued for ever, and the queue grows with every frame.
bool spinUntil(const std::function<bool()>& done)
{
    if (done())
        return true;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > 5000)
            loop.quit();
    });
    check.start(0);
    loop.exec();
    return done();
}

void fillStore()
{
    ModelContext context(SharedDictionaryModel::container());
    if (!context.fetch<DictionaryEntry>(FetchDescriptor<DictionaryEntry>().limited(1)).empty())
        return;
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> length(2, 6);
    const double start = 1'700'000'000;
    for (int i = 0; i < kWords; ++i) {
        auto entry = std::make_shared<DictionaryEntry>();
        entry->id = QUuid::createUuid();
        entry->phraseText = randomTerm(random, length(random));
        entry->isAutoHotword = i % 7 == 0;
        entry->source = u"app"_s;
        entry->createdAt = entry->modifiedAt = Timestamp::fromSecondsSince1970(start + i);
        context.insert(entry);
    }
    context.save();
}

bool anyRowDrawn(QQuickItem* item)
{
    if (item->objectName() == u"dictionaryRow"_s && item->isVisible())
        return true;
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), anyRowDrawn);
}

QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The main window's content on its dictionary page, built and shown as the program does when
// the window opens.
class Window
{
public:
    Window()
    {
        addQmlImportPaths(m_engine);
        ShellServices services;
        services.isSignedIn = [] { return true; };
        services.dictionary.refreshAliases = [](QUuid, QString, ModelContext*) {};
        services.dictionary.rewriteSnapshot = [] {}; // the program's writer works on the pool
        services.dictionary.deleteRemotely = [](QUuid, Timestamp) {};
        m_view = std::make_unique<HostAppView>(std::move(services));
        m_view->select(SidebarItem::Dictionary);
    }

    // Builds the content and shows the window; true once a frame with rows was drawn.
    bool show()
    {
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1180, 760);
        bool drawn = false;
        QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, m_window.get(),
                         [&] { drawn = drawn || (m_root && anyRowDrawn(m_root)); });
        QQmlComponent component(&m_engine);
        component.setData("import Velliper.Ui\nHostAppView {}\n", QUrl(u"qrc:/bench/Main.qml"_s));
        m_root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{u"view"_s, QVariant::fromValue(m_view.get())}}));
        if (!m_root) {
            qWarning() << component.errors();
            return false;
        }
        m_root->setParentItem(m_window->contentItem());
        m_root->setSize(m_window->size());
        m_window->show();
        const bool shown = spinUntil([&] { return drawn; });
        QObject::disconnect(m_window.get(), &QQuickWindow::frameSwapped, nullptr, nullptr);
        return shown;
    }

    void close()
    {
        delete m_root;
        m_root = nullptr;
        m_window.reset();
        m_view->windowClosed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One frame: the main thread's work from `change` to the frame drawn, in ns.
    qint64 frame(const std::function<void()>& change)
    {
        bool swapped = false;
        const auto connection = QObject::connect(m_window.get(), &QQuickWindow::frameSwapped,
                                                 m_window.get(), [&] { swapped = true; });
        app().reset();
        QElapsedTimer timer;
        timer.start();
        change();
        const qint64 changeNs = timer.nsecsElapsed();
        m_window->update();
        spinUntil([&] { return swapped; });
        QObject::disconnect(connection);
        return changeNs + app().busyNs;
    }

    DictionaryPageModel& dictionary() { return *m_view->dictionaryModel(); }
    QQuickItem* item(const QString& name) { return findItem(m_root, name); }

private:
    QQmlEngine m_engine;
    std::unique_ptr<HostAppView> m_view;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
};

void BM_PageShownToFirstRows(benchmark::State& state)
{
    fillStore();
    Window warmUp; // QML types, fonts and the store's first connection belong to the launch
    warmUp.show();
    warmUp.close();
    double totalMs = 0;
    for (auto _ : state) {
        Window window;
        QElapsedTimer timer;
        timer.start();
        if (!window.show()) {
            state.SkipWithError("no rows drawn");
            break;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        totalMs += ms;
        state.SetIterationTime(ms / 1e3);
        state.PauseTiming();
        window.close();
        state.ResumeTiming();
    }
    bench::reportAgainstTarget(state, "first_rows_ms",
                               totalMs / std::max<double>(1, double(state.iterations())), 150);
}
BENCHMARK(BM_PageShownToFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Each iteration adds a word (range 0) or edits one in the middle of the list (range 1); the
// figure is the main thread's longest block from the save until the read that follows it has
// landed and been drawn.
void BM_WordSavedToListUpdated(benchmark::State& state)
{
    fillStore();
    Window window;
    if (!window.show()) {
        state.SkipWithError("no rows drawn");
        return;
    }
    DictionaryPageModel& dictionary = window.dictionary();
    double longestBlockMs = 0;
    double shownMs = 0;
    int serial = 0;
    for (auto _ : state) {
        int changes = 0;
        const auto connection = QObject::connect(&dictionary, &DictionaryPageModel::entriesChanged,
                                                 &dictionary, [&] { ++changes; });
        if (state.range(0) == 0) {
            dictionary.startAdding();
        } else {
            const auto& words = dictionary.hotwordEntries();
            dictionary.startEditing(uuidString(words[words.size() / 2]->id));
        }
        dictionary.setHotwordText(u"新词%1"_s.arg(++serial));
        QElapsedTimer timer;
        timer.start();
        const qint64 frameNs = window.frame([&] { dictionary.saveHotword(); });
        shownMs += double(timer.nsecsElapsed()) / 1e6;
        qint64 longestNs = app().longestEventNs;
        // Then the read after the save lands and is drawn.
        app().reset();
        spinUntil([&] { return changes >= 2; });
        window.frame([] {});
        longestNs = std::max({longestNs, frameNs, app().longestEventNs});
        QObject::disconnect(connection);
        longestBlockMs = std::max(longestBlockMs, double(longestNs) / 1e6);
    }
    bench::reportAgainstTarget(state, "gui_longest_block_ms", longestBlockMs, 16);
    state.counters["save_to_drawn_ms"] = shownMs / double(state.iterations());
}
BENCHMARK(BM_WordSavedToListUpdated)
    ->ArgName("edit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Scrolls by 60 points a frame (3,600 points a second at 60 frames a second) from the top to the
// bottom; the figures are the main thread's work per frame, and the share of frames over 16 ms.
void BM_ScrollTopToBottom(benchmark::State& state)
{
    fillStore();
    Window window;
    if (!window.show()) {
        state.SkipWithError("no rows drawn");
        return;
    }
    QQuickItem* page = window.item(u"dictionaryPage"_s);
    double longestMs = 0;
    double totalMs = 0;
    int frames = 0;
    int over16 = 0;
    for (auto _ : state) {
        page->setProperty("contentY", 0);
        window.frame([] {});
        for (;;) {
            const qreal end = page->property("contentHeight").toReal() - page->height();
            const qreal y = page->property("contentY").toReal();
            if (y >= end)
                break;
            const double ms = double(window.frame(
                                  [&] { page->setProperty("contentY", std::min(end, y + 60)); }))
                / 1e6;
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            ++frames;
            over16 += ms > 16;
        }
    }
    state.counters["frames"] = frames;
    state.counters["frame_longest_ms"] = longestMs;
    state.counters["frame_mean_ms"] = totalMs / std::max(1, frames);
    state.counters["frames_over_16ms"] = over16;
    bench::reportAgainstTarget(state, "frames_over_16ms_percent",
                               100.0 * over16 / std::max(1, frames), 1);
}
BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    PageApplication application(argc, argv);
    AppBrandFont::registerBundledFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
