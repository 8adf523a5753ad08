/*
 * Switches the active input method off and on again with blocking calls to the Fcitx 5 controller.
 * Both public methods go through call(), which checks that the service is on the bus before it
 * sends anything and turns failures into false.
 */
#include "platform/Fcitx5InputMethodSwitch.h"

#include "foundation/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

using namespace Qt::Literals::StringLiterals;

namespace velliper {

namespace {
constexpr int kStateActive = 2;
}

Fcitx5InputMethodSwitch::Fcitx5InputMethodSwitch(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{ }

bool Fcitx5InputMethodSwitch::call(const QString& method, int* result) const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()
        || !bus.interface()->isServiceRegistered(u"org.fcitx.Fcitx5"_s).value()) {
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(u"org.fcitx.Fcitx5"_s, u"/controller"_s,
                                                          u"org.fcitx.Fcitx.Controller1"_s, method);
    // A call while Fcitx 5 is down must not start a fresh copy.
    message.setAutoStartService(false);
    const QDBusMessage reply = bus.call(message, QDBus::Block, int(m_timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcProcessing(), "TextInserter input method call %s failed: %s",
                  qPrintable(method), qPrintable(reply.errorName()));
        return false;
    }
    if (result)
        *result = reply.arguments().value(0).toInt();
    return true;
}

bool Fcitx5InputMethodSwitch::suspend()
{
    // Deactivates only from the active state, so true means that this call switched something off
    // and that restore() has something to undo.
    int state = 0;
    if (!call(u"State"_s, &state) || state != kStateActive)
        return false;
    return call(u"Deactivate"_s);
}

void Fcitx5InputMethodSwitch::restore()
{
    // Activates without looking at the state. The object does not remember what suspend() did, so
    // the caller has to keep its answer.
    call(u"Activate"_s);
}

} // namespace velliper
