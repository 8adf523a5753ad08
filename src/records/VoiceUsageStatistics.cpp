/*
 * Adds up the lengths of counted voice assets into overall, today's and per-mode seconds, then
 * lets a larger fallback figure replace each sum.
 */
#include "records/VoiceUsageStatistics.h"

#include <algorithm>

namespace velliper {

double VoiceUsageStatistics::totalModeSeconds() const
{
    double sum = 0;
    for (const double seconds : modeSeconds)
        sum += seconds;
    return sum;
}

VoiceUsageStatistics
VoiceUsageStatistics::fromAssets(const QList<VoiceAssetItem>& assets, double fallbackTotalSeconds,
                                 double fallbackTodaySeconds,
                                 const QHash<QString, double>& fallbackModeSeconds,
                                 const QTimeZone& timeZone, const QDateTime& now)
{
    const QDate today = now.toTimeZone(timeZone).date();
    double total = 0;
    double todayTotal = 0;
    QHash<QString, double> computed;
    for (const VoiceAssetItem& asset : assets) {
        const bool counted = asset.assetStatus == VoiceAssetStatus::InsertFailed
            || asset.assetStatus == VoiceAssetStatus::Succeeded;
        // Written as !(x > 0) so that NaN is skipped along with zero and negative lengths; one NaN
        // would spoil the sums.
        if (!counted || !asset.audioSeconds || !(*asset.audioSeconds > 0))
            continue;
        const double seconds = *asset.audioSeconds;
        total += seconds;
        computed[asset.mode] += seconds;
        if (asset.generatedAt.toDateTime().toTimeZone(timeZone).date() == today)
            todayTotal += seconds;
    }

    VoiceUsageStatistics result;
    result.totalSeconds = std::max(fallbackTotalSeconds, total);
    result.todaySeconds = std::max(fallbackTodaySeconds, todayTotal);
    result.modeSeconds = fallbackModeSeconds;
    // Modes found only in the fallback keep their copied value. Since each mode takes its own
    // larger figure, the modes can add up to more than totalSeconds: fallbacks 60 and 30 against
    // computed 50 and 45 give 60 + 45 = 105, while the total is max(90, 95) = 95.
    for (auto it = computed.cbegin(); it != computed.cend(); ++it)
        result.modeSeconds[it.key()]
            = std::max(fallbackModeSeconds.value(it.key(), 0.0), it.value());
    return result;
}

} // namespace velliper
