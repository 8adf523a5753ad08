// What a client sees of an X server of the test's own: its extensions, and whether it is reached
// over the network (TCP) or over a local socket.
#include "platform/x11/X11Display.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

namespace velliper::x11 {
namespace {

TEST(X11ServerView, ADisplayReachedOverTcpIsOverTheNetworkALocalOneIsNot)
{
    test::PrivateXServer server(QSize(1280, 1024), true);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    const QString local = QString::fromLatin1(server.display());
    const std::optional<ServerView> overSocket = viewServer(local);
    ASSERT_TRUE(overSocket);
    EXPECT_FALSE(overSocket->overNetwork);
    EXPECT_TRUE(overSocket->extensions.contains(QStringLiteral("XTEST")))
        << overSocket->extensions.join(u' ').toStdString();

    const std::optional<ServerView> overTcp = viewServer(QStringLiteral("127.0.0.1") + local);
    ASSERT_TRUE(overTcp) << "the server takes clients over TCP";
    EXPECT_TRUE(overTcp->overNetwork);
    EXPECT_EQ(overTcp->extensions, overSocket->extensions);
}

} // namespace
} // namespace velliper::x11
