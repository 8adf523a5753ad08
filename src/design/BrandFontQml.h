#pragma once

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The brand typeface for QML: `font: AppBrandFont.font(14)`. The name is fixed once the
// application has registered the font at launch, before any view is loaded.
class AppBrandFontQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppBrandFont)
    QML_SINGLETON
    Q_PROPERTY(QString resolvedFontName READ resolvedFontName CONSTANT)
public:
    using QObject::QObject;
    static QString resolvedFontName();
    Q_INVOKABLE static QFont font(qreal size);
};

class BrandFontQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandFont)
    QML_SINGLETON
    Q_PROPERTY(QString resolvedFontName READ resolvedFontName CONSTANT)
public:
    using QObject::QObject;
    static QString resolvedFontName();
    Q_INVOKABLE static QFont font(qreal size);
};

} // namespace velliper
