/*
 * Runs a scripted WebSocket server on a thread of its own, so that tests can drive a real client
 * against it. A Worker accepts TCP or TLS sockets and wraps each in a Connection, which peeks at
 * the HTTP request, takes a copy of the script, and then refuses, ignores or upgrades it. Messages
 * are logged first and then matched against the script's rules and handler. The calling threads
 * and the WebSocket thread share the logs and the script under one mutex, with a condition
 * variable that wakes waiting tests. Connections are touched only on the WebSocket thread, and
 * runOn() brings outside work there.
 */
#include "support/StandInWebSocketServer.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>

namespace velliper::test {

namespace {

// An upgrade request larger than this is not a client of ours; the connection is dropped.
constexpr qsizetype kMaxHandshakeBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Accepts either the bare text or a JSON object whose "type" is that string: for "stop", both stop
// and {"type":"stop"} match. Text that is not JSON parses to a null document, whose empty object
// has no "type", so the answer is false.
bool textMatches(const QString& message, const QString& wanted)
{
    if (message == wanted)
        return true;
    const QJsonDocument json = QJsonDocument::fromJson(message.toUtf8());
    const QJsonValue type = json.object().value(QStringLiteral("type"));
    return type.isString() && type.toString() == wanted;
}

// Builds an unmasked frame, as RFC 6455 requires from a server. Neither the opcode nor the order
// of frames is checked, so a script can also send fragments and irregular sequences.
QByteArray encodeServerFrame(const StandInWebSocketFrame& frame)
{
    QByteArray bytes;
    bytes.append(char((frame.final ? 0x80 : 0x00) | (frame.opcode & 0x0F)));
    const quint64 length = quint64(frame.payload.size());
    if (length <= 125) {
        bytes.append(char(length));
    } else if (length <= 0xFFFF) {
        // Lengths from 126 to 65535 take the marker 126 and two bytes, high byte first: 300
        // becomes 126, 0x01, 0x2C. Longer ones take 127 and eight bytes.
        bytes.append(char(126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xFF));
    } else {
        bytes.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((length >> shift) & 0xFF));
    }
    return bytes + frame.payload;
}

} // namespace

// The state that outlives no server but crosses threads: hold `mutex` for every access to the
// logs, script and index, and notify `changed` after altering the logs.
struct StandInWebSocketServer::Shared
{
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QMap<int, StandInWebSocketLog> logs; // cleared entries stay away; their connections go on
    WebSocketScript script;
    // Not reset when logs are cleared, so an index stays unique: after connections 0 and 1, the
    // next is 2 even if the map is empty.
    int nextIndex = 0;

    // The caller must hold `mutex`. QMap sorts by key, so the copies come in connection order, but
    // after a clear the position in the list no longer equals the index.
    QList<StandInWebSocketLog> snapshotLocked() const { return logs.values(); }
};

namespace {

// One accepted socket from its request to its end. It works on its own m_log without locking and
// copies it to the shared map through publish(). After the end it deletes itself, so others should
// hold it only by QPointer.
class Connection final : public QObject, public StandInWebSocketConnection
{
public:
    Connection(std::shared_ptr<StandInWebSocketServer::Shared> shared, QTcpSocket* socket,
               QString streamPath, QWebSocketServer* upgrader, QObject* parent)
        : QObject(parent)
        , m_shared(std::move(shared))
        , m_socket(socket)
        , m_streamPath(std::move(streamPath))
        , m_upgrader(upgrader)
    {
        socket->setParent(this);
        {
            std::lock_guard lock(m_shared->mutex);
            // The index is taken and the empty log inserted under one lock, so a waiting test can
            // see a connection before its request has arrived.
            m_log.connectionIndex = m_shared->nextIndex++;
            m_shared->logs.insert(m_log.connectionIndex, m_log);
        }
        m_shared->changed.notify_all();
        m_handshakeReader
            = connect(socket, &QTcpSocket::readyRead, this, &Connection::readHandshake);
        // Queued so that a WebSocket on this socket has handled the last frames first.
        connect(socket, &QTcpSocket::disconnected, this, &Connection::finish, Qt::QueuedConnection);
        connect(socket, &QObject::destroyed, this, &Connection::finish, Qt::QueuedConnection);
        // The request may already be buffered, and readyRead need not fire again for those bytes.
        readHandshake();
    }

    int index() const override { return m_log.connectionIndex; }
    // The private copy, which is complete even after the shared entry has been cleared.
    StandInWebSocketLog log() const override { return m_log; }
    bool isOver() const { return m_log.disconnected; }

    void sendText(const QString& text) override
    {
        if (m_webSocket)
            m_webSocket->sendTextMessage(text);
    }

    void sendBinary(const QByteArray& bytes) override
    {
        if (m_webSocket)
            m_webSocket->sendBinaryMessage(bytes);
    }

    // Writes straight to the TCP socket, past QWebSocket, so the frames reach the client exactly
    // as scripted. The WebSocket is still required, because before the upgrade the client expects
    // an HTTP answer.
    void sendFrames(const QList<StandInWebSocketFrame>& frames) override
    {
        if (!m_webSocket || !m_socket)
            return;
        QByteArray bytes;
        for (const StandInWebSocketFrame& frame : frames)
            bytes += encodeServerFrame(frame);
        m_socket->write(bytes);
    }

    // Nothing here resumes reading afterwards. Sending still works, since only the readyRead side
    // is cut.
    void stopReading() override
    {
        if (!m_socket)
            return;
        // Nobody takes the bytes out of the socket any more, Qt stops reading once its small
        // buffer is full, and the kernel's receive window closes soon after.
        QObject::disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
        m_socket->setReadBufferSize(1024);
        const int receiveBuffer = 4096;
        ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF,
                     &receiveBuffer, sizeof receiveBuffer);
    }

    void close(int code, const QString& reason) override
    {
        // Set before closing, because the aboutToClose handler may run during the close and would
        // otherwise log the server's own code as one received from the client.
        m_closedByServer = true;
        if (m_webSocket)
            m_webSocket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        else if (m_socket)
            m_socket->disconnectFromHost();
    }

    void abort() override
    {
        m_closedByServer = true;
        if (!m_socket)
            return;
        // A zero linger time turns the close into a reset, as a crashed server would give.
        const linger resetOnClose {1, 0};
        ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                     &resetOnClose, sizeof resetOnClose);
        // The linger option has to be in place by now; after the abort there is no descriptor left
        // to set it on.
        m_socket->abort();
    }

    void after(int ms, std::function<void()> work) override
    {
        // With `this` as context the work runs on the WebSocket thread and is dropped if the
        // connection is deleted first.
        QTimer::singleShot(ms, this, std::move(work));
    }

    quint16 peerPort() const { return m_socket ? m_socket->peerPort() : 0; }

    // Takes over the upgraded WebSocket. In each message handler the order is log, publish,
    // dispatch: rules count from m_log, so the current message must already be in it, and a
    // waiting test sees the message before any scripted reaction.
    void attach(QWebSocket* webSocket)
    {
        m_webSocket = webSocket;
        webSocket->setParent(this);
        connect(webSocket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            m_log.textMessages.append(text);
            publish();
            dispatch({StandInWebSocketEvent::Kind::Text, text, {}});
        });
        connect(webSocket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& bytes) {
                    m_log.binaryFrames.append(bytes);
                    publish();
                    dispatch({StandInWebSocketEvent::Kind::Binary, {}, bytes});
                });
        // Emitted while the client's close frame is handled, before the echo goes out.
        connect(webSocket, &QWebSocket::aboutToClose, this, [this] {
            if (m_closedByServer || !m_webSocket)
                return;
            const int code = m_webSocket->closeCode();
            if (code == QWebSocketProtocol::CloseCodeAbnormalDisconnection)
                return; // Qt's marker for a connection lost without a close frame
            m_log.closeCodeReceived = code;
            m_log.closeReasonReceived = m_webSocket->closeReason();
            publish();
        });
        connect(webSocket, &QWebSocket::disconnected, this, &Connection::finish,
                Qt::QueuedConnection);
        // finish() reads this flag, so a Disconnected event is dispatched only to connections that
        // were upgraded.
        m_log.upgraded = true;
        publish();
        dispatch({StandInWebSocketEvent::Kind::Connected, {}, {}});
    }

private:
    // Copies m_log over the shared entry. An entry removed by clearLogs() is not inserted again.
    // The lock is released before notifying, so a woken waiter can take it at once.
    void publish()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            const auto it = m_shared->logs.find(m_log.connectionIndex);
            if (it != m_shared->logs.end())
                *it = m_log;
        }
        m_shared->changed.notify_all();
    }

    // Runs for each arrival of bytes until the blank line that ends the headers is there. It only
    // peeks, because the upgrader must later read the same request from the socket.
    void readHandshake()
    {
        if (!m_socket || m_handshakeRead)
            return;
        // The extra byte tells a full buffer from an oversized one: 65536 bytes without a blank
        // line keep waiting, 65537 abort the connection.
        const QByteArray data = m_socket->peek(kMaxHandshakeBytes + 1);
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0) {
            if (data.size() > kMaxHandshakeBytes)
                m_socket->abort();
            return;
        }
        m_handshakeRead = true;
        // From here on the upgrader is the one to read this socket.
        disconnect(m_handshakeReader);

        const QList<QByteArray> lines = data.left(end).split('\n');
        // value() yields an empty array for a missing part, so a malformed request line ends in
        // the 404 below instead of an out-of-range access.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        // "/s?a=1" is logged as path "/s" and query "a=1", without percent-decoding.
        const qsizetype queryStart = target.indexOf('?');
        m_log.path = QString::fromUtf8(queryStart < 0 ? target : target.left(queryStart));
        m_log.query = queryStart < 0 ? QString() : QString::fromUtf8(target.mid(queryStart + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Splitting at the first colon keeps later ones in the value: "Host: localhost:8080"
            // gives "Host" and "localhost:8080". Lines without a colon or a name are skipped.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                m_log.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        {
            std::lock_guard lock(m_shared->mutex);
            // A copy of its own lets the connection use the script without the lock, which matters
            // because handlers may take it themselves, for example through logs().
            m_script = m_shared->script;
        }
        m_fired.fill(false, m_script.rules.size());
        // Published before any answer, so refused and unanswered requests show up in the logs with
        // their path and headers.
        publish();

        // Checked ahead of the script, so a wrong method or path gets 404 whatever handshake is
        // scripted.
        if (method != "GET" || m_log.path != m_streamPath) {
            refuse(404);
            return;
        }
        // The per-connection function wins over the fixed value; it can, for example, refuse index
        // 0 and accept index 1.
        const WebSocketScript::Handshake handshake = m_script.handshakeFor
            ? m_script.handshakeFor(m_log.connectionIndex)
            : m_script.handshake;
        switch (handshake) {
        case WebSocketScript::Handshake::NeverAnswer:
            // The socket stays open, so the client meets silence rather than an error.
            return;
        case WebSocketScript::Handshake::Refuse:
            refuse(m_script.refuseStatus);
            return;
        case WebSocketScript::Handshake::Accept:
            // The upgrader reads the request we only peeked at, and answers 101 itself.
            m_upgrader->handleConnection(m_socket);
            return;
        }
    }

    void refuse(int status)
    {
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Pending bytes are still written before the socket closes; abort() would discard the
        // response.
        m_socket->disconnectFromHost();
    }

    // Fires the due rules in script order, each at most once per connection, and then passes every
    // event to the handler. One event can fire several rules. Disconnected has no trigger, so only
    // the handler sees it.
    void dispatch(const StandInWebSocketEvent& event)
    {
        for (qsizetype i = 0; i < m_script.rules.size(); ++i) {
            if (m_fired[i] || !isDue(m_script.rules[i], event))
                continue;
            // Marked before the actions run, so an event raised by them cannot fire the same rule
            // again.
            m_fired[i] = true;
            runActions(m_script.rules[i].actions, 0);
        }
        if (m_script.handler)
            m_script.handler(*this, event);
    }

    // Counts are compared with >= because a single frame can carry the byte total past the limit.
    // They are looked at only on Binary events, so a count of 0 fires on the first binary frame,
    // not on connecting.
    bool isDue(const WebSocketRule& rule, const StandInWebSocketEvent& event) const
    {
        using Kind = StandInWebSocketEvent::Kind;
        switch (rule.trigger) {
        case WebSocketRule::Trigger::Connected:
            return event.kind == Kind::Connected;
        case WebSocketRule::Trigger::BinaryBytes:
            return event.kind == Kind::Binary && m_log.binaryBytes() >= rule.count;
        case WebSocketRule::Trigger::BinaryFrames:
            return event.kind == Kind::Binary && m_log.binaryFrames.size() >= rule.count;
        case WebSocketRule::Trigger::TextMessage:
            return event.kind == Kind::Text && textMatches(event.text, rule.text);
        }
        return false;
    }

    // Runs one action and then calls itself for the next, so a delay counts from the previous
    // action: delays of 100 and 50 ms run at about 100 and 150 ms. Waiting does not block the
    // thread, and other rules can start meanwhile.
    void runActions(const QList<WebSocketAction>& actions, qsizetype next)
    {
        if (next >= actions.size())
            return;
        // The list is captured by value because a delayed step runs after the caller has returned.
        auto step = [this, actions, next] {
            const WebSocketAction& action = actions[next];
            switch (action.kind) {
            case WebSocketAction::Kind::SendText:
                sendText(QString::fromUtf8(action.payload));
                break;
            case WebSocketAction::Kind::SendBinary:
                sendBinary(action.payload);
                break;
            case WebSocketAction::Kind::SendFrames:
                sendFrames(action.frames);
                break;
            case WebSocketAction::Kind::StopReading:
                stopReading();
                break;
            case WebSocketAction::Kind::Close:
                close(action.closeCode, action.closeReason);
                // Close and Abort end the chain; actions listed after them are not run.
                return;
            case WebSocketAction::Kind::Abort:
                abort();
                return;
            }
            runActions(actions, next + 1);
        };
        if (actions[next].delayMs > 0)
            after(actions[next].delayMs, std::move(step));
        else
            step();
    }

    // Several signals lead here for the same connection, and the first one wins through the
    // disconnected flag. Deletion is deferred to the event loop, and until then isOver() keeps the
    // object from being found by index.
    void finish()
    {
        if (m_log.disconnected)
            return;
        m_log.disconnected = true;
        publish();
        if (m_log.upgraded)
            dispatch({StandInWebSocketEvent::Kind::Disconnected, {}, {}});
        deleteLater();
    }

    std::shared_ptr<StandInWebSocketServer::Shared> m_shared;
    // Guarded pointers, since the socket and the WebSocket can be deleted before this object.
    QPointer<QTcpSocket> m_socket;
    QPointer<QWebSocket> m_webSocket;
    QString m_streamPath;
    QWebSocketServer* m_upgrader;
    QMetaObject::Connection m_handshakeReader;
    bool m_handshakeRead = false;
    bool m_closedByServer = false;
    StandInWebSocketLog m_log;
    WebSocketScript m_script;
    QList<bool> m_fired;
};

} // namespace

// Lives on the WebSocket thread: the listener, the upgrader and every connection.
class StandInWebSocketServer::Worker final : public QObject
{
public:
    Worker(std::shared_ptr<Shared> shared, Config config)
        : m_shared(std::move(shared))
        , m_config(std::move(config))
        , m_upgrader(QStringLiteral("velliper-standin"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_upgrader, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* webSocket = m_upgrader.nextPendingConnection()) {
                Connection* owner = nullptr;
                for (const QPointer<Connection>& connection : std::as_const(m_connections)) {
                    // The upgrader hands back a new QWebSocket with no link to its Connection, so
                    // the client's port identifies it. The listener accepts loopback clients only,
                    // which keeps that port distinct among open connections.
                    if (connection && connection->peerPort() == webSocket->peerPort()) {
                        owner = connection;
                        break;
                    }
                }
                if (owner)
                    owner->attach(webSocket);
                else
                    webSocket->deleteLater();
            }
        });
    }

    // Deletes the connections while m_upgrader, which they point to, still exists. Left to the
    // QObject parent, they would go only after the members.
    ~Worker() override
    {
        for (const QPointer<Connection>& connection : std::as_const(m_connections))
            delete connection.data();
    }

    // Opens the listener and returns the real port, which the system picks when the configured one
    // is 0. Throws std::runtime_error if the certificate files or the port cannot be used.
    int listen()
    {
        if (m_config.tls) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            const QList<QSslCertificate> certificates
                = QSslCertificate::fromPath(m_config.certificatePath);
            QFile keyFile(m_config.privateKeyPath);
            if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
                throw std::runtime_error("stand-in WebSocket: certificate files unreadable");
            // Only an elliptic-curve key in PEM form is read; another kind gives a null key and
            // the exception below.
            const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
            if (key.isNull())
                throw std::runtime_error("stand-in WebSocket: private key unreadable");
            tls.setLocalCertificate(certificates.first());
            tls.setPrivateKey(key);
            tls.setProtocol(QSsl::TlsV1_2OrLater);
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(tls);
            m_listener = std::move(server);
        } else {
            m_listener = std::make_unique<QTcpServer>();
        }
        // Keeps an application-wide proxy from being applied to this listener.
        m_listener->setProxy(QNetworkProxy::NoProxy);
        // Not newConnection: a TLS server only has the socket once its handshake is done.
        connect(m_listener.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
                // Finished connections have deleted themselves and left null pointers, which are
                // dropped here so the list does not grow with every client.
                m_connections.removeIf([](const QPointer<Connection>& c) { return c.isNull(); });
                m_connections.append(
                    new Connection(m_shared, socket, m_config.streamPath, &m_upgrader, this));
            }
        });
        if (!m_listener->listen(QHostAddress::LocalHost, static_cast<quint16>(m_config.port)))
            throw std::runtime_error("stand-in WebSocket: cannot listen: "
                                     + m_listener->errorString().toStdString());
        return m_listener->serverPort();
    }

    // Returns null for an index that is unknown or over. A connection still in its handshake is
    // found too.
    Connection* connection(int index) const
    {
        for (const QPointer<Connection>& connection : m_connections) {
            if (connection && connection->index() == index && !connection->isOver())
                return connection;
        }
        return nullptr;
    }

private:
    std::shared_ptr<Shared> m_shared;
    Config m_config;
    // Does not listen itself, only upgrades sockets passed to it. Non-secure mode fits TLS as
    // well, because QSslServer's sockets already deliver decrypted bytes.
    QWebSocketServer m_upgrader;
    std::unique_ptr<QTcpServer> m_listener;
    QList<QPointer<Connection>> m_connections;
};

class StandInWebSocketServer::Thread final : public QThread
{
public:
    Thread(std::shared_ptr<Shared> shared, Config config)
        : m_shared(std::move(shared))
        , m_config(std::move(config))
    {
        setObjectName(QStringLiteral("StandInWebSocket"));
    }

    std::promise<int> started;
    Worker* worker = nullptr; // set before `started` is fulfilled, valid until the thread ends

protected:
    void run() override
    {
        // Built inside run() so that the Worker and its sockets belong to this thread. The
        // optional lets construction fail inside the try while the object lives on through exec().
        std::optional<Worker> local;
        try {
            local.emplace(m_shared, m_config);
            const int port = local->listen();
            worker = &*local;
            started.set_value(port);
        } catch (...) {
            // Carries the failure to the constructor waiting on the future; the thread then ends
            // without an event loop.
            started.set_exception(std::current_exception());
            return;
        }
        exec();
        worker = nullptr;
    }

private:
    std::shared_ptr<Shared> m_shared;
    Config m_config;
};

StandInWebSocketServer::StandInWebSocketServer(Config config)
    : m_shared(std::make_shared<Shared>())
    , m_thread(std::make_unique<Thread>(m_shared, std::move(config)))
{
    std::future<int> started = m_thread->started.get_future();
    m_thread->start();
    try {
        // Blocks until the listener is up, or rethrows what run() caught.
        m_port = started.get();
    } catch (...) {
        // The thread must have ended before its object is destroyed, as deleting a running QThread
        // is fatal.
        m_thread->wait();
        throw;
    }
}

StandInWebSocketServer::~StandInWebSocketServer()
{
    m_thread->quit();
    // When this returns, run() has left its scope and the Worker and its connections are gone.
    m_thread->wait();
}

int StandInWebSocketServer::port() const
{
    return m_port;
}

// Takes effect for connections whose request has not been read yet; the others keep the script
// they started with.
void StandInWebSocketServer::setScript(WebSocketScript script)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->script = std::move(script);
}

QList<StandInWebSocketLog> StandInWebSocketServer::logs() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->snapshotLocked();
}

// Tests the condition at once and again after each change, and returns its last result, so a
// timeout normally gives false. The condition runs with the mutex held and must not call logs(),
// setScript() or clearLogs(), which would lock it again.
bool StandInWebSocketServer::waitFor(
    const std::function<bool(const QList<StandInWebSocketLog>&)>& condition, int timeoutMs) const
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return condition(m_shared->snapshotLocked()); });
}

void StandInWebSocketServer::clearLogs()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->logs.clear();
    }
    // Clearing can fulfil a condition too, such as one that waits for an empty list.
    m_shared->changed.notify_all();
}

// Runs `work` on the WebSocket thread and returns when it is done, which keeps the captured
// references valid. Returns false, without calling it, if the connection is not found.
bool StandInWebSocketServer::runOn(int connectionIndex,
                                   std::function<void(StandInWebSocketConnection&)> work)
{
    Worker* worker = m_thread->worker;
    bool found = false;
    auto run = [&] {
        if (Connection* connection = worker->connection(connectionIndex)) {
            found = true;
            work(*connection);
        }
    };
    // A blocking queued call to the current thread would deadlock, so work started from a handler
    // runs directly.
    if (QThread::currentThread() == m_thread.get())
        run();
    else
        QMetaObject::invokeMethod(worker, run, Qt::BlockingQueuedConnection);
    return found;
}

} // namespace velliper::test
