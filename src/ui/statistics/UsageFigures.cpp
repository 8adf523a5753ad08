/*
 * Computes usage, quota, text and bar width figures from the values passed in, keeping no state.
 * Usage starts from voice assets and stored totals, and the account profile can only raise it. The
 * quota comes wholly from the profile when there is one and from the stored values otherwise.
 * Rounding and saturating helpers keep conversions and sums inside the 64-bit range, and the text
 * functions build on the rounding.
 */
#include "ui/statistics/UsageFigures.h"

#include "core/VoiceOutputMode.h"
#include "records/UsagePeriod.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

// Half away from zero; not-finite reads 0 and the result stays inside the 64-bit range.
qint64 roundedSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    const double rounded = std::round(seconds);
    if (rounded >= 0x1p63)
        return std::numeric_limits<qint64>::max();
    if (rounded <= -0x1p63)
        return std::numeric_limits<qint64>::min();
    return qint64(rounded);
}

// Profile seconds never count below 0.
double nonNegative(qint64 seconds)
{
    return double(std::max<qint64>(seconds, 0));
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of the first gives
    // the direction to cap.
    if (__builtin_add_overflow(a, b, &sum))
        return a > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

VoiceUsageStatistics usageStatistics(const std::optional<QString>& userID,
                                     const QList<VoiceAssetItem>& assets,
                                     const StoredUsageValues& stored,
                                     const std::optional<AccountProfile>& profile,
                                     const QDateTime& now, const QTimeZone& timeZone)
{
    QList<VoiceAssetItem> counted;
    for (const VoiceAssetItem& asset : assets) {
        if (!userID || asset.accountID == *userID)
            counted.append(asset);
    }

    double fallbackTotal = 0;
    double fallbackToday = 0;
    QHash<QString, double> fallbackModes;
    for (const VoiceOutputMode mode : allCases<VoiceOutputMode>())
        fallbackModes.insert(rawValue(mode),
                             userID ? 0.0 : stored.modeSeconds.value(rawValue(mode)));
    if (!userID) {
        fallbackTotal = stored.totalDictationSeconds;
        // The daily total counts only if it was stored under today's identifier; an unset or
        // different day leaves 0.
        if (stored.statsDay == UsagePeriod::dayIdentifier(now, timeZone))
            fallbackToday = stored.dailyDictationSeconds;
    }

    VoiceUsageStatistics statistics = VoiceUsageStatistics::fromAssets(
        counted, fallbackTotal, fallbackToday, fallbackModes, timeZone, now);
    // Without a lifetime figure the profile's daily and mode figures are ignored as well.
    if (!profile || !profile->lifetimeUsageSeconds)
        return statistics;

    // The larger figure is taken, not the sum, so time known to both sides is not counted twice:
    // 1200 and 3000 seconds give 3000.
    statistics.totalSeconds
        = std::max(statistics.totalSeconds, nonNegative(*profile->lifetimeUsageSeconds));
    statistics.todaySeconds
        = std::max(statistics.todaySeconds, nonNegative(profile->todayUsageSeconds.value_or(0)));
    if (profile->modeUsageSeconds) {
        for (auto it = profile->modeUsageSeconds->cbegin(); it != profile->modeUsageSeconds->cend();
             ++it)
            statistics.modeSeconds[it.key()]
                = std::max(statistics.modeSeconds.value(it.key(), 0.0), nonNegative(it.value()));
    }
    return statistics;
}

QuotaFigures quotaFigures(const std::optional<AccountProfile>& profile,
                          const StoredUsageValues& stored, const QDateTime& now,
                          const QTimeZone& timeZone)
{
    QuotaFigures figures;
    if (profile) {
        // The extra quota is the bonus total when present and larger, else the plain bonus: 600
        // with a total of 1800 gives 1800, and without a total 600.
        const qint64 extra = profile->bonusQuotaTotalSeconds
                && *profile->bonusQuotaTotalSeconds > profile->bonusQuotaSeconds
            ? *profile->bonusQuotaTotalSeconds
            : profile->bonusQuotaSeconds;
        figures.totalSeconds = nonNegative(saturatingAdd(profile->monthlyQuotaSeconds, extra));
        figures.usedSeconds = nonNegative(saturatingAdd(
            profile->consumedQuotaSeconds, profile->consumedBonusQuotaSeconds.value_or(0)));
        figures.addOnSeconds = double(extra);
        figures.includedSeconds = nonNegative(profile->monthlyQuotaSeconds);
        return figures;
    }
    const double addOn = std::max(stored.addOnRemainingSeconds, stored.addOnTotalSeconds);
    figures.totalSeconds = stored.monthlyPlanIncludedSeconds + addOn;
    // Usage stored under another month, or under none, counts as 0, so a new month does not show
    // the old month's usage.
    figures.usedSeconds = stored.usageMonth == UsagePeriod::monthIdentifier(now, timeZone)
        ? stored.currentMonthSubscriptionSeconds
        : 0;
    figures.addOnSeconds = addOn;
    figures.includedSeconds = stored.monthlyPlanIncludedSeconds;
    return figures;
}

QString monthlyUsagePercentText(double totalSeconds, double usedSeconds)
{
    // 1800 of 28800 seconds is 6.25 percent, shown as "6%".
    const double percent = totalSeconds > 0 ? std::min(usedSeconds / totalSeconds, 1.0) * 100 : 0;
    return QString::number(roundedSeconds(percent)) + u'%';
}

UsageBarWidths usageBarWidths(double width, const QuotaFigures& quota)
{
    const double w = std::max(width, 0.0);
    UsageBarWidths widths;
    widths.used
        = quota.totalSeconds > 0 ? w * std::min(quota.usedSeconds / quota.totalSeconds, 1.0) : 0;
    // With width 200, total 36000 and included 28800 this part is 160 and the extra part 40. The
    // floor of 1 keeps a zero total from dividing by zero.
    widths.included
        = std::clamp(w * (quota.includedSeconds / std::max(quota.totalSeconds, 1.0)), 0.0, w);
    widths.extra = std::max(w - widths.included, 0.0);
    return widths;
}

double modeBarWidth(double width, double seconds, double totalSeconds)
{
    const double ratio = totalSeconds > 0 ? seconds / totalSeconds : 0;
    // A share of 36 in 3600 over width 200 would be 2, so it is raised to 8; the floor holds even
    // when the width itself is smaller.
    return ratio > 0 ? std::max(ratio * std::max(width, 0.0), 8.0) : 0;
}

QString formatDuration(double seconds)
{
    // The value held is rounded seconds: 7325 gives 2 hours and a rest of 125, so "2h 2m", while
    // 3630 leaves less than a minute and reads "1h".
    const qint64 m = std::max<qint64>(roundedSeconds(seconds), 0);
    const qint64 hours = m / 3600;
    const qint64 rest = m - hours * 3600;
    if (m < 3600)
        return QString::number(rest / 60) + u'm';
    if (rest < 60)
        return QString::number(hours) + u'h';
    return QString::number(hours) + u"h "_s + QString::number(rest / 60) + u'm';
}

} // namespace velliper
