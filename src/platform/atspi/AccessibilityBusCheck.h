#pragma once

#include "platform/atspi/AccessibilityBusProbe.h"

#include <QByteArray>

#include <chrono>

namespace velliper {

// Keeps the program from waiting without end for an accessibility bus that takes connections and
// never answers (a frozen bus daemon): Qt's accessibility bridge connects to it on the GUI thread
// as the first window is made, and libatspi registers with it, neither with a time-out.
//
// atLaunch() is called once on the main thread before the application object is made, while no
// other thread runs; askAgain() on any thread, which it blocks as AccessibilityBusProbe::ask()
// does. Nothing throws; the state lives for the process.
class AccessibilityBusCheck
{
public:
    static constexpr std::chrono::milliseconds kTimeout {1500};
    // An address libdbus refuses at once, without I/O (an unknown transport).
    static constexpr char kNowhere[] = "disabled:";

    // Asks the bus that Qt's bridge and libatspi would connect to (AT_SPI_BUS_ADDRESS, else
    // `x11Address`, the X root window's AT_SPI_BUS, else the one the session bus's org.a11y.Bus
    // names) whether it answers, within kTimeout. Without an answer AT_SPI_BUS_ADDRESS is pointed
    // at kNowhere, which both read first: they fail at once, and the program runs without the bus.
    // With an answer, or without any bus set up, nothing changes. Whether the bus was silent.
    static bool atLaunch(const QByteArray& x11Address);
    // Whether atLaunch() found the bus silent.
    static bool silentAtLaunch();

    // Asks again, within kTimeout, the bus libatspi would connect to now, or the one the launch
    // found silent; once that one answers, AT_SPI_BUS_ADDRESS names it (a change of a variable
    // that exists, which readers on other threads may meet safely).
    static AccessibilityBusProbe::Answer askAgain();
};

} // namespace velliper
