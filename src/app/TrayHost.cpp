/*
 * Looks for an XEmbed tray first and asks the bus only when there is none. A missing connection,
 * an error, a time-out or an empty reply all count as no tray.
 */
#include "app/TrayHost.h"

#include "platform/x11/X11Display.h"

#include <QDBusMessage>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace velliper {

bool trayHostAnswers(const QDBusConnection& bus, const QString& displayName,
                     std::chrono::milliseconds within)
{
    if (x11::hasSystemTray(displayName))
        return true;
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s,
        u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierWatcher"_s << u"IsStatusNotifierHostRegistered"_s;
    // As Qt asks before it makes the item: a watcher that is not running is none.
    get.setAutoStartService(false);
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(within.count()));
    // Properties.Get wraps its result in a variant, which is unwrapped before the bool is read; an
    // argument of another type ends as false.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace velliper
