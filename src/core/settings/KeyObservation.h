#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace velliper {

class UserDefaults;

// A running observation of a settings object. `deliver` runs on the main thread once at once and
// then once per change signal of the settings object (whatever key changed), never inside the
// writer's call. Deliveries stop when the observation or the settings object is destroyed; destroy
// the observation on the main thread.
class KeyObservation : public QObject
{
    Q_OBJECT
public:
    // The first delivery comes before any change delivery: on the main thread it runs before this
    // returns; elsewhere it is queued. Without a settings object only the first one comes.
    [[nodiscard]] static std::unique_ptr<KeyObservation> start(UserDefaults* defaults,
                                                               std::function<void()> deliver);
    ~KeyObservation() override;

private:
    KeyObservation();
};

} // namespace velliper
