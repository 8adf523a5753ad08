#pragma once

#include <QByteArray>

#include <chrono>

namespace velliper {

// Asks a D-Bus bus, within a bound, whether it answers: connects and waits for the reply to the
// bus's Hello. libdbus bounds neither the connect nor the authentication before the Hello (its
// reply time-out starts to count once authenticated; against a bus that takes the connection and
// never answers, a Hello with a 1 s time-out waited for minutes), so the asking runs on a thread
// of its own, whose socket is shut down when the time is up: it then comes back at once. A thread
// that cannot be reached that way (a connect() that blocks) is left behind; while it runs, every
// asking answers Silent without starting another.
//
// Any thread; blocks the caller at most `timeout` and a quarter of a second. Nothing throws. Reads
// no environment variable on its thread, so that one may be set while a thread left behind runs.
class AccessibilityBusProbe
{
public:
    enum class Answer {
        Answered, // the bus answered the Hello
        Unreachable, // no bus named, or the connection failed at once (no socket, refused)
        // The bus took the connection and then closed it: a refused authentication, or an address
        // whose guid a restarted bus no longer has (libdbus reports the close as a missing reply).
        Refused,
        Silent, // the bus, or the session bus asked for its address, gave no answer in time
    };
    struct Result
    {
        Answer answer = Answer::Unreachable;
        QByteArray address; // the bus asked; empty when none was found
    };

    // Asks the bus at `address`. Without one, asks the session bus at `sessionAddress` for the
    // accessibility bus's (org.a11y.Bus GetAddress, without starting the service: a session with
    // no accessibility bus set up stays so) first; the whole asking within `timeout`.
    static Result ask(const QByteArray& address, const QByteArray& sessionAddress,
                      std::chrono::milliseconds timeout);
};

} // namespace velliper
