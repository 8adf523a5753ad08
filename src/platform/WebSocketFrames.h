#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace velliper {

// The framing of a WebSocket connection (RFC 6455) as a client speaks it, without extensions.
// Pure data handling: no sockets, no threads; one object per connection direction.

enum class WebSocketOpcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// Close codes this side sends.
namespace WebSocketCloseCode {
inline constexpr quint16 normal = 1000;
inline constexpr quint16 goingAway = 1001;
inline constexpr quint16 protocolError = 1002;
inline constexpr quint16 noStatus = 1005; // never sent: a close frame without a code
inline constexpr quint16 invalidPayload = 1007; // a text message that is not UTF-8
inline constexpr quint16 messageTooBig = 1009;
} // namespace WebSocketCloseCode

// One client frame: always final, masked with `mask` as a client must. Control frames carry at
// most 125 bytes (the caller's duty).
QByteArray encodeWebSocketClientFrame(WebSocketOpcode opcode, QByteArrayView payload, quint32 mask);
// The payload of a close frame: the code in network order; no reason is sent.
QByteArray webSocketClosePayload(quint16 code);

// A whole message or control frame read from the server.
struct WebSocketInbound
{
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind = Kind::Binary;
    // Text: the UTF-8 bytes of the whole message, checked; binary: the whole message; ping and
    // pong: their payload; close: the reason's bytes.
    QByteArray payload;
    quint16 closeCode = WebSocketCloseCode::noStatus; // close only
};

// Reads the server's frames from the bytes as they arrive, however they are split, and joins
// the fragments of a message before anything looks at it: a text message is checked as UTF-8
// only once it is whole, so a fragment may end inside a character. Control frames may come
// between the fragments of a message. A violation of the protocol stops the reader for good; the
// close code to send is then failureCloseCode().
class WebSocketFrameReader
{
public:
    static constexpr qint64 kDefaultMaxMessageBytes = 64LL * 1024 * 1024;

    explicit WebSocketFrameReader(qint64 maxMessageBytes = kDefaultMaxMessageBytes);

    void append(QByteArrayView bytes);
    // The next complete message or control frame; nothing when more bytes are needed or the
    // reader has failed.
    std::optional<WebSocketInbound> next();

    bool hasFailed() const { return m_failure.has_value(); }
    std::optional<quint16> failureCloseCode() const { return m_failure; }

private:
    std::optional<WebSocketInbound> fail(quint16 closeCode);

    qint64 m_maxMessageBytes;
    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the unread bytes in m_buffer
    std::optional<WebSocketOpcode> m_messageOpcode; // the message whose fragments are arriving
    QByteArray m_message;
    std::optional<quint16> m_failure;
};

// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

} // namespace velliper
