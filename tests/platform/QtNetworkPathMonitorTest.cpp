/*
 * Checks how network state reported by Qt becomes the application's own path summary. One test
 * feeds a table of reachability, medium and metering values through the mapping, one starts a
 * monitor whose backend does not exist, and one fixes the text of each status.
 */
#include "platform/QtNetworkPathMonitor.h"

#include "support/TestEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace velliper;
using Reachability = QNetworkInformation::Reachability;
using Medium = QNetworkInformation::TransportMedium;

// Online, Site and Local all count as satisfied, and an unknown medium then gives an empty
// interface list. Without a satisfied path, medium and metering are ignored: disconnected metered
// Wi-Fi yields no interface and is not expensive.
TEST(QtNetworkPath, ReachabilityAndMediumMapToThePathSummary)
{
    const struct
    {
        Reachability reachability;
        Medium medium;
        bool metered;
        NetworkPathStatus status;
        QStringList interfaces;
        bool expensive;
    } cases[] = {
        {Reachability::Online, Medium::WiFi, false, NetworkPathStatus::Satisfied, {"wifi"}, false},
        {Reachability::Online,
         Medium::Cellular,
         true,
         NetworkPathStatus::Satisfied,
         {"cellular"},
         true},
        {Reachability::Site,
         Medium::Ethernet,
         false,
         NetworkPathStatus::Satisfied,
         {"ethernet"},
         false},
        {Reachability::Local,
         Medium::Bluetooth,
         false,
         NetworkPathStatus::Satisfied,
         {"other"},
         false},
        {Reachability::Online, Medium::Unknown, false, NetworkPathStatus::Satisfied, {}, false},
        {Reachability::Disconnected, Medium::WiFi, true, NetworkPathStatus::Unsatisfied, {}, false},
        {Reachability::Unknown,
         Medium::Ethernet,
         false,
         NetworkPathStatus::RequiresConnection,
         {},
         false},
    };
    for (const auto& c : cases) {
        const NetworkPath path = networkPathFromQt(c.reachability, c.medium, c.metered);
        EXPECT_EQ(path.status, c.status) << int(c.reachability) << "/" << int(c.medium);
        EXPECT_EQ(networkInterfaceNames(path.interfaces), c.interfaces);
        EXPECT_EQ(path.expensive, c.expensive);
        EXPECT_FALSE(path.constrained);
    }
}

// A backend that cannot be loaded must leave the monitor in its starting state without reporting
// anything.
TEST(QtNetworkPath, WithoutABackendThePathStaysRequiresConnection)
{
    QtNetworkPathMonitor monitor(QStringLiteral("no-such-backend"));
    // Atomic, so the count holds even if the callback runs on another thread.
    std::atomic<int> updates {0};
    monitor.start([&updates](const NetworkPath&) { ++updates; });
    // Gives a wrongly sent update time to arrive before the count is checked.
    test::spinEventLoop(300);
    EXPECT_EQ(monitor.currentPath().status, NetworkPathStatus::RequiresConnection);
    EXPECT_EQ(updates.load(), 0);
    EXPECT_EQ(networkPathStatusText(monitor.currentPath().status), "requiresConnection");
}

TEST(QtNetworkPath, StatusTexts)
{
    EXPECT_EQ(networkPathStatusText(NetworkPathStatus::Satisfied), "satisfied");
    EXPECT_EQ(networkPathStatusText(NetworkPathStatus::Unsatisfied), "unsatisfied");
    EXPECT_EQ(networkPathStatusText(NetworkPathStatus::RequiresConnection), "requiresConnection");
    EXPECT_EQ(networkPathStatusText(NetworkPathStatus::Unknown), "unknown");
}
