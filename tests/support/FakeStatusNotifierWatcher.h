/*
 * Stands in for the desktop's tray host on D-Bus. A registration call appends the service string
 * and the caller's process id to two lists, which tests read back through items() and pids().
 */
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace velliper::test {

// The desktop's tray host: a StatusNotifierWatcher that records the items registering with it.
class FakeStatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    // Constant, so a program that asks first finds a host present.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    // The process of each registration.
    QList<qint64> pids() const { return m_pids; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items.append(service);
        // The sender's bus name is resolved to a process id by the bus. connection() and message()
        // are valid only during a call that arrives over D-Bus, so this slot must not be called
        // directly.
        m_pids.append(connection().interface()->servicePid(message().service()).value());
    }
    void RegisterStatusNotifierHost(const QString&) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
    QList<qint64> m_pids;
};

} // namespace velliper::test
