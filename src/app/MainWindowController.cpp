#include "app/MainWindowController.h"

#include "design/QmlImportPath.h"
#include "design/SharedImageCache.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "platform/x11/X11FrameExtents.h"
#include "ui/shell/HostAppView.h"

#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// The engine's own deferred deletions run on the next turns of the event loop: trim after them.
constexpr auto kTrimDelay = std::chrono::milliseconds(500);
// A window opened again within this finds its shapes' pictures as it left them: drawing them
// again (blurring their shadows) would hold up its first frame.
constexpr auto kPicturesKeptAfterClose = std::chrono::seconds(10);

// Holds the GUI thread for the seconds the environment variable says, for tests of what happens
// meanwhile.
void holdForTest(const char* variable, const char* what)
{
    if (const int seconds = qEnvironmentVariableIntValue(variable); seconds > 0) {
        qCInfo(lcApp()).noquote() << u"test: %1 holds the GUI thread for %2 s"_s.arg(
            QLatin1StringView(what), QString::number(seconds));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
}

constexpr QSize kLaunchSize(1180, 792);
constexpr QSize kMinimumSize(900, 600);
// A window manager answers in a few milliseconds; one that is busy past this gets the allowance.
constexpr auto kFrameExtentsWait = std::chrono::milliseconds(200);
// Room for a title bar and borders where the window manager does not say what it draws.
constexpr QMargins kFrameAllowance(8, 40, 8, 8);

// The frame the window manager will add around the window, in the screen's logical pixels.
QMargins frameAround(QWindow& window, const QScreen& screen)
{
    const std::optional<QMargins> measured = x11::requestFrameExtents(window, kFrameExtentsWait);
    if (!measured)
        return kFrameAllowance;
    const qreal ratio = screen.devicePixelRatio();
    const auto logical = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return {logical(measured->left()), logical(measured->top()), logical(measured->right()),
            logical(measured->bottom())};
}

// Hands the heap's freed pages back to the system on the background pool: the walk locks every
// malloc arena in turn (25-240 ms on a loaded machine), which on the GUI thread would hold up a
// dictation starting meanwhile.
void trimFreedMemory()
{
    backgroundThreadPool().start([] { malloc_trim(0); });
}

} // namespace

MainWindowController::MainWindowController(ShellServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    m_releasePictures.setSingleShot(true);
    m_releasePictures.setInterval(kPicturesKeptAfterClose);
    connect(&m_releasePictures, &QTimer::timeout, this, [] {
        SharedImages::releaseUnheld();
        qCInfo(lcApp()) << "main window still closed: its shared pictures let go,"
                        << SharedImages::kilobytes() << "kB kept for the windows showing";
        trimFreedMemory(); // after the release, whose pages it hands back
    });
}

MainWindowController::~MainWindowController()
{
    m_view.reset(); // the page goes before its view model
}

void MainWindowController::make()
{
    if (!m_host)
        m_host = std::make_unique<HostAppView>(m_services);
    m_releasePictures.stop();

    m_view = std::make_unique<QQuickView>();
    addQmlImportPaths(*m_view->engine());
    m_view->setTitle(u"桥岚输入法"_s);
    m_view->setIcon(QIcon(u":/velliper/app/velliper.svg"_s));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setInitialProperties({{u"view"_s, QVariant::fromValue(m_host.get())}});
    m_view->setSource(QUrl(u"qrc:/velliper/app/MainWindow.qml"_s));
    for (const QQmlError& error : m_view->errors())
        qCWarning(lcApp()).noquote() << "main window:" << error.toString();
    place();
    if (m_geometry && m_maximized)
        m_view->setWindowState(Qt::WindowMaximized);
    // Not from inside the close event: the window is still being hidden there.
    connect(m_view.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, &MainWindowController::releaseClosedWindow);
    });
}

void MainWindowController::place()
{
    QScreen* screen = m_geometry ? QGuiApplication::screenAt(m_geometry->center()) : nullptr;
    if (screen)
        m_view->setScreen(screen);
    else
        screen = m_view->screen();
    const QSize wanted = m_geometry ? m_geometry->size() : kLaunchSize;
    if (!screen) {
        m_view->setMinimumSize(kMinimumSize);
        m_view->resize(wanted);
        return;
    }
    // The window with its frame inside the screen's available area: a screen smaller than the
    // launch size, or than the one the window was last on, shrinks it (and its minimum) rather
    // than leaving its title bar or its bottom out of reach.
    const QMargins frame = frameAround(*m_view, *screen);
    const QRect available = screen->availableGeometry();
    const QSize room = available.marginsRemoved(frame).size().expandedTo(QSize(1, 1));
    const QSize size = wanted.boundedTo(room);
    m_view->setMinimumSize(kMinimumSize.boundedTo(room));
    m_view->resize(size);
    QRect outer = QRect(m_geometry ? m_geometry->topLeft() : QPoint(), size).marginsAdded(frame);
    if (!m_geometry) {
        outer.moveCenter(available.center());
    } else if (!available.contains(outer)) {
        outer.moveTo(qBound(available.left(), outer.left(), available.right() + 1 - outer.width()),
                     qBound(available.top(), outer.top(), available.bottom() + 1 - outer.height()));
    }
    m_view->setPosition(outer.topLeft() + QPoint(frame.left(), frame.top()));
    qCInfo(lcApp()) << "main window placed:" << m_view->geometry() << "with a frame of" << frame
                    << "in" << available;
}

void MainWindowController::releaseClosedWindow()
{
    if (!m_view || m_view->isVisible())
        return;
    m_maximized = m_view->windowStates().testFlag(Qt::WindowMaximized);
    m_geometry = m_maximized ? m_geometry : std::optional(m_view->geometry());
    m_view.reset();
    m_closed = true;
    m_host->windowClosed();
    qCInfo(lcApp()) << "main window closed: its scene and pages released";
    // The window's allocations were many and small: hand the freed pages back to the system.
    QTimer::singleShot(kTrimDelay, this, &trimFreedMemory);
    // The pictures its shapes and symbols shared are held by the caches alone now; the floating
    // panel holds its own.
    m_releasePictures.start();
}

void MainWindowController::setDictationUnderWay(std::function<bool()> underWay)
{
    m_dictationUnderWay = std::move(underWay);
}

void MainWindowController::show()
{
    holdForTest("VELLIPER_TEST_SHOW_HOLD_SECONDS", "showing the main window");
    if (const QString program = qEnvironmentVariable("VELLIPER_TEST_SHOW_STARTS");
        !program.isEmpty()) {
        qCInfo(lcApp()) << "test: showing the main window starts" << program;
        QProcess::startDetached(program, {});
    }
    if (qEnvironmentVariableIsSet("VELLIPER_TEST_SHOW_WRITES_TO_STDERR")) {
        qCInfo(lcApp()) << "test: showing the main window writes to stderr through stdio";
        std::fputs("velliper: a line through stdio, as libraries write their warnings\n", stderr);
    }
    present(Asker::User);
}

void MainWindowController::showAtLaunch()
{
    holdForTest("VELLIPER_TEST_LAUNCH_SHOW_HOLD_SECONDS", "showing the launch window");
    present(Asker::LaunchOnItsOwn);
}

void MainWindowController::showFallback()
{
    present(Asker::FallbackOnItsOwn);
}

void MainWindowController::present(Asker asker)
{
    if (!m_view)
        make();
    // A window manager focuses a new window as it maps it unless its user time is 0, which Qt
    // sets for this property (JWM and xfwm4 keep the focus where it was then).
    const bool leaveFocus = asker != Asker::User && m_dictationUnderWay && m_dictationUnderWay();
    m_view->setProperty("_q_showWithoutActivating", leaveFocus);
    m_view->show();
    if (leaveFocus) {
        qCInfo(lcApp()) << "main window shown without the focus: a dictation is under way";
        return;
    }
    if (asker == Asker::LaunchOnItsOwn)
        return;
    m_view->raise();
    m_view->requestActivate();
}

void MainWindowController::showSettings()
{
    show();
    m_host->select(SidebarItem::Settings);
    qCInfo(lcApp()) << "main window shown on its settings page";
}

bool MainWindowController::isVisible() const
{
    return m_view && m_view->isVisible() && m_view->windowState() != Qt::WindowMinimized;
}

void MainWindowController::close()
{
    if (m_view)
        m_view->close();
}

} // namespace velliper
