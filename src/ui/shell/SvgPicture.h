#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// A multi-coloured SVG drawing of the application's own resources (the sidebar logo), drawn in
// its own colours and scaled to fit the item. Main thread only.
class SvgPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // A resource path such as ":/qt/qml/Velliper/Ui/SidebarLogo.svg".
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit SvgPicture(QQuickItem* parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString& source);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();

private:
    QString m_source;
};

} // namespace velliper
