/*
 * Provides a settings store bound to one UserDefaults object, with a lazily made process-wide
 * instance. Values are read and written through the typed keys; the held pointer serves defaults()
 * and change observation.
 */
#include "core/KeyboardSettingsStore.h"

#include "core/SharedSettingKeys.h"
#include "foundation/MainThread.h"
#include "foundation/TestHooks.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <mutex>

namespace velliper {

namespace {

// Without an application object this does nothing and the store stays on its creating thread.
void moveToMainThread(QObject* object)
{
    if (auto* app = QCoreApplication::instance(); app && object->thread() != app->thread())
        object->moveToThread(app->thread());
}

} // namespace

AppGroupKeyboardSettingsStore& AppGroupKeyboardSettingsStore::shared()
{
    static std::mutex mutex;
    static AppGroupKeyboardSettingsStore* instance = nullptr;
    std::lock_guard lock(mutex);
    if (!instance) {
        // The static outlives each instance, so recreating the store after a reset does not
        // register the hook again.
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
    // Qt refuses to move an object that has a parent.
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
    // The QPointer becomes null when the store is destroyed, so a later notification delivers
    // nothing.
    QPointer<AppGroupKeyboardSettingsStore> store(this);
    auto deliverWhileStoreLives = [store, deliver = std::move(deliver)] {
        if (store)
            deliver();
    };
    return KeyObservation::start(m_defaults.data(), std::move(deliverWhileStoreLives));
}

} // namespace velliper
