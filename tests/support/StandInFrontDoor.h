#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace velliper::test {

// One public port in front of the stand-in's separate HTTP and WebSocket ports, as the real
// service has: WebSocket upgrade requests are relayed to one, everything else to the other.
// With TLS it ends the encryption itself and relays plain bytes.
class StandInFrontDoor final : public QObject
{
public:
    StandInFrontDoor(quint16 httpPort, quint16 webSocketPort, std::optional<QSslConfiguration> tls,
                     QObject* parent = nullptr);
    ~StandInFrontDoor() override;

    bool listen(quint16 port); // on 127.0.0.1
    quint16 port() const;
    QString errorString() const;

private:
    void accept(QTcpSocket* client);

    quint16 m_httpPort;
    quint16 m_webSocketPort;
    std::unique_ptr<QTcpServer> m_server;
};

class StandInService;

// A plain front door of `service` on a thread of its own, for callers that block their thread while
// a program of theirs talks to the service.
class StandInFrontDoorThread final
{
public:
    explicit StandInFrontDoorThread(const StandInService& service);
    ~StandInFrontDoorThread();

    // The service's base URL at the front door; empty when the door could not listen.
    QUrl baseUrl() const { return m_baseUrl; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<StandInFrontDoor> m_door;
    QUrl m_baseUrl;
};

} // namespace velliper::test
