#pragma once

#include "core/settings/KeyObservation.h"
#include "core/settings/SettingKey.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace velliper {

class UserDefaults;

// Reads, writes and observes typed settings keys.
class KeyboardSettingsStore
{
public:
    virtual ~KeyboardSettingsStore() = default;

    template<typename Value>
    Value value(const SettingKey<Value>& key) const
    {
        return key.value();
    }

    template<typename Value>
    void setValue(const Value& value, const SettingKey<Value>& key)
    {
        key.set(value);
    }

    // Calls `onValue` on the main thread with the key's current value first (before returning
    // when called on the main thread), then once for every change notification of the store's
    // settings object, whatever key changed: consumers compare values themselves. Nothing is
    // delivered once the observation or the store is gone.
    template<typename Value>
    [[nodiscard]] std::unique_ptr<KeyObservation> observe(const SettingKey<Value>& key,
                                                          std::function<void(const Value&)> onValue)
    {
        return observeChanges([key, onValue = std::move(onValue)] { onValue(key.value()); });
    }

protected:
    // Runs `deliver` on the main thread at once and after each change notification.
    virtual std::unique_ptr<KeyObservation> observeChanges(std::function<void()> deliver) = 0;
};

// The settings store over the app-group settings shared with the companion input method.
class AppGroupKeyboardSettingsStore : public QObject, public KeyboardSettingsStore
{
    Q_OBJECT
public:
    // The process-wide store over SharedSettingKeys::defaults().
    static AppGroupKeyboardSettingsStore& shared();

    explicit AppGroupKeyboardSettingsStore(UserDefaults& defaults, QObject* parent = nullptr);
    ~AppGroupKeyboardSettingsStore() override;

    UserDefaults* defaults() const;

protected:
    std::unique_ptr<KeyObservation> observeChanges(std::function<void()> deliver) override;

private:
    QPointer<UserDefaults> m_defaults;
};

} // namespace velliper
