// The desktop probes on the test session's real components: PulseAudio's input, the X server
// with XInput 2 and XTest, and the accessibility bus.
#include "app/LinuxPermissionProbes.h"

#include "app/PermissionsManager.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace velliper {
namespace {

TEST(LinuxPermissionProbes, TestSessionGrantsBoth)
{
    AccessibilityBackend::setShared(std::make_shared<AtspiAccessibilityBackend>());
    auto probes = std::make_shared<LinuxPermissionProbes>();
    EXPECT_EQ(probes->microphoneStatus(), MicrophoneAuthorizationStatus::Authorized)
        << "the test session's PulseAudio has an input";
    EXPECT_TRUE(probes->hasX11Input());
    EXPECT_TRUE(probes->promptForAccessibility()) << "switching the bus on (already on) holds";
    EXPECT_TRUE(probes->accessibilityTrusted());

    PermissionsManager manager({.probes = probes});
    EXPECT_TRUE(manager.micGranted());
    EXPECT_TRUE(manager.accessibilityGranted());
}

TEST(LinuxPermissionProbes, WithoutAnXSessionAccessibilityIsMissing)
{
    AccessibilityBackend::setShared(std::make_shared<AtspiAccessibilityBackend>());
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    LinuxPermissionProbes probes;
    EXPECT_FALSE(probes.accessibilityTrusted());
    EXPECT_FALSE(probes.promptForAccessibility());
    qputenv("DISPLAY", display);
    EXPECT_TRUE(probes.accessibilityTrusted()) << "checked again until it once passes";
}

} // namespace
} // namespace velliper
