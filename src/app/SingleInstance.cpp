/*
 * Uses ownership of a session-bus name as the lock between processes. `claim` takes the name and
 * exports this object; a process that is refused calls `activateRunningInstance`, which reaches
 * the owner's ShowMainWindow over the bus.
 */
#include "app/SingleInstance.h"

#include "foundation/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

namespace velliper {

SingleInstance::SingleInstance(std::function<void()> showMainWindow, QObject* parent)
    : QObject(parent)
    , m_showMainWindow(std::move(showMainWindow))
{ }

bool SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        qCWarning(lcApp()) << "no session bus: running without the one-instance check";
        return true;
    }
    // Without queueing, a refused process learns it at once instead of becoming the owner later;
    // without replacement, a later launch cannot take the name away.
    const auto reply = bus.interface()->registerService(
        QString::fromUtf16(kServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    // Exporting the slots makes ShowMainWindow callable by name, so the slot and the class's D-Bus
    // interface must match what `activateRunningInstance` sends.
    bus.registerObject(QString::fromUtf16(kObjectPath), this, QDBusConnection::ExportAllSlots);
    return true;
}

bool SingleInstance::activateRunningInstance()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromUtf16(kServiceName), QString::fromUtf16(kObjectPath),
        QString::fromUtf16(kInterface), QStringLiteral("ShowMainWindow"));
    // With no owner for the name, the call fails instead of starting a service.
    call.setAutoStartService(false);
    // The running instance may be busy for a few seconds (start-up, accessibility requests).
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 25000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::ShowMainWindow()
{
    qCInfo(lcApp()) << "another launch asked for the main window";
    // Answered first: showing the window may wait on other processes.
    QTimer::singleShot(0, this, [this] {
        if (m_showMainWindow)
            m_showMainWindow();
    });
}

} // namespace velliper
