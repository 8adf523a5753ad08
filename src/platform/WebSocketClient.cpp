/*
 * A WebSocket client on top of a TCP or TLS socket. open() connects, sendHandshake() writes the
 * HTTP upgrade request, and readHandshake() checks the answer; from then on received bytes go
 * through m_reader, and readFrames() turns them into signals and replies. m_state decides what
 * each socket event means, and nothing sets it back to Unconnected, so an object serves one
 * connection. m_ended lets at most one of failed() and peerClosed() out and silences both after a
 * local close, while disconnected() is emitted once in either case.
 */
#include "platform/WebSocketClient.h"

#include "foundation/Error.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace velliper {

namespace {

// A server's answer to the upgrade larger than this is not one.
constexpr qsizetype kMaxHandshakeBytes = 64 * 1024;
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Headers that the handshake writes itself; a caller's copy would contradict them.
bool isHandshakeHeader(const QByteArray& name)
{
    // The "sec-websocket-" prefix also keeps callers from offering extensions or subprotocols
    // through the request's headers.
    const QByteArray lower = name.toLower();
    return lower == "host" || lower == "upgrade" || lower == "connection"
        || lower == "content-length" || lower == "transfer-encoding"
        || lower.startsWith("sec-websocket-");
}

// Allows visible ASCII without the colon. A colon would end the name early, and a line break would
// start another header.
bool isSafeHeaderName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7F || c == ':')
            return false;
    }
    return true;
}

// A line break would end the header line in the middle of the value. sendHandshake() leaves out a
// header that fails this test and sends the rest.
bool isSafeHeaderValue(const QByteArray& value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

qint64 urlErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return URLErrorCode::cannotConnectToHost;
    case QAbstractSocket::HostNotFoundError:
        return URLErrorCode::cannotFindHost;
    case QAbstractSocket::SocketTimeoutError:
        return URLErrorCode::timedOut;
    case QAbstractSocket::NetworkError:
        return URLErrorCode::notConnectedToInternet;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return URLErrorCode::secureConnectionFailed;
    // Whatever has no case of its own counts as a lost connection. The peer's ordinary close does
    // not come here, because onSocketError() returns before the mapping.
    default:
        return URLErrorCode::networkConnectionLost;
    }
}

QByteArray expectedAccept(const QByteArray& key)
{
    // The server proves that it read this very request by returning the same hash of the key and
    // the protocol's fixed text.
    return QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
}

bool hasToken(const QByteArray& list, const QByteArray& token)
{
    // The token must be passed in lower case; "keep-alive, Upgrade" contains "upgrade".
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().toLower() == token)
            return true;
    }
    return false;
}

} // namespace

WebSocketClient::WebSocketClient(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_reader(options.maxMessageBytes)
{
    m_closeTimer.setSingleShot(true);
    // Bounds the closing phase, so a peer that does not answer or hang up cannot keep the
    // connection alive for longer than closeTimeout.
    connect(&m_closeTimer, &QTimer::timeout, this, &WebSocketClient::abort);
}

WebSocketClient::WebSocketClient(QObject* parent)
    : WebSocketClient(Options {}, parent)
{ }

WebSocketClient::~WebSocketClient()
{
    if (m_socket) {
        // abort() emits signals at once; cut off first, they cannot reach the slots of an object
        // that is being destroyed.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void WebSocketClient::open(const QNetworkRequest& request)
{
    // A second call is ignored, also after the connection has closed.
    if (m_state != State::Unconnected)
        return;
    m_state = State::Connecting;
    m_request = request;
    const QUrl url = request.url();
    const QString scheme = url.scheme().toLower();
    m_secure = scheme == u"wss";
    // If close() comes before the queued report runs, m_ended is already set and no failure is
    // emitted.
    if ((!m_secure && scheme != u"ws") || url.host().isEmpty()) {
        // Reported from the event loop, like every other outcome of open().
        QMetaObject::invokeMethod(
            this, [this] { endWithError(URLErrorCode::unsupportedURL); }, Qt::QueuedConnection);
        return;
    }
    if (m_secure) {
        auto* socket = new QSslSocket(this);
        QSslConfiguration tls = request.sslConfiguration();
        // Set after copying the request's configuration, so the server's certificate is checked
        // whatever mode the request carried.
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(tls);
        // Waits for encrypted() rather than connected(), so that the request goes out only after
        // the TLS handshake.
        connect(socket, &QSslSocket::encrypted, this, &WebSocketClient::sendHandshake);
        // Progress is reported when encrypted bytes leave for the network, which matches the count
        // in bytesToWrite().
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &WebSocketClient::bytesWritten);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &WebSocketClient::sendHandshake);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &WebSocketClient::bytesWritten);
    }
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &WebSocketClient::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketClient::onSocketDisconnected);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        if (m_options.sendBufferBytes > 0)
            m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                      m_options.sendBufferBytes);
    });
    if (m_secure)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(url.host(),
                                                                   quint16(url.port(443)));
    else
        m_socket->connectToHost(url.host(), quint16(url.port(80)));
}

void WebSocketClient::sendHandshake()
{
    if (m_state != State::Connecting)
        return;
    QByteArray nonce(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 bytes of the nonce. The Base64 form is kept in m_key for
    // checking the answer.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
    m_key = nonce.toBase64();

    const QUrl url = m_request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // The request line needs a target even when the URL has no path. A fragment is not sent.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 address needs brackets, or its colons would be taken for the start of a port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = m_secure ? 443 : 80;
    // The port is named only when it is explicit and differs from the scheme's default: 8080 is
    // sent, 443 with wss is not.
    if (url.port() >= 0 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key
        + "\r\nSec-WebSocket-Version: 13\r\n";
    for (const QByteArray& name : m_request.rawHeaderList()) {
        const QByteArray value = m_request.rawHeader(name);
        if (isSafeHeaderName(name) && isSafeHeaderValue(value) && !isHandshakeHeader(name))
            head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    m_socket->write(head);
}

void WebSocketClient::onReadyRead()
{
    if (m_state == State::Connecting) {
        readHandshake();
        return;
    }
    if (m_state != State::Open && m_state != State::Closing)
        return;
    m_reader.append(m_socket->readAll());
    readFrames();
}

void WebSocketClient::readHandshake()
{
    // The answer may arrive in pieces, so it is collected across calls until the blank line shows
    // up. The size limit applies while that line is still missing.
    m_handshakeBuffer += m_socket->readAll();
    const qsizetype end = m_handshakeBuffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_handshakeBuffer.size() > kMaxHandshakeBytes)
            endWithError(URLErrorCode::badServerResponse);
        return;
    }
    const QList<QByteArray> lines = m_handshakeBuffer.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    QByteArray upgrade, connection, accept;
    bool unrequested = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Values of repeated Connection headers are joined with commas, so the token is found in
        // whichever of them it stands. The empty entry this leaves in front matches nothing.
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection += ',' + value;
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol")
            unrequested = !value.isEmpty();
    }
    const bool upgraded = status.size() >= 2 && status[0].startsWith("HTTP/1.1")
        && status[1] == "101" && upgrade.toLower() == "websocket" && hasToken(connection, "upgrade")
        && accept == expectedAccept(m_key) && !unrequested;
    if (!upgraded) {
        endWithError(URLErrorCode::badServerResponse);
        return;
    }
    // The server may send its first frames together with the answer. The 4 skips the blank line's
    // own bytes, and the remainder has to be copied before the buffer is cleared.
    const QByteArray rest = m_handshakeBuffer.mid(end + 4);
    m_handshakeBuffer.clear();
    m_state = State::Open;
    // A slot may call close() or abort() here, which is why the state is read again afterwards.
    Q_EMIT opened();
    if (m_state != State::Open)
        return;
    m_reader.append(rest);
    readFrames();
}

void WebSocketClient::readFrames()
{
    // The state is tested on each pass because a slot handling the previous message may have
    // closed the connection.
    while (m_state == State::Open || m_state == State::Closing) {
        std::optional<WebSocketInbound> inbound = m_reader.next();
        if (!inbound) {
            // No message means either that more bytes are needed or that the stream broke the
            // protocol. While already closing, a failure is left to the close timer.
            if (m_reader.hasFailed() && m_state == State::Open)
                protocolFailure(*m_reader.failureCloseCode());
            return;
        }
        if (m_state == State::Closing) {
            // Only the answer to our close frame matters now.
            if (inbound->kind == WebSocketInbound::Kind::Close)
                m_socket->disconnectFromHost();
            continue;
        }
        switch (inbound->kind) {
        case WebSocketInbound::Kind::Text:
            Q_EMIT textMessageReceived(inbound->payload);
            break;
        case WebSocketInbound::Kind::Binary:
            Q_EMIT binaryMessageReceived(inbound->payload);
            break;
        case WebSocketInbound::Kind::Ping:
            // A pong has to carry the payload of the ping it answers.
            writeFrame(WebSocketOpcode::Pong, inbound->payload);
            break;
        case WebSocketInbound::Kind::Pong:
            break;
        case WebSocketInbound::Kind::Close:
            // Echoes the peer's code. noStatus only marks a close frame that came without a code
            // and must not be sent, so the answer is then empty as well.
            writeFrame(WebSocketOpcode::Close,
                       inbound->closeCode == WebSocketCloseCode::noStatus
                           ? QByteArray()
                           : webSocketClosePayload(inbound->closeCode));
            m_state = State::Closing;
            m_closeTimer.start(m_options.closeTimeout);
            // Lets the queued close frame go out before disconnecting; the timer started above
            // drops the connection if that takes too long.
            m_socket->disconnectFromHost();
            endByPeer();
            return;
        }
    }
}

bool WebSocketClient::writeFrame(WebSocketOpcode opcode, QByteArrayView payload)
{
    // Frames from a client must be masked, and each gets a fresh random mask.
    const QByteArray frame
        = encodeWebSocketClientFrame(opcode, payload, QRandomGenerator::global()->generate());
    // True means that the socket accepted the whole frame into its queue, not that the peer
    // received it.
    return m_socket->write(frame) == frame.size();
}

bool WebSocketClient::sendText(QByteArrayView utf8)
{
    // Outside the Open state nothing is written and the result is false; this also holds once
    // close() has been called.
    return m_state == State::Open && writeFrame(WebSocketOpcode::Text, utf8);
}

bool WebSocketClient::sendBinary(QByteArrayView bytes)
{
    return m_state == State::Open && writeFrame(WebSocketOpcode::Binary, bytes);
}

qint64 WebSocketClient::bytesToWrite() const
{
    if (!m_socket)
        return 0;
    // With TLS, data can wait in two places: as plain text not yet encrypted and as encrypted
    // bytes not yet sent. The sum is the real backlog.
    qint64 queued = m_socket->bytesToWrite();
    if (m_secure)
        queued += static_cast<const QSslSocket*>(m_socket)->encryptedBytesToWrite();
    return queued;
}

void WebSocketClient::protocolFailure(quint16 closeCode)
{
    writeFrame(WebSocketOpcode::Close, webSocketClosePayload(closeCode));
    // Must be set before endWithError(), which drops the connection in any other state and would
    // take the close frame with it.
    m_state = State::Closing;
    m_closeTimer.start(m_options.closeTimeout);
    m_socket->disconnectFromHost();
    endWithError(URLErrorCode::badServerResponse);
}

void WebSocketClient::close(quint16 code)
{
    switch (m_state) {
    case State::Open:
        // Set before anything else, so that nothing that follows a local close is reported as a
        // failure or as the peer's doing.
        m_ended = true;
        writeFrame(WebSocketOpcode::Close, webSocketClosePayload(code));
        m_state = State::Closing;
        // The socket stays open for the peer's close frame; readFrames() disconnects when it
        // arrives.
        m_closeTimer.start(m_options.closeTimeout);
        break;
    case State::Unconnected:
    case State::Connecting:
        // Without a finished upgrade there is no one to send a close frame to. On an unopened
        // object this also leads to Closed, after which open() does nothing.
        abort();
        break;
    case State::Closing:
        m_ended = true;
        // A timer that is already running is not restarted, so repeated calls cannot prolong the
        // wait.
        if (!m_closeTimer.isActive())
            m_closeTimer.start(m_options.closeTimeout);
        break;
    case State::Closed:
        break;
    }
}

void WebSocketClient::abort()
{
    m_ended = true;
    dropConnection();
}

void WebSocketClient::dropConnection()
{
    m_closeTimer.stop();
    // The socket is still null when nothing was opened or the URL was refused. Its abort() can
    // already run onSocketDisconnected() and finishClosed(); the call below then emits nothing
    // more.
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    finishClosed();
}

void WebSocketClient::onSocketError()
{
    const auto error = m_socket->error();
    // The end of the stream is the peer's close; disconnected() follows.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    endWithError(urlErrorCode(error));
}

void WebSocketClient::onSocketDisconnected()
{
    // A connection that ends before the upgrade is complete also counts as closed by the peer. In
    // Closing, the code that began the closing does the reporting.
    if (m_state == State::Connecting || m_state == State::Open)
        endByPeer();
    finishClosed();
}

void WebSocketClient::endWithError(qint64 urlErrorCode)
{
    const bool report = !m_ended;
    // Set before the signal, so a slot that calls close() or abort() cannot cause a second report.
    m_ended = true;
    if (report)
        Q_EMIT failed(urlErrorCode);
    // A close frame that is on its way may still go out; anything else ends here.
    if (m_state != State::Closing)
        dropConnection();
}

void WebSocketClient::endByPeer()
{
    if (m_ended)
        return;
    m_ended = true;
    Q_EMIT peerClosed();
}

void WebSocketClient::finishClosed()
{
    m_state = State::Closed;
    m_closeTimer.stop();
    if (m_disconnectedEmitted)
        return;
    // Several paths can lead here for one connection. Setting the flag before emitting also covers
    // a slot that calls abort() in response.
    m_disconnectedEmitted = true;
    Q_EMIT disconnected();
}

} // namespace velliper
