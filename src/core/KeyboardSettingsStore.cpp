#include "core/KeyboardSettingsStore.h"

#include "core/SharedSettingKeys.h"
#include "foundation/MainThread.h"
#include "foundation/TestHooks.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <mutex>

namespace velliper {

namespace {

void moveToMainThread(QObject* object)
{
    if (auto* app = QCoreApplication::instance(); app && object->thread() != app->thread())
        object->moveToThread(app->thread());
}

} // namespace

KeyObservation::KeyObservation()
{
    moveToMainThread(this);
}

KeyObservation::~KeyObservation() = default;

AppGroupKeyboardSettingsStore& AppGroupKeyboardSettingsStore::shared()
{
    static std::mutex mutex;
    static AppGroupKeyboardSettingsStore* instance = nullptr;
    std::lock_guard lock(mutex);
    if (!instance) {
        static const bool resetRegistered = [] {
            // The settings objects are dropped between test cases, so the store must go too.
            registerTestReset([] {
                std::lock_guard lock(mutex);
                delete instance;
                instance = nullptr;
            });
            return true;
        }();
        Q_UNUSED(resetRegistered);
        instance = new AppGroupKeyboardSettingsStore(SharedSettingKeys::defaults());
    }
    return *instance;
}

AppGroupKeyboardSettingsStore::AppGroupKeyboardSettingsStore(UserDefaults& defaults,
                                                             QObject* parent)
    : QObject(parent)
    , m_defaults(&defaults)
{
    if (!parent)
        moveToMainThread(this);
}

AppGroupKeyboardSettingsStore::~AppGroupKeyboardSettingsStore() = default;

UserDefaults* AppGroupKeyboardSettingsStore::defaults() const
{
    return m_defaults.data();
}

std::unique_ptr<KeyObservation>
AppGroupKeyboardSettingsStore::observeChanges(std::function<void()> deliver)
{
    std::unique_ptr<KeyObservation> observation(new KeyObservation);
    KeyObservation* context = observation.get();
    QPointer<AppGroupKeyboardSettingsStore> store(this);
    auto deliverWhileStoreLives = [store, deliver] {
        if (store)
            deliver();
    };

    // The first value must come before any change value: on the main thread it is delivered
    // now, after connecting (a change is queued behind it); elsewhere it is queued before
    // connecting and reads the value when it runs, so no change is lost either way.
    const bool onMain = isMainThread();
    if (!onMain)
        QMetaObject::invokeMethod(context, deliverWhileStoreLives, Qt::QueuedConnection);
    if (m_defaults) {
        // Queued: values arrive on the main thread, never inside the writer's call.
        connect(
            m_defaults.data(), &UserDefaults::changed, context,
            [deliverWhileStoreLives](const QStringList&) { deliverWhileStoreLives(); },
            Qt::QueuedConnection);
    }
    if (onMain)
        deliverWhileStoreLives();
    return observation;
}

} // namespace velliper
