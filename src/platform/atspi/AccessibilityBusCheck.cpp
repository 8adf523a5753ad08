#include "platform/atspi/AccessibilityBusCheck.h"

#include <QtGlobal>

#include <mutex>

namespace velliper {

namespace {

using Answer = AccessibilityBusProbe::Answer;

constexpr char kAddressVariable[] = "AT_SPI_BUS_ADDRESS";

struct State
{
    std::mutex mutex;
    bool silentAtLaunch = false;
    // AT_SPI_BUS_ADDRESS points at kNowhere by the launch's doing.
    bool redirected = false;
    // The bus the launch found silent; empty when the session bus did not name it in time.
    QByteArray silentAddress;
    QByteArray x11Address;
};

State& state()
{
    static auto* instance = new State;
    return *instance;
}

QByteArray sessionBusAddress()
{
    return qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

bool AccessibilityBusCheck::atLaunch(const QByteArray& x11Address)
{
    State& shared = state();
    const QByteArray variable = qgetenv(kAddressVariable);
    const auto result = AccessibilityBusProbe::ask(variable.isEmpty() ? x11Address : variable,
                                                   sessionBusAddress(), kTimeout);
    std::lock_guard lock(shared.mutex);
    shared.x11Address = x11Address;
    if (result.answer != Answer::Silent)
        return false;
    shared.silentAtLaunch = true;
    shared.redirected = true;
    shared.silentAddress = result.address;
    qputenv(kAddressVariable, kNowhere);
    return true;
}

bool AccessibilityBusCheck::silentAtLaunch()
{
    State& shared = state();
    std::lock_guard lock(shared.mutex);
    return shared.silentAtLaunch;
}

Answer AccessibilityBusCheck::askAgain()
{
    State& shared = state();
    bool redirected = false;
    QByteArray address;
    {
        std::lock_guard lock(shared.mutex);
        redirected = shared.redirected;
        address = redirected ? shared.silentAddress : qgetenv(kAddressVariable);
        if (address.isEmpty() && !redirected)
            address = shared.x11Address;
    }
    const auto result = AccessibilityBusProbe::ask(address, sessionBusAddress(), kTimeout);
    if (redirected && result.answer == Answer::Answered) {
        std::lock_guard lock(shared.mutex);
        qputenv(kAddressVariable, result.address);
        shared.redirected = false;
    }
    return result.answer;
}

} // namespace velliper
