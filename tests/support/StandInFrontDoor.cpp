/*
 * Puts one loopback port in front of a service that has separate HTTP and WebSocket ports. A new
 * connection is watched until its first request head is complete; that head picks the backend, and
 * a Relay then copies bytes both ways without interpreting them. The choice holds for the whole
 * connection, so later requests on it go to the same backend. StandInFrontDoorThread runs such a
 * door on a thread of its own, where its server and sockets are created, used and destroyed.
 */
#include "StandInFrontDoor.h"

#include "StandInService.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

namespace velliper::test {

namespace {

constexpr qsizetype kMaxRequestHead = 64 * 1024;

// The first Upgrade header decides. Trimming removes the "\r" that splitting at "\n" leaves, so
// "upgrade: WebSocket\r" counts as a match.
bool isWebSocketUpgrade(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("Upgrade", Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
    }
    return false;
}

// Pipes bytes both ways until either side ends; owns both sockets.
class Relay final : public QObject
{
public:
    Relay(QTcpSocket* client, quint16 backendPort, QObject* parent)
        : QObject(parent)
        , m_client(client)
        , m_backend(new QTcpSocket(this))
    {
        client->setParent(this);
        m_backend->setProxy(QNetworkProxy::NoProxy);
        connect(m_backend, &QTcpSocket::connected, this, [this] {
            // The request head was only peeked at and still waits in the client's buffer. It has
            // to be sent here, because readyRead isn't emitted again for bytes that have already
            // arrived.
            pump(m_client, m_backend);
            connect(m_client, &QTcpSocket::readyRead, this, [this] { pump(m_client, m_backend); });
        });
        connect(m_backend, &QTcpSocket::readyRead, this, [this] { pump(m_backend, m_client); });
        for (QTcpSocket* side : {m_client.data(), m_backend.data()}) {
            connect(side, &QTcpSocket::disconnected, this, &Relay::end);
            connect(side, &QTcpSocket::errorOccurred, this, &Relay::end);
        }
        m_backend->connectToHost(QHostAddress::LocalHost, backendPort);
    }

private:
    static void pump(QTcpSocket* from, QTcpSocket* to)
    {
        if (from && to)
            to->write(from->readAll());
    }

    // Both sockets report here, and one failure can raise errorOccurred as well as disconnected;
    // the flag lets only the first call act. Bytes still buffered are passed on before the sides
    // are closed.
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        pump(m_backend, m_client);
        pump(m_client, m_backend);
        for (QTcpSocket* side : {m_client.data(), m_backend.data()}) {
            if (side)
                side->disconnectFromHost();
        }
        deleteLater();
    }

    // Guarded pointers turn null if a socket is destroyed first, which pump() and end() check for.
    QPointer<QTcpSocket> m_client;
    QPointer<QTcpSocket> m_backend;
    bool m_ended = false;
};

} // namespace

StandInFrontDoor::StandInFrontDoor(quint16 httpPort, quint16 webSocketPort,
                                   std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
    , m_httpPort(httpPort)
    , m_webSocketPort(webSocketPort)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    m_server->setProxy(QNetworkProxy::NoProxy);
    // A TLS server has the socket only once its handshake is done, hence not newConnection.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* client = m_server->nextPendingConnection())
            accept(client);
    });
}

StandInFrontDoor::~StandInFrontDoor() = default;

// Port 0 lets the system choose a free port, which port() then returns.
bool StandInFrontDoor::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 StandInFrontDoor::port() const
{
    return m_server->serverPort();
}

QString StandInFrontDoor::errorString() const
{
    return m_server->errorString();
}

void StandInFrontDoor::accept(QTcpSocket* client)
{
    client->setParent(this);
    // The first request head decides where the whole connection goes.
    auto route = [this, client] {
        // Peeking leaves the bytes for the relay. Asking for one byte over the limit shows when it
        // is exceeded: 65537 bytes without a blank line abort the connection, while 65536 may
        // still be completed.
        const QByteArray data = client->peek(kMaxRequestHead + 1);
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0) {
            if (data.size() > kMaxRequestHead)
                client->abort();
            return;
        }
        // Drops both handlers set up below before the relay takes the socket over; otherwise this
        // object would go on reacting to its data and deleting it on disconnect.
        client->disconnect(this);
        new Relay(client, isWebSocketUpgrade(data.left(end)) ? m_webSocketPort : m_httpPort, this);
    };
    connect(client, &QTcpSocket::readyRead, this, route);
    connect(client, &QTcpSocket::disconnected, this, [client] { client->deleteLater(); });
    // The head may have arrived before readyRead was connected. This call comes last, so that the
    // disconnect() inside it finds both connections already made.
    route();
}

StandInFrontDoorThread::StandInFrontDoorThread(const StandInService& service)
{
    m_context.moveToThread(&m_thread);
    m_thread.start();
    quint16 port = 0;
    // The door is built on the worker thread, so its sockets belong to that thread's event loop.
    // Blocking until it is done keeps the captured references valid and `port` ready to read; a
    // failed listen leaves it 0 and the base URL unset.
    QMetaObject::invokeMethod(
        &m_context,
        [&] {
            m_door = std::make_unique<StandInFrontDoor>(quint16(service.baseUrl().port()),
                                                        quint16(service.webSocketBaseUrl().port()),
                                                        std::nullopt);
            if (m_door->listen(0))
                port = m_door->port();
        },
        Qt::BlockingQueuedConnection);
    if (port != 0) {
        m_baseUrl = service.baseUrl();
        m_baseUrl.setPort(port);
    }
}

StandInFrontDoorThread::~StandInFrontDoorThread()
{
    // The door must be destroyed on its own thread while the event loop still runs; after quit()
    // this blocking call would have nothing to carry it out.
    QMetaObject::invokeMethod(
        &m_context, [&] { m_door.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

} // namespace velliper::test
