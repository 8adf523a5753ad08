#include "app/MainWindowController.h"

#include "design/QmlImportPath.h"
#include "design/SharedImageCache.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "ui/shell/HostAppView.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <chrono>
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
    m_view->setMinimumSize(QSize(900, 600));
    m_view->resize(m_geometry ? m_geometry->size() : QSize(1180, 792));
    m_view->setInitialProperties({{u"view"_s, QVariant::fromValue(m_host.get())}});
    m_view->setSource(QUrl(u"qrc:/velliper/app/MainWindow.qml"_s));
    for (const QQmlError& error : m_view->errors())
        qCWarning(lcApp()).noquote() << "main window:" << error.toString();
    if (m_geometry) {
        m_view->setPosition(m_geometry->topLeft());
        if (m_maximized)
            m_view->setWindowState(Qt::WindowMaximized);
    } else if (QScreen* screen = m_view->screen()) {
        const QRect available = screen->availableGeometry();
        m_view->setPosition(available.center() - QPoint(m_view->width() / 2, m_view->height() / 2));
    }
    // Not from inside the close event: the window is still being hidden there.
    connect(m_view.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, &MainWindowController::releaseClosedWindow);
    });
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

void MainWindowController::show()
{
    if (const int seconds = qEnvironmentVariableIntValue("VELLIPER_TEST_SHOW_HOLD_SECONDS");
        seconds > 0) {
        qCInfo(lcApp()) << "test: showing the main window holds the GUI thread for" << seconds
                        << "s";
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    if (qEnvironmentVariableIsSet("VELLIPER_TEST_SHOW_WRITES_TO_STDERR")) {
        qCInfo(lcApp()) << "test: showing the main window writes to stderr through stdio";
        std::fputs("velliper: a line through stdio, as libraries write their warnings\n", stderr);
    }
    showAtLaunch();
    m_view->raise();
    m_view->requestActivate();
}

void MainWindowController::showAtLaunch()
{
    if (!m_view)
        make();
    m_view->show();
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
