/*
 * Loads QML into an offscreen-capable window, renders it to images and turns logged warnings into
 * test failures. Each scene holds a recorder, and all recorders share one process-wide message
 * list behind a mutex. Both load methods hand their object to one adopting step, which replaces
 * the previous root, sizes the window and reports what was logged meanwhile. Rendering then
 * repeats grabbing and fitting until the size settles, and the destructor reports the warnings
 * left over.
 */
#include "support/QmlScene.h"

#include "design/QmlImportPath.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#ifndef VELLIPER_BUILD_DIR
#error "VELLIPER_BUILD_DIR must name the build folder"
#endif

namespace velliper::test {

namespace {

// Shared by all recorders, since Qt has one message handler per process; the mutex guards every
// field. The count of active recorders decides when the handler is installed and removed.
struct RecorderState
{
    QMutex mutex;
    QtMessageHandler previous = nullptr;
    int active = 0;
    QStringList messages;
    QList<QRegularExpression> ignored;
};

RecorderState& recorderState()
{
    static RecorderState state;
    return state;
}

// Records warnings and worse unless a pattern matches some part of the text; debug and info
// messages are only passed on. The earlier handler gets every message, ignored or not, and is
// called after the mutex is released, so that other threads need not wait for its output.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    RecorderState& state = recorderState();
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&state.mutex);
        previous = state.previous;
        if (type != QtDebugMsg && type != QtInfoMsg) {
            bool ignored = false;
            for (const QRegularExpression& pattern : std::as_const(state.ignored))
                ignored = ignored || pattern.match(message).hasMatch();
            if (!ignored)
                state.messages.append(message);
        }
    }
    if (previous)
        previous(type, context, message);
}

// Noise of the offscreen platform plugin, not of the code under test.
const char* const kPlatformNoise[] = {
    "This plugin does not support",
};

} // namespace

MessageRecorder::MessageRecorder()
{
    RecorderState& state = recorderState();
    QMutexLocker lock(&state.mutex);
    // Only the first of overlapping recorders resets the state and installs the handler. A second
    // one joins the running list, keeping its messages and patterns.
    if (state.active++ == 0) {
        state.messages.clear();
        state.ignored.clear();
        for (const char* noise : kPlatformNoise)
            state.ignored.append(
                QRegularExpression(QRegularExpression::escape(QLatin1String(noise))));
        state.previous = qInstallMessageHandler(recordMessage);
    }
}

MessageRecorder::~MessageRecorder()
{
    RecorderState& state = recorderState();
    QMutexLocker lock(&state.mutex);
    // The handler stays until the last recorder goes, whatever the order in which they are
    // destroyed.
    if (--state.active == 0) {
        qInstallMessageHandler(state.previous);
    }
}

// Affects later messages only; those already recorded stay in the list. The pattern lasts until a
// recorder starts with no other active.
void MessageRecorder::ignore(const QRegularExpression& pattern)
{
    QMutexLocker lock(&recorderState().mutex);
    recorderState().ignored.append(pattern);
}

QStringList MessageRecorder::messages() const
{
    QMutexLocker lock(&recorderState().mutex);
    return recorderState().messages;
}

QStringList MessageRecorder::take()
{
    QMutexLocker lock(&recorderState().mutex);
    // Empties the shared list in the same locked step, so no message is lost between reading and
    // clearing, and none is reported twice.
    return std::exchange(recorderState().messages, {});
}

QString buildDirectory()
{
    return QStringLiteral(VELLIPER_BUILD_DIR);
}

QmlScene::QmlScene(QSize windowSize)
    : m_recorder(std::make_unique<MessageRecorder>())
{
    // Headless CI has no GPU: the software scene graph renders into memory on the GUI thread. It
    // can only be chosen before the first window of the process.
    static const bool softwareChosen = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(softwareChosen);
    m_engine = std::make_unique<QQmlEngine>();
    addQmlImportPaths(*m_engine);
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(windowSize);
    m_window->setColor(Qt::transparent);
}

QmlScene::~QmlScene()
{
    // Taken before teardown, so that the failure covers the use of the scene and not its
    // destruction.
    failOnWarnings("while the scene was in use");
    // The root goes before the window that shows it and the engine that its bindings run in.
    delete m_root;
    m_window.reset();
    m_engine.reset();
    // Objects released with deleteLater would otherwise wait for an event loop that may not run
    // again in the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQmlEngine& QmlScene::engine()
{
    return *m_engine;
}

QQuickWindow& QmlScene::window()
{
    return *m_window;
}

void QmlScene::failOnWarnings(const char* when)
{
    const QStringList warnings = m_recorder->take();
    if (!warnings.isEmpty())
        ADD_FAILURE() << "QML or Qt warnings " << when << ":\n  "
                      << warnings.join(QStringLiteral("\n  ")).toStdString();
}

QStringList QmlScene::takeWarnings()
{
    return m_recorder->take();
}

QQuickItem* QmlScene::load(const QByteArray& qml, const QVariantMap& initialProperties)
{
    QQmlComponent component(m_engine.get());
    // The made-up address names the inline source in error messages and is the base for its
    // relative URLs.
    component.setData(qml, QUrl(QStringLiteral("qrc:/velliper-test/Inline.qml")));
    // A component that failed to compile gives a null object here, and its errors are reported by
    // the adopting step.
    QObject* object
        = component.isReady() ? component.createWithInitialProperties(initialProperties) : nullptr;
    return adopt(object, component.errors());
}

QQuickItem* QmlScene::loadFile(const QString& path, const QVariantMap& initialProperties)
{
    QQmlComponent component(m_engine.get(),
                            QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    QObject* object
        = component.isReady() ? component.createWithInitialProperties(initialProperties) : nullptr;
    return adopt(object, component.errors());
}

// Takes ownership of the object: it becomes the root or is deleted. On failure it adds a test
// failure and returns null, leaving the previous root in place.
QQuickItem* QmlScene::adopt(QObject* object, const QList<QQmlError>& errors)
{
    if (!errors.isEmpty() || !object) {
        QStringList lines;
        for (const QQmlError& error : errors)
            lines.append(error.toString());
        ADD_FAILURE() << "QML failed to load:\n  "
                      << lines.join(QStringLiteral("\n  ")).toStdString();
        delete object;
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        ADD_FAILURE() << "The QML root is not an Item";
        delete object;
        return nullptr;
    }
    delete m_root;
    m_root = item;
    // This sets the visual parent only, which does not own the item; hence the explicit deletes of
    // the root.
    item->setParentItem(m_window->contentItem());
    // An item without a size of its own shows its implicit size.
    m_followWidth = item->width() <= 0 || qFuzzyCompare(item->width(), item->implicitWidth());
    // Decided once per load, before fitting sets an explicit size that would hide whether the item
    // had its own.
    m_followHeight = item->height() <= 0 || qFuzzyCompare(item->height(), item->implicitHeight());
    fitWindow();
    m_window->show();
    waitUntil([this] { return m_window->isExposed(); }, 10000);
    failOnWarnings("while loading");
    return item;
}

void QmlScene::fitWindow()
{
    // A dimension the item does not set follows its implicit size (and, failing that, the window).
    QSizeF size(m_root->width(), m_root->height());
    // For a followed width, an implicit width of 120 gives 120, while 0 keeps the window's current
    // width.
    if (m_followWidth)
        size.setWidth(m_root->implicitWidth() > 0 ? m_root->implicitWidth() : m_window->width());
    if (m_followHeight)
        size.setHeight(m_root->implicitHeight() > 0 ? m_root->implicitHeight()
                                                    : m_window->height());
    m_root->setSize(size);
    m_window->resize(size.toSize());
}

QImage QmlScene::render()
{
    // Grabbing polishes and lays the scene out; content that grew meanwhile is followed by the
    // window and grabbed again.
    // A layout polished in one frame can change what its parent lays out in the next, so the
    // size must hold over two frames.
    QImage image;
    int steadyFrames = 0;
    // Stops after two unchanged frames in a row, or ten passes if the size never settles. If the
    // first pass grows the window from 100 to 140 and the next two leave it there, the third image
    // is returned.
    for (int pass = 0; pass < 10 && steadyFrames < 2; ++pass) {
        spinEventLoop(20);
        image = m_window->grabWindow();
        // With no root there is nothing to fit, so the first grab of the window is returned.
        if (!m_root)
            break;
        const QSize before = m_window->size();
        fitWindow();
        steadyFrames = m_window->size() == before ? steadyFrames + 1 : 0;
    }
    return image;
}

QString QmlScene::saveRender(const QString& relativePath)
{
    const QImage image = render();
    const QString path = QDir(buildDirectory()).filePath(relativePath);
    // The image's folder may not exist yet, and saving does not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.isNull() || !image.save(path, "PNG"))
        ADD_FAILURE() << "Could not write " << path.toStdString();
    return path;
}

QPoint QmlScene::windowPoint(const QQuickItem* item, QPointF local) const
{
    // Scene coordinates are the window's own, rounded here to whole pixels.
    return item->mapToScene(local).toPoint();
}

} // namespace velliper::test
