#pragma once

#include "platform/atspi/AccessibilityBusProbe.h"

#include <QByteArray>

#include <chrono>
#include <functional>

namespace velliper {

// Keeps the program from waiting without end for an accessibility bus that takes connections and
// never answers (a frozen bus daemon): Qt's accessibility bridge connects to it on the GUI thread
// as the first window is made, and libatspi registers with it, neither with a time-out.
//
// atLaunch() is called once on the main thread before the application object is made, while no
// other thread runs; askAgain() on any thread, which it blocks as AccessibilityBusProbe::ask()
// does (twice that when the session bus names no bus and the X root window does). Nothing throws;
// the state lives for the process.
class AccessibilityBusCheck
{
public:
    static constexpr std::chrono::milliseconds kTimeout {1500};
    // An address libdbus refuses at once, without I/O (an unknown transport).
    static constexpr char kNowhere[] = "disabled:";

    // Asks the bus that Qt's bridge and libatspi would connect to (AT_SPI_BUS_ADDRESS, else the
    // one `x11Address` reads now from the X root window's AT_SPI_BUS, else the one the session
    // bus's org.a11y.Bus names) whether it answers, within kTimeout. Without an answer
    // AT_SPI_BUS_ADDRESS is pointed at kNowhere, which both read first: they fail at once, and the
    // program runs without the bus. With an answer, or without any bus set up, nothing changes.
    // `x11Address` (empty without an X display) is kept for askAgain(). Whether the bus was silent.
    static bool atLaunch(std::function<QByteArray()> x11Address);
    // Whether atLaunch() found the bus silent.
    static bool silentAtLaunch();

    // Asks again, within kTimeout, the bus libatspi would connect to now. Once the launch has
    // pointed AT_SPI_BUS_ADDRESS at kNowhere, the address is read afresh at every asking (a bus
    // daemon that restarts has another guid, perhaps another path): the one the session bus's
    // org.a11y.Bus names, else the X root window's; an address the variable held before the
    // launch is the user's and asked as it is. Once that bus answers, AT_SPI_BUS_ADDRESS names it
    // (a change of a variable that exists, which readers on other threads may meet safely).
    static AccessibilityBusProbe::Answer askAgain();
};

} // namespace velliper
