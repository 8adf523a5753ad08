/*
 * Builds the outline of a rectangle with eased corners, and blurs alpha masks.
 * continuousRoundedRect fits radius and smoothing to the rectangle, has cornerShape work out one
 * set of distances and passes it to addCorner four times, turning the travel directions by a
 * quarter each time. blurAlpha blurs rows and then columns, three times over, on a float copy. It
 * shares boxRadius with blurReach, so the reach reported matches the blur done.
 */
#include "design/ContinuousRoundedRect.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velliper {

namespace {

// Distances of one corner, in order along the edge: a, b and c lead to the start of the arc, and d
// is how far the arc's ends lie from the edges. Together with the arc's extent along one axis they
// add up to p.
struct CornerShape
{
    qreal p; // how far the corner reaches along each edge
    qreal a, b, c, d;
    qreal radius;
    qreal arcDegrees;
};

// Smoothing takes angle from the arc and gives it to the easing curves. Radius 10 with smoothing
// 0.6 leaves a 36 degree arc and p = 16, with c about 2.14, d 1.09, b 2.80 and a 5.60. Smoothing 0
// gives a plain quarter circle: p = radius, and a, b, c and d vanish.
CornerShape cornerShape(qreal radius, qreal smoothing)
{
    const qreal arcDegrees = 90 * (1 - smoothing);
    const qreal arcChord = std::sin(qDegreesToRadians(arcDegrees / 2)) * radius * M_SQRT2;
    const qreal alpha = (90 - arcDegrees) / 2;
    const qreal tangentLength = radius * std::tan(qDegreesToRadians(alpha / 2));
    const qreal beta = 45 * smoothing;
    const qreal c = tangentLength * std::cos(qDegreesToRadians(beta));
    const qreal d = c * std::tan(qDegreesToRadians(beta));
    const qreal p = (1 + smoothing) * radius;
    const qreal b = (p - arcChord - c - d) / 3;
    return {p, 2 * b, b, c, d, radius, arcDegrees};
}

// One corner, drawn from its incoming edge to its outgoing edge. `corner` is the rectangle's
// corner point, `u` the direction of travel along the incoming edge, `v` along the outgoing one.
void addCorner(QPainterPath& path, const CornerShape& s, QPointF corner, QPointF u, QPointF v)
{
    // Measures back from the corner against `u` and onwards along `v`. The path must already stand
    // at at(s.p, 0), since the first cubic starts from the current point.
    const auto at = [&](qreal along, qreal across) { return corner - u * along + v * across; };
    const qreal toArc = s.p - s.a - s.b - s.c;
    const QPointF arcStart = at(toArc, s.d);
    const QPointF arcEnd = at(s.d, toArc);
    const QPointF inControl2 = at(s.p - s.a - s.b, 0);
    path.cubicTo(at(s.p - s.a, 0), inControl2, arcStart);
    // With smoothing 1 no arc is left and the two easing curves meet directly. For a full 90
    // degrees the handle below is about 0.552 times the radius.
    if (s.arcDegrees > 0) {
        // A circular arc as one cubic, tangent to the easing curves on both sides.
        const qreal handle = 4.0 / 3.0 * std::tan(qDegreesToRadians(s.arcDegrees / 4)) * s.radius;
        const auto unit = [](QPointF vector) {
            const qreal length = std::hypot(vector.x(), vector.y());
            return length > 0 ? vector / length : vector;
        };
        const QPointF outControl1 = at(0, s.p - s.a - s.b);
        // Without smoothing the control point falls on the arc's start and gives no direction, so
        // the edge directions serve as tangents.
        const QPointF startTangent = s.c > 0 ? unit(arcStart - inControl2) : u;
        const QPointF endTangent = s.c > 0 ? unit(outControl1 - arcEnd) : v;
        path.cubicTo(arcStart + startTangent * handle, arcEnd - endTangent * handle, arcEnd);
    }
    path.cubicTo(at(0, s.p - s.a - s.b), at(0, s.p - s.a), at(0, s.p));
}

// Box blur of one line of alpha values with a window of 2 * r + 1, edges treated as empty.
void boxBlurLine(const std::vector<float>& in, std::vector<float>& out, int r)
{
    const int n = int(in.size());
    const float scale = 1.0f / float(2 * r + 1);
    float sum = 0;
    for (int i = 0; i <= std::min(r, n - 1); ++i)
        sum += in[size_t(i)];
    for (int i = 0; i < n; ++i) {
        out[size_t(i)] = sum * scale;
        const int enter = i + r + 1;
        const int leave = i - r;
        if (enter < n)
            sum += in[size_t(enter)];
        if (leave >= 0)
            sum -= in[size_t(leave)];
    }
}

// The half-width of each of blurAlpha's three box passes.
int boxRadius(qreal sigma)
{
    // Three box passes of this half-width approximate the Gaussian.
    const qreal boxWidth = std::sqrt(4 * sigma * sigma + 1);
    // Three boxes of width w have a variance of (w * w - 1) / 4, hence the root above. Sigma 2
    // gives a width of 4.12 and a half-width of 1.56, rounded to 2; the minimum of 1 keeps a tiny
    // sigma blurring.
    return std::max(1, int(std::lround((boxWidth - 1) / 2)));
}

} // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius, qreal smoothing)
{
    QPainterPath path;
    // Negative widths or heights are turned round first; otherwise the limit could be negative and
    // the clamp's range invalid.
    const QRectF r = rect.normalized();
    const qreal limit = std::min(r.width(), r.height()) / 2;
    radius = std::clamp(radius, qreal(0), limit);
    smoothing = std::clamp(smoothing, qreal(0), qreal(1));
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    // On a 40 by 30 rectangle the limit is 15: radius 10 with smoothing 0.6 would need 16, so
    // smoothing drops to 0.5. At radius 15 it drops to 0 and the short sides become half circles.
    if ((1 + smoothing) * radius > limit)
        smoothing = std::max(qreal(0), limit / radius - 1);
    const CornerShape shape = cornerShape(radius, smoothing);

    path.moveTo(r.left() + shape.p, r.top());
    path.lineTo(r.right() - shape.p, r.top());
    addCorner(path, shape, r.topRight(), {1, 0}, {0, 1});
    path.lineTo(r.right(), r.bottom() - shape.p);
    addCorner(path, shape, r.bottomRight(), {0, 1}, {-1, 0});
    path.lineTo(r.left() + shape.p, r.bottom());
    addCorner(path, shape, r.bottomLeft(), {-1, 0}, {0, -1});
    path.lineTo(r.left(), r.top() + shape.p);
    addCorner(path, shape, r.topLeft(), {0, -1}, {1, 0});
    path.closeSubpath();
    return path;
}

qreal continuousCornerReach(qreal radius, qreal smoothing)
{
    return (1 + std::clamp(smoothing, qreal(0), qreal(1))) * std::max(radius, qreal(0));
}

int blurReach(qreal sigma)
{
    return sigma > 0 ? 3 * boxRadius(sigma) : 0;
}

void blurAlpha(QImage& image, qreal sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    if (image.format() != QImage::Format_Alpha8)
        image = image.convertToFormat(QImage::Format_Alpha8);
    const int r = boxRadius(sigma);
    const int w = image.width();
    const int h = image.height();
    // Working in floats means rounding happens once, at the end, instead of after each pass.
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = float(line[x]);
    }
    std::vector<float> in;
    std::vector<float> out;
    for (int pass = 0; pass < 3; ++pass) {
        in.resize(size_t(w));
        out.resize(size_t(w));
        for (int y = 0; y < h; ++y) {
            std::copy_n(alpha.begin() + std::ptrdiff_t(y) * w, w, in.begin());
            boxBlurLine(in, out, r);
            std::copy(out.begin(), out.end(), alpha.begin() + std::ptrdiff_t(y) * w);
        }
        in.resize(size_t(h));
        out.resize(size_t(h));
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                in[size_t(y)] = alpha[size_t(y) * size_t(w) + size_t(x)];
            boxBlurLine(in, out, r);
            for (int y = 0; y < h; ++y)
                alpha[size_t(y) * size_t(w) + size_t(x)] = out[size_t(y)];
        }
    }
    for (int y = 0; y < h; ++y) {
        // Rows are written through scanLine because they may be padded; the clamp catches small
        // drift of the running sums beyond 0 to 255.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = uchar(
                std::clamp(int(std::lround(alpha[size_t(y) * size_t(w) + size_t(x)])), 0, 255));
    }
}

} // namespace velliper
