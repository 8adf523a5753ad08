#pragma once

#include "platform/WebSocketFrames.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QTcpSocket;

namespace velliper {

// One WebSocket client connection (RFC 6455) over TCP ("ws") or TLS ("wss"): no extensions, no
// subprotocol, never a proxy, TLS peers always verified. Messages are delivered whole: the
// fragments of a message are joined before a text message is checked as UTF-8, so any legal
// framing is accepted (Qt WebSockets 6.4 checks each text fragment on its own and refuses a
// fragment that ends inside a character). Pings are answered.
//
// Lives on the thread that created it, which must run an event loop; call it and receive its
// signals there. Signals may be emitted from inside a call (abort() emits disconnected()); the
// owner may call close() or abort() from any slot, and deletes the object with deleteLater().
// Nothing throws: failures arrive as failed() with a URL-loading error code.
class WebSocketClient final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        qint64 maxMessageBytes = WebSocketFrameReader::kDefaultMaxMessageBytes;
        // The kernel's send buffer for this connection; 0 keeps the system's self-tuning size.
        int sendBufferBytes = 0;
        // How long close() waits for the server's close frame before dropping the connection.
        std::chrono::milliseconds closeTimeout {2000};
    };

    enum class State { Unconnected, Connecting, Open, Closing, Closed };

    explicit WebSocketClient(Options options, QObject* parent = nullptr);
    explicit WebSocketClient(QObject* parent = nullptr);
    ~WebSocketClient() override;

    // Connects and sends the upgrade request for `request`'s URL ("ws" or "wss"; another scheme
    // fails with unsupportedURL) with its raw headers, leaving out those the handshake sets
    // itself and any with a line break; TLS settings come from its sslConfiguration(). Once only.
    void open(const QNetworkRequest& request);

    // Queue one message; false when the connection is not open.
    bool sendText(QByteArrayView utf8);
    bool sendBinary(QByteArrayView bytes);

    // Starts the closing handshake, or drops a connection that is not open yet. Afterwards only
    // disconnected() is emitted.
    void close(quint16 code = WebSocketCloseCode::normal);
    // Drops the connection at once; afterwards only disconnected() is emitted.
    void abort();

    State state() const { return m_state; }
    // Bytes queued by the sends that the kernel has not taken yet.
    qint64 bytesToWrite() const;

Q_SIGNALS:
    void opened();
    void textMessageReceived(const QByteArray& utf8);
    void binaryMessageReceived(const QByteArray& bytes);
    // The kernel took queued bytes: the peer is reading.
    void bytesWritten(qint64 bytes);
    // The connection ended other than by close() or abort(); one of these two, once. A failure
    // carries a URL-loading error code: the socket's error, badServerResponse for a refused or
    // malformed handshake and for a server that breaks the protocol (which is sent the matching
    // close code).
    void failed(qint64 urlErrorCode);
    // The server ended the connection: a close frame, or the end of the TCP stream.
    void peerClosed();
    // The TCP connection is over, whatever ended it; emitted once.
    void disconnected();

private:
    void sendHandshake();
    void readHandshake();
    void readFrames();
    void onReadyRead();
    void onSocketError();
    void onSocketDisconnected();
    bool writeFrame(WebSocketOpcode opcode, QByteArrayView payload);
    void protocolFailure(quint16 closeCode);
    void endWithError(qint64 urlErrorCode);
    void endByPeer();
    void dropConnection();
    void finishClosed();

    Options m_options;
    State m_state = State::Unconnected;
    QTcpSocket* m_socket = nullptr;
    bool m_secure = false;
    QNetworkRequest m_request;
    QByteArray m_key;
    QByteArray m_handshakeBuffer;
    WebSocketFrameReader m_reader;
    QTimer m_closeTimer;
    bool m_ended = false; // failed() or peerClosed() was emitted, or the owner ended it
    bool m_disconnectedEmitted = false;
};

} // namespace velliper
