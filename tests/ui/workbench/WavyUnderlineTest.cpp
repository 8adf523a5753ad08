// The wave under emphasised words.
#include "ui/workbench/WavyUnderline.h"

#include "support/NamedCases.h"

#include <QPainterPath>

#include <gtest/gtest.h>
#include <limits>

namespace velliper {
namespace {

// One quadratic segment as the path stores it: control point and end point.
struct Segment
{
    QPointF control;
    QPointF end;
};

QList<Segment> segmentsOf(const QPainterPath& path)
{
    QList<Segment> segments;
    for (int i = 1; i + 1 < path.elementCount(); i += 2) {
        // quadTo is stored as a cubic: two control points, then the end point.
        EXPECT_EQ(path.elementAt(i).type, QPainterPath::CurveToElement);
        const QPointF start = path.elementAt(i - 1);
        const QPointF c1 = path.elementAt(i);
        const QPointF end = path.elementAt(i + 2);
        // c1 = start + 2/3 (control - start)
        segments.append({start + (c1 - start) * 1.5, end});
        i += 1;
    }
    return segments;
}

struct WaveCase : test::NamedCase
{
    QRectF rect;
    QList<Segment> segments;
};

class Wave : public ::testing::TestWithParam<WaveCase>
{
};

TEST_P(Wave, Segments)
{
    const WaveCase& row = GetParam();
    const QPainterPath path = WavyUnderline::path(row.rect);
    ASSERT_GE(path.elementCount(), 1);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(row.rect.left(), row.rect.center().y()));
    const QList<Segment> segments = segmentsOf(path);
    ASSERT_EQ(segments.size(), row.segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        EXPECT_NEAR(segments[i].control.x(), row.segments[i].control.x(), 1e-9) << i;
        EXPECT_NEAR(segments[i].control.y(), row.segments[i].control.y(), 1e-9) << i;
        EXPECT_EQ(segments[i].end, row.segments[i].end) << i;
    }
}

// 6 high: control points 2 above or below the mid line 3.
INSTANTIATE_TEST_SUITE_P(
    Table, Wave,
    ::testing::Values(
        WaveCase {{"Empty"}, QRectF(0, 0, 0, 6), {}},
        WaveCase {{"OneSegmentUp"}, QRectF(0, 0, 3.5, 6), {{{1.75, 1}, {3.5, 3}}}},
        WaveCase {{"UpThenDown"}, QRectF(0, 0, 7, 6), {{{1.75, 1}, {3.5, 3}}, {{5.25, 5}, {7, 3}}}},
        WaveCase {{"LastSegmentCutAtTheEdge"},
                  QRectF(0, 0, 5, 6),
                  {{{1.75, 1}, {3.5, 3}}, {{5.25, 5}, {5, 3}}}},
        WaveCase {{"ExactlyThreeSegments"},
                  QRectF(0, 0, 10.5, 6),
                  {{{1.75, 1}, {3.5, 3}}, {{5.25, 5}, {7, 3}}, {{8.75, 1}, {10.5, 3}}}},
        WaveCase {{"MovedSideways"},
                  QRectF(100, 10, 7, 6),
                  {{{101.75, 11}, {103.5, 13}}, {{105.25, 15}, {107, 13}}}}),
    test::CaseName {});

TEST(Wave, ReturnsForRectanglesOutOfRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(WavyUnderline::path(QRectF(0, 0, inf, 4)).isEmpty());
    EXPECT_TRUE(WavyUnderline::path(QRectF(nan, 0, 7, 4)).isEmpty());
    // So far out that a 3.5 step no longer moves: one segment, then it stops.
    EXPECT_LE(WavyUnderline::path(QRectF(1e18, 0, 1e6, 4)).elementCount(), 4);
}

} // namespace
} // namespace velliper
