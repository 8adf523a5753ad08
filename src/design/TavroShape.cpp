#include "design/TavroShape.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SharedImageCache.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace velliper {

TavroShape::TavroShape(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { changed(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { changed(); });
}

void TavroShape::changed()
{
    const qreal newBleed = bleed();
    if (!qFuzzyCompare(newBleed + 1, m_bleed + 1)) {
        m_bleed = newBleed;
        Q_EMIT bleedChanged();
    }
    update();
}

namespace {

// Shapes of one size and kind (the buttons of a list's rows, the cards of a page) cast the
// same shadow: it is blurred once and shared. A page's long card is a few megabytes.
SharedImageCache<TavroShape::ShadowKey>& shadows()
{
    static SharedImageCache<TavroShape::ShadowKey> cache(32 * 1024 * 1024);
    return cache;
}

// The shadow of `path` (the shape in item coordinates) in its colour, at the device size of the
// item.
QImage shadowImage(const TavroShape::ShadowKey& key, const QPainterPath& path)
{
    const qreal dpr = key.devicePixelRatio;
    QImage mask(QSize(int(std::ceil(key.itemSize.width() * dpr)),
                      int(std::ceil(key.itemSize.height() * dpr))),
                QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing, true);
        maskPainter.scale(dpr, dpr);
        maskPainter.fillPath(path.translated(key.shadowOffset), Qt::black);
    }
    blurAlpha(mask, key.shadowRadius / 2 * dpr);
    QImage shadow(mask.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(QColor::fromRgba64(QRgba64::fromRgba64(key.color)));
    {
        QPainter tint(&shadow);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    return shadow;
}

} // namespace

size_t qHash(const TavroShape::ShadowKey& key, size_t seed)
{
    return qHashMulti(seed, key.itemSize.width(), key.itemSize.height(), key.shapeRect.x(),
                      key.shapeRect.y(), key.shapeRect.width(), key.shapeRect.height(), key.radius,
                      key.shadowRadius, key.shadowOffset.x(), key.shadowOffset.y(),
                      key.devicePixelRatio, key.color);
}

namespace {
template<class T>
bool assign(T& member, const T& value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}
} // namespace

void TavroShape::setRadius(qreal radius)
{
    if (assign(m_radius, radius)) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setFillColor(const QColor& color)
{
    if (assign(m_fillColor, color)) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setStrokeColor(const QColor& color)
{
    if (assign(m_strokeColor, color)) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setStrokeWidth(qreal width)
{
    if (assign(m_strokeWidth, width)) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setShadowColor(const QColor& color)
{
    if (assign(m_shadowColor, color)) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setShadowRadius(qreal radius)
{
    if (assign(m_shadowRadius, radius)) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setShadowOffsetX(qreal offset)
{
    if (assign(m_shadowOffset, QPointF(offset, m_shadowOffset.y()))) {
        changed();
        Q_EMIT shapeChanged();
    }
}

void TavroShape::setShadowOffsetY(qreal offset)
{
    if (assign(m_shadowOffset, QPointF(m_shadowOffset.x(), offset))) {
        changed();
        Q_EMIT shapeChanged();
    }
}

qreal TavroShape::bleed() const
{
    qreal reach = m_strokeWidth > 0 ? m_strokeWidth / 2 : 0;
    if (m_shadowRadius > 0 || !m_shadowOffset.isNull()) {
        // A Gaussian of sigma = radius / 2 has faded out by three sigmas.
        const qreal blur = 1.5 * std::max(m_shadowRadius, qreal(0));
        reach = std::max(
            reach, blur + std::max(std::abs(m_shadowOffset.x()), std::abs(m_shadowOffset.y())));
    }
    return std::ceil(reach);
}

QRectF TavroShape::shapeRect() const
{
    const qreal b = bleed();
    return QRectF(b, b, std::max(qreal(0), width() - 2 * b), std::max(qreal(0), height() - 2 * b));
}

QPainterPath TavroShape::shapePath() const
{
    return continuousRoundedRect(shapeRect(), m_radius);
}

bool TavroShape::contains(const QPointF& point) const
{
    return shapePath().contains(point);
}

void TavroShape::paint(QPainter* painter)
{
    const QRectF rect = shapeRect();
    if (rect.isEmpty())
        return;
    const QPainterPath path = continuousRoundedRect(rect, m_radius);
    painter->setRenderHint(QPainter::Antialiasing, true);

    if (m_shadowColor.alpha() > 0) {
        const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const ShadowKey key {size(),
                             rect,
                             m_radius,
                             m_shadowRadius,
                             m_shadowOffset,
                             dpr,
                             quint64(m_shadowColor.rgba64())};
        if (m_shadow.isNull() || !(m_shadowKey == key)) {
            m_shadow = shadows().image(key, [&] { return shadowImage(key, path); });
            m_shadowKey = key;
        }
        painter->drawImage(QRectF(QPointF(0, 0), size()), m_shadow);
    }

    if (m_fillColor.alpha() > 0)
        painter->fillPath(path, m_fillColor);

    if (m_strokeWidth > 0 && m_strokeColor.alpha() > 0) {
        // A line of an odd number of device pixels centred on a pixel edge would smear over twice
        // as many pixels at half strength; it is moved half a pixel inwards to stay crisp.
        const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const qreal devicePixels = m_strokeWidth * dpr;
        const bool odd = qFuzzyCompare(std::round(devicePixels), devicePixels)
            && (qRound(devicePixels) % 2) == 1;
        const qreal inset = odd ? 0.5 / dpr : 0;
        QPen pen(m_strokeColor, m_strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter->strokePath(inset > 0
                                ? continuousRoundedRect(rect.adjusted(inset, inset, -inset, -inset),
                                                        std::max(qreal(0), m_radius - inset))
                                : path,
                            pen);
    }
}

} // namespace velliper
