/*
 * Draws a named SVG icon in one colour, as a square centred in a Qt Quick item. Painting goes
 * through two caches shared by every item: one keeps finished images by name, pixel size and
 * colour, and on a miss it takes the uncoloured drawing from the other, which parses the SVG only
 * on a miss of its own. The setters store a value, signal the change and ask for a repaint, so no
 * pixels are made until paint runs.
 */
#include "design/TavroSymbol.h"

#include "design/SharedImageCache.h"
#include "foundation/Logging.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velliper {

TavroSymbol::TavroSymbol(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    updateImplicitSize();
}

qreal TavroSymbol::boxSize(qreal pointSize)
{
    // Rounded to whole units: the default 13 points give 15.6, so a box of 16.
    return std::round(pointSize * 1.2);
}

QStringList TavroSymbol::availableNames()
{
    QStringList names;
    const QStringList files
        = QDir(u":/velliper/icons"_s).entryList({u"*.svg"_s}, QDir::Files, QDir::Name);
    // The filter lets through only names ending in the four characters cut off here.
    for (const QString& file : files)
        names.append(file.chopped(4));
    return names;
}

QString TavroSymbol::resourcePath(const QString& name)
{
    // Names are dotted words; anything else cannot name a resource of ours.
    static const QRegularExpression valid(u"^[a-z0-9]+(\\.[a-z0-9]+)*$"_s);
    // The empty name fails here too, as do "a..b" and anything with a slash, so the path built
    // below stays inside the icon folder.
    if (!valid.match(name).hasMatch())
        return QString();
    const QString path = u":/velliper/icons/"_s + name + u".svg"_s;
    return QFile::exists(path) ? path : QString();
}

namespace {

// The drawing of a symbol in its own colours at `size` device pixels; null for an unknown name.
QImage drawing(const QString& name, QSize size)
{
    const QString path = TavroSymbol::resourcePath(name);
    if (path.isEmpty() || size.isEmpty())
        return QImage();
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; stray alpha left in it would be tinted as if it
    // were part of the shape.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// Takes the image by value: QImage is implicitly shared and detaches when painted on, so tinting
// leaves the cached drawing uncoloured.
QImage tinted(QImage image, const QColor& color)
{
    if (image.isNull())
        return image;
    // The drawings are single-colour shapes; only their coverage counts.
    QPainter painter(&image);
    // SourceIn scales the new colour by the alpha already there: an edge pixel with half coverage
    // gets half of the colour's alpha, which keeps edges smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

struct DrawingKey
{
    QString name;
    QSize size;
    bool operator==(const DrawingKey&) const = default;
};

size_t qHash(const DrawingKey& key, size_t seed = 0)
{
    // Covers the same fields as the equality, so equal keys hash alike; a field added to the key
    // belongs here too.
    return qHashMulti(seed, key.name, key.size.width(), key.size.height());
}

struct SymbolKey
{
    DrawingKey drawing;
    quint64 color;
    bool operator==(const SymbolKey&) const = default;
};

size_t qHash(const SymbolKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.drawing, key.color);
}

// A list scrolls through the same few symbols: each is parsed and drawn once per size and
// tinted once per colour. A few hundred small images at most.
SharedImageCache<DrawingKey>& drawings()
{
    static SharedImageCache<DrawingKey> cache(4 * 1024 * 1024);
    return cache;
}

SharedImageCache<SymbolKey>& symbols()
{
    static SharedImageCache<SymbolKey> cache(8 * 1024 * 1024);
    return cache;
}

} // namespace

QImage TavroSymbol::render(const QString& name, QSize size, const QColor& color)
{
    return tinted(drawing(name, size), color);
}

QImage TavroSymbol::cachedImage(const QString& name, QSize size, const QColor& color)
{
    const DrawingKey drawingKey {name, size};
    // The inner key leaves out the colour, so a second colour of the same symbol and size needs
    // only a new tint. The colour is keyed with 16 bits per channel.
    return symbols().image(SymbolKey {drawingKey, quint64(color.rgba64())}, [&] {
        return tinted(drawings().image(drawingKey, [&] { return drawing(name, size); }), color);
    });
}

bool TavroSymbol::isValid() const
{
    return !resourcePath(m_name).isEmpty();
}

void TavroSymbol::setName(const QString& name)
{
    if (name == m_name)
        return;
    // Stored before the check below, because isValid looks up m_name. An empty name means no
    // symbol and gives no warning.
    m_name = name;
    if (!name.isEmpty() && !isValid())
        qCWarning(lcDesign()) << "TavroSymbol: no symbol image named" << name;
    Q_EMIT nameChanged();
    update();
}

void TavroSymbol::setPointSize(qreal size)
{
    if (qFuzzyCompare(size, m_pointSize))
        return;
    m_pointSize = size;
    // Comes before the signal, so that its handlers already see the new implicit size.
    updateImplicitSize();
    Q_EMIT pointSizeChanged();
    update();
}

void TavroSymbol::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void TavroSymbol::updateImplicitSize()
{
    const qreal box = boxSize(m_pointSize);
    setImplicitSize(box, box);
}

void TavroSymbol::paint(QPainter* painter)
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const qreal side = std::min(width(), height());
    if (side <= 0)
        return;
    // Rendered in device pixels to stay sharp: a side of 16 at a ratio of 1.5 makes a 24 pixel
    // image. A tiny side can round to 0, which yields a null image and paints nothing.
    const int pixels = int(std::round(side * dpr));
    const QImage image = cachedImage(m_name, QSize(pixels, pixels), m_color);
    if (image.isNull())
        return;
    // Centres the square along the longer dimension: a 20 by 16 item gets a side of 16 at x 2, y
    // 0.
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->drawImage(target, image);
}

} // namespace velliper
