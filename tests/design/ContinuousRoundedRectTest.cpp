/*
 * Checks the outline of a rectangle with continuous corners and the blur of a coverage mask. The
 * outline is tested in two ways: by walking the path's segments and comparing the directions where
 * they meet, and by probing single points for being inside. The blur test compares the mask's
 * total coverage before and after and looks at a few pixels. The tests share no state.
 */
#include "design/ContinuousRoundedRect.h"

#include <QPainter>

#include <cmath>
#include <gtest/gtest.h>

namespace velliper {
namespace {

QPointF direction(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    // A unit vector, for example (0.6, 0.8) from (0, 0) to (3, 4). Points closer than 1e-9 give a
    // null vector instead of a division by zero.
    return length > 1e-9 ? d / length : QPointF();
}

// Where one segment of the outline meets the next, both must leave in the same direction.
TEST(ContinuousRoundedRect, OutlineHasNoKinks)
{
    struct Case
    {
        QRectF rect;
        qreal radius;
        qreal smoothing;
    };
    const Case cases[] = {
        {{0, 0, 200, 80}, 16, 0.6}, {{10, 5, 34, 34}, 10, 0.6},
        {{0, 0, 120, 30}, 40, 0.6}, // shrinks to a capsule
        {{0, 0, 100, 100}, 20, 0},  {{0, 0, 100, 100}, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.width() << "x" << c.rect.height() << " r"
                                        << c.radius << " s" << c.smoothing);
        const QPainterPath path = continuousRoundedRect(c.rect, c.radius, c.smoothing);
        // Collect the segments as (start, first handle, last handle, end), skipping zero-length
        // ones.
        struct Segment
        {
            QPointF start, startHandle, endHandle, end;
        };
        std::vector<Segment> segments;
        QPointF current = path.elementAt(0);
        for (int i = 1; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.isLineTo()) {
                // A line gets handles at its opposite ends, so start to startHandle and endHandle
                // to end both point along it, as for a curve.
                segments.push_back({current, e, current, e});
                current = e;
            } else if (e.isCurveTo()) {
                const QPointF c1 = e;
                // QPainterPath stores a curve as three elements; the loop then skips the two read
                // here.
                const QPointF c2 = path.elementAt(i + 1);
                const QPointF end = path.elementAt(i + 2);
                segments.push_back({current, c1, c2, end});
                current = end;
                i += 2;
            }
        }
        // Such a segment has no direction to compare. A curve that returns to its start but has
        // its handle elsewhere is kept.
        std::erase_if(segments, [](const Segment& s) {
            return QLineF(s.start, s.end).length() < 1e-6
                && QLineF(s.start, s.startHandle).length() < 1e-6;
        });
        ASSERT_GE(segments.size(), 4u);
        EXPECT_LT(QLineF(segments.front().start, segments.back().end).length(), 1e-6) << "closed";
        for (size_t i = 0; i < segments.size(); ++i) {
            const Segment& a = segments[i];
            const Segment& b = segments[(i + 1) % segments.size()];
            EXPECT_LT(QLineF(a.end, b.start).length(), 1e-6) << "segment " << i << " is connected";
            // A handle lying on its own end point gives no direction; the segment's other end is
            // used then.
            const QPointF out = direction(a.endHandle == a.end ? a.start : a.endHandle, a.end);
            const QPointF in = direction(b.start, b.startHandle == b.start ? b.end : b.startHandle);
            EXPECT_NEAR(out.x(), in.x(), 1e-3) << "joint " << i;
            EXPECT_NEAR(out.y(), in.y(), 1e-3) << "joint " << i;
        }
        EXPECT_NEAR(path.boundingRect().left(), c.rect.left(), 1e-6);
        EXPECT_NEAR(path.boundingRect().right(), c.rect.right(), 1e-6);
        EXPECT_NEAR(path.boundingRect().top(), c.rect.top(), 1e-6);
        EXPECT_NEAR(path.boundingRect().bottom(), c.rect.bottom(), 1e-6);
    }
}

TEST(ContinuousRoundedRect, CornersAreCutAndEdgesKept)
{
    const QRectF rect(0, 0, 200, 100);
    const QPainterPath path = continuousRoundedRect(rect, 20);
    EXPECT_TRUE(path.contains(QPointF(100, 50)));
    EXPECT_TRUE(path.contains(QPointF(100, 0.5))) << "the middle of an edge is straight";
    EXPECT_TRUE(path.contains(QPointF(0.5, 50)));
    // (1, 1) lies 19 * 1.41 = 26.9 from the corner circle's centre at (20, 20), beyond the radius
    // of 20.
    for (const QPointF corner : {QPointF(1, 1), QPointF(199, 1), QPointF(199, 99), QPointF(1, 99)})
        EXPECT_FALSE(path.contains(corner)) << corner.x() << "," << corner.y();
    // The corner's middle lies on the circle of the radius: a continuous corner eases in along the
    // edges but is no rounder at its apex.
    const qreal apex = 20 - 20 / M_SQRT2;
    // The apex is 20 - 14.14 = 5.86 on both axes, so the probes are at 6.16, inside, and 5.56,
    // outside.
    EXPECT_TRUE(path.contains(QPointF(apex + 0.3, apex + 0.3)));
    EXPECT_FALSE(path.contains(QPointF(apex - 0.3, apex - 0.3)));
    // It reaches further along the edge than a circular corner: 1.6 radii instead of one.
    EXPECT_FALSE(path.contains(QPointF(21, 0.05)));
    // The curve ends at 1.6 * 20 = 32, so 33 is already on the straight edge.
    EXPECT_TRUE(path.contains(QPointF(33, 0.2)));
}

TEST(ContinuousRoundedRect, DegenerateRadiiGiveRectanglesAndCapsules)
{
    const QPainterPath square = continuousRoundedRect(QRectF(0, 0, 50, 30), 0);
    EXPECT_TRUE(square.contains(QPointF(0.2, 0.2)));
    const QPainterPath negative = continuousRoundedRect(QRectF(0, 0, 50, 30), -5);
    EXPECT_TRUE(negative.contains(QPointF(0.2, 0.2)));

    // The radius of 50 is cut to half the height, 10. (2, 2) is then 11.3 from the end circle's
    // centre at (10, 10) and so outside.
    const QPainterPath capsule = continuousRoundedRect(QRectF(0, 0, 120, 20), 50);
    EXPECT_NEAR(capsule.boundingRect().height(), 20, 1e-6);
    EXPECT_TRUE(capsule.contains(QPointF(0.5, 10)));
    EXPECT_FALSE(capsule.contains(QPointF(2, 2)));
    EXPECT_TRUE(capsule.contains(QPointF(60, 0.5)));
}

TEST(BlurAlpha, SpreadsCoverageWithoutLosingIt)
{
    // The 20 by 20 square drawn below keeps 30 pixels clear on each side, which leaves the blur
    // room to spread.
    QImage mask(80, 80, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.fillRect(QRect(30, 30, 20, 20), Qt::black);
    }
    const auto total = [](const QImage& image) {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += image.constScanLine(y)[x];
        return sum;
    };
    const qint64 before = total(mask);
    QImage blurred = mask;
    blurAlpha(blurred, 3.5);
    // 400 pixels of 255 make 102000, so the total may be off by up to 2040.
    EXPECT_NEAR(double(total(blurred)), double(before), before * 0.02);
    EXPECT_GT(blurred.constScanLine(40)[26], 0) << "coverage spreads outwards";
    EXPECT_LT(blurred.constScanLine(40)[30], 255) << "edges soften";
    EXPECT_EQ(blurred.constScanLine(40)[40], 255) << "the middle stays covered";
    EXPECT_EQ(blurred.constScanLine(2)[2], 0) << "far away stays clear";

    QImage unchanged = mask;
    blurAlpha(unchanged, 0);
    EXPECT_EQ(unchanged, mask);
}

} // namespace
} // namespace velliper
