#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The small wave under emphasised words: quadratic segments 3.5 wide along the item's mid line,
// the first bulging up, their control points a third of the height off the line.
//
// Main thread (QML); path() is pure and thread-safe.
class WavyUnderline : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY appearanceChanged)
public:
    explicit WavyUnderline(QQuickItem* parent = nullptr);

    static constexpr qreal segmentWidth = 3.5;

    // The wave for `rect`; only the starting point for an empty rectangle, nothing for one with
    // a coordinate that is not finite.
    static QPainterPath path(const QRectF& rect);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor m_color = Qt::black;
    qreal m_lineWidth = 1.2;
};

} // namespace velliper
