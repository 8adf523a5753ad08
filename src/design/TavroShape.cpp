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

// Shapes of one size and kind (the buttons of a list's rows, the cards of a page) look the same:
// each picture is painted once and shared, and so is each shadow (blurred once for the pictures
// that differ only in their colours). A page's long card is a few megabytes.
SharedImageCache<TavroShape::PictureKey>& pictures()
{
    static SharedImageCache<TavroShape::PictureKey> cache(32 * 1024 * 1024);
    return cache;
}

SharedImageCache<TavroShape::ShadowKey>& shadows()
{
    static SharedImageCache<TavroShape::ShadowKey> cache(16 * 1024 * 1024);
    return cache;
}

QColor colorOf(quint64 rgba64)
{
    return QColor::fromRgba64(QRgba64::fromRgba64(rgba64));
}

// An image of the item's device size for painting in item coordinates.
QImage itemImage(const TavroShape::ShadowKey& key, QImage::Format format)
{
    const qreal dpr = key.devicePixelRatio;
    QImage image(QSize(int(std::ceil(key.itemSize.width() * dpr)),
                       int(std::ceil(key.itemSize.height() * dpr))),
                 format);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

// The shadow of `path` (the shape in item coordinates) in its colour.
QImage shadowImage(const TavroShape::ShadowKey& key, const QPainterPath& path)
{
    QImage mask = itemImage(key, QImage::Format_Alpha8);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing, true);
        maskPainter.fillPath(path.translated(key.shadowOffset), Qt::black);
    }
    blurAlpha(mask, key.shadowRadius / 2 * key.devicePixelRatio);
    mask.setDevicePixelRatio(1);
    QImage shadow(mask.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(colorOf(key.shadowColor));
    {
        QPainter tint(&shadow);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    return shadow;
}

// The whole shape: its shadow, fill and outline.
QImage pictureImage(const TavroShape::PictureKey& key)
{
    const TavroShape::ShadowKey& shape = key.shape;
    const QPainterPath path = continuousRoundedRect(shape.shapeRect, shape.radius);
    QImage picture = itemImage(shape, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (colorOf(shape.shadowColor).alpha() > 0) {
        const QImage shadow = shadows().image(shape, [&] { return shadowImage(shape, path); });
        painter.drawImage(QRectF(QPointF(0, 0), shape.itemSize), shadow);
    }
    if (colorOf(key.fillColor).alpha() > 0)
        painter.fillPath(path, colorOf(key.fillColor));
    const QColor stroke = colorOf(key.strokeColor);
    if (key.strokeWidth > 0 && stroke.alpha() > 0) {
        // A line of an odd number of device pixels centred on a pixel edge would smear over twice
        // as many pixels at half strength; it is moved half a pixel inwards to stay crisp.
        const qreal dpr = shape.devicePixelRatio;
        const qreal devicePixels = key.strokeWidth * dpr;
        const bool odd = qFuzzyCompare(std::round(devicePixels), devicePixels)
            && (qRound(devicePixels) % 2) == 1;
        const qreal inset = odd ? 0.5 / dpr : 0;
        QPen pen(stroke, key.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(inset > 0 ? continuousRoundedRect(
                               shape.shapeRect.adjusted(inset, inset, -inset, -inset),
                               std::max(qreal(0), shape.radius - inset))
                                     : path,
                           pen);
    }
    return picture;
}

} // namespace

size_t qHash(const TavroShape::ShadowKey& key, size_t seed)
{
    return qHashMulti(seed, key.itemSize.width(), key.itemSize.height(), key.shapeRect.x(),
                      key.shapeRect.y(), key.shapeRect.width(), key.shapeRect.height(), key.radius,
                      key.shadowRadius, key.shadowOffset.x(), key.shadowOffset.y(),
                      key.devicePixelRatio, key.shadowColor);
}

size_t qHash(const TavroShape::PictureKey& key, size_t seed)
{
    return qHashMulti(seed, key.shape, key.fillColor, key.strokeColor, key.strokeWidth);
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
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const PictureKey key {{size(), rect, m_radius, m_shadowRadius, m_shadowOffset, dpr,
                           quint64(m_shadowColor.rgba64())},
                          quint64(m_fillColor.rgba64()),
                          quint64(m_strokeColor.rgba64()),
                          m_strokeWidth};
    if (m_picture.isNull() || !(m_pictureKey == key)) {
        m_picture = pictures().image(key, [&] { return pictureImage(key); });
        m_pictureKey = key;
    }
    painter->drawImage(QRectF(QPointF(0, 0), size()), m_picture);
}

} // namespace velliper
