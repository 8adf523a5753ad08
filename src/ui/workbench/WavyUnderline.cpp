/*
 * Draws a wavy line across a Quick item. paint() builds the wave for the item's current size
 * through the static path() and strokes it with the stored colour and width. Both setters return
 * early on an unchanged value; otherwise they emit the shared appearanceChanged() and request a
 * repaint.
 */
#include "ui/workbench/WavyUnderline.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace velliper {

WavyUnderline::WavyUnderline(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QPainterPath WavyUnderline::path(const QRectF& rect)
{
    QPainterPath path;
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width())
        || !std::isfinite(rect.height())) {
        return path;
    }
    const qreal minX = rect.left();
    const qreal maxX = rect.right();
    const qreal midY = rect.center().y();
    const qreal offset = rect.height() / 3;
    qreal x = minX;
    path.moveTo(x, midY);
    // For a rectangle 8 wide and 6 high at the origin, midY is 3 and offset 2: the segments end at
    // x 3.5, 7 and 8 with control heights 1, 5 and 1. The end point is clipped to maxX, the
    // control point is not.
    while (x < maxX) {
        const auto index = qint64((x - minX) / segmentWidth);
        const qreal controlY = index % 2 == 0 ? midY - offset : midY + offset;
        path.quadTo(x + segmentWidth / 2, controlY, std::min(x + segmentWidth, maxX), midY);
        const qreal next = x + segmentWidth;
        if (next <= x) // too far out for the step to count: stop rather than spin
            break;
        x = next;
    }
    return path;
}

void WavyUnderline::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT appearanceChanged();
    update();
}

void WavyUnderline::setLineWidth(qreal width)
{
    if (qFuzzyCompare(width, m_lineWidth))
        return;
    m_lineWidth = width;
    Q_EMIT appearanceChanged();
    update();
}

void WavyUnderline::paint(QPainter* painter)
{
    QPen pen(m_color, m_lineWidth);
    pen.setMiterLimit(10);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->strokePath(path(QRectF(0, 0, width(), height())), pen);
}

} // namespace velliper
