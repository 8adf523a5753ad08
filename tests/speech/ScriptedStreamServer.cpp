/*
 * Runs a WebSocket speech service inside the test process, on its own thread, playing a fixed
 * script and logging what the client sends. The constructor returns only once the port is set, so
 * a client can connect straight away. A TCP front counts connections and either leaves them
 * hanging or passes them to the WebSocket server, whose handlers greet, react to frames and answer
 * the finish message. The handlers share the log and the attempt counter with the test thread
 * under one mutex.
 */
#include "ScriptedStreamServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace velliper::test {

ScriptedStreamServer::ScriptedStreamServer(Script script)
    : m_script(std::move(script))
{
    // Owner of the servers and sockets, and target of the queued calls. It has no parent, since a
    // QObject with a parent cannot be moved to another thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // Blocks until startOnThread() has run, so m_port is set before baseUrl() can be called. The
    // thread must already be running, or this call would wait for ever.
    QMetaObject::invokeMethod(
        m_context, [this] { startOnThread(); }, Qt::BlockingQueuedConnection);
}

ScriptedStreamServer::~ScriptedStreamServer()
{
    // Deletes the context on the thread its sockets live on, and its children with it. This has to
    // come before quit(), because the event loop must still be there to run the call.
    QMetaObject::invokeMethod(
        m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QUrl ScriptedStreamServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

std::vector<ScriptedStreamServer::Connection> ScriptedStreamServer::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

int ScriptedStreamServer::connectionAttempts() const
{
    std::lock_guard lock(m_mutex);
    return m_attempts;
}

void ScriptedStreamServer::startOnThread()
{
    // A plain TCP front accepts every connection; those before firstAnsweredConnection are kept
    // open without an answer, the rest are handed to the WebSocket server.
    m_server = new QWebSocketServer(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode,
                                    m_context);
    m_front = new QTcpServer(m_context);
    m_front->listen(QHostAddress::LocalHost, 0);
    m_port = m_front->serverPort();
    QObject::connect(m_front, &QTcpServer::newConnection, m_context, [this] {
        while (auto* tcp = m_front->nextPendingConnection()) {
            int attempt;
            {
                std::lock_guard lock(m_mutex);
                attempt = ++m_attempts;
            }
            // With firstAnsweredConnection = 2, attempt 1 is held and attempt 2 is upgraded, so
            // connectionAttempts() gives 2 while connections() has one entry.
            if (attempt < m_script.firstAnsweredConnection) {
                tcp->setParent(m_context); // hang: read the upgrade and never answer
                continue;
            }
            m_server->handleConnection(tcp);
        }
    });
    QObject::connect(m_server, &QWebSocketServer::newConnection, m_context, [this] {
        while (auto* socket = m_server->nextPendingConnection()) {
            socket->setParent(m_context);
            size_t index;
            {
                std::lock_guard lock(m_mutex);
                Connection connection;
                const auto request = socket->request();
                for (const auto& name : request.rawHeaderList())
                    connection.headers.insert(name.toLower(), request.rawHeader(name));
                connection.path = request.url().path();
                m_connections.push_back(connection);
                // The handlers keep the index, not a reference, because a later push_back may move
                // the elements.
                index = m_connections.size() - 1;
            }
            auto send = [socket](const QByteArray& message) {
                socket->sendTextMessage(QString::fromUtf8(message));
            };
            // closeAfterGreeting takes effect only when a greeting is set. The socket is the
            // timer's context, so the timer does nothing once the socket is gone.
            if (m_script.greeting) {
                QTimer::singleShot(m_script.greetingDelayMs, socket, [this, socket, send] {
                    send(*m_script.greeting);
                    if (m_script.closeAfterGreeting)
                        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
                });
            }
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [this, index, send](const QByteArray& frame) {
                                 int number;
                                 {
                                     std::lock_guard lock(m_mutex);
                                     auto& c = m_connections[index];
                                     c.binaryFrameSizes.push_back(frame.size());
                                     c.binaryBytes.append(frame);
                                     number = int(c.binaryFrameSizes.size());
                                 }
                                 if (m_script.afterFrame.contains(number))
                                     send(m_script.afterFrame.value(number));
                                 // Sleeps outside the lock, so the test can still read the log. It
                                 // holds up the whole server thread, hence other connections as
                                 // well.
                                 if (m_script.frameReadDelayMs > 0)
                                     QThread::msleep(m_script.frameReadDelayMs);
                             });
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [this, index, socket, send](const QString& text) {
                                 {
                                     std::lock_guard lock(m_mutex);
                                     m_connections[index].texts.append(text);
                                 }
                                 // Other texts, such as a cancel message, are logged and get no
                                 // reply. closeOnFinish takes precedence over answer.
                                 if (text != QLatin1String(R"({"type":"finish"})"))
                                     return;
                                 if (m_script.closeOnFinish) {
                                     socket->close(QWebSocketProtocol::CloseCodeGoingAway);
                                     return;
                                 }
                                 if (m_script.answer)
                                     QTimer::singleShot(m_script.answerDelayMs, socket,
                                                        [send, this] { send(*m_script.answer); });
                             });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [this, index, socket] {
                std::lock_guard lock(m_mutex);
                m_connections[index].disconnected = true;
                m_connections[index].closeCode = int(socket->closeCode());
            });
        }
    });
}

} // namespace velliper::test
