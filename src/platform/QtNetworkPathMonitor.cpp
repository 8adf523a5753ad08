/*
 * Feeds QNetworkInformation's reachability, transport and metering into a NetworkPath and hands it
 * to the handler. The work is done in a State shared between the monitor and the tasks it sends to
 * the main thread, so those tasks stay valid after the monitor is gone. start() stores the
 * handler, then connects the change signals on the main thread; each signal recomputes the whole
 * path. The mutex guards the path and the handler, which other threads may read or clear.
 */
#include "platform/QtNetworkPathMonitor.h"

#include "foundation/Logging.h"
#include "foundation/MainThread.h"

#include <QObject>
#include <QPointer>

#include <mutex>

namespace velliper {

NetworkPath networkPathFromQt(QNetworkInformation::Reachability reachability,
                              QNetworkInformation::TransportMedium medium, bool metered)
{
    using Reachability = QNetworkInformation::Reachability;
    using Medium = QNetworkInformation::TransportMedium;
    NetworkPath path;
    switch (reachability) {
    case Reachability::Online:
    case Reachability::Site:
    case Reachability::Local:
        path.status = NetworkPathStatus::Satisfied;
        break;
    case Reachability::Disconnected:
        path.status = NetworkPathStatus::Unsatisfied;
        break;
    case Reachability::Unknown:
        path.status = NetworkPathStatus::RequiresConnection;
        break;
    }
    // Interfaces and cost are filled in only for a usable path, so a disconnected machine reports
    // no interfaces and is not expensive even if the backend still names a medium. An unknown
    // medium leaves the list empty while the status stays satisfied.
    if (path.status == NetworkPathStatus::Satisfied) {
        switch (medium) {
        case Medium::Ethernet:
            path.interfaces = {NetworkInterfaceKind::Ethernet};
            break;
        case Medium::WiFi:
            path.interfaces = {NetworkInterfaceKind::Wifi};
            break;
        case Medium::Cellular:
            path.interfaces = {NetworkInterfaceKind::Cellular};
            break;
        case Medium::Bluetooth:
            path.interfaces = {NetworkInterfaceKind::Other};
            break;
        case Medium::Unknown:
            break;
        }
        path.expensive = metered;
    }
    return path;
}

struct QtNetworkPathMonitor::State
{
    mutable std::mutex mutex;
    NetworkPath path;
    UpdateHandler handler;
    QPointer<QObject> context; // lives on the main thread

    void update()
    {
        auto* info = QNetworkInformation::instance();
        if (!info)
            return;
        const NetworkPath next
            = networkPathFromQt(info->reachability(), info->transportMedium(), info->isMetered());
        // The handler is copied under the lock and called after it is released, so it may call
        // currentPath() without deadlocking on this non-recursive mutex.
        UpdateHandler deliver;
        {
            std::lock_guard lock(mutex);
            path = next;
            deliver = handler;
        }
        if (deliver)
            deliver(next);
    }
};

QtNetworkPathMonitor::QtNetworkPathMonitor(QString backend)
    : m_backend(std::move(backend))
    , m_state(std::make_shared<State>())
{ }

QtNetworkPathMonitor::~QtNetworkPathMonitor()
{
    {
        std::lock_guard lock(m_state->mutex);
        // From here on an update() still to come finds no handler and delivers nothing, though the
        // State itself lives on.
        m_state->handler = nullptr;
    }
    // The context lives on the main thread, so it is deleted there. Its deletion drops the three
    // signal connections and with them their references to the State. It is null when no backend
    // was loaded.
    dispatchToMain([state = m_state] {
        if (state->context)
            state->context->deleteLater();
    });
}

void QtNetworkPathMonitor::start(UpdateHandler handler)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->handler = std::move(handler);
    }
    // QNetworkInformation is a main-thread object; loading it may take a moment, so it never
    // blocks the caller.
    dispatchToMain([state = m_state, backend = m_backend] {
        // An instance already loaded in this process is reused, and the backend name then has no
        // effect.
        auto* info = QNetworkInformation::instance();
        if (!info) {
            const bool loaded = backend.isEmpty() ? QNetworkInformation::loadDefaultBackend()
                                                  : QNetworkInformation::loadBackendByName(backend);
            info = loaded ? QNetworkInformation::instance() : nullptr;
        }
        if (!info) {
            qCInfo(lcNetwork()) << "[Network] path.monitor backend=none";
            return;
        }
        auto* context = new QObject;
        state->context = context;
        const auto refresh = [state] { state->update(); };
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, context, refresh);
        QObject::connect(info, &QNetworkInformation::transportMediumChanged, context, refresh);
        QObject::connect(info, &QNetworkInformation::isMeteredChanged, context, refresh);
        // The signals report only changes, so this call delivers the first path.
        state->update();
    });
}

NetworkPath QtNetworkPathMonitor::currentPath() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->path;
}

} // namespace velliper
