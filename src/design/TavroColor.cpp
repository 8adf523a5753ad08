/*
 * Picks one side of a colour pair and turns it into a QColor, with the opacity limited to 0 to 1.
 */
#include "design/TavroColor.h"

#include "design/TavroAppearance.h"

namespace velliper {

QColor TavroColor::resolved(TavroColorScheme scheme) const
{
    const bool dark = scheme == TavroColorScheme::Dark;
    const quint32 rgb = dark ? this->dark : light;
    const double alpha = dark ? darkAlpha : lightAlpha;
    // 0x3366CC gives red 51, green 102, blue 204.
    QColor color(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    color.setAlphaF(float(qBound(0.0, alpha, 1.0)));
    return color;
}

QColor TavroColor::resolved() const
{
    return resolved(TavroAppearance::shared().colorScheme());
}

} // namespace velliper
