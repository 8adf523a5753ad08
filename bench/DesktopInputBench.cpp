// The desktop input path: the hotkey handler's cost per key event, typing throughput into a real
// target window, and the floating panel's time from the hotkey to its first frame. The last two
// need the test session's X server: run under tools/test-session.
#include "TargetProcess.h"
#include "dictation/HotkeyManager.h"
#include "dictation/TextInserter.h"
#include "dictation/panel/FloatingPanelController.h"
#include "platform/KeyCodes.h"
#include "platform/KeyboardTyper.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "platform/x11/X11FloatingWindowHints.h"
#include "platform/x11/X11KeyState.h"
#include "platform/x11/X11KeyboardHook.h"
#include "platform/x11/X11KeyboardTyper.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickWindow>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

using namespace velliper;
namespace Key = velliper::KeyCode;
using namespace Qt::Literals::StringLiterals;

namespace {

class SilentHook final : public KeyboardHook
{
public:
    bool start(Handler, QString*) override { return true; }
    void stop() override { }
    bool isRunning() const override { return false; }
    void setSwallowableKeys(const QList<SwallowableKey>&) override { }
    void setDictationKeyCode(qint64) override { }
    qint64 dictationKeyCode() const override { return Key::rightControl; }
};

// What the handler sees in ordinary typing: a letter with and without Shift.
void BM_HotkeyHandlerOrdinaryKeys(benchmark::State& state)
{
    HotkeyManager manager(std::make_shared<SilentHook>());
    manager.setSecondaryShortcut({40, false, false, false, false, true});
    const GlobalKeyEvent events[] = {
        {GlobalKeyEvent::Type::KeyDown, 0, 0},
        {GlobalKeyEvent::Type::KeyUp, 0, 0},
        {GlobalKeyEvent::Type::FlagsChanged, Key::leftShift,
         KeyFlag::shift | KeyFlag::leftShiftKey},
        {GlobalKeyEvent::Type::KeyDown, 0, KeyFlag::shift | KeyFlag::leftShiftKey},
        {GlobalKeyEvent::Type::KeyUp, 0, KeyFlag::shift | KeyFlag::leftShiftKey},
        {GlobalKeyEvent::Type::FlagsChanged, Key::leftShift, 0},
    };
    for (auto _ : state) {
        for (const GlobalKeyEvent& event : events)
            benchmark::DoNotOptimize(manager.handleEvent(event));
    }
    state.SetItemsProcessed(state.iterations() * std::size(events));
}
BENCHMARK(BM_HotkeyHandlerOrdinaryKeys);

// A dictation key tap: two events that post callbacks to the main thread.
void BM_HotkeyHandlerDictationTap(benchmark::State& state)
{
    HotkeyManager manager(std::make_shared<SilentHook>());
    const GlobalKeyEvent down {GlobalKeyEvent::Type::FlagsChanged, Key::function,
                               KeyFlag::function};
    const GlobalKeyEvent up {GlobalKeyEvent::Type::FlagsChanged, Key::function, 0};
    int64_t events = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.handleEvent(down));
        benchmark::DoNotOptimize(manager.handleEvent(up));
        events += 2;
        // The posted callbacks are drained outside the timing.
        if (events % 1024 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(events);
}
BENCHMARK(BM_HotkeyHandlerDictationTap);

// The X11 side of each event: the key bookkeeping that turns a raw key into the event above.
void BM_X11KeyTranslation(benchmark::State& state)
{
    x11::X11KeyState keys;
    keys.setOriginalCode(50, Key::leftShift);
    keys.setOriginalCode(38, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(keys.press(50));
        benchmark::DoNotOptimize(keys.press(38));
        benchmark::DoNotOptimize(keys.release(38));
        benchmark::DoNotOptimize(keys.release(50));
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_X11KeyTranslation);

using Target = bench::TargetProcess;

// 500 characters in two lines: Chinese, Latin with accents, punctuation, an emoji.
QStringList mixedText()
{
    const QList<uint> pattern
        = u"语音输入把说的话变成文字，Dictation turns speech into text. 桥岚会整理标点："
          u"naïve café 😀 and 常用词 at 3:45! "_s.toUcs4();
    QList<char32_t> text;
    while (text.size() < 500)
        text.append(char32_t(pattern[text.size() % pattern.size()]));
    const QString all = QString::fromUcs4(text.constData(), text.size());
    const qsizetype middle = QString::fromUcs4(text.constData(), 250).size();
    return {all.left(middle), all.mid(middle)};
}

// Characters per second and the share outside ASCII, for the figures of a route.
void reportCharacters(benchmark::State& state, const QString& expected, qint64 characters)
{
    state.counters["chars_per_s"]
        = benchmark::Counter(double(characters), benchmark::Counter::kIsRate);
    qsizetype outsideAscii = 0;
    for (uint c : expected.toUcs4())
        outsideAscii += c > 0x7e ? 1 : 0;
    state.counters["non_ascii_chars"] = double(outsideAscii);
}

// The whole text into the multi-line editor over one route, timed until the editor holds it.
// `routeReady` (given the target's process id) says when the route can see the editor.
void typeMixedText(benchmark::State& state, TextInserter& inserter,
                   const std::function<bool(qint64)>& routeReady)
{
    Target target;
    if (!target.ready()) {
        state.SkipWithError("no target window: run under tools/test-session");
        return;
    }
    const QStringList lines = mixedText();
    const QString text = lines.join(u'\n');
    qint64 characters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!target.prepare(u"editor"_s)) {
            state.SkipWithError("the editor did not get the focus");
            return;
        }
        QDeadlineTimer deadline(10000);
        while (!routeReady(target.pid())) {
            if (deadline.hasExpired()) {
                state.SkipWithError("the route did not see the focused editor");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        state.ResumeTiming();
        if (QCoro::waitFor(inserter.insertViaUnicodeEvents(text))
            != TextInsertionOutcome::Inserted) {
            state.SkipWithError("insertion failed");
            return;
        }
        if (!target.waitForText(u"editor"_s, text)) {
            state.SkipWithError("the text did not arrive exactly");
            return;
        }
        characters += text.toUcs4().size();
    }
    reportCharacters(state, text, characters);
}

void BM_TypeMixedTextWithXTest(benchmark::State& state)
{
    TextInserter inserter({nullptr, std::make_shared<x11::X11KeyboardTyper>(), nullptr});
    typeMixedText(state, inserter, [](qint64) { return true; });
}
BENCHMARK(BM_TypeMixedTextWithXTest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Keys would be a different route: the benchmark fails when they are needed.
class NoKeys final : public KeyboardTyper
{
public:
    bool isAvailable() override { return true; }
    bool focusIsTerminal() override { return false; }
    bool focusIsInThisProcess() override { return false; }
    bool typeLines(const QStringList&, std::stop_token) override { return false; }
};

void BM_InsertMixedTextWithAccessibility(benchmark::State& state)
{
    auto accessibility = std::make_shared<AtspiAccessibilityBackend>();
    // The bus's answer arrives on the accessibility thread.
    for (QDeadlineTimer deadline(5000); !accessibility->isTrusted() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!accessibility->isTrusted()) {
        state.SkipWithError("no accessibility bus: run under tools/test-session");
        return;
    }
    TextInserter inserter({accessibility, std::make_shared<NoKeys>(), nullptr});
    // The accessibility layer follows the focus by events.
    typeMixedText(state, inserter, [&accessibility](qint64 pid) {
        const auto element = accessibility->focusedElement();
        return element && accessibility->processId(*element) == pid
            && accessibility->describe(*element).role == AccessibleRole::TextArea;
    });
}
BENCHMARK(BM_InsertMixedTextWithAccessibility)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// From the dictation key's release (sent with XTest) to the listening capsule's first frame.
void BM_PanelFirstFrameAfterHotkey(benchmark::State& state)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X server: run under tools/test-session");
        return;
    }
    const ::KeyCode dictationKey = XKeysymToKeycode(display, XK_Control_R);
    auto hook = std::make_shared<x11::X11KeyboardHook>();
    HotkeyManager hotkeys(hook);
    FloatingPanelController panel({std::make_shared<x11::X11FloatingWindowHints>()});
    bool framed = false;
    hotkeys.onFnReleased = [&panel] { panel.show(VoiceOutputMode::OralTranscript); };
    if (!hotkeys.start()) {
        state.SkipWithError("the hotkey monitor did not start");
        return;
    }
    hook->flush();
    // Created and loaded hidden at launch, as the application does.
    panel.prepare();
    QObject::connect(panel.window(), &QQuickWindow::frameSwapped, panel.window(),
                     [&framed] { framed = true; });
    for (auto _ : state) {
        state.PauseTiming();
        panel.dismissImmediately();
        QDeadlineTimer hidden(2000);
        while (panel.window()->isVisible() && !hidden.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(30);
        QCoreApplication::processEvents();
        framed = false;
        XTestFakeKeyEvent(display, dictationKey, True, CurrentTime);
        XSync(display, False);
        state.ResumeTiming();
        XTestFakeKeyEvent(display, dictationKey, False, CurrentTime);
        XSync(display, False);
        QDeadlineTimer deadline(3000);
        while (!framed && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!framed) {
            state.SkipWithError("no frame");
            break;
        }
    }
    hotkeys.stop();
    XCloseDisplay(display);
}
BENCHMARK(BM_PanelFirstFrameAfterHotkey)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The panel draws with the software scene graph unless QT_QUICK_BACKEND says otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
