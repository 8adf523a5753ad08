// The desktop probes on the test session's real components: PulseAudio's input, the X server
// with XInput 2 and XTest, and the accessibility bus.
#include "app/LinuxPermissionProbes.h"

#include "app/PermissionsManager.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace velliper {
namespace {

TEST(LinuxPermissionProbes, TestSessionGrantsBoth)
{
    AccessibilityBackend::setShared(std::make_shared<AtspiAccessibilityBackend>());
    auto probes = std::make_shared<LinuxPermissionProbes>();
    EXPECT_TRUE(probes->hasX11Input());
    EXPECT_TRUE(probes->hotkeyInputAvailable());

    // The answers are the sound server's and the bus's, arriving later (no read waits for them):
    // the manager takes them up when they come.
    PermissionsManager manager({.probes = probes});
    EXPECT_TRUE(test::waitUntil([&] { return manager.micGranted(); }, 5000))
        << "the test session's PulseAudio has an input";
    EXPECT_EQ(probes->microphoneStatus(), MicrophoneAuthorizationStatus::Authorized);
    EXPECT_TRUE(manager.hotkeyInputGranted());
    EXPECT_TRUE(test::waitUntil([&] { return manager.accessibilityGranted(); }, 5000));
    EXPECT_TRUE(probes->accessibilityTrusted());
    probes->promptForAccessibility(); // switching the bus on (already on)
    test::spinEventLoop(300);
    EXPECT_TRUE(manager.accessibilityGranted()) << "switching it on again leaves it on";
}

TEST(LinuxPermissionProbes, WithoutAnXSessionAccessibilityIsMissing)
{
    AccessibilityBackend::setShared(std::make_shared<AtspiAccessibilityBackend>());
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    LinuxPermissionProbes probes;
    EXPECT_FALSE(probes.accessibilityTrusted());
    EXPECT_FALSE(probes.promptForAccessibility());
    EXPECT_FALSE(probes.hotkeyInputAvailable());
    qputenv("DISPLAY", display);
    EXPECT_TRUE(test::waitUntil([&] { return probes.accessibilityTrusted(); }, 5000))
        << "checked again until it once passes";
    EXPECT_TRUE(probes.hotkeyInputAvailable());
}

} // namespace
} // namespace velliper
