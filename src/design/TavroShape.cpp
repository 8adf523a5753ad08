#include "design/TavroShape.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SharedImageCache.h"

#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QSGTransformNode>

#include <cmath>
#include <memory>
#include <mutex>

namespace velliper {

TavroShape::TavroShape(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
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

// Shapes of one kind (the buttons of a list's rows, the cards of a page, whatever their lengths)
// look the same: each picture is painted once and shared, and so is each shadow (blurred once for
// the pictures that differ only in their colours).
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

// An image of the picture's size for painting in its logical coordinates.
QImage pictureOf(const TavroShape::ShadowKey& key, QImage::Format format)
{
    QImage image(key.pictureSize, format);
    image.setDevicePixelRatio(key.devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

// The shadow of `path` (the shape in item coordinates) in its colour.
QImage shadowImage(const TavroShape::ShadowKey& key, const QPainterPath& path)
{
    QImage mask = pictureOf(key, QImage::Format_Alpha8);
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
    QImage picture = pictureOf(shape, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (colorOf(shape.shadowColor).alpha() > 0) {
        const QImage shadow = shadows().image(shape, [&] { return shadowImage(shape, path); });
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(shape.pictureSize) / shape.devicePixelRatio),
                          shadow);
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
    return qHashMulti(seed, key.pictureSize.width(), key.pictureSize.height(), key.shapeRect.x(),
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

TavroShape::PictureKey TavroShape::pictureKey(QSize pictureSize, QSizeF shapeArea,
                                              qreal devicePixelRatio) const
{
    const qreal b = bleed();
    return {{pictureSize, QRectF(b, b, shapeArea.width() - 2 * b, shapeArea.height() - 2 * b),
             m_radius, m_shadowRadius, m_shadowOffset, devicePixelRatio,
             quint64(m_shadowColor.rgba64())},
            quint64(m_fillColor.rgba64()),
            quint64(m_strokeColor.rgba64()),
            m_strokeWidth};
}

QImage TavroShape::render(qreal devicePixelRatio) const
{
    if (shapeRect().isEmpty())
        return QImage();
    return pictureImage(pictureKey(QSize(int(std::ceil(width() * devicePixelRatio)),
                                         int(std::ceil(height() * devicePixelRatio))),
                                   size(), devicePixelRatio));
}

namespace {

// How one axis of the item is pictured. A length of whole device pixels that is longer than the
// shape's two ends is pictured by the ends (`end` pixels each) with one pixel of the straight
// middle between them, stretched over the item's middle; any other length whole (`end` 0).
struct Axis
{
    int picture = 0; // device pixels
    int end = 0;
};

Axis axisOf(qreal length, qreal devicePixelRatio, int end)
{
    const qreal device = length * devicePixelRatio;
    const qreal whole = std::round(device);
    if (std::abs(device - whole) < 1e-6 && whole > 2 * end + 1)
        return {2 * end + 1, end};
    return {int(std::ceil(device)), 0};
}

// Where the picture's pixels go along one axis: (item start, item length, picture start, picture
// length), in logical units and device pixels.
struct Span
{
    qreal at;
    qreal length;
    int from;
    int count;
};

QList<Span> spansOf(const Axis& axis, qreal length, qreal devicePixelRatio)
{
    if (axis.end == 0)
        return {{0, axis.picture / devicePixelRatio, 0, axis.picture}};
    const qreal end = axis.end / devicePixelRatio;
    return {{0, end, 0, axis.end},
            {end, length - 2 * end, axis.end, 1},
            {length - end, end, axis.end + 1, axis.end}};
}

// Each window's texture of a picture, one however many shapes show it. A texture belongs to its
// window's scene graph: it is made where the scene graph syncs and goes with the last node that
// shows it, both where the scene graph renders (the render thread of a threaded render loop).
// Any thread.
class WindowTextures
{
public:
    std::shared_ptr<QSGTexture> texture(QQuickWindow* window, const TavroShape::PictureKey& key,
                                        const QImage& picture)
    {
        const Key at {window, key};
        {
            std::lock_guard lock(m_mutex);
            if (auto shared = m_textures.value(at).lock())
                return shared;
        }
        QSGTexture* made
            = window->createTextureFromImage(picture, QQuickWindow::TextureCanUseAtlas);
        if (!made)
            return nullptr;
        std::shared_ptr<QSGTexture> shared(made, [this, at](QSGTexture* texture) {
            {
                std::lock_guard lock(m_mutex);
                const auto found = m_textures.constFind(at);
                if (found != m_textures.cend() && found->expired())
                    m_textures.erase(found);
            }
            delete texture;
        });
        std::lock_guard lock(m_mutex);
        m_textures.insert(at, shared);
        return shared;
    }

private:
    struct Key
    {
        QQuickWindow* window;
        TavroShape::PictureKey picture;
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& key, size_t seed)
        {
            return qHashMulti(seed, quintptr(key.window), key.picture);
        }
    };

    std::mutex m_mutex;
    QHash<Key, std::weak_ptr<QSGTexture>> m_textures;
};

WindowTextures& windowTextures()
{
    static auto* textures = new WindowTextures; // nodes may go after static destructors ran
    return *textures;
}

// The item's nodes: an image node for each part of the picture, all over one texture. A transform
// node (with no transform) rather than a plain one: the software scene graph keeps where transform,
// clip and opacity nodes are, not plain ones, and draws parts added later under a plain node as if
// the item sat at the window's top-left corner (Qt 6.4, QSGSoftwareRenderableNodeUpdater).
class ShapeNode : public QSGTransformNode
{
public:
    std::shared_ptr<QSGTexture> texture;
    TavroShape::PictureKey key;
};

} // namespace

QSGNode* TavroShape::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* node = static_cast<ShapeNode*>(oldNode);
    QQuickWindow* const view = window();
    if (!view || shapeRect().isEmpty()) {
        delete node;
        m_picture = QImage();
        return nullptr;
    }
    const qreal dpr = view->effectiveDevicePixelRatio();
    // How far the shape's corners and what is drawn around them (outline, shadow, its offset and
    // blur) reach in from the item's edges, and a pixel for antialiasing.
    const bool shadow = m_shadowColor.alpha() > 0;
    const int blur = shadow ? blurReach(m_shadowRadius / 2 * dpr) : 0;
    const auto endAlong = [&](qreal offset) {
        const qreal reach = bleed() + (shadow ? std::abs(offset) : 0)
            + continuousCornerReach(m_radius) + std::max(m_strokeWidth, qreal(0));
        return int(std::ceil(reach * dpr)) + blur + 1;
    };
    const Axis across = axisOf(width(), dpr, endAlong(m_shadowOffset.x()));
    const Axis down = axisOf(height(), dpr, endAlong(m_shadowOffset.y()));
    const QSize pictureSize(across.picture, down.picture);
    const PictureKey key = pictureKey(pictureSize,
                                      QSizeF(across.end ? across.picture / dpr : width(),
                                             down.end ? down.picture / dpr : height()),
                                      dpr);
    if (m_picture.isNull() || !(m_pictureKey == key)) {
        m_picture = pictures().image(key, [&] { return pictureImage(key); });
        m_pictureKey = key;
    }

    if (!node)
        node = new ShapeNode;
    if (!node->texture || !(node->key == key)) {
        std::shared_ptr<QSGTexture> texture = windowTextures().texture(view, key, m_picture);
        if (!texture) {
            delete node;
            return nullptr;
        }
        for (QSGNode* child = node->firstChild(); child; child = child->nextSibling())
            static_cast<QSGImageNode*>(child)->setTexture(texture.get());
        node->texture = std::move(texture); // the parts have let go of the one it replaces
        node->key = key;
    }
    const QList<Span> columns = spansOf(across, width(), dpr);
    const QList<Span> rows = spansOf(down, height(), dpr);
    const int parts = int(columns.size() * rows.size());
    while (node->childCount() > parts) {
        QSGNode* last = node->lastChild();
        node->removeChildNode(last);
        delete last;
    }
    while (node->childCount() < parts) {
        QSGImageNode* part = view->createImageNode();
        part->setOwnsTexture(false);
        // Pixels of the picture land on device pixels, and a stretched pixel is the same all
        // along: neither needs filtering, and filtering would blend in the pixels beside a part.
        part->setFiltering(QSGTexture::Nearest);
        part->setTexture(node->texture.get());
        node->appendChildNode(part);
    }
    auto* part = static_cast<QSGImageNode*>(node->firstChild());
    for (const Span& row : rows) {
        for (const Span& column : columns) {
            part->setRect(QRectF(column.at, row.at, column.length, row.length));
            part->setSourceRect(QRectF(column.from, row.from, column.count, row.count));
            part = static_cast<QSGImageNode*>(part->nextSibling());
        }
    }
    return node;
}

void TavroShape::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}

} // namespace velliper
