#pragma once

#include "account/AccountProfile.h"
#include "records/VoiceAssetItem.h"
#include "records/VoiceUsageStatistics.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace velliper {

// The figures of the statistics page, as pure functions of what the page reads: the voice
// assets, the running totals of the standard settings and the account profile. Any thread.

// The running totals ("stats.*") as the page reads them.
struct StoredUsageValues
{
    double totalDictationSeconds = 0;
    double dailyDictationSeconds = 0;
    std::optional<QString> statsDay;
    qint64 totalDictationWords = 0;
    std::optional<QString> usageMonth;
    double currentMonthSubscriptionSeconds = 0;
    double monthlyPlanIncludedSeconds = 28800;
    double addOnRemainingSeconds = 0;
    double addOnTotalSeconds = 0;
    QHash<QString, double> modeSeconds; // by the output mode's wire string
};

// Dictation time: from the assets of the signed-in user (of everyone while signed out), the
// stored totals standing in while signed out, raised to the profile's lifetime figures when the
// profile carries them. "Today" is the calendar day of `now` in `timeZone`.
VoiceUsageStatistics usageStatistics(const std::optional<QString>& userID,
                                     const QList<VoiceAssetItem>& assets,
                                     const StoredUsageValues& stored,
                                     const std::optional<AccountProfile>& profile,
                                     const QDateTime& now, const QTimeZone& timeZone);

// This month's usage against the quota, in seconds.
struct QuotaFigures
{
    double totalSeconds = 0; // included plus extra quota
    double usedSeconds = 0;
    double addOnSeconds = 0; // the extra quota; its legend shows only when above 0
    double includedSeconds = 0; // the plan's part, for the legend and the bar
};

QuotaFigures quotaFigures(const std::optional<AccountProfile>& profile,
                          const StoredUsageValues& stored, const QDateTime& now,
                          const QTimeZone& timeZone);

// The used share, whole percent rounded half away from zero, at most 100; "0%" without quota.
QString monthlyUsagePercentText(double totalSeconds, double usedSeconds);

// Widths of the month bar's parts for an available width.
struct UsageBarWidths
{
    double used = 0;
    double included = 0;
    double extra = 0;
};
UsageBarWidths usageBarWidths(double width, const QuotaFigures& quota);

// Width of a mode's bar: its share of the width, at least 8 points for any positive share.
double modeBarWidth(double width, double seconds, double totalSeconds);

// Seconds rounded half away from zero: minutes below an hour ("59m"), whole hours ("1h"), else
// hours and minutes ("2h 2m"). Negative and not-finite values read 0; the count is capped at the
// 64-bit range.
QString formatDuration(double seconds);

} // namespace velliper
