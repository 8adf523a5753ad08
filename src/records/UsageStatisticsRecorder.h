#pragma once

#include "core/VoiceOutputMode.h"
#include "foundation/Clock.h"

#include <QString>
#include <QTimeZone>

#include <functional>

namespace velliper {

// Adds each completed dictation to the running usage figures in the standard settings
// (UsageStatisticsKeys): all-time totals, this month's seconds split between the plan allowance
// and the add-on balance, per-mode counts and seconds, and today's seconds, words and
// characters. Month and day figures restart at the first dictation of a new month or day.
//
// Each key is read and written on its own, so one dictation is not atomic against another writer:
// call it from one thread (the main thread). Integer figures stop at the 64-bit maximum.
class UsageStatisticsRecorder
{
public:
    struct Configuration
    {
        const Clock* clock = &Clock::system();
        // The zone of the month and day boundaries; the system's by default.
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
    };

    UsageStatisticsRecorder();
    explicit UsageStatisticsRecorder(Configuration configuration);

    // `elapsed` below 0 or not a number counts as 0 seconds; the words, characters and the
    // mode's count are still added.
    void persistUsageStats(const QString& output, double elapsed, VoiceOutputMode mode) const;

    // The larger of the whitespace-separated tokens and the characters holding a CJK Unified
    // Ideograph (U+4E00 to U+9FFF), so that Chinese and Latin text count alike.
    static qint64 countedWords(const QString& text);

private:
    Configuration m_configuration;
};

} // namespace velliper
