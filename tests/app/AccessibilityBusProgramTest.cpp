// The real `velliper` program launched while the session's accessibility bus hangs (its daemon
// stopped), on an X server and a session bus of the test's own, where the bus is named as at-spi2's
// launcher names it: by org.a11y.Bus on the session bus (a stand-in) and on the X root window. The
// daemon is then restarted, with another guid: with nothing else asking, the program takes the bus
// up on its own, and a program it starts afterwards is given the bus's address.
#include "ProgramTestSupport.h"
#include "platform/atspi/AccessibilityBusCheck.h"
#include "platform/atspi/AtspiConnection.h"
#include "support/AccessibilityBusStandIns.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

TEST(AccessibilityBusProgramTest, ABusRestartedAfterASilentLaunchIsTakenUpOnItsOwn)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS"));
    test::FrozenAccessibilitySession session;
    ASSERT_TRUE(session.isReady());

    // What the program starts gets its environment: this one writes down the bus address it got.
    const QString started = session.busPath(u"started"_s);
    {
        QFile script(started);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s' \"$AT_SPI_BUS_ADDRESS\" > \"$0.tmp\" && "
                     "mv \"$0.tmp\" \"$0.address\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QStringList variables {u"DISPLAY="_s + QString::fromUtf8(session.display()),
                                 u"DBUS_SESSION_BUS_ADDRESS="_s + session.sessionAddress(),
                                 u"VELLIPER_TEST_SHOW_STARTS="_s + started};
    test::Program program({}, QStringLiteral(VELLIPER_PROGRAM), variables);
    ASSERT_TRUE(program.waitForOutput(u"atspi.start_failed reason=no_bus"_s, 30000))
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"did not answer within 1500 ms"_s))
        << program.output().toStdString();

    const QByteArray silentAddress = session.frozen().address();
    session.frozen().end();
    test::AccessibilityBusDaemon bus(session.busPath(), session.sessionAddress());
    ASSERT_FALSE(bus.address().isEmpty());
    ASSERT_NE(bus.address(), silentAddress) << "a restarted daemon has another guid";
    session.name(bus.address());

    // The connection's first two askings after the launch (the first may have met the frozen
    // daemon still), with room for a loaded machine.
    const auto bound = AtspiConnection::kFirstBusBackoff * 3 + AccessibilityBusCheck::kTimeout * 2
        + std::chrono::seconds(10);
    EXPECT_TRUE(program.waitForOutput(u"atspi.trust_changed trusted= true"_s, int(bound.count())))
        << "not taken up within " << bound.count() << " ms\n"
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(u"atspi.started after_no_bus=true"_s))
        << program.output().toStdString();

    // A second launch brings the main window forward, which starts the program above.
    test::Program second({}, QStringLiteral(VELLIPER_PROGRAM), variables);
    ASSERT_TRUE(second.waitForExit(30000)) << second.output().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
    QFile written(started + u".address"_s);
    ASSERT_TRUE(test::waitUntil([&] { return written.exists(); }, 20000))
        << program.output().toStdString();
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bus.address());
}

} // namespace
} // namespace velliper
