#pragma once

#include "foundation/Duration.h"

#include <QDateTime>

#include <optional>

namespace velliper {

// Tells whether a monitor process of the app group is alive from the heartbeat it keeps in the
// app-group settings ("ios.bridge.monitor.heartbeat", seconds since 1970). Nothing in this
// application writes it. Thread-safe; reads the settings file afresh (blocking, briefly).
class VoiceMonitorStore
{
public:
    static constexpr char16_t kHeartbeatKey[] = u"ios.bridge.monitor.heartbeat";
    static constexpr Seconds kAlive {2.0};

    // Seconds since the last heartbeat (0 for one in the future); nothing without a heartbeat.
    static std::optional<double> monitorHeartbeatAgeSeconds(const QDateTime& referenceDate);
    // A heartbeat younger than two seconds.
    static bool isMonitorAlive(const QDateTime& referenceDate);

    VoiceMonitorStore() = delete;
};

} // namespace velliper
