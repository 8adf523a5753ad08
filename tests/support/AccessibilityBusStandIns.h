#pragma once

#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dbus/dbus.h>
#include <mutex>
#include <optional>
#include <signal.h>
#include <thread>
#include <vector>

// Xlib's display type, without Xlib's macros (they clash with Qt's and GoogleTest's names).
struct _XDisplay;

namespace velliper::test {

// An accessibility bus of the test's own: a bus daemon with at-spi2's configuration listening at
// `path`, whose registry it starts by activation (the registry stays with the session bus at
// `sessionAddress`, which ends it). freeze() stops the daemon as a hung one is: it takes
// connections and answers none; thaw() lets it go on. A daemon started again at the same path
// has another guid.
class AccessibilityBusDaemon
{
public:
    AccessibilityBusDaemon(const QString& path, const QString& sessionAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + path);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_address = startBusDaemon(
            m_daemon,
            {QStringLiteral("--config-file=/usr/share/defaults/at-spi2/accessibility.conf"),
             QStringLiteral("--address=unix:path=") + path});
    }
    ~AccessibilityBusDaemon() { end(); }
    AccessibilityBusDaemon(const AccessibilityBusDaemon&) = delete;
    AccessibilityBusDaemon& operator=(const AccessibilityBusDaemon&) = delete;

    // Its address with its guid; empty when it did not start.
    const QByteArray& address() const { return m_address; }
    void freeze() { ::kill(pid_t(m_daemon.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(m_daemon.processId()), SIGCONT); }
    // Ends it at once, frozen or not; its socket file stays, as a crashed daemon leaves it.
    void end()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

// The session's accessibility bus launcher: org.a11y.Bus on the session bus at `sessionAddress`,
// whose GetAddress answers the address set last, with org.a11y.Status IsEnabled true. Served on a
// thread of its own, so it answers while the test's thread waits; records when it was asked.
class AccessibilityLauncherStandIn
{
public:
    using Clock = std::chrono::steady_clock;

    explicit AccessibilityLauncherStandIn(const QString& sessionAddress)
    {
        DBusError error;
        dbus_error_init(&error);
        m_connection = dbus_connection_open_private(sessionAddress.toUtf8().constData(), &error);
        if (m_connection && dbus_bus_register(m_connection, &error)
            && dbus_bus_request_name(m_connection, "org.a11y.Bus", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                     &error)
                == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
            && dbus_connection_add_filter(m_connection, &AccessibilityLauncherStandIn::filter, this,
                                          nullptr)) {
            m_serving = true;
            m_thread = std::thread([this] {
                while (!m_stop.load() && dbus_connection_read_write_dispatch(m_connection, 50)) { }
            });
        }
        dbus_error_free(&error);
    }
    ~AccessibilityLauncherStandIn()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection) {
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
        }
    }
    AccessibilityLauncherStandIn(const AccessibilityLauncherStandIn&) = delete;
    AccessibilityLauncherStandIn& operator=(const AccessibilityLauncherStandIn&) = delete;

    bool isServing() const { return m_serving; }
    void setAddress(const QByteArray& address)
    {
        std::lock_guard lock(m_mutex);
        m_address = address;
    }
    // When GetAddress was asked, in order.
    std::vector<Clock::time_point> askings() const
    {
        std::lock_guard lock(m_mutex);
        return m_askings;
    }

private:
    static DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* data)
    {
        auto* self = static_cast<AccessibilityLauncherStandIn*>(data);
        if (!dbus_message_has_path(message, "/org/a11y/bus"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(message, "org.a11y.Bus", "GetAddress")) {
            QByteArray address;
            {
                std::lock_guard lock(self->m_mutex);
                self->m_askings.push_back(Clock::now());
                address = self->m_address;
            }
            reply = dbus_message_new_method_return(message);
            const char* text = address.constData();
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface,
                                       DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)
                || std::strcmp(interface, "org.a11y.Status") != 0)
                return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
            reply = dbus_message_new_method_return(message);
            DBusMessageIter arguments;
            DBusMessageIter variant;
            dbus_bool_t value = std::strcmp(property, "IsEnabled") == 0;
            dbus_message_iter_init_append(reply, &arguments);
            dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, "b", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
            dbus_message_iter_close_container(&arguments, &variant);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusConnection* m_connection = nullptr;
    bool m_serving = false;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_address;
    std::vector<Clock::time_point> m_askings;
};

// The X root window's AT_SPI_BUS on the X server `display`, where a bus launcher names its bus too.
// Holds a connection to the server while it lives: a server left without clients forgets its
// properties.
class RootWindowBusName
{
public:
    explicit RootWindowBusName(const QByteArray& display);
    ~RootWindowBusName();
    RootWindowBusName(const RootWindowBusName&) = delete;
    RootWindowBusName& operator=(const RootWindowBusName&) = delete;

    bool isOpen() const { return m_connection; }
    // Names `address`; an empty one takes the name away.
    void set(const QByteArray& address);

private:
    _XDisplay* m_connection;
};

// A session whose accessibility bus is frozen, as a hung bus daemon is: an X server and a session
// bus of its own, and the bus named as at-spi2's launcher names it, by org.a11y.Bus on the
// session bus and by the X root window (which a launch asks first, as Qt and libatspi do).
class FrozenAccessibilitySession
{
public:
    FrozenAccessibilitySession()
        : m_folder(QDir::tempPath() + QStringLiteral("/velliper-bus-XXXXXX"))
        , m_rootWindow(m_xServer.display())
    {
        if (!m_session.isRunning() || !m_rootWindow.isOpen())
            return;
        m_frozen.emplace(busPath(), m_session.address());
        m_launcher.emplace(m_session.address());
        if (m_frozen->address().isEmpty() || !m_launcher->isServing())
            return;
        name(m_frozen->address());
        m_frozen->freeze();
        m_ready = true;
    }

    bool isReady() const { return m_ready; }
    const QByteArray& display() const { return m_xServer.display(); }
    QString busPath(const QString& name = QStringLiteral("bus")) const
    {
        return m_folder.filePath(name);
    }
    const QString& sessionAddress() const { return m_session.address(); }
    AccessibilityBusDaemon& frozen() { return *m_frozen; }
    AccessibilityLauncherStandIn& launcher() { return *m_launcher; }
    RootWindowBusName& rootWindow() { return m_rootWindow; }
    // Names the bus at `address` where the launcher does.
    void name(const QByteArray& address)
    {
        m_launcher->setAddress(address);
        m_rootWindow.set(address);
    }

private:
    QTemporaryDir m_folder;
    PrivateXServer m_xServer;
    RootWindowBusName m_rootWindow;
    PrivateSessionBus m_session;
    std::optional<AccessibilityBusDaemon> m_frozen;
    std::optional<AccessibilityLauncherStandIn> m_launcher;
    bool m_ready = false;
};

} // namespace velliper::test
