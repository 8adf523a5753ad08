/*
 * Checks the rules that turn a route probe into what a route card shows: a latency text, a tone
 * and the title of a policy. Each table row holds a probe, its age and the expected result for
 * both routes. The test turns the age into a current time and passes it in, so no row depends on
 * the system clock or on another row.
 */
#include "ui/settings/RouteCardRules.h"

#include "support/NamedCases.h"

#include <gtest/gtest.h>
#include <limits>

namespace velliper {
namespace {

using namespace routecard;

const QDateTime kProbeTime = QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC);

// The probe's fields are, in order, its time, the primary and global milliseconds, and whether the
// primary and global route succeeded.
struct LatencyCase : test::NamedCase
{
    RouteProbeSnapshot probe;
    double ageSeconds;
    const char16_t* primaryText;
    LatencyTone primaryTone;
    const char16_t* globalText;
    LatencyTone globalTone;
};

class RouteLatency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P(RouteLatency, TextAndTone)
{
    const LatencyCase& row = GetParam();
    // Goes through milliseconds so that fractions survive: an age of 119.9 becomes 119900 ms,
    // still short of the limit at 120 s.
    const QDateTime now = kProbeTime.addMSecs(qint64(row.ageSeconds * 1000));
    EXPECT_EQ(latencyText(latency(row.probe, APIRoutePolicy::Primary, now)),
              QString::fromUtf16(row.primaryText));
    EXPECT_EQ(latencyTone(row.probe, APIRoutePolicy::Primary, now), row.primaryTone);
    EXPECT_EQ(latencyText(latency(row.probe, APIRoutePolicy::Global, now)),
              QString::fromUtf16(row.globalText));
    EXPECT_EQ(latencyTone(row.probe, APIRoutePolicy::Global, now), row.globalTone);
    // Automatic is no route of its own, so it has no latency whatever the probe holds.
    EXPECT_EQ(latency(row.probe, APIRoutePolicy::Automatic, now), std::nullopt);
}

constexpr auto F = LatencyTone::Faster;
constexpr auto S = LatencyTone::Slower;
constexpr auto N = LatencyTone::Faint;

// A lone valid measurement counts as Faster, and so do both routes on a tie. At 120 s both turn to
// dashes. Halves round up, so 0.5 gives 1 ms and 2.5 gives 3 ms, where rounding to even would give
// 0 and 2; the tone still compares the measured values.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteLatency,
    ::testing::Values(
        LatencyCase {{"NeverProbed"}, {std::nullopt, 80, 90, true, true}, 0, u"—", N, u"—", N},
        LatencyCase {{"PrimaryRefusedGlobalAnswered"},
                     {kProbeTime, 12, 180.4, false, true},
                     5,
                     u"—",
                     N,
                     u"180 ms",
                     F},
        LatencyCase {
            {"PrimaryFaster"}, {kProbeTime, 80.5, 210, true, true}, 5, u"81 ms", F, u"210 ms", S},
        LatencyCase {
            {"GlobalFaster"}, {kProbeTime, 300, 90.49, true, true}, 5, u"300 ms", S, u"90 ms", F},
        LatencyCase {
            {"EqualBothGreen"}, {kProbeTime, 100, 100, true, true}, 5, u"100 ms", F, u"100 ms", F},
        LatencyCase {{"AgedOneHundredNineteen"},
                     {kProbeTime, 80, 90, true, true},
                     119.9,
                     u"80 ms",
                     F,
                     u"90 ms",
                     S},
        LatencyCase {{"AgedOneHundredTwentyIsStale"},
                     {kProbeTime, 80, 90, true, true},
                     120,
                     u"—",
                     N,
                     u"—",
                     N},
        LatencyCase {{"SucceededWithoutMeasurement"},
                     {kProbeTime, std::nullopt, 90, true, true},
                     5,
                     u"—",
                     N,
                     u"90 ms",
                     F},
        LatencyCase {{"NotANumberIsADash"},
                     {kProbeTime, std::numeric_limits<double>::quiet_NaN(), 90, true, true},
                     5,
                     u"—",
                     N,
                     u"90 ms",
                     F},
        LatencyCase {{"HalfRoundsAwayFromZero"},
                     {kProbeTime, 0.5, 2.5, true, true},
                     5,
                     u"1 ms",
                     F,
                     u"3 ms",
                     S}),
    test::CaseName());

TEST(RouteCardRules, PolicyTitles)
{
    EXPECT_EQ(policyTitle(APIRoutePolicy::Automatic), QStringLiteral("自动"));
    EXPECT_EQ(policyTitle(APIRoutePolicy::Primary), QStringLiteral("国内入口"));
    EXPECT_EQ(policyTitle(APIRoutePolicy::Global), QStringLiteral("海外入口"));
}

} // namespace
} // namespace velliper
