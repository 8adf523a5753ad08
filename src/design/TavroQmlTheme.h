#pragma once

#include "design/TavroTheme.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velliper {

// The tokens for QML, resolved for the process's current appearance. Every token notifies when
// the appearance changes, so bindings restyle running views.
class TavroQmlTheme : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TavroTheme)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(qreal disabledOpacity READ disabledOpacity CONSTANT)
    Q_PROPERTY(QColor primaryAccent READ primaryAccent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightHighlight READ lightHighlight NOTIFY appearanceChanged)
    Q_PROPERTY(QColor brandDeep READ brandDeep NOTIFY appearanceChanged)
    Q_PROPERTY(QColor coolSupport READ coolSupport NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macCanvas READ macCanvas NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macSubtleFill READ macSubtleFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macMutedFill READ macMutedFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleFill READ macFloatingCapsuleFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsulePanel READ macFloatingCapsulePanel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleText READ macFloatingCapsuleText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleIcon READ macFloatingCapsuleIcon NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleWarningText READ macFloatingCapsuleWarningText NOTIFY
                   appearanceChanged)
    Q_PROPERTY(
        QColor macFloatingCapsuleStroke READ macFloatingCapsuleStroke NOTIFY appearanceChanged)
    Q_PROPERTY(
        QColor macFloatingCapsuleHairline READ macFloatingCapsuleHairline NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleButtonFill READ macFloatingCapsuleButtonFill NOTIFY
                   appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleHighlight READ macFloatingCapsuleHighlight NOTIFY
                   appearanceChanged)
    Q_PROPERTY(
        QColor macFloatingCapsuleShadow READ macFloatingCapsuleShadow NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macFloatingCapsuleModalShadow READ macFloatingCapsuleModalShadow NOTIFY
                   appearanceChanged)
    Q_PROPERTY(
        QColor macFloatingCapsuleSpinner READ macFloatingCapsuleSpinner NOTIFY appearanceChanged)
    Q_PROPERTY(QColor transparent READ transparent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightSelectedFill READ lightSelectedFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightProgressTrack READ lightProgressTrack NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightDisabledFill READ lightDisabledFill NOTIFY appearanceChanged)
    Q_PROPERTY(
        QColor lightPrimaryDisabledFill READ lightPrimaryDisabledFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightPermissionRowFill READ lightPermissionRowFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightNestedFill READ lightNestedFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightNeutralGlyph READ lightNeutralGlyph NOTIFY appearanceChanged)
    Q_PROPERTY(QColor macMenuTextNSColor READ macMenuTextNSColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightCanvas READ lightCanvas NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkCanvas READ darkCanvas NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightPanel READ lightPanel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkPanel READ darkPanel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightModalPanel READ lightModalPanel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkModalPanel READ darkModalPanel NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightKey READ lightKey NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkKey READ darkKey NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightHairline READ lightHairline NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkHairline READ darkHairline NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightStroke READ lightStroke NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkStroke READ darkStroke NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightPressed READ lightPressed NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightPrimaryText READ lightPrimaryText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkPrimaryText READ darkPrimaryText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightSecondaryText READ lightSecondaryText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkSecondaryText READ darkSecondaryText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightDestructiveFill READ lightDestructiveFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkDestructiveFill READ darkDestructiveFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightDestructiveStroke READ lightDestructiveStroke NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkDestructiveStroke READ darkDestructiveStroke NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightDestructiveText READ lightDestructiveText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkDestructiveText READ darkDestructiveText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightEditFill READ lightEditFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkEditFill READ darkEditFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightEditStroke READ lightEditStroke NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkEditStroke READ darkEditStroke NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightEditText READ lightEditText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkEditText READ darkEditText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightScrim READ lightScrim NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkScrim READ darkScrim NOTIFY appearanceChanged)
    Q_PROPERTY(QColor keyboardDarkAccentFill READ keyboardDarkAccentFill NOTIFY appearanceChanged)
    Q_PROPERTY(QColor keyboardDarkAccentText READ keyboardDarkAccentText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightCardShadow READ lightCardShadow NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkCardShadow READ darkCardShadow NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lightModalShadow READ lightModalShadow NOTIFY appearanceChanged)
    Q_PROPERTY(QColor darkModalShadow READ darkModalShadow NOTIFY appearanceChanged)
public:
    explicit TavroQmlTheme(QObject* parent = nullptr);
    static TavroQmlTheme* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    bool isDark() const { return m_scheme == TavroColorScheme::Dark; }
    static qreal disabledOpacity() { return kTavroDisabledOpacity; }

    QColor primaryAccent() const { return resolve(TavroTheme::primaryAccent); }
    QColor lightHighlight() const { return resolve(TavroTheme::lightHighlight); }
    QColor brandDeep() const { return resolve(TavroTheme::brandDeep); }
    QColor coolSupport() const { return resolve(TavroTheme::coolSupport); }
    QColor macCanvas() const { return resolve(TavroTheme::macCanvas); }
    QColor macSubtleFill() const { return resolve(TavroTheme::macSubtleFill); }
    QColor macMutedFill() const { return resolve(TavroTheme::macMutedFill); }
    QColor macFloatingCapsuleFill() const { return resolve(TavroTheme::macFloatingCapsuleFill); }
    QColor macFloatingCapsulePanel() const { return resolve(TavroTheme::macFloatingCapsulePanel); }
    QColor macFloatingCapsuleText() const { return resolve(TavroTheme::macFloatingCapsuleText); }
    QColor macFloatingCapsuleIcon() const { return resolve(TavroTheme::macFloatingCapsuleIcon); }
    QColor macFloatingCapsuleWarningText() const
    {
        return resolve(TavroTheme::macFloatingCapsuleWarningText);
    }
    QColor macFloatingCapsuleStroke() const
    {
        return resolve(TavroTheme::macFloatingCapsuleStroke);
    }
    QColor macFloatingCapsuleHairline() const
    {
        return resolve(TavroTheme::macFloatingCapsuleHairline);
    }
    QColor macFloatingCapsuleButtonFill() const
    {
        return resolve(TavroTheme::macFloatingCapsuleButtonFill);
    }
    QColor macFloatingCapsuleHighlight() const
    {
        return resolve(TavroTheme::macFloatingCapsuleHighlight);
    }
    QColor macFloatingCapsuleShadow() const
    {
        return resolve(TavroTheme::macFloatingCapsuleShadow);
    }
    QColor macFloatingCapsuleModalShadow() const
    {
        return resolve(TavroTheme::macFloatingCapsuleModalShadow);
    }
    QColor macFloatingCapsuleSpinner() const
    {
        return resolve(TavroTheme::macFloatingCapsuleSpinner);
    }
    QColor transparent() const { return resolve(TavroTheme::transparent); }
    QColor lightSelectedFill() const { return resolve(TavroTheme::lightSelectedFill); }
    QColor lightProgressTrack() const { return resolve(TavroTheme::lightProgressTrack); }
    QColor lightDisabledFill() const { return resolve(TavroTheme::lightDisabledFill); }
    QColor lightPrimaryDisabledFill() const
    {
        return resolve(TavroTheme::lightPrimaryDisabledFill);
    }
    QColor lightPermissionRowFill() const { return resolve(TavroTheme::lightPermissionRowFill); }
    QColor lightNestedFill() const { return resolve(TavroTheme::lightNestedFill); }
    QColor lightNeutralGlyph() const { return resolve(TavroTheme::lightNeutralGlyph); }
    QColor macMenuTextNSColor() const { return resolve(TavroTheme::macMenuTextNSColor); }
    QColor lightCanvas() const { return resolve(TavroTheme::lightCanvas); }
    QColor darkCanvas() const { return resolve(TavroTheme::darkCanvas); }
    QColor lightPanel() const { return resolve(TavroTheme::lightPanel); }
    QColor darkPanel() const { return resolve(TavroTheme::darkPanel); }
    QColor lightModalPanel() const { return resolve(TavroTheme::lightModalPanel); }
    QColor darkModalPanel() const { return resolve(TavroTheme::darkModalPanel); }
    QColor lightKey() const { return resolve(TavroTheme::lightKey); }
    QColor darkKey() const { return resolve(TavroTheme::darkKey); }
    QColor lightHairline() const { return resolve(TavroTheme::lightHairline); }
    QColor darkHairline() const { return resolve(TavroTheme::darkHairline); }
    QColor lightStroke() const { return resolve(TavroTheme::lightStroke); }
    QColor darkStroke() const { return resolve(TavroTheme::darkStroke); }
    QColor lightPressed() const { return resolve(TavroTheme::lightPressed); }
    QColor lightPrimaryText() const { return resolve(TavroTheme::lightPrimaryText); }
    QColor darkPrimaryText() const { return resolve(TavroTheme::darkPrimaryText); }
    QColor lightSecondaryText() const { return resolve(TavroTheme::lightSecondaryText); }
    QColor darkSecondaryText() const { return resolve(TavroTheme::darkSecondaryText); }
    QColor danger() const { return resolve(TavroTheme::danger); }
    QColor lightDestructiveFill() const { return resolve(TavroTheme::lightDestructiveFill); }
    QColor darkDestructiveFill() const { return resolve(TavroTheme::darkDestructiveFill); }
    QColor lightDestructiveStroke() const { return resolve(TavroTheme::lightDestructiveStroke); }
    QColor darkDestructiveStroke() const { return resolve(TavroTheme::darkDestructiveStroke); }
    QColor lightDestructiveText() const { return resolve(TavroTheme::lightDestructiveText); }
    QColor darkDestructiveText() const { return resolve(TavroTheme::darkDestructiveText); }
    QColor lightEditFill() const { return resolve(TavroTheme::lightEditFill); }
    QColor darkEditFill() const { return resolve(TavroTheme::darkEditFill); }
    QColor lightEditStroke() const { return resolve(TavroTheme::lightEditStroke); }
    QColor darkEditStroke() const { return resolve(TavroTheme::darkEditStroke); }
    QColor lightEditText() const { return resolve(TavroTheme::lightEditText); }
    QColor darkEditText() const { return resolve(TavroTheme::darkEditText); }
    QColor lightScrim() const { return resolve(TavroTheme::lightScrim); }
    QColor darkScrim() const { return resolve(TavroTheme::darkScrim); }
    QColor keyboardDarkAccentFill() const { return resolve(TavroTheme::keyboardDarkAccentFill); }
    QColor keyboardDarkAccentText() const { return resolve(TavroTheme::keyboardDarkAccentText); }
    QColor lightCardShadow() const { return resolve(TavroTheme::lightCardShadow); }
    QColor darkCardShadow() const { return resolve(TavroTheme::darkCardShadow); }
    QColor lightModalShadow() const { return resolve(TavroTheme::lightModalShadow); }
    QColor darkModalShadow() const { return resolve(TavroTheme::darkModalShadow); }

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
    QColor resolve(const TavroColor& color) const { return color.resolved(m_scheme); }
    static TavroControlColors controlColors(int role, bool enabled, bool dark);

    TavroColorScheme m_scheme;
};

} // namespace velliper
