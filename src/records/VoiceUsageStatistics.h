#pragma once

#include "records/VoiceAssetItem.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>

namespace velliper {

// The usage figures of the statistics page, computed from voice assets and merged with the
// running totals kept in the settings: figure by figure the larger of the two wins. Pure values.
struct VoiceUsageStatistics
{
    double totalSeconds = 0;
    double todaySeconds = 0;
    QHash<QString, double> modeSeconds; // keyed by the records' mode strings

    double totalModeSeconds() const;

    // Counts records that ended inserted or insert-failed with a positive length; "today" is the
    // calendar day of `now` in `timeZone` (Gregorian). Deleted records are the caller's choice.
    static VoiceUsageStatistics fromAssets(const QList<VoiceAssetItem>& assets,
                                           double fallbackTotalSeconds, double fallbackTodaySeconds,
                                           const QHash<QString, double>& fallbackModeSeconds,
                                           const QTimeZone& timeZone, const QDateTime& now);

    bool operator==(const VoiceUsageStatistics&) const = default;
};

} // namespace velliper
