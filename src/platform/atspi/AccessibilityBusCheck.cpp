/*
 * Probes the accessibility bus once at launch and, if it stays silent, points AT_SPI_BUS_ADDRESS
 * at an address that fails at once. Later askings probe again and put a working address back into
 * the variable. Both share one mutex-guarded state, which remembers the redirection, the
 * variable's earlier value and the reader of the X root window.
 */
#include "platform/atspi/AccessibilityBusCheck.h"

#include <QtGlobal>

#include <mutex>

namespace velliper {

namespace {

using Answer = AccessibilityBusProbe::Answer;
using Result = AccessibilityBusProbe::Result;

constexpr char kAddressVariable[] = "AT_SPI_BUS_ADDRESS";

struct State
{
    std::mutex mutex;
    bool silentAtLaunch = false;
    // AT_SPI_BUS_ADDRESS points at kNowhere by the launch's doing.
    bool redirected = false;
    // What AT_SPI_BUS_ADDRESS held before the launch pointed it at kNowhere.
    QByteArray launchVariable;
    std::function<QByteArray()> x11Address;
};

State& state()
{
    // Never deleted, so threads still running while the process exits find a live mutex.
    static auto* instance = new State;
    return *instance;
}

QByteArray sessionBusAddress()
{
    return qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

QByteArray read(const std::function<QByteArray()>& address)
{
    return address ? address() : QByteArray();
}

// The bus the session names now: org.a11y.Bus's answer, else the X root window's property.
Result askNamedBus(const std::function<QByteArray()>& x11Address)
{
    Result result
        = AccessibilityBusProbe::ask({}, sessionBusAddress(), AccessibilityBusCheck::kTimeout);
    // A silent bus ends the asking here, even without an address; the X root window is tried only
    // when the session bus named none and was not silent.
    if (!result.address.isEmpty() || result.answer == Answer::Silent)
        return result;
    const QByteArray x11 = read(x11Address);
    return x11.isEmpty() ? result
                         : AccessibilityBusProbe::ask(x11, {}, AccessibilityBusCheck::kTimeout);
}

} // namespace

bool AccessibilityBusCheck::atLaunch(std::function<QByteArray()> x11Address)
{
    State& shared = state();
    const QByteArray variable = qgetenv(kAddressVariable);
    const auto result = AccessibilityBusProbe::ask(variable.isEmpty() ? read(x11Address) : variable,
                                                   sessionBusAddress(), kTimeout);
    // Taken only after the probe, which may block for the whole time-out.
    std::lock_guard lock(shared.mutex);
    shared.x11Address = std::move(x11Address);
    if (result.answer != Answer::Silent)
        return false;
    shared.silentAtLaunch = true;
    shared.redirected = true;
    // Empty when the variable was unset or empty; askAgain() then looks the address up afresh.
    shared.launchVariable = variable;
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
    QByteArray fixedAddress;
    std::function<QByteArray()> x11Address;
    {
        // Copies what it needs and releases the lock before probing, so silentAtLaunch() does not
        // wait for the bus.
        std::lock_guard lock(shared.mutex);
        redirected = shared.redirected;
        // After a redirection the variable itself holds kNowhere, so the value saved at launch is
        // used instead.
        fixedAddress = redirected ? shared.launchVariable : qgetenv(kAddressVariable);
        x11Address = shared.x11Address;
    }
    Result result;
    if (!fixedAddress.isEmpty())
        result = AccessibilityBusProbe::ask(fixedAddress, {}, kTimeout);
    else if (redirected)
        result = askNamedBus(x11Address);
    else
        // libatspi's own order: the root window before the session bus.
        result = AccessibilityBusProbe::ask(read(x11Address), sessionBusAddress(), kTimeout);
    // Any other answer keeps the redirection, and the next call tries again. Once it is lifted,
    // later calls read the address from the variable, while silentAtLaunch() goes on reporting
    // true.
    if (redirected && result.answer == Answer::Answered) {
        std::lock_guard lock(shared.mutex);
        qputenv(kAddressVariable, result.address);
        shared.redirected = false;
    }
    return result.answer;
}

} // namespace velliper
