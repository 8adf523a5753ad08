/*
 * Serves the design colours to QML as plain QColor values. The scheme is read at construction and
 * then follows the shared appearance's signal; the token getters resolve against that stored
 * value. The invokable methods ignore it and resolve for the `dark` they are passed.
 */
#include "design/TavroQmlTheme.h"

#include "design/TavroAppearance.h"

#include <QQmlEngine>

namespace velliper {

namespace {
TavroColorScheme schemeOf(bool dark)
{
    return dark ? TavroColorScheme::Dark : TavroColorScheme::Light;
}
} // namespace

TavroQmlTheme::TavroQmlTheme(QObject* parent)
    : QObject(parent)
    , m_scheme(TavroAppearance::shared().colorScheme())
{
    connect(&TavroAppearance::shared(), &TavroAppearance::colorSchemeChanged, this,
            [this](TavroColorScheme scheme) {
                if (scheme == m_scheme)
                    return;
                // Stored before the signal goes out, since bindings read the getters again while
                // it is emitted.
                m_scheme = scheme;
                Q_EMIT appearanceChanged();
            });
}

TavroQmlTheme* TavroQmlTheme::create(QQmlEngine*, QJSEngine*)
{
    return new TavroQmlTheme;
}

QColor TavroQmlTheme::destructiveTextEmphasis(bool dark) const
{
    return TavroTheme::destructiveTextEmphasis(schemeOf(dark)).resolved(schemeOf(dark));
}

QColor TavroQmlTheme::adaptive(uint light, uint darkValue, qreal lightAlpha, qreal darkAlpha,
                               bool dark) const
{
    // The masks drop a top byte, so 0xFF112233 counts as 0x112233 and opacity comes from the alpha
    // arguments alone.
    return TavroColor(light & 0xFFFFFF, darkValue & 0xFFFFFF, lightAlpha, darkAlpha)
        .resolved(schemeOf(dark));
}

TavroControlColors TavroQmlTheme::controlColors(int role, bool enabled, bool dark)
{
    // QML passes a bare int: one outside Primary to Edit, such as -1, becomes Secondary before the
    // cast.
    const auto controlRole
        = role >= int(TavroControlRole::Primary) && role <= int(TavroControlRole::Edit)
        ? TavroControlRole(role)
        : TavroControlRole::Secondary;
    return TavroTheme::controlColors(controlRole, schemeOf(dark), enabled);
}

QColor TavroQmlTheme::withOpacity(const QColor& color, qreal opacity)
{
    QColor result = color;
    // Alpha 0.5 with opacity 0.5 gives 0.25; an opacity of 3 is held to 1 and changes nothing.
    result.setAlphaF(float(color.alphaF() * qBound(0.0, opacity, 1.0)));
    return result;
}

QColor TavroQmlTheme::controlForegroundColor(int role, bool dark) const
{
    return controlColors(role, true, dark).foreground.resolved(schemeOf(dark));
}

QColor TavroQmlTheme::controlBackgroundColor(int role, bool enabled, bool dark) const
{
    return controlColors(role, enabled, dark).background.resolved(schemeOf(dark));
}

QColor TavroQmlTheme::controlStrokeColor(int role, bool dark) const
{
    return controlColors(role, true, dark).stroke.resolved(schemeOf(dark));
}

} // namespace velliper
