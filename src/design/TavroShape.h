#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// A continuous-corner rounded rectangle with a fill, a centred outline and a soft shadow, the
// shape behind every Tavro surface. The item reaches `bleed` beyond the shape on every side so
// that the outline's outer half and the shadow are not cut off: place it with
// `anchors.fill: parent; anchors.margins: -bleed`. contains() answers for the shape itself, so
// the item can serve as a hit area (containmentMask).
//
// What it shows is one picture, shared by every shape that looks alike (in a cache of
// SharedImages) and shown through one texture per window: a shape long enough along an axis is
// pictured by its two ends with one pixel of its straight middle between them, that pixel stretched
// over the middle by the image nodes the item is made of, so shapes of one look share the picture
// whatever their lengths. Image nodes are what both Qt Quick's software scene graph and a GPU's
// draw; the software one draws them without a picture of the item's own size.
class TavroShape : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal shadowRadius READ shadowRadius WRITE setShadowRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal shadowOffsetX READ shadowOffsetX WRITE setShadowOffsetX NOTIFY shapeChanged)
    Q_PROPERTY(qreal shadowOffsetY READ shadowOffsetY WRITE setShadowOffsetY NOTIFY shapeChanged)
    Q_PROPERTY(qreal bleed READ bleed NOTIFY bleedChanged)
public:
    explicit TavroShape(QQuickItem* parent = nullptr);

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color);
    qreal strokeWidth() const { return m_strokeWidth; }
    void setStrokeWidth(qreal width);
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& color);
    qreal shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(qreal radius);
    qreal shadowOffsetX() const { return m_shadowOffset.x(); }
    void setShadowOffsetX(qreal offset);
    qreal shadowOffsetY() const { return m_shadowOffset.y(); }
    void setShadowOffsetY(qreal offset);
    qreal bleed() const;

    // The shape in item coordinates.
    QRectF shapeRect() const;
    QPainterPath shapePath() const;

    Q_INVOKABLE bool contains(const QPointF& point) const override;

    // The shape as one image of the item's size in device pixels of `devicePixelRatio`: what the
    // item shows, made afresh.
    QImage render(qreal devicePixelRatio = 1) const;

    // What a picture's shadow depends on, and what the whole picture does: shapes that agree on
    // all of it share one image. The picture's size in device pixels, the shape in its logical
    // coordinates; colours as QRgba64.
    struct ShadowKey
    {
        QSize pictureSize;
        QRectF shapeRect;
        qreal radius = 0;
        qreal shadowRadius = 0;
        QPointF shadowOffset;
        qreal devicePixelRatio = 1;
        quint64 shadowColor = 0;
        bool operator==(const ShadowKey&) const = default;
    };
    struct PictureKey
    {
        ShadowKey shape;
        quint64 fillColor = 0;
        quint64 strokeColor = 0;
        qreal strokeWidth = 0;
        bool operator==(const PictureKey&) const = default;
    };

Q_SIGNALS:
    void shapeChanged();
    void bleedChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void changed();
    PictureKey pictureKey(QSize pictureSize, QSizeF shapeArea, qreal devicePixelRatio) const;

    qreal m_radius = 0;
    QColor m_fillColor = Qt::transparent;
    QColor m_strokeColor = Qt::transparent;
    qreal m_strokeWidth = 1;
    QColor m_shadowColor = Qt::transparent;
    qreal m_shadowRadius = 0;
    QPointF m_shadowOffset;
    qreal m_bleed = 0;

    // The picture shown, kept while its key holds (a band moved by setting its two ends passes
    // through a different height and back), and held for the cache's count of pictures in use.
    // Written where the scene graph syncs (the render thread of a threaded loop).
    QImage m_picture;
    PictureKey m_pictureKey;
};

size_t qHash(const TavroShape::ShadowKey& key, size_t seed = 0);
size_t qHash(const TavroShape::PictureKey& key, size_t seed = 0);

} // namespace velliper
