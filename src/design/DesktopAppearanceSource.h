#pragma once

#include "design/TavroAppearance.h"

#include <QDBusConnection>
#include <QPalette>
#include <QVariant>

#include <optional>

class QDBusVariant;

namespace velliper {

// The desktop's colour-scheme preference: the key "color-scheme" of "org.freedesktop.appearance"
// read through the XDG settings portal, followed while the program runs. Without a portal, or
// while the preference is "no preference", the application palette decides by its lightness.
// The portal is asked asynchronously, so construction never blocks; until it answers, the
// palette decides.
class DesktopAppearanceSource final : public AppearanceSource
{
    Q_OBJECT
public:
    explicit DesktopAppearanceSource(QDBusConnection bus = QDBusConnection::sessionBus(),
                                     QObject* parent = nullptr);
    ~DesktopAppearanceSource() override;

    TavroColorScheme colorScheme() const override { return m_scheme; }
    // True once the portal has answered, with a value or with an error.
    bool portalAnswered() const { return m_portalAnswered; }

    // The portal's value: 1 prefers dark, 2 prefers light; 0, any other number and anything that
    // is not a number say nothing. Nested D-Bus variants are unwrapped.
    static std::optional<TavroColorScheme> schemeFromPortalValue(const QVariant& value);
    // Dark when the window text is lighter than the window.
    static TavroColorScheme schemeFromPalette(const QPalette& palette);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void readPortal(const QString& method);
    void update();

    QDBusConnection m_bus;
    std::optional<TavroColorScheme> m_portalPreference;
    bool m_portalAnswered = false;
    bool m_settingChangeSeen = false;
    TavroColorScheme m_scheme = TavroColorScheme::Light;
};

} // namespace velliper
