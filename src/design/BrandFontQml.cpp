/*
 * Forwards the two QML singletons to AppBrandFont and BrandFont, keeping no state, so the
 * registered names live only in those classes.
 */
#include "design/BrandFontQml.h"

#include "design/AppBrandFont.h"

namespace velliper {

QString AppBrandFontQml::resolvedFontName()
{
    return AppBrandFont::resolvedFontName();
}

QFont AppBrandFontQml::font(qreal size)
{
    return AppBrandFont::font(size);
}

QString BrandFontQml::resolvedFontName()
{
    return BrandFont::resolvedFontName();
}

QFont BrandFontQml::font(qreal size)
{
    return BrandFont::font(size);
}

} // namespace velliper
