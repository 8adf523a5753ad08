/*
 * Keeps a cached answer to whether the accessibility bus is switched on and its registry responds.
 * refresh() and enable() post to the AT-SPI thread, where the listener is created first; then
 * IsEnabled is read, a true value leads on to a call to the registry, and settleOnThread stores
 * the outcome. A change signalled by the launcher comes back in through refresh(). Only an answer
 * that differs from the stored one is passed to the main thread, where the watchers are called.
 */
#include "platform/atspi/AtspiTrust.h"

#include "foundation/Logging.h"
#include "platform/atspi/AtspiConnection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <chrono>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

using namespace std::chrono_literals;

// Switching the bus on may start the registry first.
constexpr std::chrono::milliseconds kStatusReadTimeout = 500ms;
constexpr std::chrono::milliseconds kStatusWriteTimeout = 2s;

QDBusMessage statusCall(const QString& method)
{
    return QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                          u"org.freedesktop.DBus.Properties"_s, method);
}

// No answer in time: the bus may yet say anything.
bool isUnanswered(const QDBusError& error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
        || error.type() == QDBusError::TimedOut;
}

} // namespace

// Lives on the AT-SPI thread: receives the launcher's property changes.
class AtspiTrustListener : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList&)
    {
        // The signal names the interface whose properties changed, so those of other interfaces
        // are dropped here. The new value is only logged; refresh() reads again, because a bus
        // that is switched on does not yet prove that the registry answers.
        if (interface != u"org.a11y.Status"_s || !changed.contains(u"IsEnabled"_s))
            return;
        qCInfo(lcAccessibility) << "atspi.status_changed enabled="
                                << changed.value(u"IsEnabled"_s).toBool();
        AtspiTrust::shared().refresh();
    }
};

AtspiTrust& AtspiTrust::shared()
{
    // Posted work and D-Bus callbacks capture `this` without owning it, which holds only because
    // this object is never deleted.
    static auto* trust = new AtspiTrust;
    return *trust;
}

std::optional<bool> AtspiTrust::state() const
{
    const int state = m_state.load();
    if (state < 0)
        return std::nullopt;
    return state == 1;
}

void AtspiTrust::refresh()
{
    AtspiConnection::shared().post([this] {
        startOnThread();
        readOnThread();
    });
}

void AtspiTrust::enable()
{
    AtspiConnection::shared().post([this] {
        startOnThread();
        QDBusMessage set = statusCall(u"Set"_s);
        // Properties.Set takes its value as a D-Bus variant. A bare bool would go out with another
        // signature, hence the QDBusVariant around it.
        set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
        // m_listener is the watcher's parent and the context of its callback, so startOnThread()
        // must have run before this.
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(set, int(kStatusWriteTimeout.count())),
            m_listener);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_listener, [this, watcher] {
            watcher->deleteLater();
            if (watcher->isError())
                qCInfo(lcAccessibility).noquote()
                    << "atspi.enable_failed error=" + watcher->error().name();
            // The read follows a failed write too: the state comes from what the bus reports, not
            // from what was asked of it.
            readOnThread();
        });
    });
}

void AtspiTrust::watch(QObject* context, std::function<void(bool)> changed)
{
    std::lock_guard lock(m_watchersMutex);
    std::erase_if(m_watchers, [](const Watcher& watcher) { return !watcher.context; });
    // Registering does not report the present state. A caller that needs it at once asks state().
    m_watchers.push_back({context, std::move(changed)});
}

void AtspiTrust::startOnThread()
{
    // An existing listener means that the signal is already subscribed, so repeated calls do not
    // add a second subscription.
    if (m_listener)
        return;
    m_listener = new AtspiTrustListener(AtspiConnection::shared().threadContext());
    QDBusConnection::sessionBus().connect(
        u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
        u"PropertiesChanged"_s, m_listener,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void AtspiTrust::readOnThread()
{
    // One read runs at a time. Three requests during a read set the same flag and lead to one
    // further read, which starts after the current one has settled.
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    QDBusMessage get = statusCall(u"Get"_s);
    get << u"org.a11y.Status"_s << u"IsEnabled"_s;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(get, int(kStatusReadTimeout.count())), m_listener);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_listener, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lcAccessibility).noquote()
                << "atspi.status_unread error=" + reply.error().name();
            // An empty answer leaves the stored state alone. Other errors, such as a service that
            // does not exist, settle to false.
            settleOnThread(isUnanswered(reply.error()) ? std::nullopt : std::optional<bool>(false));
        } else if (!reply.value().variant().toBool()) {
            settleOnThread(false);
        } else {
            checkRegistryOnThread();
        }
        m_reading = false;
        // The flag is cleared before the next read starts, so a request that arrives during that
        // read is noted afresh.
        if (std::exchange(m_readAgain, false))
            readOnThread();
    });
}

void AtspiTrust::checkRegistryOnThread()
{
    AtspiConnection& connection = AtspiConnection::shared();
    if (!connection.ensureStarted()) {
        settleOnThread(false);
        return;
    }
    // The registry answers for the whole bus.
    const auto started = std::chrono::steady_clock::now();
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    GError* error = nullptr;
    // The count itself is not used; the call serves as a round trip that shows whether the
    // registry responds.
    if (desktop)
        atspi_accessible_get_child_count(desktop.get(), &error);
    const bool answered = desktop && !error;
    g_clear_error(&error);
    if (answered) {
        settleOnThread(true);
        return;
    }
    // A failure that took at least 80 % of the call time-out is taken for a time-out. With a limit
    // of 1000 ms, one after 850 ms leaves the state as it was, while one after 20 ms settles to
    // false.
    const bool timedOut
        = std::chrono::steady_clock::now() - started >= connection.callTimeout() * 8 / 10;
    qCInfo(lcAccessibility) << "atspi.registry_unanswered timed_out=" << timedOut;
    settleOnThread(timedOut ? std::nullopt : std::optional<bool>(false));
}

void AtspiTrust::settleOnThread(std::optional<bool> answer)
{
    if (!answer)
        return;
    const int value = *answer ? 1 : 0;
    // The exchange stores and compares in one step. The first answer gets past it as well, since
    // -1 equals neither 0 nor 1.
    if (m_state.exchange(value) == value)
        return;
    qCInfo(lcAccessibility) << "atspi.trust_changed trusted=" << *answer;
    // The watchers belong to the main thread: looked at there only.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, trusted = *answer] {
            // The callbacks run on a copy, without the lock: one that calls watch() would
            // otherwise lock the same non-recursive mutex again.
            std::vector<Watcher> watchers;
            {
                std::lock_guard lock(m_watchersMutex);
                std::erase_if(m_watchers, [](const Watcher& watcher) { return !watcher.context; });
                watchers = m_watchers;
            }
            for (const Watcher& watcher : watchers) {
                // A callback earlier in this loop may have destroyed this context, so it is tested
                // once more.
                if (watcher.context)
                    watcher.changed(trusted);
            }
        },
        Qt::QueuedConnection);
}

} // namespace velliper

#include "AtspiTrust.moc"
