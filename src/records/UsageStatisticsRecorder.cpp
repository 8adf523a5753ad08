/*
 * Books one finished dictation into counters kept in the settings. persistUsageStats counts the
 * words, starts a new month if needed, splits the seconds between plan and add-on balance, raises
 * the totals, then does the same for the day. The recorder itself holds only its clock and zone,
 * so all figures live in the settings and each addition is a read followed by a write.
 */
#include "records/UsageStatisticsRecorder.h"

#include "foundation/Text.h"
#include "records/RecordSettingKeys.h"
#include "records/UsagePeriod.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velliper {

namespace {

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

void add(const SettingKey<double>& key, double amount)
{
    key.set(key.value() + amount);
}

void add(const SettingKey<qint64>& key, qint64 amount)
{
    key.set(saturatingAdd(key.value(), amount));
}

bool holdsIdeograph(QStringView cluster)
{
    // One match anywhere in the cluster is enough, so an ideograph followed by a combining mark or
    // variation selector counts once.
    for (const char32_t scalar : cluster.toUcs4()) {
        if (scalar >= 0x4E00 && scalar <= 0x9FFF)
            return true;
    }
    return false;
}

} // namespace

UsageStatisticsRecorder::UsageStatisticsRecorder()
    : UsageStatisticsRecorder(Configuration {})
{ }

// The clock is a borrowed pointer that must outlive the recorder, and `timeZone` must hold a
// callable because each recording calls it.
UsageStatisticsRecorder::UsageStatisticsRecorder(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

qint64 UsageStatisticsRecorder::countedWords(const QString& text)
{
    qint64 tokens = 0;
    qint64 ideographs = 0;
    bool inToken = false;
    for (const QString& cluster : graphemeClusters(text)) {
        // A character whose first scalar is white space separates tokens.
        const bool space = QChar::isSpace(cluster.toUcs4().value(0));
        if (space) {
            inToken = false;
            continue;
        }
        if (!inToken) {
            ++tokens;
            inToken = true;
        }
        if (holdsIdeograph(cluster))
            ++ideographs;
    }
    // "今天用Qt开会" is one token with five ideographs and counts 5; "hello big world" has three tokens
    // and no ideograph and counts 3.
    return std::max(tokens, ideographs);
}

void UsageStatisticsRecorder::persistUsageStats(const QString& output, double elapsed,
                                                VoiceOutputMode mode) const
{
    using Keys = UsageStatisticsKeys;
    const qint64 words = countedWords(output);
    const double seconds = elapsed >= 0 ? elapsed : 0; // NaN compares false

    const QString month
        = UsagePeriod::monthIdentifier(m_configuration.clock->now(), m_configuration.timeZone());
    // This reset has to come before the plan usage is read below; otherwise last month's seconds
    // would use up the new month's allowance.
    if (Keys::currentMonthIdentifier().value() != month) {
        Keys::currentMonthIdentifier().set(month);
        Keys::currentMonthDictationSeconds().set(0);
        Keys::currentMonthSubscriptionSeconds().set(0);
    }

    const double storedAllowance = Keys::monthlyPlanIncludedSeconds().value();
    const double allowance
        = storedAllowance > 0 ? storedAllowance : Keys::kDefaultMonthlyPlanIncludedSeconds;
    const double used = Keys::currentMonthSubscriptionSeconds().value();
    const double remaining = allowance - used;
    // With an allowance of 600, 580 used and 50 new seconds, the plan takes 20 and the add-on
    // balance 30. Once usage exceeds the allowance, `remaining` is negative and the whole length
    // goes to the add-on.
    const double planPart = remaining >= 0 ? std::min(remaining, seconds) : 0;
    const double addOnPart = std::max(0.0, seconds - planPart);

    add(Keys::totalDictationSeconds(), seconds);
    add(Keys::currentMonthDictationSeconds(), seconds);
    Keys::currentMonthSubscriptionSeconds().set(used + planPart);
    // The balance stops at 0: a charge of 30 against 10 left leaves 0, while the totals still
    // receive the full length.
    Keys::addOnRemainingSeconds().set(
        std::max(0.0, Keys::addOnRemainingSeconds().value() - addOnPart));
    add(Keys::totalDictationWords(), words);
    add(Keys::modeCount(mode), qint64(1));
    add(Keys::modeSeconds(mode), seconds);

    const QString today
        = UsagePeriod::dayIdentifier(m_configuration.clock->now(), m_configuration.timeZone());
    // The day's figures are cleared before the additions below, so the first dictation of a day is
    // the first amount in them.
    if (Keys::dailyDay().value() != today) {
        Keys::dailyDay().set(today);
        Keys::dailyDictationSeconds().set(0);
        Keys::dailyDictationWords().set(0);
        Keys::dailyOutputCharacters().set(0);
    }
    add(Keys::dailyDictationSeconds(), seconds);
    add(Keys::dailyDictationWords(), words);
    add(Keys::dailyOutputCharacters(), graphemeCount(output));
}

} // namespace velliper
