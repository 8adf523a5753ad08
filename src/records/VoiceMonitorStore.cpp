/*
 * Works out how old another process's heartbeat is and calls that process alive while the age is
 * below a fixed limit.
 */
#include "records/VoiceMonitorStore.h"

#include "platform/UserDefaults.h"
#include "records/ReferenceDate.h"

#include <algorithm>

namespace velliper {

std::optional<double> VoiceMonitorStore::monitorHeartbeatAgeSeconds(const QDateTime& referenceDate)
{
    UserDefaults* group = UserDefaults::suite(QString::fromUtf16(UserDefaults::kAppGroupSuite));
    UserDefaults& settings = group ? *group : UserDefaults::appGroupOrStandard();
    settings.synchronize(); // the other process's latest write
    const double heartbeat = settings.doubleValue(QString::fromUtf16(kHeartbeatKey));
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(heartbeat > 0))
        return std::nullopt;
    const double now = Timestamp::fromDateTime(referenceDate).secondsSince1970();
    // At time 100, a heartbeat of 98.5 gives 1.5, which counts as alive; one of 101 gives 0.
    return std::max(0.0, now - heartbeat);
}

bool VoiceMonitorStore::isMonitorAlive(const QDateTime& referenceDate)
{
    const auto age = monitorHeartbeatAgeSeconds(referenceDate);
    return age && *age < kAlive.count();
}

} // namespace velliper
