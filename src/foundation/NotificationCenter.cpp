#include "foundation/NotificationCenter.h"

namespace velliper {

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* center = [] {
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

} // namespace velliper
