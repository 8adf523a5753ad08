#pragma once

#include "design/TavroTheme.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velliper {

// The tokens for QML (one property per entry of TavroTokens.h), resolved for the process's
// current appearance. Every token notifies when the appearance changes, so bindings restyle
// running views.
class TavroQmlTheme : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TavroTheme)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(qreal disabledOpacity READ disabledOpacity CONSTANT)
#define VELLIPER_TOKEN(name, ...) Q_PROPERTY(QColor name READ name NOTIFY appearanceChanged)
    VELLIPER_TAVRO_TOKENS(VELLIPER_TOKEN, VELLIPER_TOKEN)
#undef VELLIPER_TOKEN
public:
    explicit TavroQmlTheme(QObject* parent = nullptr);
    static TavroQmlTheme* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    bool isDark() const
    {
        return m_scheme == TavroColorScheme::Dark;
    }
    static qreal disabledOpacity()
    {
        return kTavroDisabledOpacity;
    }

#define VELLIPER_TOKEN(name, ...)                                                                  \
    QColor name() const                                                                            \
    {                                                                                              \
        return resolve(TavroTheme::name);                                                          \
    }
    VELLIPER_TAVRO_TOKENS(VELLIPER_TOKEN, VELLIPER_TOKEN)
#undef VELLIPER_TOKEN

    // Colours that depend on the scheme take it as an argument (pass TavroTheme.dark), so that a
    // binding calling them is re-evaluated when the appearance changes.
    Q_INVOKABLE QColor destructiveTextEmphasis(bool dark) const;
    // A colour of a view's own, not a token: 0xRRGGBB values and opacities for each appearance.
    Q_INVOKABLE QColor adaptive(uint light, uint darkValue, qreal lightAlpha, qreal darkAlpha,
                                bool dark) const;
    // `color` with its opacity multiplied by `opacity`.
    Q_INVOKABLE static QColor withOpacity(const QColor& color, qreal opacity);
    Q_INVOKABLE QColor controlForegroundColor(int role, bool dark) const;
    Q_INVOKABLE QColor controlBackgroundColor(int role, bool enabled, bool dark) const;
    Q_INVOKABLE QColor controlStrokeColor(int role, bool dark) const;

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor resolve(const TavroColor& color) const
    {
        return color.resolved(m_scheme);
    }
    static TavroControlColors controlColors(int role, bool enabled, bool dark);

    TavroColorScheme m_scheme;
};

} // namespace velliper
