#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace velliper {

struct Notification
{
    QString name;
    QVariantMap userInfo;
    QPointer<QObject> sender;
};

// Named notifications between parts of the application. Observers run on their context object's
// thread: a context on the main thread means "delivered on the main queue".
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    static NotificationCenter& shared();

    void post(const QString& name, const QVariantMap& userInfo = {}, QObject* sender = nullptr);

    // Observes `name` (and `sender` when given) until the returned connection is disconnected or
    // `context` is destroyed.
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const Notification&)> handler,
                                    QObject* sender = nullptr);

    // Runs `work` once on `context`'s thread after a burst of `name` notifications (an edit and
    // the saves it causes), on the next turn of that thread's event loop.
    QMetaObject::Connection observeCoalesced(const QString& name, QObject* context,
                                             std::function<void()> work);

Q_SIGNALS:
    void posted(const velliper::Notification& notification);
};

} // namespace velliper

Q_DECLARE_METATYPE(velliper::Notification)
