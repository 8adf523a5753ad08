// The main thread never waits on another application's accessibility: with the focused
// application stopped (every request to it runs into the time-out), the key-press capture, the
// insertion, the check of the inserted text, the observer's polls and the permission reads all
// leave the main thread's event loop turning.
#include "app/LinuxPermissionProbes.h"
#include "app/PermissionsManager.h"
#include "dictation/TextInserter.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "textprocessing/FocusedTextObservation.h"

#include <QElapsedTimer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace velliper {
namespace {

using test::TextTargetWindow;
using test::waitUntil;

// The longest time between two turns of the main thread's event loop while it runs.
class MainThreadWatchdog
{
public:
    MainThreadWatchdog()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceLast.restart()); });
        m_sinceLast.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longest = 0;
};

// A request that waits on the stopped application takes the whole time-out (500 ms); the loop's
// own gaps on a loaded machine stay well below this.
constexpr qint64 kGenerousGapMs = 350;

TEST(AccessibilityOffTheMainThread, AStoppedApplicationNeverStallsTheMainThread)
{
    // Every request to the stopped application waits the whole time-out again 100 ms after the
    // last one gave up, so that each step below meets a slow answer of its own.
    auto backend = std::make_shared<AtspiAccessibilityBackend>(
        AtspiAccessibilityBackend::Configuration {.callTimeout = std::chrono::milliseconds(500),
                                                  .hungBackoff = std::chrono::milliseconds(100)});
    AccessibilityBackend::setShared(backend);
    ASSERT_TRUE(waitUntil([&] { return backend->isTrusted(); })) << "no accessibility bus";
    auto window = TextTargetWindow::start();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->focusAndWait(u"editor"_s));
    window->setText(u"editor"_s, u"已有的文字"_s);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto focused = backend->focusedElement();
            return focused && backend->processId(*focused) == window->pid();
        },
        15000))
        << "the accessibility layer did not find the focused editor";

    PermissionsManager permissions({.probes = std::make_shared<LinuxPermissionProbes>()});
    FocusedTextObservation observation(std::make_shared<FocusedTextHotwordObserver>(backend));
    TextInserter inserter({backend, nullptr, nullptr});
    QObject context;

    ASSERT_EQ(::kill(pid_t(window->pid()), SIGSTOP), 0);
    MainThreadWatchdog watchdog;

    // The key press: the focused field is noted.
    bool captured = false;
    std::optional<HotwordTextTarget> target;
    observation.captureTarget(&context, [&](std::optional<HotwordTextTarget> found) {
        captured = true;
        target = std::move(found);
    });
    permissions.refresh(true);
    EXPECT_TRUE(waitUntil([&] { return captured; }, 60000));

    // The insertion, then the check whether the text arrived.
    auto insertion = inserter.insertViaUnicodeEvents(u"新的一句"_s);
    const TextInsertionOutcome outcome = QCoro::waitFor(std::move(insertion));
    EXPECT_NE(outcome, TextInsertionOutcome::Inserted) << "the stopped editor took nothing";
    const HotwordTextTarget watched = target.value_or(HotwordTextTarget {});
    auto checking = observation.standardValueContains(u"新的一句"_s, watched);
    QCoro::waitFor(std::move(checking));

    // The observer's polls (every 0.3 s) while the editor stays stopped.
    observation.start(u"新的一句"_s, watched, &context, [](const QString&, const QString&) {});
    test::spinEventLoop(1500);
    permissions.refresh(true);
    observation.stop();
    test::spinEventLoop(200);

    EXPECT_LT(watchdog.longestGapMs(), kGenerousGapMs)
        << "the main thread waited on the stopped application";
    ASSERT_EQ(::kill(pid_t(window->pid()), SIGCONT), 0);
}

} // namespace
} // namespace velliper
