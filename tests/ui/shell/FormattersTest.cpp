/*
 * Checks the plain functions that turn dates, durations, failure notes and errors into the texts
 * and attributes the main window uses. They are called directly with fixed inputs, and expected
 * values are written out in full. Dates are given in UTC together with an explicit zone, so the
 * results do not depend on the machine's own time zone.
 */
#include "foundation/Error.h"
#include "records/UsagePeriod.h"
#include "support/NamedCases.h"
#include "ui/shell/MainWindowFormatters.h"

#include <gtest/gtest.h>
#include <limits>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;
using namespace velliper::mainwindow;

// Fixed offsets from UTC, so no daylight saving rule can move the expected times.
const QTimeZone kBeijing(8 * 3600);
const QTimeZone kNewYork(-5 * 3600);

QDateTime utc(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

TEST(MainWindowFormatters, DayAndMonthFollowTheGivenZoneNotUtc)
{
    // 31 December 23:59 in Beijing is still 15:59 UTC that day; in New York it is the 30th.
    const QDateTime beforeMidnight = utc(2026, 12, 31, 15, 59);
    // 15:59 UTC plus eight hours is 23:59, the last minute of the year there. Sixty seconds more
    // changes day, month and year at once, which the next two checks use.
    EXPECT_EQ(UsagePeriod::dayIdentifier(beforeMidnight, kBeijing), u"2026-12-31"_s);
    EXPECT_EQ(UsagePeriod::dayIdentifier(beforeMidnight.addSecs(60), kBeijing), u"2027-01-01"_s);
    EXPECT_EQ(UsagePeriod::monthIdentifier(beforeMidnight.addSecs(60), kBeijing), u"2027-01"_s);
    EXPECT_EQ(UsagePeriod::dayIdentifier(beforeMidnight, kNewYork), u"2026-12-31"_s);
    // 04:00 UTC is 23:00 on the 4th at five hours behind and 12:00 on the 5th at eight hours
    // ahead, so one instant gives two different days.
    EXPECT_EQ(UsagePeriod::dayIdentifier(utc(2026, 3, 5, 4, 0), kNewYork), u"2026-03-04"_s);
    EXPECT_EQ(UsagePeriod::dayIdentifier(utc(2026, 3, 5, 4, 0), kBeijing), u"2026-03-05"_s);
    EXPECT_EQ(UsagePeriod::monthIdentifier(utc(2026, 3, 5, 4, 0), kBeijing), u"2026-03"_s);
    // A year below 1000 is padded to four digits, which keeps identifiers the same length and in
    // date order when compared as text.
    EXPECT_EQ(UsagePeriod::dayIdentifier(utc(812, 7, 9, 12, 0), QTimeZone(0)), u"0812-07-09"_s);
}

struct DurationCase : test::NamedCase
{
    // A double, so that fractions, NaN, infinity and values beyond any integer type can be passed.
    double seconds;
    const char16_t* text;
};

class Duration : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(Duration, Text)
{
    EXPECT_EQ(formattedDuration(GetParam().seconds), QString::fromUtf16(GetParam().text));
}

// Seconds are dropped, not rounded: 3599 is 59 minutes and 59 seconds and reads 59m. Hours appear
// from 3600 on and are never turned into days. Negative and non-finite values read 0m. 1e30 is
// held to the largest 64-bit integer, 9223372036854775807 seconds, which is 2562047788015215
// hours, 30 minutes and 7 seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, Duration,
    ::testing::Values(DurationCase {{"Zero"}, 0, u"0m"},
                      DurationCase {{"UnderAMinute"}, 59.9, u"0m"},
                      DurationCase {{"LastMinuteOfTheHour"}, 3599, u"59m"},
                      DurationCase {{"OneHour"}, 3600, u"1h 0m"},
                      DurationCase {{"HourAndAHalf"}, 5400, u"1h 30m"},
                      DurationCase {{"HundredHoursOneMinute"}, 100 * 3600 + 60, u"100h 1m"},
                      DurationCase {{"Negative"}, -30, u"0m"},
                      DurationCase {
                          {"NotANumber"}, std::numeric_limits<double>::quiet_NaN(), u"0m"},
                      DurationCase {{"Infinite"}, std::numeric_limits<double>::infinity(), u"0m"},
                      DurationCase {{"BeyondTheIntegerRange"}, 1e30, u"2562047788015215h 30m"}),
    test::CaseName());

TEST(MainWindowFormatters, HistoryDateIsMonthDayAndTwentyFourHourTimeInTheZone)
{
    // 06:07 UTC is 14:07 at plus eight, which also shows the 24-hour form, and 01:07 at minus
    // five. Month, day and hour all keep their leading zero.
    EXPECT_EQ(historyDateText(utc(2026, 3, 5, 6, 7), kBeijing), u"03月05日 14:07"_s);
    EXPECT_EQ(historyDateText(utc(2026, 3, 5, 6, 7), kNewYork), u"03月05日 01:07"_s);
}

struct FailureCase : test::NamedCase
{
    // No value means that there is no note at all, as distinct from an empty one; both lead to the
    // same general text.
    std::optional<QString> note;
    const char16_t* text;
};

class FailureText : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(FailureText, FirstMatchingRuleDecides)
{
    EXPECT_EQ(historyFailureDisplayText(GetParam().note), QString::fromUtf16(GetParam().text));
}

// The first row holds both a sign-in word and a quota word, and the quota text wins, so the order
// of the rules matters. Notes that match no rule, such as "timeout", get the general transcription
// text and are not shown as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureText,
    ::testing::Values(
        FailureCase {{"QuotaFirst"}, u"登录后时长不足"_s, u"可用时长不足 · 录音已保留"},
        FailureCase {{"AllowanceWord"}, u"本月额度不足"_s, u"可用时长不足 · 录音已保留"},
        FailureCase {{"SignIn"}, u"请重新登录"_s, u"登录异常请重试"},
        FailureCase {{"Authentication"}, u"认证失败"_s, u"登录异常请重试"},
        FailureCase {{"Authorisation"}, u"鉴权过期"_s, u"登录异常请重试"},
        FailureCase {{"NothingRecognised"}, u"未识别到语音"_s, u"未识别到内容"},
        FailureCase {{"ProcessingOnly"}, u"文本处理超时"_s, u"处理失败请重试"},
        FailureCase {{"LatinLetters"}, u"timeout"_s, u"转写失败请重试"},
        FailureCase {{"Empty"}, u""_s, u"转写失败请重试"},
        FailureCase {{"Absent"}, std::nullopt, u"转写失败请重试"}),
    test::CaseName());

TEST(MainWindowFormatters, ErrorAttributes)
{
    using Attributes = QMap<QString, QString>;
    const auto timeout = std::make_exception_ptr(URLError(URLErrorCode::timedOut));
    // The whole map is compared, so an extra attribute fails too. The code appears a second time
    // as `url_error_code` because the error is itself in the URL domain.
    EXPECT_EQ(accountDiagnosticErrorAttributes(timeout),
              (Attributes {{u"error"_s, u"domain=NSURLErrorDomain code=-1001"_s},
                           {u"error_domain"_s, u"NSURLErrorDomain"_s},
                           {u"error_code"_s, u"-1001"_s},
                           {u"url_error_code"_s, u"-1001"_s}}));

    const auto plain = std::make_exception_ptr(Error(u"AccountAPI"_s, 7));
    // `QMap` returns its keys sorted, so the expected list is in alphabetical order. An error from
    // another domain has no `url_error_code`.
    EXPECT_EQ(accountDiagnosticErrorAttributes(plain).keys(),
              (QStringList {u"error"_s, u"error_code"_s, u"error_domain"_s}));

    // An application error that carries a URL error as its cause. The cause is reported under the
    // `underlying_` names and at the end of the summary, while domain and code remain those of the
    // outer error.
    const auto wrapped = std::make_exception_ptr(Error(
        u"AccountAPI"_s, 3, {}, std::make_exception_ptr(URLError(URLErrorCode::cannotFindHost))));
    const Attributes attributes = accountDiagnosticErrorAttributes(wrapped);
    EXPECT_EQ(attributes.value(u"underlying_error_domain"_s), u"NSURLErrorDomain"_s);
    EXPECT_EQ(attributes.value(u"underlying_error_code"_s), u"-1003"_s);
    EXPECT_FALSE(attributes.contains(u"url_error_code"_s)) << "only the error's own domain counts";
    EXPECT_EQ(attributes.value(u"error"_s),
              u"domain=AccountAPI code=3 underlying=NSURLErrorDomain:-1003"_s);
}

} // namespace
} // namespace velliper
