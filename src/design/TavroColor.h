#pragma once

#include <QColor>
#include <QtGlobal>

namespace velliper {

// The effective appearance a colour is resolved for. Views and painting code get it from
// TavroAppearance; anything but Dark resolves to the light side.
enum class TavroColorScheme { Light, Dark };

// A colour with one 24-bit sRGB value and opacity for the light appearance and another pair for
// the dark appearance. A fixed colour carries the same pair twice.
struct TavroColor
{
    quint32 light = 0; // 0xRRGGBB
    quint32 dark = 0;
    double lightAlpha = 1;
    double darkAlpha = 1;

    constexpr TavroColor() = default;
    constexpr TavroColor(quint32 lightRgb, quint32 darkRgb, double lightOpacity = 1,
                         double darkOpacity = 1)
        : light(lightRgb)
        , dark(darkRgb)
        , lightAlpha(lightOpacity)
        , darkAlpha(darkOpacity)
    { }

    static constexpr TavroColor fixed(quint32 rgb, double alpha = 1)
    {
        return TavroColor(rgb, rgb, alpha, alpha);
    }

    constexpr bool isAdaptive() const { return light != dark || lightAlpha != darkAlpha; }

    // The same colour with both opacities multiplied by `factor`.
    constexpr TavroColor withOpacity(double factor) const
    {
        return TavroColor(light, dark, lightAlpha * factor, darkAlpha * factor);
    }

    // A pure function of the scheme and the four values; nothing is cached.
    QColor resolved(TavroColorScheme scheme) const;
    // Resolved for the process's current appearance (TavroAppearance); main thread only.
    QColor resolved() const;

    friend constexpr bool operator==(const TavroColor&, const TavroColor&) = default;
};

} // namespace velliper
