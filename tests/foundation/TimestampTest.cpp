/*
 * Checks the way from a count of seconds since 1970 to a UTC date, driven by a table. Each row
 * gives the seconds and either the expected milliseconds or nothing, and isRepresentable() has to
 * agree with whether the date is valid.
 */
#include "foundation/Timestamp.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace velliper;

namespace {

struct DateCase
{
    const char* name;
    double seconds;
    std::optional<qint64> milliseconds; // nothing: not representable, an invalid QDateTime
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DateCase.
void PrintTo(const DateCase& c, std::ostream* out)
{
    *out << c.name;
}

class TimestampDates : public ::testing::TestWithParam<DateCase>
{
};

} // namespace

TEST_P(TimestampDates, OnlyFiniteTimesWithinSixtyFourBitMillisecondsBecomeDates)
{
    const DateCase& c = GetParam();
    const Timestamp timestamp = Timestamp::fromSecondsSince1970(c.seconds);
    const QDateTime date = timestamp.toDateTime();
    EXPECT_EQ(timestamp.isRepresentable(), c.milliseconds.has_value());
    EXPECT_EQ(date.isValid(), c.milliseconds.has_value());
    if (c.milliseconds) {
        EXPECT_EQ(date.toMSecsSinceEpoch(), *c.milliseconds);
        EXPECT_EQ(date.timeSpec(), Qt::UTC);
    }
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// 1.0005 s is 1000.5 ms and must round up to 1001. In NearTheLimit doubles are 1024 apart, and the
// one nearest to 9223372036854000000 lies 384 below it. AtTheLimit comes to 2^63 ms, one more than
// qint64 holds; its negative is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, TimestampDates,
    ::testing::Values(DateCase {"Epoch", 0.0, 0}, DateCase {"Rounded", 1.0005, 1001},
                      DateCase {"BeforeEpoch", -1.25, -1250},
                      DateCase {"Far", 9.2e15, Q_INT64_C(9200000000000000000)},
                      // Both the seconds and the milliseconds round to doubles here.
                      DateCase {"NearTheLimit", 9223372036854000.0, Q_INT64_C(9223372036853999616)},
                      DateCase {"AtTheLimit", 9223372036854775.808, std::nullopt},
                      DateCase {"Beyond", 9.2234e15, std::nullopt},
                      DateCase {"NegativeLimit", -9223372036854775.808, std::nullopt},
                      DateCase {"HugeNegative", -1e308, std::nullopt},
                      DateCase {"Huge", 1e300, std::nullopt},
                      DateCase {"Infinite", kInfinity, std::nullopt},
                      DateCase {"NotANumber", std::numeric_limits<double>::quiet_NaN(),
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
