#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velliper {

enum class NetworkPathStatus { Satisfied, Unsatisfied, RequiresConnection, Unknown };
enum class NetworkInterfaceKind { Wifi, Ethernet, Cellular, Loopback, Other };

// The state of the network path the application would use.
struct NetworkPath
{
    NetworkPathStatus status = NetworkPathStatus::RequiresConnection;
    bool expensive = false;
    bool constrained = false;
    QList<NetworkInterfaceKind> interfaces;

    bool operator==(const NetworkPath& other) const = default;
};

// "satisfied", "unsatisfied", "requiresConnection", "unknown".
QString networkPathStatusText(NetworkPathStatus status);
// The kinds present, once each, in the fixed order wifi, ethernet, cellular, loopback, other.
QStringList networkInterfaceNames(const QList<NetworkInterfaceKind>& interfaces);

// Watches the network path. Until the platform has told anything, the path is
// "requiresConnection"; with no platform backend it stays so.
class NetworkPathMonitor
{
public:
    using UpdateHandler = std::function<void(const NetworkPath& path)>;
    using Factory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

    virtual ~NetworkPathMonitor() = default;

    // Starts watching: `handler` gets the current path as soon as it is known and then every
    // change, on a thread of the monitor's choosing. Call once.
    virtual void start(UpdateHandler handler) = 0;
    virtual NetworkPath currentPath() const = 0;

    // A new monitor from the process-wide factory (the platform's by default).
    static std::unique_ptr<NetworkPathMonitor> create();
    // Replaces the factory (tests install a scripted monitor); an empty factory restores the
    // platform's.
    static void setFactory(Factory factory);
};

} // namespace velliper
