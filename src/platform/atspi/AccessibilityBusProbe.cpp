#include "platform/atspi/AccessibilityBusProbe.h"

#include "foundation/UniqueHandle.h"

#include <atomic>
#include <condition_variable>
#include <dbus/dbus.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace velliper {

namespace {

using Clock = std::chrono::steady_clock;
using Answer = AccessibilityBusProbe::Answer;
using Result = AccessibilityBusProbe::Result;
using MessagePtr = UniqueHandle<DBusMessage, dbus_message_unref>;

void closeConnection(DBusConnection* connection)
{
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}
using ConnectionPtr = UniqueHandle<DBusConnection, closeConnection>;

constexpr std::chrono::milliseconds kComingBack {250};

// Askings whose thread has not come back.
std::atomic<int> g_running {0};

// What the caller and the asking's thread share.
struct Asking
{
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result> result;
    int socket = -1; // the socket of the connection being asked, for the caller to shut down
    bool givenUp = false;
};

// One connection of the asking's thread, its socket lent to the caller while it lives.
class AskedConnection
{
public:
    AskedConnection(Asking& asking, const QByteArray& address, Clock::time_point deadline)
        : m_asking(asking)
        , m_deadline(deadline)
    {
        DBusError error;
        dbus_error_init(&error);
        m_connection.reset(dbus_connection_open_private(address.constData(), &error));
        dbus_error_free(&error);
        if (!m_connection)
            return;
        int socket = -1;
        dbus_connection_get_socket(m_connection.get(), &socket);
        {
            std::lock_guard lock(m_asking.mutex);
            if (m_asking.givenUp) {
                m_failure = Answer::Silent;
                return;
            }
            m_asking.socket = socket;
        }
        MessagePtr hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                      DBUS_INTERFACE_DBUS, "Hello"));
        m_answered = hello && call(hello.get());
    }
    ~AskedConnection()
    {
        if (!m_connection)
            return;
        // Taken back before it is closed: the descriptor's number may be reused at once.
        std::lock_guard lock(m_asking.mutex);
        m_asking.socket = -1;
        m_connection.reset();
    }
    AskedConnection(const AskedConnection&) = delete;
    AskedConnection& operator=(const AskedConnection&) = delete;

    // Whether the bus answered the Hello.
    bool answered() const { return m_answered; }
    // Why the last call got no reply.
    Answer failure() const { return m_failure; }

    // The reply to `message` (an error reply counts as none), within what is left of the time.
    MessagePtr call(DBusMessage* message)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        DBusError error;
        dbus_error_init(&error);
        MessagePtr reply(dbus_connection_send_with_reply_and_block(
            m_connection.get(), message, int(std::max<qint64>(1, left.count())), &error));
        if (!reply) {
            bool givenUp = false;
            {
                std::lock_guard lock(m_asking.mutex);
                givenUp = m_asking.givenUp;
            }
            // A socket shut down by the caller reads as a closed connection, and so does one the
            // bus closed: libdbus gives both the "no reply" of a time-out.
            if (givenUp || Clock::now() >= m_deadline)
                m_failure = Answer::Silent;
            else if (!dbus_connection_get_is_connected(m_connection.get()))
                m_failure = Answer::Refused;
            else if (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY)
                     || dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT))
                m_failure = Answer::Silent;
            else
                m_failure = Answer::Unreachable;
        }
        dbus_error_free(&error);
        return reply;
    }

private:
    Asking& m_asking;
    Clock::time_point m_deadline;
    ConnectionPtr m_connection;
    bool m_answered = false;
    Answer m_failure = Answer::Unreachable;
};

Result askOnThread(Asking& asking, QByteArray address, const QByteArray& sessionAddress,
                   Clock::time_point deadline)
{
    if (address.isEmpty()) {
        if (sessionAddress.isEmpty())
            return {};
        AskedConnection session(asking, sessionAddress, deadline);
        if (!session.answered())
            return {session.failure(), {}};
        MessagePtr getAddress(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                           "org.a11y.Bus", "GetAddress"));
        if (!getAddress)
            return {};
        dbus_message_set_auto_start(getAddress.get(), FALSE);
        const MessagePtr reply = session.call(getAddress.get());
        if (!reply)
            return {session.failure(), {}};
        const char* text = nullptr;
        if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)
            || !text || !*text)
            return {};
        address = text;
    }
    const AskedConnection bus(asking, address, deadline);
    return {bus.answered() ? Answer::Answered : bus.failure(), address};
}

} // namespace

AccessibilityBusProbe::Result AccessibilityBusProbe::ask(const QByteArray& address,
                                                         const QByteArray& sessionAddress,
                                                         std::chrono::milliseconds timeout)
{
    if (address.isEmpty() && sessionAddress.isEmpty())
        return {};
    if (g_running.load() > 0)
        return {Answer::Silent, address};
    const auto asking = std::make_shared<Asking>();
    const auto deadline = Clock::now() + timeout;
    ++g_running;
    try {
        std::thread([asking, address, sessionAddress, deadline] {
            Result result = askOnThread(*asking, address, sessionAddress, deadline);
            std::lock_guard lock(asking->mutex);
            asking->result = std::move(result);
            --g_running;
            asking->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        --g_running;
        return {Answer::Unreachable, address};
    }
    std::unique_lock lock(asking->mutex);
    if (asking->finished.wait_until(lock, deadline, [&] { return asking->result.has_value(); }))
        return *asking->result;
    asking->givenUp = true;
    if (asking->socket >= 0)
        ::shutdown(asking->socket, SHUT_RDWR);
    // Its socket shut down, the thread comes back at once, and the next asking may start one.
    asking->finished.wait_for(lock, kComingBack, [&] { return asking->result.has_value(); });
    return {Answer::Silent, address};
}

} // namespace velliper
