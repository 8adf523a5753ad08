#pragma once

#include "support/StandInService.h"

#include <QString>

#include <functional>
#include <memory>

namespace velliper::test {

// The WebSocket half of the stand-in: its own QThread and event loop, its own port.
class StandInWebSocketServer
{
public:
    struct Config
    {
        QString streamPath; // full upgrade path that is served, e.g. "/api/asr/stream"
        int port = 0;
        bool tls = false;
        QString certificatePath;
        QString privateKeyPath;
    };
    explicit StandInWebSocketServer(Config config); // listening on return; throws if it cannot
    ~StandInWebSocketServer();

    int port() const;
    void setScript(WebSocketScript script);
    QList<StandInWebSocketLog> logs() const;
    bool waitFor(const std::function<bool(const QList<StandInWebSocketLog>&)>& condition,
                 int timeoutMs) const;
    void clearLogs();
    bool runOn(int connectionIndex, std::function<void(StandInWebSocketConnection&)> work);

    struct Shared;
    class Worker;

private:
    std::shared_ptr<Shared> m_shared;
    int m_port = 0;
    class Thread;
    std::unique_ptr<Thread> m_thread;
};

} // namespace velliper::test
