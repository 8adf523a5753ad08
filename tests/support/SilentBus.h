#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velliper::test {

// A bus that takes connections and never answers, as a frozen bus daemon does: a Unix socket the
// test listens on, every connection accepted and held, never read, while the object lives.
class SilentBus
{
public:
    SilentBus()
        : m_folder(QDir::tempPath() + QStringLiteral("/velliper-silent-XXXXXX"))
    {
        m_path = m_folder.path() + QStringLiteral("/bus");
        m_listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::bind(m_listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listening, 16) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { acceptUntilStopped(); });
    }
    ~SilentBus()
    {
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t written = ::write(m_stop[1], "x", 1);
            m_thread.join();
            ::close(m_stop[0]);
            ::close(m_stop[1]);
        }
        for (const int connection : m_connections)
            ::close(connection);
        ::close(m_listening);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // Its D-Bus address; the bus is there when listening() holds.
    QString address() const { return QStringLiteral("unix:path=") + m_path; }
    bool listening() const { return m_thread.joinable(); }

private:
    void acceptUntilStopped()
    {
        for (;;) {
            pollfd waits[2] = {{m_listening, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0)
                continue;
            if (waits[1].revents)
                return;
            const int connection = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                m_connections.push_back(connection);
        }
    }

    QTemporaryDir m_folder;
    QString m_path;
    int m_listening = -1;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_connections; // the thread's until it is joined
    std::thread m_thread;
};

} // namespace velliper::test
