#pragma once

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velliper::test {

// Starts `daemon` as a dbus-daemon with `arguments` besides --nofork and --print-address; the
// address it prints, empty when it did not start.
inline QByteArray startBusDaemon(QProcess& daemon, const QStringList& arguments)
{
    daemon.start(QStringLiteral("dbus-daemon"),
                 arguments
                     + QStringList {QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(10000))
        return {};
    waitUntil([&] { return daemon.canReadLine() || daemon.state() != QProcess::Running; }, 10000);
    return daemon.readLine().trimmed();
}

// A session bus of the test's own, so that tests running side by side do not meet on one bus.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        m_address = QString::fromUtf8(startBusDaemon(m_daemon, {QStringLiteral("--session")}));
    }

    ~PrivateSessionBus()
    {
        for (const QString& name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }

    QDBusConnection connect(const QString& name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace velliper::test
