/*
 * Checks how dictation figures are counted, stored and summed up. The recorder tests set a fake
 * clock, pass one or more dictations to persistUsageStats and read the counters back through Keys,
 * which refer to values in the shared UserDefaults store. Several of them expect exact totals from
 * zero, so they depend on no figures being left over from another test. The period tests check the
 * month and day names for an instant in a given zone. The asset tests hand fromAssets its records,
 * recorded figures, zone and present time directly, so they need neither the clock nor the store.
 */
#include "RecordsTestSupport.h"
#include "platform/UserDefaults.h"
#include "records/RecordSettingKeys.h"
#include "records/UsagePeriod.h"
#include "records/UsageStatisticsRecorder.h"
#include "records/VoiceUsageStatistics.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace velliper;
using test::SetClock;
using Keys = UsageStatisticsKeys;

namespace {

// The trailing Z in the text makes the result a UTC time. Without it Qt::ISODate would read local
// time, and the day boundary cases would depend on the machine.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Eight hours ahead of UTC, so a local day starts at 16:00 UTC. The boundary cases rely on this
// gap to tell a local date from a UTC one.
const QTimeZone kShanghai(QByteArrayLiteral("Asia/Shanghai"));

class UsageStatisticsTest : public ::testing::Test
{
protected:
    // Must stay declared before recorder, which holds its address: members are built in this order
    // and destroyed in reverse.
    SetClock clock;
    UsageStatisticsRecorder recorder {{&clock, [] { return kShanghai; }}};
};

} // namespace

struct WordCase
{
    const char* name;
    QString text;
    qint64 words;
};

// The count is the larger of two figures, not their sum: tokens between white space, and
// ideographs. "我们用 Qt 写程序" has 3 tokens and 3 + 3 = 6 ideographs, so it counts 6; "你好 world" has 2
// of each and counts 2. Kana and extension A characters are not counted as ideographs, so such a
// run is just one token.
class CountedWordsTest : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(CountedWordsTest, LargerOfTokensAndIdeographs)
{
    EXPECT_EQ(UsageStatisticsRecorder::countedWords(GetParam().text), GetParam().words)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountedWordsTest,
    ::testing::Values(
        WordCase {"four ideographs", QStringLiteral("今天开会"), 4},
        WordCase {"two words, spaces, trailing break", QStringLiteral("hello    world\n"), 2},
        WordCase {"ideograph pair and a word", QStringLiteral("你好 world"), 2},
        WordCase {"only white space", QStringLiteral(" \t\n\u3000 "), 0},
        WordCase {"empty", QString(), 0},
        WordCase {"ideographic space separates", QStringLiteral("a\u3000b\u00A0c"), 3},
        WordCase {"extension A and kana are not ideographs", QStringLiteral("\u3400\u3401かな"), 1},
        WordCase {"mixed sentence", QStringLiteral("我们用 Qt 写程序"), 6},
        WordCase {"line separator", QStringLiteral("one\u2028two"), 2}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and the
        // names must differ within the suite. The commas and spaces of the readable names
        // therefore become underscores.
        QString name = QString::fromLatin1(info.param.name);
        for (QChar& c : name)
            if (!c.isLetterOrNumber())
                c = u'_';
        return name.toStdString();
    });

TEST_F(UsageStatisticsTest, FirstDictationEver)
{
    clock.set(utc("2025-03-07T08:15:30Z"));
    recorder.persistUsageStats(QStringLiteral("整理 好的 文本"), 30,
                               VoiceOutputMode::WrittenCleanup);
    EXPECT_EQ(Keys::currentMonthIdentifier().value(), QStringLiteral("2025-03"));
    EXPECT_EQ(Keys::dailyDay().value(), QStringLiteral("2025-03-07"));
    EXPECT_EQ(Keys::currentMonthSubscriptionSeconds().value(), 30);
    EXPECT_EQ(Keys::currentMonthDictationSeconds().value(), 30);
    EXPECT_EQ(Keys::addOnRemainingSeconds().value(), 0);
    EXPECT_EQ(Keys::totalDictationSeconds().value(), 30);
    // Six ideographs outweigh three tokens.
    EXPECT_EQ(Keys::totalDictationWords().value(), 6);
    EXPECT_EQ(Keys::modeCount(VoiceOutputMode::WrittenCleanup).value(), 1);
    EXPECT_EQ(Keys::modeSeconds(VoiceOutputMode::WrittenCleanup).value(), 30);
    // A dictation touches the counters of its own mode only.
    EXPECT_EQ(Keys::modeCount(VoiceOutputMode::Translation).value(), 0);
    EXPECT_EQ(Keys::dailyDictationSeconds().value(), 30);
    EXPECT_EQ(Keys::dailyDictationWords().value(), 6);
    // Characters include the spaces: 6 ideographs and 2 separators give 8, unlike the word figure
    // above.
    EXPECT_EQ(Keys::dailyOutputCharacters().value(), 8);
    // The keys are the ones the statistics page reads.
    EXPECT_EQ(
        UserDefaults::standard().doubleValue(QStringLiteral("stats.mode.writtenCleanup.seconds")),
        30);
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("stats.mode.writtenCleanup.count")),
              1);
}

// One dictation against a stored plan state. The first four figures, in seconds, are set before
// the call; the last two are expected after it.
struct AllowanceCase
{
    const char* name;
    double allowance; // stored value; NaN: not stored
    double used;
    double addOn;
    double seconds;
    double usedAfter;
    double addOnAfter;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class AllowanceTest : public UsageStatisticsTest,
                      public ::testing::WithParamInterface<AllowanceCase>
{
};

TEST_P(AllowanceTest, SplitBetweenPlanAndAddOn)
{
    const AllowanceCase& c = GetParam();
    clock.set(utc("2025-03-07T08:15:30Z"));
    // The stored month must match the clock's month. Otherwise the recorder would treat the call
    // as the first of a new month and start the used seconds again, discarding the value set
    // below.
    Keys::currentMonthIdentifier().set(QStringLiteral("2025-03"));
    // NaN leaves the key unset, which is a different case from a stored zero.
    if (!std::isnan(c.allowance))
        Keys::monthlyPlanIncludedSeconds().set(c.allowance);
    Keys::currentMonthSubscriptionSeconds().set(c.used);
    Keys::addOnRemainingSeconds().set(c.addOn);
    recorder.persistUsageStats(QStringLiteral("x"), c.seconds, VoiceOutputMode::OralTranscript);
    EXPECT_EQ(Keys::currentMonthSubscriptionSeconds().value(), c.usedAfter) << c.name;
    EXPECT_EQ(Keys::addOnRemainingSeconds().value(), c.addOnAfter) << c.name;
}

// Plan time is used up first and the rest comes from the add-on, which stops at zero. With 600
// allowed and 590 used, a 30 second dictation puts 10 on the plan and takes 20 from the add-on:
// 100 becomes 80, and 15 becomes 0. Usage already above the allowance is not lowered: 700 stays
// and the add-on pays the full 30. A zero, negative or absent allowance means the default of 28800
// seconds, so 28790 used leaves 10 for the plan and 20 for the add-on.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowanceTest,
    ::testing::Values(AllowanceCase {"spills_into_add_on", 600, 590, 100, 30, 600, 80},
                      AllowanceCase {"add_on_runs_dry", 600, 590, 15, 30, 600, 0},
                      AllowanceCase {"used_above_allowance", 600, 700, 100, 30, 700, 70},
                      AllowanceCase {"zero_allowance_means_default", 0, 100, 50, 30, 130, 50},
                      AllowanceCase {"negative_allowance_means_default", -5, 28790, 50, 30, 28800,
                                     30},
                      AllowanceCase {"no_allowance_means_default", NAN, 0, 0, 30, 30, 0},
                      AllowanceCase {"exactly_at_allowance", 600, 600, 10, 5, 600, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad duration must not reach the sums: a NaN added once would make a stored total NaN for good,
// and a negative one would lower it. The dictation itself still counts, so two calls with two
// ideographs give a count of 2 and 4 words.
TEST_F(UsageStatisticsTest, NegativeOrNaNElapsedAddsNoSecondsButCountsTheRest)
{
    clock.set(utc("2025-03-07T08:15:30Z"));
    for (const double elapsed : {-3.0, double(NAN)})
        recorder.persistUsageStats(QStringLiteral("两字"), elapsed, VoiceOutputMode::AIWriting);
    EXPECT_EQ(Keys::totalDictationSeconds().value(), 0);
    EXPECT_EQ(Keys::modeSeconds(VoiceOutputMode::AIWriting).value(), 0);
    EXPECT_EQ(Keys::modeCount(VoiceOutputMode::AIWriting).value(), 2);
    EXPECT_EQ(Keys::totalDictationWords().value(), 4);
    EXPECT_EQ(Keys::dailyOutputCharacters().value(), 4);
}

// The text is two code points and four UTF-16 units, so this fails if characters are counted by
// QString::size() instead of by what a reader sees as one.
TEST_F(UsageStatisticsTest, EmojiWithSkinToneIsOneCharacter)
{
    recorder.persistUsageStats(QStringLiteral("\U0001F44D\U0001F3FD"), 1,
                               VoiceOutputMode::OralTranscript);
    EXPECT_EQ(Keys::dailyOutputCharacters().value(), 1);
}

// Midnight and the turn of a month in the configured zone (Shanghai, UTC+8), not in UTC.
TEST_F(UsageStatisticsTest, RollOverAtLocalDayAndMonthBoundaries)
{
    clock.set(utc("2025-03-31T15:59:00Z")); // 23:59 on 31 March in Shanghai
    recorder.persistUsageStats(QStringLiteral("a b"), 10, VoiceOutputMode::OralTranscript);
    recorder.persistUsageStats(QStringLiteral("c"), 5, VoiceOutputMode::OralTranscript);
    EXPECT_EQ(Keys::dailyDictationSeconds().value(), 15);
    EXPECT_EQ(Keys::dailyDictationWords().value(), 3);
    EXPECT_EQ(Keys::currentMonthDictationSeconds().value(), 15);
    EXPECT_EQ(Keys::currentMonthSubscriptionSeconds().value(), 15);

    // Only 90 seconds later, yet both the day and the month change. Daily and monthly figures
    // restart at this dictation's own 7 seconds, while the totals go on: 10 + 5 + 7 = 22 seconds
    // and 2 + 1 + 1 = 4 words.
    clock.set(utc("2025-03-31T16:00:30Z")); // 00:00:30 on 1 April in Shanghai, still March in UTC
    recorder.persistUsageStats(QStringLiteral("d"), 7, VoiceOutputMode::Translation);
    EXPECT_EQ(Keys::currentMonthIdentifier().value(), QStringLiteral("2025-04"));
    EXPECT_EQ(Keys::dailyDay().value(), QStringLiteral("2025-04-01"));
    EXPECT_EQ(Keys::currentMonthDictationSeconds().value(), 7);
    EXPECT_EQ(Keys::currentMonthSubscriptionSeconds().value(), 7);
    EXPECT_EQ(Keys::dailyDictationSeconds().value(), 7);
    EXPECT_EQ(Keys::dailyDictationWords().value(), 1);
    EXPECT_EQ(Keys::dailyOutputCharacters().value(), 1);
    EXPECT_EQ(Keys::totalDictationSeconds().value(), 22);
    EXPECT_EQ(Keys::totalDictationWords().value(), 4);

    // Midnight exactly belongs to the new day. Only the daily figures restart; the month goes on
    // from 7 to 8.
    clock.set(utc("2025-04-01T16:00:00Z")); // the next day, same month
    recorder.persistUsageStats(QStringLiteral("e"), 1, VoiceOutputMode::Translation);
    EXPECT_EQ(Keys::currentMonthDictationSeconds().value(), 8);
    EXPECT_EQ(Keys::dailyDictationSeconds().value(), 1);
    EXPECT_EQ(Keys::dailyDay().value(), QStringLiteral("2025-04-02"));
}

// The two dates share month and day, so a comparison that left out the year would add up to 10
// instead of restarting at 6.
TEST_F(UsageStatisticsTest, SameDayInAnotherYearStillRollsOver)
{
    clock.set(utc("2024-03-07T02:00:00Z"));
    recorder.persistUsageStats(QStringLiteral("a"), 4, VoiceOutputMode::OralTranscript);
    clock.set(utc("2025-03-07T02:00:00Z"));
    recorder.persistUsageStats(QStringLiteral("b"), 6, VoiceOutputMode::OralTranscript);
    EXPECT_EQ(Keys::dailyDictationSeconds().value(), 6);
    EXPECT_EQ(Keys::currentMonthDictationSeconds().value(), 6);
}

// Three words on top of the maximum less one would overflow a signed integer, which is undefined
// in C++. The figure has to stick at the maximum.
TEST_F(UsageStatisticsTest, IntegerFiguresStopAtTheMaximum)
{
    Keys::totalDictationWords().set(std::numeric_limits<qint64>::max() - 1);
    recorder.persistUsageStats(QStringLiteral("a b c"), 1, VoiceOutputMode::OralTranscript);
    EXPECT_EQ(Keys::totalDictationWords().value(), std::numeric_limits<qint64>::max());
}

// An instant and the identifiers expected for it in the named zone.
struct PeriodCase
{
    const char* instant;
    const char* zone;
    const char* month;
    const char* day;
};

class UsagePeriodTest : public ::testing::TestWithParam<PeriodCase>
{
};

TEST_P(UsagePeriodTest, IdentifiersInTheZone)
{
    const auto& c = GetParam();
    const QTimeZone zone(QByteArray(c.zone));
    EXPECT_EQ(UsagePeriod::monthIdentifier(utc(c.instant), zone), QString::fromLatin1(c.month));
    EXPECT_EQ(UsagePeriod::dayIdentifier(utc(c.instant), zone), QString::fromLatin1(c.day));
}

// The zone can move the year either way: 16:00 UTC on 31 December is already 2026 in Shanghai, and
// 03:00 UTC on 1 January is still 22:00 on 31 December in New York. The year 0999 shows that years
// are padded to four digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsagePeriodTest,
    ::testing::Values(PeriodCase {"2025-03-07T08:15:30Z", "UTC", "2025-03", "2025-03-07"},
                      PeriodCase {"2025-12-31T16:00:00Z", "Asia/Shanghai", "2026-01", "2026-01-01"},
                      PeriodCase {"2025-01-01T03:00:00Z", "America/New_York", "2024-12",
                                  "2024-12-31"},
                      PeriodCase {"0999-05-04T12:00:00Z", "UTC", "0999-05", "0999-05-04"}));

// ---- figures from voice assets ----------------------------------------------------------------

namespace {

// Sets just the fields these tests vary; the others keep their defaults. An empty seconds value
// stands for a record without a known length.
VoiceAssetItem asset(VoiceAssetStatus status, std::optional<double> seconds, const QString& mode,
                     const char* generated)
{
    VoiceAssetItem item;
    item.assetStatus = status;
    item.audioSeconds = seconds;
    item.mode = mode;
    item.generatedAt = ReferenceDate::fromDateTime(utc(generated));
    return item;
}

const QString kOral = QStringLiteral("oralTranscript");
const QString kClean = QStringLiteral("writtenCleanup");

} // namespace

TEST(VoiceUsageStatistics, NothingGivesZeros)
{
    const auto stats
        = VoiceUsageStatistics::fromAssets({}, 0, 0, {}, kShanghai, utc("2025-03-07T08:00:00Z"));
    EXPECT_EQ(stats, (VoiceUsageStatistics {0, 0, {}}));
    EXPECT_EQ(stats.totalModeSeconds(), 0);
}

// Succeeded and InsertFailed records count; the other four statuses do not, and their 100 seconds
// would stand out in the sum. A missing, zero or negative length adds nothing. That leaves 12.5 +
// 4 + 2 = 18.5 in total and 12.5 + 2 = 14.5 today, as the record of 4 seconds falls one minute
// before local midnight.
TEST(VoiceUsageStatistics, CountedRecordsAndTheLargerFigureWins)
{
    const QDateTime now = utc("2025-03-07T08:00:00Z");
    const QList<VoiceAssetItem> assets {
        asset(VoiceAssetStatus::Succeeded, 12.5, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::InsertFailed, 4, kClean, "2025-03-06T15:59:00Z"), // 23:59 yesterday
        asset(VoiceAssetStatus::InsertFailed, 2, kClean, "2025-03-06T16:00:00Z"), // 00:00 today
        asset(VoiceAssetStatus::Canceled, 100, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::AsrFailed, 100, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::AiFailed, 100, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::Captured, 100, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::Succeeded, std::nullopt, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::Succeeded, 0, kOral, "2025-03-07T01:00:00Z"),
        asset(VoiceAssetStatus::Succeeded, -3, kOral, "2025-03-07T01:00:00Z"),
    };
    const auto computed = VoiceUsageStatistics::fromAssets(assets, 0, 0, {}, kShanghai, now);
    EXPECT_EQ(computed.totalSeconds, 18.5);
    EXPECT_EQ(computed.todaySeconds, 14.5);
    EXPECT_EQ(computed.modeSeconds, (QHash<QString, double> {{kOral, 12.5}, {kClean, 6}}));
    EXPECT_EQ(computed.totalModeSeconds(), 18.5);

    // The recorded figures are compared one by one with the computed ones. Today stays 14.5
    // because only 1 was recorded, and a mode known only from the recorded figures is kept. The
    // modes need not add up to the total afterwards: here they give 71.5 against 100.
    const auto merged = VoiceUsageStatistics::fromAssets(
        assets, 100, 1, {{kOral, 3}, {kClean, 50}, {QStringLiteral("translation"), 9}}, kShanghai,
        now);
    EXPECT_EQ(merged.totalSeconds, 100); // not 118.5: the larger figure, not the sum
    EXPECT_EQ(merged.todaySeconds, 14.5);
    EXPECT_EQ(
        merged.modeSeconds,
        (QHash<QString, double> {{kOral, 12.5}, {kClean, 50}, {QStringLiteral("translation"), 9}}));
}

// The record is from 04:00 on 7 March in Shanghai, the same day as the present time there (10:00),
// but from 6 March in UTC.
TEST(VoiceUsageStatistics, TheDayIsThatOfTheGivenZone)
{
    const auto record = asset(VoiceAssetStatus::Succeeded, 5, kOral, "2025-03-06T20:00:00Z");
    const QDateTime now = utc("2025-03-07T02:00:00Z");
    EXPECT_EQ(VoiceUsageStatistics::fromAssets({record}, 0, 0, {}, kShanghai, now).todaySeconds, 5);
    EXPECT_EQ(
        VoiceUsageStatistics::fromAssets({record}, 0, 0, {}, QTimeZone::utc(), now).todaySeconds,
        0);
}
