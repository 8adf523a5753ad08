#pragma once

#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace velliper::test {

// Records every warning, critical and fatal message of the process while it lives (and passes
// them on to the previous handler). Messages matching an ignored pattern are passed on only.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void ignore(const QRegularExpression& pattern);
    QStringList messages() const;
    // The messages recorded so far, forgotten afterwards.
    QStringList take();
};

// The build folder of the running tests (build/<preset>); rendered images go below it.
QString buildDirectory();

// A QML engine that imports the application's modules and an offscreen window with the software
// renderer (no GPU needed), for loading QML in a test. A load error or any warning while the
// scene lives fails the running test; a test that expects warnings takes them with
// takeWarnings() first.
class QmlScene
{
public:
    explicit QmlScene(QSize windowSize = QSize(640, 480));
    ~QmlScene();
    QmlScene(const QmlScene&) = delete;
    QmlScene& operator=(const QmlScene&) = delete;

    QQmlEngine& engine();
    QQuickWindow& window();

    // Loads a complete QML document (with its imports) as the window's content and returns its
    // root item, or nullptr after failing the test. The window takes the item's size; where the
    // item sets none, its implicit size, followed again before each render.
    QQuickItem* load(const QByteArray& qml, const QVariantMap& initialProperties = {});
    QQuickItem* loadFile(const QString& path, const QVariantMap& initialProperties = {});
    QQuickItem* root() const { return m_root; }

    template<class T = QQuickItem>
    T* find(const QString& objectName) const
    {
        return m_root ? m_root->findChild<T*>(objectName) : nullptr;
    }

    // Lets bindings, polish and layouts settle, then renders the window and grabs it.
    QImage render();
    // Renders and writes a PNG to <build folder>/<relativePath>; returns the absolute path.
    QString saveRender(const QString& relativePath);

    // A point of `item` in window coordinates, for input events.
    QPoint windowPoint(const QQuickItem* item, QPointF local) const;

    QStringList takeWarnings();

private:
    QQuickItem* adopt(QObject* object, const QList<class QQmlError>& errors);
    void failOnWarnings(const char* when);
    void fitWindow();

    std::unique_ptr<MessageRecorder> m_recorder;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
    bool m_followWidth = false;
    bool m_followHeight = false;
};

} // namespace velliper::test
