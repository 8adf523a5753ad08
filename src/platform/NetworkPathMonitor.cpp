/*
 * Turns path states and interface kinds into fixed text and decides which monitor implementation
 * callers get. create() asks the process-wide factory slot first and falls back to
 * QtNetworkPathMonitor when the slot holds no factory. setFactory() affects only monitors created
 * after it.
 */
#include "platform/NetworkPathMonitor.h"

#include "foundation/ProcessWide.h"
#include "platform/QtNetworkPathMonitor.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace velliper {

QString networkPathStatusText(NetworkPathStatus status)
{
    switch (status) {
    case NetworkPathStatus::Satisfied:
        return u"satisfied"_s;
    case NetworkPathStatus::Unsatisfied:
        return u"unsatisfied"_s;
    case NetworkPathStatus::RequiresConnection:
        return u"requiresConnection"_s;
    case NetworkPathStatus::Unknown:
        break;
    }
    return u"unknown"_s;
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
        // Walking the table rather than the input gives the fixed order and drops duplicates:
        // {Other, Wifi, Wifi} yields wifi, other.
        if (interfaces.contains(entry.kind))
            names.append(QString::fromLatin1(entry.name));
    }
    return names;
}

namespace {

ProcessWide<NetworkPathMonitor::Factory>& factorySlot()
{
    // Allocated once and never freed, so the slot stays usable while other static objects are
    // being destroyed.
    static auto* slot = new ProcessWide<NetworkPathMonitor::Factory>;
    return *slot;
}

} // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::create()
{
    if (const Factory factory = factorySlot().get())
        return factory();
    return std::make_unique<QtNetworkPathMonitor>();
}

void NetworkPathMonitor::setFactory(Factory factory)
{
    factorySlot().set(std::move(factory));
}

} // namespace velliper
