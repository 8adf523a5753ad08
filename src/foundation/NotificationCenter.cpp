/*
 * Carries all notifications over one Qt signal: `post` emits it, and each observer is a connection
 * whose lambda filters by name and sender before it calls the handler. The coalescing form builds
 * on `observe` and adds a zero timer.
 */
#include "foundation/NotificationCenter.h"

#include <QTimer>

#include <memory>

namespace velliper {

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* center = [] {
        // Registered before the first connection, so that queued delivery to another thread can
        // copy the argument.
        qRegisterMetaType<velliper::Notification>();
        return new NotificationCenter;
    }();
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo, QObject* sender)
{
    Q_EMIT posted(Notification {name, userInfo, sender});
}

QMetaObject::Connection
NotificationCenter::observe(const QString& name, QObject* context,
                            std::function<void(const Notification&)> handler, QObject* sender)
{
    QPointer<QObject> expectedSender(sender);
    // Remembers that a sender was asked for. Once that sender is destroyed its QPointer is null,
    // and without this flag the observer would start to match every sender.
    const bool filterSender = sender != nullptr;
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler), expectedSender,
                    filterSender](const Notification& notification) {
                       if (notification.name != name)
                           return;
                       if (filterSender
                           && (!expectedSender || notification.sender != expectedSender))
                           return;
                       handler(notification);
                   });
}

QMetaObject::Connection NotificationCenter::observeCoalesced(const QString& name, QObject* context,
                                                             std::function<void()> work)
{
    auto pending = std::make_shared<bool>(false);
    return observe(name, context, [context, pending, work = std::move(work)](const Notification&) {
        if (*pending)
            return;
        *pending = true;
        // Five notifications before the timer fires give one run. The flag is cleared before
        // `work`, so a notification posted by `work` itself schedules another.
        QTimer::singleShot(0, context, [pending, work] {
            *pending = false;
            work();
        });
    });
}

} // namespace velliper
