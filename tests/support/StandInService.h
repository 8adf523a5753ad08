#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velliper::test {

using StandInHeaders = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request as the stand-in received it.
struct StandInRequest
{
    QString method;
    QString path; // as sent (percent-encoding kept), without the query, e.g. "/api/asr"
    QString query; // raw query string without '?'
    // Sorted by name (the HTTP library keeps no other order); repeated names in received order.
    StandInHeaders headers;
    QByteArray header(const QByteArray& name) const; // case-insensitive, first value or empty
    QByteArray body; // the bytes sent, de-chunked but not decoded (multipart and gzip stay raw)
    int connectionIndex = -1; // 0, 1, ... in the order the TCP connections were accepted
};

struct ScriptedResponse
{
    int status = 200;
    StandInHeaders headers {}; // Content-Length is computed, a scripted one is ignored
    QByteArray body {};
    int delayMs = 0; // wait before answering; cut short when the service is destroyed
    enum class Failure {
        None,
        CloseBeforeAnswer, // the connection is closed without a byte of answer
        // Status line and headers with the full body's Content-Length (at least 1), then the
        // first half of the body, then the connection is closed.
        CloseMidBody,
    } failure
        = Failure::None;
};

// ---------------------------------------------------------------------------------------------
// WebSocket side
//
// The stream endpoint is webSocketBaseUrl() + "api/asr/stream"; an upgrade to any other path is
// answered 404. Every TCP connection to the WebSocket port gets a StandInWebSocketLog. What the
// service does with a connection is a WebSocketScript:
//
//     WebSocketScript script;
//     script.rules = {
//         WebSocketRule::onConnected({ WebSocketAction::sendText(R"({"type":"ready"})") }),
//         WebSocketRule::onText("finish", { WebSocketAction::sendText(
//             R"({"type":"final","text":"你好"})", 50), WebSocketAction::close(1000) }),
//     };
//     service.setWebSocketScript(script);
//
// Rules fire at most once per connection, in the order listed when several are due at once.
// The actions of a rule run in order; each waits its own delayMs after the one before (the
// first after the trigger); nothing runs after a close or an abort. A connection keeps the
// script that was set when its handshake arrived.
// ---------------------------------------------------------------------------------------------

struct StandInWebSocketLog
{
    int connectionIndex = -1; // 0, 1, ... in the order the TCP connections were accepted
    QString path; // upgrade request path, without the query
    QString query;
    StandInHeaders headers; // upgrade request headers as received, in order
    QByteArray header(const QByteArray& name) const; // case-insensitive, first value or empty
    bool upgraded = false; // the handshake was answered 101
    QList<QByteArray> binaryFrames; // every binary message received, in order
    QStringList textMessages; // every text message received, in order
    std::optional<int> closeCodeReceived; // code of a close frame the client sent first
    QString closeReasonReceived;
    bool disconnected = false; // the TCP connection is over

    qint64 binaryBytes() const;
};

// One frame exactly as the stand-in writes it (unmasked), for framings that a WebSocket library
// would not produce: a message split anywhere, control frames between its fragments.
struct StandInWebSocketFrame
{
    quint8 opcode = 0x1; // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
    bool final = true;
    QByteArray payload;
};

struct WebSocketAction
{
    enum class Kind { SendText, SendBinary, SendFrames, StopReading, Close, Abort };
    Kind kind = Kind::SendText;
    QByteArray payload; // UTF-8 text or binary bytes
    QList<StandInWebSocketFrame> frames;
    int closeCode = 1000;
    QString closeReason;
    int delayMs = 0;

    static WebSocketAction sendText(const QString& text, int delayMs = 0);
    static WebSocketAction sendBinary(const QByteArray& bytes, int delayMs = 0);
    // Writes these frames as they are, in one write.
    static WebSocketAction sendFrames(QList<StandInWebSocketFrame> frames, int delayMs = 0);
    // From now on nothing more is read from the connection, as from a peer that hangs: the
    // client's data piles up in the kernel until its sends stall. The stand-in's own sends go on.
    static WebSocketAction stopReading(int delayMs = 0);
    // A close frame with this code; the TCP connection ends after the client's answer.
    static WebSocketAction close(int code = 1000, const QString& reason = {}, int delayMs = 0);
    // Resets the TCP connection (RST) without a close frame.
    static WebSocketAction abort(int delayMs = 0);
};

struct WebSocketRule
{
    enum class Trigger {
        Connected, // the handshake was answered
        BinaryBytes, // at least `count` bytes of binary messages received in total
        BinaryFrames, // at least `count` binary messages received
        TextMessage, // a text message equal to `text`, or a JSON object whose "type" is `text`
    };
    Trigger trigger = Trigger::Connected;
    qint64 count = 0;
    QString text;
    QList<WebSocketAction> actions;

    static WebSocketRule onConnected(QList<WebSocketAction> actions);
    static WebSocketRule afterBinaryBytes(qint64 bytes, QList<WebSocketAction> actions);
    static WebSocketRule afterBinaryFrames(qint64 frames, QList<WebSocketAction> actions);
    static WebSocketRule onText(const QString& typeOrText, QList<WebSocketAction> actions);
};

// A live connection, handed to WebSocketScript::handler. Use it only on the WebSocket thread:
// inside the handler, in after() continuations and in runOnWebSocketConnection().
class StandInWebSocketConnection
{
public:
    virtual ~StandInWebSocketConnection() = default;
    virtual int index() const = 0;
    virtual StandInWebSocketLog log() const = 0;
    virtual void sendText(const QString& text) = 0;
    virtual void sendBinary(const QByteArray& bytes) = 0;
    virtual void sendFrames(const QList<StandInWebSocketFrame>& frames) = 0;
    virtual void stopReading() = 0;
    virtual void close(int code = 1000, const QString& reason = {}) = 0;
    virtual void abort() = 0;
    // Runs `work` on the WebSocket thread after `ms`, unless the connection is gone by then.
    virtual void after(int ms, std::function<void()> work) = 0;
};

struct StandInWebSocketEvent
{
    enum class Kind { Connected, Text, Binary, Disconnected };
    Kind kind = Kind::Connected;
    QString text;
    QByteArray bytes;
};

struct WebSocketScript
{
    enum class Handshake {
        Accept,
        NeverAnswer, // the TCP connection (and TLS) is up, the upgrade request is never answered
        Refuse, // answered with refuseStatus and closed
    };
    Handshake handshake = Handshake::Accept;
    // Optional: the handshake of each connection by its connectionIndex, in place of `handshake`
    // (a first attempt that hangs and a retry that is answered).
    std::function<Handshake(int connectionIndex)> handshakeFor;
    int refuseStatus = 403;
    QList<WebSocketRule> rules;
    // Optional: called on the WebSocket thread for every event of an accepted connection, after
    // the rules.
    std::function<void(StandInWebSocketConnection&, const StandInWebSocketEvent&)> handler;
};

// ---------------------------------------------------------------------------------------------

// The cloud service played in-process: HTTP(S) on its own threads, WebSocket on its own QThread,
// both on 127.0.0.1. Every method is thread-safe. Test code may block its thread (for example in
// a curl transfer) while the service answers. Construction ignores SIGPIPE for the process.
struct StandInServiceOptions
{
    bool tls = false;
    QString basePath = QStringLiteral("/");
    int port = 0; // 0: a free port
    int webSocketPort = 0; // 0: a free port
};

class StandInService
{
public:
    using Options = StandInServiceOptions; // declared outside so that `= {}` below compiles
    explicit StandInService(Options options = {}); // throws std::runtime_error if it cannot listen
    ~StandInService();

    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    QUrl baseUrl() const; // http(s)://127.0.0.1:<port><basePath>, basePath ends with '/'
    QUrl webSocketBaseUrl() const; // ws(s)://127.0.0.1:<wsport><basePath>
    // PEM of the CA that signed the service's certificate ("127.0.0.1" and "localhost"); empty
    // without TLS.
    QString caCertificatePath() const;

    // Routes are relative to basePath ("api/asr", "healthz"; a leading '/' is ignored). The query
    // is not part of a route. A HEAD request without its own route is answered by GET's route.
    // Unscripted routes answer 404 with an empty body.
    void setRoute(const QString& method, const QString& path, ScriptedResponse response);
    // Successive answers; the last one repeats.
    void setRouteSequence(const QString& method, const QString& path,
                          QList<ScriptedResponse> responses);
    // Runs on a server thread; an exception becomes a 500 answer.
    void setHandler(const QString& method, const QString& path,
                    std::function<ScriptedResponse(const StandInRequest&)> handler);
    // Like setHandler, for every path that starts with `pathPrefix` and has no route of its own
    // (the longest matching prefix wins): routes that name a record, "api/records/<id>".
    void setPrefixHandler(const QString& method, const QString& pathPrefix,
                          std::function<ScriptedResponse(const StandInRequest&)> handler);
    // Called on a server thread with every request before it is answered.
    void setRequestObserver(std::function<void(const StandInRequest&)> observer);

    QList<StandInRequest> requests() const;
    // `path` as a route (relative to basePath) or as the full path starting with basePath.
    QList<StandInRequest> requests(const QString& method, const QString& path) const;
    bool waitForRequestCount(int count, int timeoutMs = 10000) const; // blocks (no event loop)
    void clearRequests();

    void setWebSocketScript(WebSocketScript script);
    QList<StandInWebSocketLog> webSocketConnections() const; // in connection order
    // Block (no event loop) until `condition` holds for the logs; it runs under the log's lock,
    // so it must not call the service. A client that needs the waiting thread's event loop
    // should poll webSocketConnections() in waitUntil() instead.
    bool waitForWebSockets(const std::function<bool(const QList<StandInWebSocketLog>&)>& condition,
                           int timeoutMs = 10000) const;
    bool waitForWebSocketCount(int count, int timeoutMs = 10000) const;
    void clearWebSocketConnections();
    // Runs `work` on the WebSocket thread with the live connection of that index and waits for
    // it; returns false (and does not run it) when that connection is over or never existed.
    bool runOnWebSocketConnection(int connectionIndex,
                                  std::function<void(StandInWebSocketConnection&)> work);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace velliper::test
