#include "core/settings/KeyObservation.h"

#include "foundation/MainThread.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace velliper {

KeyObservation::KeyObservation()
{
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

KeyObservation::~KeyObservation() = default;

std::unique_ptr<KeyObservation> KeyObservation::start(UserDefaults* defaults,
                                                      std::function<void()> deliver)
{
    std::unique_ptr<KeyObservation> observation(new KeyObservation);
    KeyObservation* context = observation.get();
    // On the main thread the first value is delivered after connecting (a change is queued behind
    // it); elsewhere it is queued before connecting and reads the value when it runs. No change
    // is lost either way.
    const bool onMain = isMainThread();
    if (!onMain)
        QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
    if (defaults) {
        QObject::connect(
            defaults, &UserDefaults::changed, context, [deliver](const QStringList&) { deliver(); },
            Qt::QueuedConnection);
    }
    if (onMain)
        deliver();
    return observation;
}

} // namespace velliper
