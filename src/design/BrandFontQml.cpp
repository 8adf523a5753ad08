#include "design/BrandFontQml.h"

#include "design/MacBrandFont.h"

namespace velliper {

QString MacBrandFontQml::resolvedFontName()
{
    return MacBrandFont::resolvedFontName();
}

QFont MacBrandFontQml::font(qreal size)
{
    return MacBrandFont::font(size);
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
