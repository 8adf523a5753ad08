#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// A symbol image by its system name ("mic.fill", "xmark.circle.fill"), drawn in one colour at the
// size of text of `pointSize`. The images are the SVG files of resources/icons.
class TavroSymbol : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(qreal pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY nameChanged)
public:
    explicit TavroSymbol(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    qreal pointSize() const { return m_pointSize; }
    void setPointSize(qreal size);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isValid() const;

    // The symbol box for text of `pointSize`: symbols run a little larger than the letters.
    static qreal boxSize(qreal pointSize);
    // Every symbol name there is an image for, sorted.
    static QStringList availableNames();
    // The resource path of a symbol image, empty for an unknown name.
    static QString resourcePath(const QString& name);
    // The symbol rendered as a mask of `size` device pixels in `color`; null for an unknown name.
    static QImage render(const QString& name, QSize size, const QColor& color);
    // The same image, made once and shared by every symbol that paints it (any thread).
    static QImage cachedImage(const QString& name, QSize size, const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void nameChanged();
    void pointSizeChanged();
    void colorChanged();

private:
    void updateImplicitSize();

    QString m_name;
    qreal m_pointSize = 13;
    QColor m_color = Qt::black;
};

} // namespace velliper
