/*
 * Builds the masked frames a client sends and turns the server's byte stream back into whole
 * messages and control frames. Received bytes are appended to a buffer, and each call of next()
 * takes at most one result from it, so the caller repeats the call until nothing comes back. An
 * unfinished frame stays in the buffer untouched, while the fragments of a message gather in a
 * second buffer until the final one arrives. A violation records a close code and empties both
 * buffers; from then on the reader takes in and returns nothing.
 */
#include "platform/WebSocketFrames.h"

#include <QtEndian>

namespace velliper {

namespace {

// The first header byte splits into the final bit, three reserved bits and the opcode; the second
// into the mask bit and a seven-bit length.
constexpr quint8 kFinalBit = 0x80;
constexpr quint8 kReservedBits = 0x70;
constexpr quint8 kOpcodeBits = 0x0F;
constexpr quint8 kMaskBit = 0x80;
constexpr quint8 kLengthBits = 0x7F;
constexpr qsizetype kMaxControlPayload = 125;

bool isControl(quint8 opcode)
{
    // Bit 3 separates Close, Ping and Pong (0x8 to 0xA) from the data opcodes 0x0 to 0x2.
    return opcode & 0x8;
}

bool isKnownOpcode(quint8 opcode)
{
    switch (WebSocketOpcode(opcode)) {
    case WebSocketOpcode::Continuation:
    case WebSocketOpcode::Text:
    case WebSocketOpcode::Binary:
    case WebSocketOpcode::Close:
    case WebSocketOpcode::Ping:
    case WebSocketOpcode::Pong:
        return true;
    }
    return false;
}

// Codes a peer may send in a close frame.
bool isReceivableCloseCode(quint16 code)
{
    // The gap from 1004 to 1006 keeps out noStatus (1005), which only stands for a close frame
    // without a code.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014)
        || (code >= 3000 && code <= 4999);
}

} // namespace

QByteArray encodeWebSocketClientFrame(WebSocketOpcode opcode, QByteArrayView payload, quint32 mask)
{
    QByteArray frame;
    const qsizetype length = payload.size();
    // The largest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask key.
    frame.reserve(length + 14);
    frame.append(char(kFinalBit | quint8(opcode)));
    // Up to 125 the length fits the second byte; 126 and 127 there announce a 16-bit or 64-bit
    // length. A payload of 200 bytes is written as 126, then 00 C8.
    if (length <= 125) {
        frame.append(char(kMaskBit | quint8(length)));
    } else if (length <= 0xFFFF) {
        frame.append(char(kMaskBit | 126));
        char extended[2];
        qToBigEndian(quint16(length), extended);
        frame.append(extended, 2);
    } else {
        frame.append(char(kMaskBit | 127));
        char extended[8];
        qToBigEndian(quint64(length), extended);
        frame.append(extended, 8);
    }
    char key[4];
    qToBigEndian(mask, key);
    frame.append(key, 4);
    const qsizetype start = frame.size();
    frame.append(payload.data(), length);
    // The pointer is taken after the last append, which may move the buffer. Masking works on the
    // frame's copy, so the caller's payload stays as it was.
    char* data = frame.data() + start;
    for (qsizetype i = 0; i < length; ++i)
        data[i] = char(data[i] ^ key[i % 4]);
    return frame;
}

QByteArray webSocketClosePayload(quint16 code)
{
    char bytes[2];
    qToBigEndian(code, bytes);
    return QByteArray(bytes, 2);
}

WebSocketFrameReader::WebSocketFrameReader(qint64 maxMessageBytes)
    : m_maxMessageBytes(maxMessageBytes)
{ }

void WebSocketFrameReader::append(QByteArrayView bytes)
{
    if (m_failure)
        return;
    // Read bytes are dropped only once they make up half the buffer, so a removal never moves more
    // bytes than were read: with 1000 bytes buffered, an offset of 100 stays and one of 600 is
    // cut.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

// Returns the same empty result as a frame that needs more bytes; only hasFailed() tells the two
// apart.
std::optional<WebSocketInbound> WebSocketFrameReader::fail(quint16 closeCode)
{
    m_failure = closeCode;
    m_buffer.clear();
    m_offset = 0;
    m_message.clear();
    return std::nullopt;
}

std::optional<WebSocketInbound> WebSocketFrameReader::next()
{
    while (!m_failure) {
        const qsizetype available = m_buffer.size() - m_offset;
        if (available < 2)
            return std::nullopt;
        const auto* header = reinterpret_cast<const uchar*>(m_buffer.constData() + m_offset);
        const bool isFinal = header[0] & kFinalBit;
        const quint8 opcode = header[0] & kOpcodeBits;
        // Without extensions no reserved bit has a meaning, so a set one is refused like an
        // unknown opcode.
        if ((header[0] & kReservedBits) || !isKnownOpcode(opcode))
            return fail(WebSocketCloseCode::protocolError);
        if (header[1] & kMaskBit) // a server never masks
            return fail(WebSocketCloseCode::protocolError);
        quint64 length = header[1] & kLengthBits;
        qsizetype headerBytes = 2;
        if (length == 126) {
            headerBytes = 4;
            if (available < headerBytes)
                return std::nullopt;
            length = qFromBigEndian<quint16>(header + 2);
        } else if (length == 127) {
            headerBytes = 10;
            if (available < headerBytes)
                return std::nullopt;
            length = qFromBigEndian<quint64>(header + 2);
            // The top bit must be clear. This also keeps the size sum below from wrapping and the
            // later cast to qsizetype from turning negative.
            if (length >> 63)
                return fail(WebSocketCloseCode::protocolError);
        }
        // Control frames may be neither fragmented nor longer than 125 bytes, so one never has to
        // be joined.
        if (isControl(opcode) && (!isFinal || length > quint64(kMaxControlPayload)))
            return fail(WebSocketCloseCode::protocolError);
        if (!isControl(opcode)) {
            const bool continuation = WebSocketOpcode(opcode) == WebSocketOpcode::Continuation;
            // A continuation needs a message under way, and a text or binary frame needs none:
            // both mismatches end here.
            if (continuation != m_messageOpcode.has_value())
                return fail(WebSocketCloseCode::protocolError);
            // Refuse before waiting for (and buffering) a payload that could never be kept.
            if (quint64(m_message.size()) + length > quint64(m_maxMessageBytes))
                return fail(WebSocketCloseCode::messageTooBig);
        }
        // m_offset has not moved yet, so the next call parses this header again from its start.
        if (quint64(available - headerBytes) < length)
            return std::nullopt;

        const QByteArray payload = m_buffer.mid(m_offset + headerBytes, qsizetype(length));
        m_offset += headerBytes + qsizetype(length);

        // Control frames leave m_message and m_messageOpcode alone, which lets a ping pass between
        // two fragments.
        if (isControl(opcode)) {
            WebSocketInbound inbound;
            switch (WebSocketOpcode(opcode)) {
            case WebSocketOpcode::Ping:
                inbound.kind = WebSocketInbound::Kind::Ping;
                inbound.payload = payload;
                break;
            case WebSocketOpcode::Pong:
                inbound.kind = WebSocketInbound::Kind::Pong;
                inbound.payload = payload;
                break;
            // Only Close is left here, as unknown opcodes were refused above.
            default:
                inbound.kind = WebSocketInbound::Kind::Close;
                // A close payload is empty or starts with a two-byte code; one byte is neither. An
                // empty one leaves closeCode at noStatus.
                if (payload.size() == 1)
                    return fail(WebSocketCloseCode::protocolError);
                if (payload.size() >= 2) {
                    inbound.closeCode
                        = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(payload.data()));
                    if (!isReceivableCloseCode(inbound.closeCode))
                        return fail(WebSocketCloseCode::protocolError);
                    inbound.payload = payload.mid(2);
                    if (!isValidUtf8(inbound.payload))
                        return fail(WebSocketCloseCode::invalidPayload);
                }
                break;
            }
            return inbound;
        }

        // The first fragment decides the kind; continuations carry no type of their own.
        if (!m_messageOpcode)
            m_messageOpcode = WebSocketOpcode(opcode);
        m_message.append(payload);
        if (!isFinal)
            continue;
        WebSocketInbound inbound;
        inbound.kind = *m_messageOpcode == WebSocketOpcode::Text ? WebSocketInbound::Kind::Text
                                                                 : WebSocketInbound::Kind::Binary;
        // Both members are reset together, so the next data frame has to start a new message.
        inbound.payload = std::exchange(m_message, {});
        m_messageOpcode.reset();
        if (inbound.kind == WebSocketInbound::Kind::Text && !isValidUtf8(inbound.payload))
            return fail(WebSocketCloseCode::invalidPayload);
        return inbound;
    }
    return std::nullopt;
}

// Walks the bytes one character at a time: the lead byte gives the number of continuation bytes
// and narrows the range of the first. ED A0 80 would be the surrogate U+D800 and fails because A0
// is above 9F. Empty input is valid.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        qsizetype extra;
        uchar low = 0x80; // bounds of the first continuation byte: no overlong forms,
        uchar high = 0xBF; // no surrogates, nothing above U+10FFFF
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The sequence is cut short by the end of the input: E2 82 has 2 bytes left where the lead
        // needs 3.
        if (n - i <= extra)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        // The remaining continuation bytes only need the top bits 10; the narrowed bounds concern
        // the first alone.
        for (qsizetype k = 2; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace velliper
