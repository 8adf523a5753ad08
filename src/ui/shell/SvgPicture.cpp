/*
 * Draws an SVG centred in its item, building the renderer anew from the source on each paint;
 * setting a different source schedules a repaint and signals the change.
 */
#include "ui/shell/SvgPicture.h"

#include <QPainter>
#include <QSvgRenderer>

namespace velliper {

SvgPicture::SvgPicture(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SvgPicture::setSource(const QString& source)
{
    if (m_source == source)
        return;
    m_source = source;
    update();
    Q_EMIT sourceChanged();
}

void SvgPicture::paint(QPainter* painter)
{
    QSvgRenderer renderer(m_source);
    if (!renderer.isValid())
        return;
    QSizeF size = renderer.defaultSize();
    // A 200 by 100 drawing in a 100 by 100 item becomes 100 by 50, with its origin at (0, 25).
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QPointF origin((width() - size.width()) / 2, (height() - size.height()) / 2);
    painter->setRenderHint(QPainter::Antialiasing, true);
    renderer.render(painter, QRectF(origin, size));
}

} // namespace velliper
