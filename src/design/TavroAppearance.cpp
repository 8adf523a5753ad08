/*
 * Holds the process's current light or dark scheme and tells listeners when it changes. The source
 * is made lazily: the first read goes through source() to adopt(), which setSource() also uses.
 * Reads ask the source itself, while m_scheme only serves to tell whether there is a change to
 * announce.
 */
#include "design/TavroAppearance.h"

#include "design/DesktopAppearanceSource.h"
#include "foundation/TestHooks.h"

#include <QCoreApplication>
#include <QPointer>

namespace velliper {

FixedAppearanceSource::FixedAppearanceSource(TavroColorScheme scheme, QObject* parent)
    : AppearanceSource(parent)
    , m_scheme(scheme)
{ }

void FixedAppearanceSource::setColorScheme(TavroColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged();
}

TavroAppearance::TavroAppearance(QObject* parent)
    : QObject(parent)
{ }

TavroAppearance& TavroAppearance::shared()
{
    static QPointer<TavroAppearance> instance;
    if (!instance) {
        instance = new TavroAppearance(QCoreApplication::instance());
        // Registered once, although the instance can be made again after the application object
        // has deleted it; the hook reads the static pointer, so it reaches the current one.
        static const bool resetRegistered = [] {
            // The next case starts again from the desktop's preference, read when first needed.
            registerTestReset([] {
                if (instance) {
                    instance->m_source.reset();
                    instance->m_scheme = TavroColorScheme::Light;
                }
            });
            return true;
        }();
        Q_UNUSED(resetRegistered);
    }
    return *instance;
}

AppearanceSource& TavroAppearance::source()
{
    if (!m_source)
        adopt(std::make_unique<DesktopAppearanceSource>());
    return *m_source;
}

TavroColorScheme TavroAppearance::colorScheme() const
{
    return const_cast<TavroAppearance*>(this)->source().colorScheme();
}

void TavroAppearance::setSource(std::unique_ptr<AppearanceSource> source)
{
    if (!source)
        source = std::make_unique<DesktopAppearanceSource>();
    adopt(std::move(source));
}

void TavroAppearance::adopt(std::unique_ptr<AppearanceSource> source)
{
    if (m_source)
        m_source->disconnect(this);
    m_source = std::move(source);
    connect(m_source.get(), &AppearanceSource::colorSchemeChanged, this, [this] {
        const TavroColorScheme scheme = m_source->colorScheme();
        if (scheme == m_scheme)
            return;
        m_scheme = scheme;
        Q_EMIT colorSchemeChanged(scheme);
    });
    // m_scheme starts as Light, so a first source that reports Dark makes even a plain read emit.
    // m_source is already set by then, so a slot that reads the scheme does not adopt again.
    const TavroColorScheme previous = m_scheme;
    m_scheme = m_source->colorScheme();
    if (m_scheme != previous)
        Q_EMIT colorSchemeChanged(m_scheme);
}

} // namespace velliper
