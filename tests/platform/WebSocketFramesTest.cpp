/*
 * These tests check the WebSocket frame reader, the client frame encoder, the close payload
 * builder and the UTF-8 check. For the reader, byte strings built by hand go through a helper that
 * feeds them in chunks, drains the finished events after each chunk and then notes the failure
 * code, if there is one. Tables pair such wire bytes with the expected messages or close code. The
 * encoder is tested the other way round: its output is parsed and unmasked by hand.
 */
#include "platform/WebSocketFrames.h"

#include <QtEndian>

#include <gtest/gtest.h>
#include <vector>

using namespace velliper;

namespace {

using Kind = WebSocketInbound::Kind;

// A server frame (never masked), written out by hand so that the reader is checked against the
// wire format rather than against our own encoder.
QByteArray serverFrame(quint8 opcode, const QByteArray& payload, bool final = true,
                       quint8 extraBits = 0)
{
    QByteArray bytes;
    // The final bit, the reserved bits and the opcode share the first byte: a final text frame
    // with extraBits 0x40 starts with 0xC1.
    bytes.append(char((final ? 0x80 : 0) | extraBits | opcode));
    const quint64 n = quint64(payload.size());
    // The shortest length form is used. Up to 125 the second byte is the length itself; 126
    // announces two more bytes and 127 eight, both big-endian. 65535 becomes 7E FF FF. The top bit
    // of the second byte stays clear, which marks the frame as unmasked.
    if (n <= 125) {
        bytes.append(char(n));
    } else if (n <= 0xFFFF) {
        bytes.append(char(126));
        bytes.append(char(n >> 8));
        bytes.append(char(n & 0xFF));
    } else {
        bytes.append(char(127));
        // Most significant byte first: 524288 (0x80000) is written as 00 00 00 00 00 08 00 00.
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((n >> shift) & 0xFF));
    }
    return bytes + payload;
}

// The code goes first in network byte order, so 4001 (0x0FA1) becomes 0F A1, and the reason
// follows. The two uninitialized bytes are both overwritten because code is exactly 16 bits wide;
// a wider type would write past them.
QByteArray closePayload(quint16 code, const QByteArray& reason = {})
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToBigEndian(code, bytes.data());
    return bytes + reason;
}

// What one run of the reader produced: its events in order, and the close code if it stopped on a
// violation, otherwise empty.
struct Read
{
    std::vector<WebSocketInbound> events;
    std::optional<quint16> failure;
};

// A step of 0 delivers all bytes in one append; a positive step cuts them into pieces of that
// size. The default limit of 1 MiB leaves room for the 720,000-byte message below.
Read readAll(const QByteArray& bytes, qsizetype step = 0, qint64 maxMessageBytes = 1 << 20)
{
    WebSocketFrameReader reader(maxMessageBytes);
    Read read;
    const qsizetype chunk = step > 0 ? step : std::max<qsizetype>(1, bytes.size());
    for (qsizetype offset = 0; offset < bytes.size(); offset += chunk) {
        reader.append(QByteArrayView(bytes).sliced(offset, std::min(chunk, bytes.size() - offset)));
        // One chunk can complete several messages, so the reader is drained until it has nothing
        // more to give.
        while (auto event = reader.next())
            read.events.push_back(*event);
    }
    // Read only after the last chunk. Chunks that follow a violation are still appended, so the
    // reader has to accept them without producing events.
    read.failure = reader.failureCloseCode();
    return read;
}

const QByteArray kNiHao = QByteArray("你好"); // E4 BD A0 E5 A5 BD

} // namespace

TEST(WebSocketFrameReader, JoinsFragmentsBeforeCheckingTheText)
{
    struct Case
    {
        const char* name;
        QByteArray wire;
        std::vector<std::pair<Kind, QByteArray>> expected;
    };
    // Six bytes times 120,000. The cut at 524,288 leaves a remainder of 2 when divided by 3, so it
    // falls inside a character, and both parts are long enough to need the 64-bit length.
    const QByteArray longText = QByteArray("汉字").repeated(120000); // 720,000 bytes
    const std::vector<Case> table = {
        {"one frame", serverFrame(1, kNiHao), {{Kind::Text, kNiHao}}},
        {"split inside a character",
         serverFrame(1, kNiHao.left(1), false) + serverFrame(0, kNiHao.mid(1, 3), false)
             + serverFrame(0, kNiHao.mid(4)),
         {{Kind::Text, kNiHao}}},
        {"a ping between fragments",
         serverFrame(1, kNiHao.left(2), false) + serverFrame(9, "p")
             + serverFrame(0, kNiHao.mid(2)),
         {{Kind::Ping, "p"}, {Kind::Text, kNiHao}}},
        {"empty fragments",
         serverFrame(2, {}, false) + serverFrame(0, "ab"),
         {{Kind::Binary, "ab"}}},
        {"16-bit length",
         serverFrame(2, QByteArray(70000, 'x').left(65535)),
         {{Kind::Binary, QByteArray(65535, 'x')}}},
        {"64-bit length, cut at 512 KiB",
         serverFrame(1, longText.left(512 * 1024), false)
             + serverFrame(0, longText.mid(512 * 1024)),
         {{Kind::Text, longText}}},
        {"messages back to back",
         serverFrame(1, "a") + serverFrame(2, "b") + serverFrame(10, ""),
         {{Kind::Text, "a"}, {Kind::Binary, "b"}, {Kind::Pong, ""}}},
    };
    for (const auto& c : table) {
        // However the bytes arrive, the same messages come out.
        for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(4096)}) {
            // Byte by byte is skipped for the 720,000-byte case alone; the 65,535-byte one still
            // runs.
            if (step == 1 && c.wire.size() > 100000)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << " step " << step);
            const Read read = readAll(c.wire, step);
            EXPECT_FALSE(read.failure);
            // Must stop the test on a mismatch, since the loop below indexes both lists by the
            // expected count.
            ASSERT_EQ(read.events.size(), c.expected.size());
            for (size_t i = 0; i < c.expected.size(); ++i) {
                EXPECT_EQ(read.events[i].kind, c.expected[i].first);
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing payloads of several
                // hundred thousand bytes.
                EXPECT_TRUE(read.events[i].payload == c.expected[i].second);
            }
        }
    }
}

// The code is split off the payload, which then holds just the reason. A close without a payload
// is valid and reports noStatus instead of a code from the wire.
TEST(WebSocketFrameReader, CloseFrames)
{
    const Read coded = readAll(serverFrame(8, closePayload(4001, "再见")));
    ASSERT_EQ(coded.events.size(), 1u);
    EXPECT_EQ(coded.events[0].kind, Kind::Close);
    EXPECT_EQ(coded.events[0].closeCode, 4001);
    EXPECT_EQ(coded.events[0].payload, QByteArray("再见"));

    const Read bare = readAll(serverFrame(8, {}));
    ASSERT_EQ(bare.events.size(), 1u);
    EXPECT_EQ(bare.events[0].closeCode, WebSocketCloseCode::noStatus);
}

TEST(WebSocketFrameReader, ProtocolViolationsStopTheReader)
{
    struct Case
    {
        const char* name;
        QByteArray wire;
        quint16 closeCode;
    };
    QByteArray masked = serverFrame(1, "a");
    // Sets the mask bit in the length byte, turning 01 into 81.
    masked[1] = char(masked[1] | 0x80);
    // The explicit sizes are needed because the zero bytes would otherwise end the strings early.
    QByteArray hugeLength = QByteArray("\x82\x7F", 2) + QByteArray("\x80\0\0\0\0\0\0\0", 8);
    const std::vector<Case> table = {
        {"masked by the server", masked, WebSocketCloseCode::protocolError},
        {"reserved bit", serverFrame(1, "a", true, 0x40), WebSocketCloseCode::protocolError},
        {"unknown opcode", serverFrame(3, "a"), WebSocketCloseCode::protocolError},
        {"continuation without a message", serverFrame(0, "a"), WebSocketCloseCode::protocolError},
        {"new message inside a message", serverFrame(1, "a", false) + serverFrame(1, "b"),
         WebSocketCloseCode::protocolError},
        {"fragmented ping", serverFrame(9, "a", false), WebSocketCloseCode::protocolError},
        {"long ping", serverFrame(9, QByteArray(126, 'p')), WebSocketCloseCode::protocolError},
        {"length with the top bit", hugeLength, WebSocketCloseCode::protocolError},
        {"one-byte close", serverFrame(8, "x"), WebSocketCloseCode::protocolError},
        {"close code 1005", serverFrame(8, closePayload(1005)), WebSocketCloseCode::protocolError},
        {"close code 999", serverFrame(8, closePayload(999)), WebSocketCloseCode::protocolError},
        {"close reason not UTF-8", serverFrame(8, closePayload(1000, "\xFF")),
         WebSocketCloseCode::invalidPayload},
        {"text not UTF-8", serverFrame(1, "a\xC0\xAF"), WebSocketCloseCode::invalidPayload},
        {"text ends inside a character", serverFrame(1, kNiHao.left(4)),
         WebSocketCloseCode::invalidPayload},
        {"message too big", serverFrame(2, QByteArray(600, 'x'), false) + serverFrame(0, "y"),
         WebSocketCloseCode::messageTooBig},
        {"frame too big before its payload", QByteArray("\x82\x7F\0\0\0\0\0\x10\0\0", 10),
         WebSocketCloseCode::messageTooBig},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // With a limit of 600, the 600-byte fragment just fits and the one byte after it breaks
        // the limit. The oversized header declares 0x100000 bytes but few follow, so it has to be
        // refused on the length alone. The valid text frame at the end would show up as an event
        // if the reader carried on.
        const Read read = readAll(c.wire + serverFrame(1, "after"), 0, 600);
        EXPECT_EQ(read.failure, c.closeCode);
        EXPECT_TRUE(read.events.empty()); // nothing after a violation is read
    }
}

TEST(WebSocketFrames, ClientFramesAreFinalAndMasked)
{
    // The lengths sit on both sides of each change of header form: 125 and 126, 65535 and 65536.
    for (const qsizetype length : {0, 1, 125, 126, 65535, 65536, 200000}) {
        SCOPED_TRACE(length);
        QByteArray payload(length, Qt::Uninitialized);
        // The pattern repeats only every 256 bytes, so shifted or swapped payload bytes show up.
        for (qsizetype i = 0; i < length; ++i)
            payload[i] = char(i * 7);
        // Four different bytes, so that a key written or applied in the wrong order is noticed.
        const quint32 mask = 0xA1B2C3D4;
        const QByteArray frame = encodeWebSocketClientFrame(WebSocketOpcode::Binary, payload, mask);
        // 0x80 for the final bit plus opcode 2 for binary.
        EXPECT_EQ(quint8(frame[0]), 0x82);
        EXPECT_TRUE(quint8(frame[1]) & 0x80);
        qsizetype header = 2;
        quint64 encodedLength = quint8(frame[1]) & 0x7F;
        if (encodedLength == 126) {
            encodedLength = qFromBigEndian<quint16>(frame.constData() + 2);
            header = 4;
        } else if (encodedLength == 127) {
            encodedLength = qFromBigEndian<quint64>(frame.constData() + 2);
            header = 10;
        }
        EXPECT_EQ(encodedLength, quint64(length));
        EXPECT_EQ(header, length <= 125 ? 2 : length <= 65535 ? 4 : 10);
        EXPECT_EQ(qFromBigEndian<quint32>(frame.constData() + header), mask);
        const char* key = frame.constData() + header;
        QByteArray unmasked = frame.mid(header + 4);
        // XOR with the same key byte restores the payload. The key is taken in wire order,
        // starting again at its first byte every four bytes.
        for (qsizetype i = 0; i < unmasked.size(); ++i)
            unmasked[i] = char(unmasked[i] ^ key[i % 4]);
        EXPECT_EQ(unmasked, payload);
    }
    // 1001 is 0x03E9, sent high byte first.
    EXPECT_EQ(webSocketClosePayload(1001), QByteArray("\x03\xE9", 2));
}

TEST(WebSocketFrames, Utf8Validation)
{
    struct Case
    {
        QByteArray bytes;
        bool valid;
    };
    // The rejected rows sit next to the limits: E0 9F BF would decode to U+07FF, which fits in two
    // bytes, ED A0 80 to U+D800 and F4 90 80 80 to U+110000, one past the last code point.
    const std::vector<Case> table = {
        {"", true},
        {"plain ascii", true},
        {"你好，世界", true},
        {"\xF0\x9F\x98\x80", true}, // U+1F600
        {"\xEF\xBF\xBF", true}, // U+FFFF, a non-character but well-formed
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xC0\x80", false}, // overlong NUL
        {"\xE0\x9F\xBF", false}, // overlong
        {"\xED\xA0\x80", false}, // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false}, // lone continuation
        {"\xE4\xBD", false}, // truncated
        {"\xE4\x41\xA0", false},
    };
    // Failures print the bytes in hex, because many rows are not printable text.
    for (const auto& c : table)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes.toHex().toStdString();
}
