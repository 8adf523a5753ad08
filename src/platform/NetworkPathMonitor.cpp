#include "platform/NetworkPathMonitor.h"

#include "foundation/TestHooks.h"
#include "platform/QtNetworkPathMonitor.h"

#include <mutex>

namespace velliper {

QString networkPathStatusText(NetworkPathStatus status)
{
    switch (status) {
    case NetworkPathStatus::Satisfied:
        return QStringLiteral("satisfied");
    case NetworkPathStatus::Unsatisfied:
        return QStringLiteral("unsatisfied");
    case NetworkPathStatus::RequiresConnection:
        return QStringLiteral("requiresConnection");
    case NetworkPathStatus::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QStringList networkInterfaceNames(const QList<NetworkInterfaceKind>& interfaces)
{
    static const struct
    {
        NetworkInterfaceKind kind;
        const char* name;
    } kOrder[] = {
        {NetworkInterfaceKind::Wifi, "wifi"},         {NetworkInterfaceKind::Ethernet, "ethernet"},
        {NetworkInterfaceKind::Cellular, "cellular"}, {NetworkInterfaceKind::Loopback, "loopback"},
        {NetworkInterfaceKind::Other, "other"},
    };
    QStringList names;
    for (const auto& entry : kOrder) {
        if (interfaces.contains(entry.kind))
            names.append(QString::fromLatin1(entry.name));
    }
    return names;
}

namespace {

struct FactorySlot
{
    std::mutex mutex;
    NetworkPathMonitor::Factory factory;
};

FactorySlot& factorySlot()
{
    static auto* slot = [] {
        auto* created = new FactorySlot;
        registerTestReset([created] {
            std::lock_guard lock(created->mutex);
            created->factory = nullptr;
        });
        return created;
    }();
    return *slot;
}

} // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::create()
{
    Factory factory;
    {
        auto& slot = factorySlot();
        std::lock_guard lock(slot.mutex);
        factory = slot.factory;
    }
    if (factory)
        return factory();
    return std::make_unique<QtNetworkPathMonitor>();
}

void NetworkPathMonitor::setFactory(Factory factory)
{
    auto& slot = factorySlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

} // namespace velliper
