#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>

namespace velliper {

// A rounded rectangle with continuous ("squircle") corners: each corner eases out of the straight
// edge into a circular arc of `radius` and back, so the curvature has no jump where edge and
// corner meet. A corner reaches `(1 + smoothing) * radius` along each edge; on a rectangle too
// small for that, the smoothing shrinks first and then the radius, down to a capsule or circle.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius, qreal smoothing = 0.6);
// How far a corner of continuousRoundedRect reaches along each edge at most.
qreal continuousCornerReach(qreal radius, qreal smoothing = 0.6);

// Blurs an alpha mask in place with three box passes, close to a Gaussian of the given standard
// deviation; other formats are converted to Format_Alpha8 first.
void blurAlpha(QImage& image, qreal sigma);
// How many pixels away from a pixel blurAlpha(sigma) still carries some of it.
int blurReach(qreal sigma);

} // namespace velliper
