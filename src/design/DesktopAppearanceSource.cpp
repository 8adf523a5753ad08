/*
 * Keeps a light or dark scheme in step with the desktop, taken from the settings portal over D-Bus
 * when it states a preference and otherwise from the application palette. The constructor takes a
 * first scheme without waiting, then subscribes to changes and sends an asynchronous read. Read
 * replies, change signals and palette events all lead to update(), which stores the scheme and
 * emits colorSchemeChanged only when it differs.
 */
#include "design/DesktopAppearanceSource.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {
const QString kPortalService = u"org.freedesktop.portal.Desktop"_s;
const QString kPortalPath = u"/org/freedesktop/portal/desktop"_s;
const QString kSettingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString kAppearanceNamespace = u"org.freedesktop.appearance"_s;
const QString kColorSchemeKey = u"color-scheme"_s;
// A read that gets no reply within this time finishes with an error, so it does not stay pending
// for ever.
constexpr int kPortalTimeoutMs = 5000;
} // namespace

DesktopAppearanceSource::DesktopAppearanceSource(QDBusConnection bus, QObject* parent)
    : AppearanceSource(parent)
    , m_bus(std::move(bus))
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    update();
    if (!m_bus.isConnected()) {
        // Without a bus no reply can come, so the question counts as answered at once.
        m_portalAnswered = true;
        return;
    }
    // The slot is matched by the names of its argument types, so the variant type must be known
    // by name before anything else in the process has used it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before reading, so a change made between the two is not missed.
    m_bus.connect(kPortalService, kPortalPath, kSettingsInterface, u"SettingChanged"_s, this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readPortal(u"ReadOne"_s);
}

DesktopAppearanceSource::~DesktopAppearanceSource()
{
    if (m_bus.isConnected())
        m_bus.disconnect(kPortalService, kPortalPath, kSettingsInterface, u"SettingChanged"_s, this,
                         SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

std::optional<TavroColorScheme>
DesktopAppearanceSource::schemeFromPortalValue(const QVariant& value)
{
    QVariant inner = value;
    // The deprecated Read wraps the value in one more variant than ReadOne, so layers are peeled
    // off, at most four. Anything nested deeper is still a variant afterwards and is refused
    // below.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        inner = inner.value<QDBusVariant>().variant();
    // Only integers pass: toLongLong() would also turn a Boolean true into 1 and so into Dark.
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return std::nullopt;
    }
    switch (inner.toLongLong()) {
    case 1:
        return TavroColorScheme::Dark;
    case 2:
        return TavroColorScheme::Light;
    // Any other number states no preference, which leaves the choice to the palette.
    default:
        return std::nullopt;
    }
}

TavroColorScheme DesktopAppearanceSource::schemeFromPalette(const QPalette& palette)
{
    // Text lighter than its background means a dark scheme, such as lightness 240 on 30; equal
    // values give Light.
    return palette.color(QPalette::WindowText).lightness()
            > palette.color(QPalette::Window).lightness()
        ? TavroColorScheme::Dark
        : TavroColorScheme::Light;
}

void DesktopAppearanceSource::readPortal(const QString& method)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, method);
    call << kAppearanceNamespace << kColorSchemeKey;
    // The watcher is a child of this object, so destroying the source also drops a read still
    // under way.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    // Portals before version 2 only have the deprecated Read.
                    if (method == QLatin1String("ReadOne")
                        && reply.errorName()
                            == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                        // Happens at most once, since the second call's method is no longer
                        // ReadOne. The answer stays open until that call finishes.
                        readPortal(u"Read"_s);
                        return;
                    }
                    m_portalAnswered = true;
                    return;
                }
                // Set ahead of update(), so a directly connected listener already finds the
                // question answered.
                m_portalAnswered = true;
                // A change signalled while the read was under way is newer than its answer.
                if (m_settingChangeSeen || reply.arguments().isEmpty())
                    return;
                m_portalPreference = schemeFromPortalValue(reply.arguments().constFirst());
                update();
            });
}

void DesktopAppearanceSource::onSettingChanged(const QString& nameSpace, const QString& key,
                                               const QDBusVariant& value)
{
    // The portal announces changes of all its settings through this one signal.
    if (nameSpace != kAppearanceNamespace || key != kColorSchemeKey)
        return;
    // Set even when the new value states no preference: an older read reply must not bring the
    // previous one back.
    m_settingChangeSeen = true;
    m_portalPreference = schemeFromPortalValue(value.variant());
    update();
}

bool DesktopAppearanceSource::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange
        && watched == QCoreApplication::instance())
        update();
    // The event is only observed here and goes on to the base class.
    return AppearanceSource::eventFilter(watched, event);
}

void DesktopAppearanceSource::update()
{
    // A process with only a QCoreApplication has no palette to judge by and gets Light.
    const TavroColorScheme scheme = m_portalPreference
        ? *m_portalPreference
        : (qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? schemeFromPalette(QGuiApplication::palette())
               : TavroColorScheme::Light);
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so listeners that ask for the scheme get the new one.
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged();
}

} // namespace velliper
