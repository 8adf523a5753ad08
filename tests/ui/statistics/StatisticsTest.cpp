/*
 * Pins the numbers behind the statistics page, first as free functions and then through the page's
 * view model. Tables feed stored totals, voice assets and an account profile to usageStatistics()
 * and quotaFigures(), with kNow and kBeijing passed in so that "today" and "this month" do not
 * depend on the machine. Bar widths are checked on plain numbers. The model tests write settings
 * and the fields of StatisticsSources and read the finished strings; a settings change reaches the
 * model by itself, while a changed field needs refresh().
 */
#include "StatisticsTestSupport.h"
#include "platform/UserDefaults.h"
#include "records/RecordSettingKeys.h"
#include "support/ManualClock.h"
#include "support/NamedCases.h"
#include "ui/statistics/StatisticsPageModel.h"
#include "ui/statistics/UsageFigures.h"

#include <QSignalSpy>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using test::asset;
using test::kBeijing;
using test::kNow;
using test::profile;

// ---- durations

struct DurationCase : test::NamedCase
{
    double seconds;
    const char16_t* text;
};

// Empty on purpose: googletest ties a table to its TEST_P by the class name, so a table of its own
// needs a class of its own.
class PageDuration : public ::testing::TestWithParam<DurationCase>
{
};

// The rows fix two steps: round to the nearest whole second, then cut down to full minutes. So
// 59.4 becomes 59 s and shows 0m, while 59.5 becomes 60 s and shows 1m.
TEST_P(PageDuration, RoundsToMinutesAndHours)
{
    EXPECT_EQ(formatDuration(GetParam().seconds), QString::fromUtf16(GetParam().text));
}

// 3659 s is one hour and 59 s, and a minutes part of zero is left out, so it reads 1h. 1e300 is
// held at the largest signed 64-bit count, 9223372036854775807 s, which is 2562047788015215 hours
// and 1807 s, hence the 30m.
INSTANTIATE_TEST_SUITE_P(
    Table, PageDuration,
    ::testing::Values(
        DurationCase {{"Zero"}, 0, u"0m"}, DurationCase {{"JustUnderHalfAMinute"}, 59.4, u"0m"},
        DurationCase {{"HalfRoundsUp"}, 59.5, u"1m"}, DurationCase {{"LastMinute"}, 3599.4, u"59m"},
        DurationCase {{"RoundsIntoTheHour"}, 3599.5, u"1h"},
        DurationCase {{"WholeHour"}, 3600, u"1h"},
        DurationCase {{"HourAndSecondsShowsNoMinutes"}, 3659, u"1h"},
        DurationCase {{"HourAndAMinute"}, 3660, u"1h 1m"},
        DurationCase {{"TwoHoursTwoMinutes"}, 7322, u"2h 2m"},
        DurationCase {{"Negative"}, -5000, u"0m"},
        DurationCase {{"NotANumber"}, std::nan(""), u"0m"},
        DurationCase {{"Infinite"}, std::numeric_limits<double>::infinity(), u"0m"},
        DurationCase {{"HugeIsCappedAtTheLargestCount"}, 1e300, u"2562047788015215h 30m"}),
    test::CaseName());

// ---- dictation time

struct UsageCase : test::NamedCase
{
    // No value means signed out, where the assets of different accounts are added together.
    std::optional<QString> user;
    QList<VoiceAssetItem> assets;
    StoredUsageValues stored;
    std::optional<AccountProfile> profile;
    double total;
    double today;
    // Compared as a whole, so a missing or surplus mode fails the row even if its value is zero.
    QHash<QString, double> modes;
    // Sum over the modes. It can exceed total, because the larger source is picked per mode: 860
    // against 660 in the third row.
    double totalModes;
};

// Stored totals whose day is either kNow's date in Beijing or the day before. The 40 daily seconds
// count only in the first case; the 500 total and the mode seconds count in both.
StoredUsageValues storedTotals(bool today)
{
    StoredUsageValues stored;
    stored.totalDictationSeconds = 500;
    stored.dailyDictationSeconds = 40;
    stored.statsDay = today ? u"2026-03-05"_s : u"2026-03-04"_s;
    stored.modeSeconds = {{u"oralTranscript"_s, 300}, {u"writtenCleanup"_s, 200}};
    return stored;
}

// A profile without quota, so that only its usage figures matter. An absent lifetime differs from
// a zero or negative one: without it the other usage figures of the profile are ignored as well.
AccountProfile lifetimeProfile(std::optional<qint64> lifetime, std::optional<qint64> today,
                               std::optional<QMap<QString, qint64>> modes)
{
    AccountProfile p = profile(0, 0, std::nullopt, 0);
    p.lifetimeUsageSeconds = lifetime;
    p.todayUsageSeconds = today;
    p.modeUsageSeconds = std::move(modes);
    return p;
}

// The modes that are present in the result even when nothing was dictated.
const QHash<QString, double> kZeroModes {
    {u"oralTranscript"_s, 0}, {u"writtenCleanup"_s, 0}, {u"translation"_s, 0}, {u"aiWriting"_s, 0}};

// Overwrites the given modes and keeps the others at zero. A key outside the four is added, as
// "dictation" is in the profile row.
QHash<QString, double> zeroModesWith(QHash<QString, double> values)
{
    QHash<QString, double> modes = kZeroModes;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        modes[it.key()] = it.value();
    return modes;
}

class UsageStatisticsFigures : public ::testing::TestWithParam<UsageCase>
{
};

// Exact comparison of doubles is fine here: the inputs are whole seconds, and their sums are
// represented without error.
TEST_P(UsageStatisticsFigures, FromAssetsTotalsAndProfile)
{
    const UsageCase& c = GetParam();
    const VoiceUsageStatistics s
        = usageStatistics(c.user, c.assets, c.stored, c.profile, kNow, kBeijing);
    EXPECT_EQ(s.totalSeconds, c.total);
    EXPECT_EQ(s.todaySeconds, c.today);
    EXPECT_EQ(s.modeSeconds, c.modes);
    EXPECT_EQ(s.totalModeSeconds(), c.totalModes);
}

// One day earlier at the same hour, so an asset with this time counts in the total but not in
// today's figure.
const QDateTime kYesterday = kNow.addDays(-1);

// Signed out, the larger of assets and stored totals wins per figure: assets of 400 + 200 + 60 =
// 660 beat the stored 500, and writtenCleanup keeps its stored 200. Signed in, the stored totals
// play no part: 30 + 20 = 50 stands although 500 is stored. An InsertFailed asset counts, an
// AsrFailed one does not. A profile can only raise figures: its 10 for oralTranscript leaves the
// 30 from assets, its 90 for translation is taken.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageStatisticsFigures,
    ::testing::Values(
        UsageCase {{"SignedOutWithoutAssetsShowsTheStoredTotals"},
                   std::nullopt,
                   {},
                   storedTotals(true),
                   std::nullopt,
                   500,
                   40,
                   zeroModesWith({{u"oralTranscript"_s, 300}, {u"writtenCleanup"_s, 200}}),
                   500},
        UsageCase {{"SignedOutStoredTodayOfAnotherDayCountsZero"},
                   std::nullopt,
                   {},
                   storedTotals(false),
                   std::nullopt,
                   500,
                   0,
                   zeroModesWith({{u"oralTranscript"_s, 300}, {u"writtenCleanup"_s, 200}}),
                   500},
        UsageCase {
            {"SignedOutCountsEveryonesAssetsWhenLarger"},
            std::nullopt,
            {asset(u"u1"_s, u"oralTranscript"_s, 400), asset(u""_s, u"oralTranscript"_s, 200),
             asset(u"u2"_s, u"translation"_s, 60, VoiceAssetStatus::Succeeded, kYesterday)},
            storedTotals(true),
            std::nullopt,
            660,
            600,
            zeroModesWith(
                {{u"oralTranscript"_s, 600}, {u"writtenCleanup"_s, 200}, {u"translation"_s, 60}}),
            860},
        UsageCase {{"SignedInCountsOnlyTheUsersFinishedAssets"},
                   u"u1"_s,
                   {asset(u"u1"_s, u"oralTranscript"_s, 30),
                    asset(u"u1"_s, u"aiWriting"_s, 20, VoiceAssetStatus::InsertFailed, kYesterday),
                    asset(u"u1"_s, u"aiWriting"_s, 99, VoiceAssetStatus::AsrFailed),
                    asset(u"u2"_s, u"oralTranscript"_s, 1000)},
                   storedTotals(true),
                   std::nullopt,
                   50,
                   30,
                   zeroModesWith({{u"oralTranscript"_s, 30}, {u"aiWriting"_s, 20}}),
                   50},
        UsageCase {
            {"ProfileLifetimeRaisesEveryFigure"},
            u"u1"_s,
            {asset(u"u1"_s, u"oralTranscript"_s, 30)},
            {},
            lifetimeProfile(7200, 600,
                            QMap<QString, qint64> {{u"oralTranscript"_s, 10},
                                                   {u"translation"_s, 90},
                                                   {u"dictation"_s, 5}}),
            7200,
            600,
            zeroModesWith({{u"oralTranscript"_s, 30}, {u"translation"_s, 90}, {u"dictation"_s, 5}}),
            125},
        UsageCase {
            {"ProfileWithoutLifetimeIsIgnored"},
            u"u1"_s,
            {asset(u"u1"_s, u"oralTranscript"_s, 30)},
            {},
            lifetimeProfile(std::nullopt, 600, QMap<QString, qint64> {{u"translation"_s, 90}}),
            30,
            30,
            zeroModesWith({{u"oralTranscript"_s, 30}}),
            30},
        UsageCase {{"NegativeProfileFiguresCountZero"},
                   u"u1"_s,
                   {asset(u"u1"_s, u"oralTranscript"_s, 30)},
                   {},
                   lifetimeProfile(-10, -5, QMap<QString, qint64> {{u"oralTranscript"_s, -3}}),
                   30,
                   30,
                   zeroModesWith({{u"oralTranscript"_s, 30}}),
                   30}),
    test::CaseName());

// ---- quota

struct QuotaCase : test::NamedCase
{
    std::optional<AccountProfile> profile;
    StoredUsageValues stored;
    double total;
    double used;
    // Expected total is included plus add-on, except where a negative sum is raised to zero.
    double addOn;
    double included;
    const char16_t* percent;
};

// The subscription seconds count as used only if month, written as "2026-03", is the month of kNow
// in Beijing. For the add-on part, the total of 1800 is expected over the remaining 600.
StoredUsageValues storedQuota(double plan, double addOnRemaining, double addOnTotal,
                              const QString& month, double subscription)
{
    StoredUsageValues stored;
    stored.monthlyPlanIncludedSeconds = plan;
    stored.addOnRemainingSeconds = addOnRemaining;
    stored.addOnTotalSeconds = addOnTotal;
    stored.usageMonth = month;
    stored.currentMonthSubscriptionSeconds = subscription;
    return stored;
}

class Quota : public ::testing::TestWithParam<QuotaCase>
{
};

// The percentage is computed from the returned figures rather than from the row, so an error in
// total or used shows up there too.
TEST_P(Quota, Figures)
{
    const QuotaCase& c = GetParam();
    const QuotaFigures q = quotaFigures(c.profile, c.stored, kNow, kBeijing);
    EXPECT_EQ(q.totalSeconds, c.total);
    EXPECT_EQ(q.usedSeconds, c.used);
    EXPECT_EQ(q.addOnSeconds, c.addOn);
    EXPECT_EQ(q.includedSeconds, c.included);
    EXPECT_EQ(monthlyUsagePercentText(q.totalSeconds, q.usedSeconds),
              QString::fromUtf16(c.percent));
}

// Used time with a profile is consumed plus consumed bonus: 1800 + 200 = 2000 of 36000 + 3600 =
// 39600, about 5.05%, shown as 5%. The bonus total replaces the bonus only when it is larger. In
// the negative row the sum is limited, not its parts: -7200 + 3600 gives a total of 0 while the
// add-on stays 3600. The last row has 5 of 1000, exactly 0.5%, which rounds to 1%.
INSTANTIATE_TEST_SUITE_P(
    Table, Quota,
    ::testing::Values(
        QuotaCase {{"NeverUsedWithoutProfile"}, std::nullopt, {}, 28800, 0, 0, 28800, u"0%"},
        QuotaCase {{"StoredUsageOfThisMonth"},
                   std::nullopt,
                   storedQuota(28800, 600, 1800, u"2026-03"_s, 7200),
                   30600,
                   7200,
                   1800,
                   28800,
                   u"24%"},
        QuotaCase {{"StoredUsageOfLastMonthStopsCounting"},
                   std::nullopt,
                   storedQuota(28800, 0, 0, u"2026-02"_s, 7200),
                   28800,
                   0,
                   0,
                   28800,
                   u"0%"},
        QuotaCase {{"ProfileBonusTotalLargerThanBonus"},
                   profile(36000, 600, 3600, 1800, 200),
                   {},
                   39600,
                   2000,
                   3600,
                   36000,
                   u"5%"},
        QuotaCase {{"ProfileBonusTotalAbsent"},
                   profile(36000, 600, std::nullopt, 1800),
                   {},
                   36600,
                   1800,
                   600,
                   36000,
                   u"5%"},
        QuotaCase {{"ProfileBonusTotalNotLarger"},
                   profile(36000, 600, 600, 1800),
                   {},
                   36600,
                   1800,
                   600,
                   36000,
                   u"5%"},
        QuotaCase {
            {"ZeroQuotaShowsZeroPercent"}, profile(0, 0, std::nullopt, 50), {}, 0, 50, 0, 0, u"0%"},
        QuotaCase {{"UsageBeyondTheQuotaShowsAHundred"},
                   profile(3600, 0, std::nullopt, 5000),
                   {},
                   3600,
                   5000,
                   0,
                   3600,
                   u"100%"},
        QuotaCase {{"NegativeProfileSumsCountZero"},
                   profile(-7200, 3600, std::nullopt, -10, 5),
                   {},
                   0,
                   0,
                   3600,
                   0,
                   u"0%"},
        QuotaCase {{"PercentRoundsHalfAwayFromZero"},
                   profile(1000, 0, std::nullopt, 5),
                   {},
                   1000,
                   5,
                   0,
                   1000,
                   u"1%"}),
    test::CaseName());

// The used part lies over the other two instead of taking room from them. With 400 points and a
// quota of 40000, included takes 30000/40000 = 300, extra the remaining 100, and used covers
// 10000/40000 = 100.
TEST(UsageBars, WidthsFollowTheQuota)
{
    const auto widths = [](double w, double total, double used, double included) {
        const UsageBarWidths b = usageBarWidths(
            w, {.totalSeconds = total, .usedSeconds = used, .includedSeconds = included});
        return std::tuple(b.used, b.included, b.extra);
    };
    EXPECT_EQ(widths(400, 40000, 10000, 30000), std::tuple(100.0, 300.0, 100.0));
    EXPECT_EQ(widths(400, 3600, 9000, 3600), std::tuple(400.0, 400.0, 0.0)) << "used is capped";
    EXPECT_EQ(widths(400, 0, 50, 0), std::tuple(0.0, 0.0, 400.0)) << "no quota, nothing used";
    EXPECT_EQ(widths(-20, 100, 50, 100), std::tuple(0.0, 0.0, 0.0)) << "no room";

    // The 8-point minimum applies only to positive values, so an unused mode has no bar. A largest
    // value of zero gives 0 as well and must not lead to a division.
    EXPECT_EQ(modeBarWidth(300, 0, 0), 0);
    EXPECT_EQ(modeBarWidth(300, 0, 100), 0);
    EXPECT_EQ(modeBarWidth(300, 1, 1000), 8) << "a positive share shows at least 8 points";
    EXPECT_EQ(modeBarWidth(300, 50, 100), 150);
}

// ---- the view model over the settings

class StatisticsModel : public ::testing::Test, public test::StatisticsSources
{
protected:
    // The value texts in tile order: total time, today's time, dictated words, dictionary words.
    static QStringList tileValues(const StatisticsPageModel& model)
    {
        QStringList values;
        for (const QVariant& tile : model.overviewTiles())
            values.append(tile.toMap().value(u"value"_s).toString());
        return values;
    }
};

// No user, assets or profile is set, so the quota falls back to the default plan of 28800 s. The
// mode rows keep their fixed order even without usage.
TEST_F(StatisticsModel, ANewInstallationShowsZerosAndTheDefaultPlan)
{
    const auto model = make();
    EXPECT_EQ(tileValues(*model), (QStringList {u"0m"_s, u"0m"_s, u"0"_s, u"0"_s}));
    EXPECT_EQ(model->usageLine(), u"0m / 8h"_s);
    EXPECT_EQ(model->percentText(), u"0%"_s);
    EXPECT_EQ(model->includedLegend(), u"订阅额度 8h"_s);
    EXPECT_FALSE(model->showsAddOn());
    QStringList names;
    for (const QVariant& row : model->modeRows())
        names.append(row.toMap().value(u"name"_s).toString());
    EXPECT_EQ(names, (QStringList {u"直说"_s, u"整理"_s, u"翻译"_s, u"写作"_s}));
}

// One model lives through both halves, which shows that it replaces earlier figures instead of
// keeping what it read when it was built.
TEST_F(StatisticsModel, FollowsTheStoredTotalsAndTheProfile)
{
    using Keys = UsageStatisticsKeys;
    words = 3;
    const auto model = make();
    // The spy is attached after make(), so it counts only signals caused by the writes below. The
    // test asks for at least one, leaving open whether several writes are merged.
    QSignalSpy changed(model.get(), &StatisticsPageModel::figuresChanged);

    // A dictation ends: the running totals change and the page follows.
    Keys::totalDictationSeconds().set(3600);
    Keys::totalDictationWords().set(1234);
    Keys::addOnTotalSeconds().set(5400);
    EXPECT_GE(changed.count(), 1);
    // The total tile keeps zero minutes ("1h 0m"), unlike the quota texts, which show "8h".
    EXPECT_EQ(tileValues(*model), (QStringList {u"1h 0m"_s, u"0m"_s, u"1234"_s, u"3"_s}));
    EXPECT_TRUE(model->showsAddOn());
    EXPECT_EQ(model->addOnLegend(), u"加油包 1h 30m"_s);
    // Quota 28800 + 5400 = 34200 s, which is 9h 30m.
    EXPECT_EQ(model->usageLine(), u"0m / 9h 30m"_s);

    // Signed in with a profile: its quota wins over the stored one.
    user = u"u1"_s;
    // Used 9000 of 36000 s is 2h 30m of 10h, or 25%. With no bonus the add-on legend disappears,
    // although the stored 5400 is still there.
    accountProfile = profile(36000, 0, std::nullopt, 9000);
    accountProfile->lifetimeUsageSeconds = 7322;
    // user and accountProfile are plain fields that send no signal, so the model has to be told to
    // read them again.
    model->refresh();
    EXPECT_EQ(tileValues(*model), (QStringList {u"2h 2m"_s, u"0m"_s, u"1234"_s, u"3"_s}));
    EXPECT_EQ(model->usageLine(), u"2h 30m / 10h"_s);
    EXPECT_EQ(model->percentText(), u"25%"_s);
    EXPECT_FALSE(model->showsAddOn());
}

} // namespace
} // namespace velliper
