// The real `velliper` program's main window on screens of common sizes and scale factors, each an
// X server of the test's own managed by xfwm4, which frames every window with a title bar and
// borders as the user's desktop does: the whole frame lies inside the area the window manager
// leaves to windows, the window is as large as that area lets it be, and the header buttons of
// the pages that have them are on the screen. The scale factor is the desktop's own setting,
// the X resource Xft.dpi (96 for 1), which Qt on xcb takes as the screen's logical dots per inch.
#include "ProgramAccessibility.h"
#include "ProgramTestSupport.h"
#include "support/NamedCases.h"
#include "support/PrivateXServer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

// xfwm4 managing one X server, with a home of its own for its settings; no compositor, like the
// test session's.
class PrivateXfwm4
{
public:
    explicit PrivateXfwm4(const QByteArray& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(display));
        // Its toolkit stays off the accessibility bus that the program's tree is read from.
        environment.insert(u"NO_AT_BRIDGE"_s, u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(u"xfwm4"_s, {u"--compositor=off"_s});
        m_process.waitForStarted(10000);
    }
    ~PrivateXfwm4()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    PrivateXfwm4(const PrivateXfwm4&) = delete;
    PrivateXfwm4& operator=(const PrivateXfwm4&) = delete;

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

struct ScreenCase : test::NamedCase
{
    QSize screen;
    int dpi; // Xft.dpi: 96 times the scale factor
    // The window was left larger than this screen (on a larger one) before it shows here.
    bool keptLarger = false;
};

class MainWindowOnScreensTest : public test::StandInProgramFixture,
                                public ::testing::WithParamInterface<ScreenCase>
{
protected:
    void SetUp() override
    {
        StandInProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        server = std::make_unique<test::PrivateXServer>(GetParam().screen);
        ASSERT_FALSE(server->display().isEmpty()) << "Xvfb did not start";
        screen = std::make_unique<test::X11TestInput>(server->display());
        ASSERT_TRUE(screen->isOpen());
        screen->setResources("Xft.dpi:\t" + QByteArray::number(GetParam().dpi) + '\n');
        windowManager = std::make_unique<PrivateXfwm4>(server->display());
        ASSERT_TRUE(test::waitUntil([&] { return screen->windowManagerRuns(); }, 20000))
            << "xfwm4 did not start";
    }
    void TearDown() override
    {
        windowManager.reset();
        screen.reset();
        server.reset();
        StandInProgramFixture::TearDown();
    }

    std::unique_ptr<test::Program> launch()
    {
        return std::make_unique<test::Program>(
            QStringList {}, bundle->program(),
            QStringList {u"DISPLAY="_s + QString::fromLatin1(server->display())});
    }

    // The program's main window once the window manager has framed it and it stays in place;
    // 0 when none came.
    quint64 settledWindow(test::Program& program)
    {
        quint64 window = 0;
        QRect frame;
        const bool settled = test::waitUntil(
            [&] {
                const QList<quint64> windows = screen->viewableWindowsOf(program.pid());
                if (windows.size() != 1)
                    return false;
                const QRect before = screen->frameOnScreen(windows.first());
                QTest::qWait(300);
                window = windows.first();
                frame = screen->frameOnScreen(window);
                return frame == before && frame != screen->shapeOnScreen(window);
            },
            30000);
        EXPECT_TRUE(settled) << program.output().toStdString();
        return settled ? window : 0;
    }

    // Where a rectangle that the program's accessibility tree gives is on the screen: the tree
    // may speak in the window's logical pixels, scaled by the scale factor on the screen.
    static QRect onScreen(const QRect& accessible, const QRect& accessibleWindow,
                          const QRect& window)
    {
        const double scale = double(window.width()) / accessibleWindow.width();
        const auto at = [&](QPoint point) {
            return window.topLeft() + (point - accessibleWindow.topLeft()) * scale;
        };
        return QRect(at(accessible.topLeft()), at(accessible.bottomRight() + QPoint(1, 1)))
            .adjusted(0, 0, -1, -1);
    }

    void saveScreen(const QString& name)
    {
        const QString path = QStringLiteral(VELLIPER_GALLERY_DIR) + u"/app-main-window-"_s
            + QString::fromLatin1(GetParam().name) + u'-' + name + u".png"_s;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(screen->grab(QRect(QPoint(), GetParam().screen)).save(path, "PNG"))
            << path.toStdString();
    }

    std::unique_ptr<test::PrivateXServer> server;
    std::unique_ptr<test::X11TestInput> screen;
    std::unique_ptr<PrivateXfwm4> windowManager;
};

TEST_P(MainWindowOnScreensTest, TheWholeFrameIsInsideTheAvailableAreaAndEveryHeaderButtonOnScreen)
{
    const ScreenCase& row = GetParam();
    const double scale = row.dpi / 96.0;
    const auto program = launch();
    quint64 window = settledWindow(*program);
    ASSERT_NE(window, 0u);
    QSize wanted = QSize(1180, 792) * scale;
    if (row.keptLarger) {
        // The size the window was left at on a larger screen, taller than this one: asked for
        // here, as the window's own program may; then closed and opened again. (xfwm4 itself
        // fits a window wider than the screen as it maps it.)
        const QRect larger(60, 40, 1300, 900);
        screen->moveResize(window, larger);
        ASSERT_TRUE(test::waitUntil(
            [&] { return screen->shapeOnScreen(window).size() == larger.size(); }, 10000));
        screen->closeWindow(window);
        ASSERT_TRUE(program->waitForOutput(u"main window closed"_s))
            << program->output().toStdString();
        test::Program again({}, bundle->program(),
                            {u"DISPLAY="_s + QString::fromLatin1(server->display())});
        ASSERT_TRUE(again.waitForExit());
        window = settledWindow(*program);
        ASSERT_NE(window, 0u);
        wanted = larger.size();
    }

    const QRect area = screen->workArea();
    const QRect frame = screen->frameOnScreen(window);
    const QRect client = screen->shapeOnScreen(window);
    const auto describe = [](const QRect& r) {
        return QStringLiteral("%1, %2, %3 x %4")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .toStdString();
    };
    EXPECT_TRUE(area.contains(frame)) << "frame " << describe(frame) << " in " << describe(area);
    // As large as it asks to be, or as the area lets it be (to a device pixel of rounding per
    // side of the frame at the scale); a window that fits is centred.
    const QSize room = area.size() - (frame.size() - client.size());
    EXPECT_NEAR(client.width(), std::min(wanted.width(), room.width()), 4);
    EXPECT_NEAR(client.height(), std::min(wanted.height(), room.height()), 4);
    if (!row.keptLarger) {
        EXPECT_NEAR(frame.center().x(), area.center().x(), 2) << describe(frame);
        EXPECT_NEAR(frame.center().y(), area.center().y(), 2) << describe(frame);
    }

    // The pages with header buttons, each chosen from the sidebar.
    struct Page
    {
        QString sidebarItem;
        QStringList headerButtons;
        QString screenshot;
    };
    const Page pages[] = {
        {u"词典"_s, {u"添加单词"_s, u"搜索词条"_s}, u"dictionary"_s},
        {u"记忆"_s, {u"新增记忆"_s, u"搜索记忆"_s}, u"memory"_s},
    };
    test::ProgramAccessibility controls(program->pid());
    std::optional<QRect> accessibleWindow;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            accessibleWindow = controls.windowExtents();
            return accessibleWindow && controls.showingExtents(pages[0].sidebarItem);
        },
        20000))
        << program->output().toStdString();
    saveScreen(u"home"_s);
    for (const Page& page : pages) {
        std::optional<QRect> item;
        ASSERT_TRUE(test::waitUntil(
            [&] { return bool(item = controls.showingExtents(page.sidebarItem)); }, 20000))
            << controls.shownLabels().join(u" | "_s).toStdString();
        screen->click(onScreen(*item, *accessibleWindow, client).center());
        for (const QString& name : page.headerButtons) {
            std::optional<QRect> button;
            ASSERT_TRUE(
                test::waitUntil([&] { return bool(button = controls.extents(name)); }, 20000))
                << name.toStdString() << ": "
                << controls.shownLabels().join(u" | "_s).toStdString();
            const QRect shown = onScreen(*button, *accessibleWindow, client);
            EXPECT_TRUE(client.contains(shown) && area.contains(shown))
                << name.toStdString() << " at " << describe(shown) << ", the window at "
                << describe(client) << " in " << describe(area);
        }
        saveScreen(page.screenshot);
    }
}

const ScreenCase kScreens[] = {
    {{"Laptop1366x768"}, {1366, 768}, 96},
    {{"FullHd1920x1080At1_5"}, {1920, 1080}, 144},
    {{"Qhd2560x1440At2"}, {2560, 1440}, 192},
    {{"Sxga1280x1024At1_5"}, {1280, 1024}, 144},
    // Room to spare: the launch size, centred.
    {{"Qhd2560x1440At1"}, {2560, 1440}, 96},
    {{"KeptLargerOn1366x768"}, {1366, 768}, 96, true},
};
INSTANTIATE_TEST_SUITE_P(Screens, MainWindowOnScreensTest, ::testing::ValuesIn(kScreens),
                         test::CaseName());

} // namespace
} // namespace velliper
