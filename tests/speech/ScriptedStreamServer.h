#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QThread>
#include <QUrl>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QTcpServer;
class QWebSocketServer;

namespace velliper::test {

struct StreamScript
{
    // First message after the open; nothing sends nothing.
    std::optional<QByteArray> greeting = QByteArrayLiteral(R"({"type":"ready"})");
    int greetingDelayMs = 0;
    // Messages sent after each binary frame number N (1-based).
    QMap<int, QByteArray> afterFrame;
    // Answer to the finish message; nothing sends nothing.
    std::optional<QByteArray> answer = QByteArrayLiteral(R"({"type":"final","text":"你好"})");
    int answerDelayMs = 0;
    // Close the connection instead of answering the finish message.
    bool closeOnFinish = false;
    // Close the connection right after the greeting.
    bool closeAfterGreeting = false;
    // Answer the upgrade only from this connection on (1-based); earlier ones hang.
    int firstAnsweredConnection = 1;
    // Sleep inside the server thread after each binary frame (a slow reader).
    int frameReadDelayMs = 0;
};

// An in-process recognition service for the streaming path, on a thread of its own so that a
// test may block in finish(). Each connection follows the script and is logged.
class ScriptedStreamServer
{
public:
    using Script = StreamScript;

    struct Connection
    {
        QMap<QByteArray, QByteArray> headers;
        QString path;
        std::vector<qsizetype> binaryFrameSizes;
        QByteArray binaryBytes;
        QStringList texts;
        std::optional<int> closeCode; // as the client sent it
        bool disconnected = false;
    };

    explicit ScriptedStreamServer(Script script = Script());
    ~ScriptedStreamServer();

    QUrl baseUrl() const; // http://127.0.0.1:<port>/ (the client maps it to ws)
    std::vector<Connection> connections() const;
    int connectionAttempts() const;

private:
    void startOnThread();

    Script m_script;
    QThread m_thread;
    QObject* m_context = nullptr;
    QWebSocketServer* m_server = nullptr;
    QTcpServer* m_front = nullptr;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Connection> m_connections;
    int m_attempts = 0;
};

} // namespace velliper::test
