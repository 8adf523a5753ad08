#pragma once

#include "design/TavroColor.h"

#include <QObject>

#include <memory>

namespace velliper {

// Where the effective appearance comes from: the desktop's preference, or a fixed one.
class AppearanceSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual TavroColorScheme colorScheme() const = 0;

Q_SIGNALS:
    // Emitted only when the scheme actually changes.
    void colorSchemeChanged();
};

// An appearance chosen by the program: tests, previews, or a view that is always light.
class FixedAppearanceSource final : public AppearanceSource
{
    Q_OBJECT
public:
    explicit FixedAppearanceSource(TavroColorScheme scheme, QObject* parent = nullptr);
    TavroColorScheme colorScheme() const override { return m_scheme; }
    void setColorScheme(TavroColorScheme scheme);

private:
    TavroColorScheme m_scheme;
};

// The process's effective appearance, read by every view and by painting code on the main thread.
// A change is announced once, so every view restyles while it runs.
class TavroAppearance final : public QObject
{
    Q_OBJECT
public:
    // Created on first use, owned by the application object; the desktop's preference unless a
    // source is set.
    static TavroAppearance& shared();

    TavroColorScheme colorScheme() const;
    bool isDark() const { return colorScheme() == TavroColorScheme::Dark; }

    // Replaces where the appearance comes from; nullptr goes back to the desktop's preference.
    void setSource(std::unique_ptr<AppearanceSource> source);
    AppearanceSource& source();

Q_SIGNALS:
    void colorSchemeChanged(velliper::TavroColorScheme scheme);

private:
    explicit TavroAppearance(QObject* parent);
    void adopt(std::unique_ptr<AppearanceSource> source);

    std::unique_ptr<AppearanceSource> m_source;
    TavroColorScheme m_scheme = TavroColorScheme::Light;
};

} // namespace velliper
