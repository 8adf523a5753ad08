#include "app/MainWindowController.h"

#include "app/AppLogging.h"
#include "design/QmlImportPath.h"
#include "foundation/Logging.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace velliper {

MainWindowController::MainWindowController(QObject* parent)
    : QObject(parent)
{ }

MainWindowController::~MainWindowController() = default;

void MainWindowController::make()
{
    m_view = std::make_unique<QQuickView>();
    addQmlImportPaths(*m_view->engine());
    m_view->setTitle(u"桥岚输入法"_s);
    m_view->setIcon(QIcon(u":/velliper/app/velliper.svg"_s));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setMinimumSize(QSize(900, 600));
    m_view->resize(1180, 792);
    m_view->setSource(QUrl(u"qrc:/qt/qml/Velliper/App/AppMainWindow.qml"_s));
    for (const QQmlError& error : m_view->errors())
        qCWarning(lcApp()).noquote() << "main window:" << error.toString();
    if (QScreen* screen = m_view->screen()) {
        const QRect available = screen->availableGeometry();
        m_view->setPosition(available.center() - QPoint(m_view->width() / 2, m_view->height() / 2));
    }
}

void MainWindowController::show()
{
    if (!m_view)
        make();
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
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
