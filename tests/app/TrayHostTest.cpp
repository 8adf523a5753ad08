// Whether a tray host shows the program's item, asked on an X server and a session bus of the
// test's own (the test session's tray would answer otherwise).
#include "app/TrayHost.h"

#include "support/FakeStatusNotifierWatcher.h"
#include "support/NamedCases.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"
#include "support/X11TestInput.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace velliper;
using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

enum class Host {
    None,
    StatusNotifierHost, // a watcher with a host registered
    XEmbedTray, // the owner of the X server's tray selection
    SilentWatcher, // a watcher that does not answer
};

struct HostCase : test::NamedCase
{
    Host host;
    bool answers;
};

class TrayHostTest : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(TrayHostTest, AnswersWhetherSomethingShowsTheItemWithinTheBound)
{
    test::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    // The host's connection and the asker's, as two processes have.
    QDBusConnection hostSide = bus.connect(u"tray-host"_s);
    QDBusConnection connection = bus.connect(u"tray-host-asker"_s);
    ASSERT_TRUE(hostSide.isConnected() && connection.isConnected());

    // Served on this thread, while it runs its event loop.
    test::FakeStatusNotifierWatcher watcher;
    if (GetParam().host == Host::StatusNotifierHost || GetParam().host == Host::SilentWatcher) {
        ASSERT_TRUE(hostSide.registerObject(u"/StatusNotifierWatcher"_s, &watcher,
                                            QDBusConnection::ExportAllContents));
        ASSERT_TRUE(hostSide.registerService(u"org.kde.StatusNotifierWatcher"_s));
    }
    const auto unregister = qScopeGuard([&] {
        hostSide.unregisterService(u"org.kde.StatusNotifierWatcher"_s);
        hostSide.unregisterObject(u"/StatusNotifierWatcher"_s);
    });
    test::X11TestInput x11(server.display());
    ASSERT_TRUE(x11.isOpen());
    if (GetParam().host == Host::XEmbedTray) {
        ASSERT_TRUE(x11.ownSelection("_NET_SYSTEM_TRAY_S0"));
    }

    constexpr auto kWithin = 800ms;
    QElapsedTimer asking;
    asking.start();
    // The program asks from a thread of its own, as here.
    std::atomic<bool> answered {false};
    std::atomic<bool> done {false};
    std::thread asker([&] {
        answered = trayHostAnswers(connection, QString::fromLatin1(server.display()), kWithin);
        done = true;
    });
    // The silent watcher's thread serves nothing meanwhile.
    if (GetParam().host != Host::SilentWatcher)
        test::waitUntil([&] { return done.load(); }, 20000);
    asker.join();
    EXPECT_EQ(answered, GetParam().answers);
    // The bound, and room for a loaded machine.
    EXPECT_LT(asking.elapsed(), kWithin.count() + 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrayHostTest,
    ::testing::Values(HostCase {{"None"}, Host::None, false},
                      HostCase {{"StatusNotifierHost"}, Host::StatusNotifierHost, true},
                      HostCase {{"XEmbedTray"}, Host::XEmbedTray, true},
                      HostCase {{"SilentWatcher"}, Host::SilentWatcher, false}),
    test::CaseName());

} // namespace
