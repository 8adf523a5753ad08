#pragma once

#include "speech/PulseAudioLoop.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace velliper {

// Tells PulseAudioInputs' watchers, on the thread it was made on, that what it knows changed.
class PulseAudioInputsNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// The sound server as the microphone sees it: which inputs exist and which one is the default.
// One connection of its own follows the server's changes; when the server goes away (a restart,
// a crash, a package upgrade, `pulseaudio -k`, `systemctl --user restart pipewire-pulse`) it
// connects again, at once when someone asks and every few seconds meanwhile, so what it tells is
// never a dead server's last word.
//
// Thread-safe. Its connection runs on a libpulse loop thread of its own. lastKnown() never waits
// (the GUI thread's read); state() waits for a running server never, and boundedly while no
// connection stands, for an attempt made then (a capture thread's read). Watchers are told on the
// thread that made the object (it needs an event loop there). Lives as long as its owner; the
// destructor stops the loop thread.
class PulseAudioInputs
{
public:
    struct Input
    {
        QString name;
        QString description;
        bool operator==(const Input&) const = default;
    };
    struct State
    {
        // Connected and listed.
        bool reachable = false;
        // Not reachable, and it was heard from before: it went away and has not come back yet.
        // A server never heard from (not started, not answering) is not gone.
        bool gone = false;
        // Sources a voice can come from: no sink's monitor, no jack the server knows is empty.
        QList<Input> inputs {};
        // The server's default source (it may be a monitor the user picked); empty when unknown.
        QString defaultSource {};
        bool operator==(const State&) const = default;
    };

    // How long a reader waits for an attempt to connect: a server that is there answers within
    // milliseconds, a missing one is refused at once.
    static constexpr std::chrono::milliseconds kConnectWait {1500};

    PulseAudioInputs();
    ~PulseAudioInputs();
    PulseAudioInputs(const PulseAudioInputs&) = delete;
    PulseAudioInputs& operator=(const PulseAudioInputs&) = delete;

    // What the server says now. Without a connection, one is tried first and waited for at most
    // `wait`.
    State state(std::chrono::milliseconds wait = kConnectWait);
    // What the server said last, at once: unreachable also while the first attempt is under way
    // and while a server that went away is being connected to again (then gone).
    State lastKnown();
    // `changed` runs on `context`'s thread after the inputs, the default or the reachability
    // changed, until `context` is destroyed.
    void watch(QObject* context, std::function<void()> changed);

private:
    // All below on the loop thread or with the loop locked.
    void connectNow(bool allowSpawn);
    void connectionEnded();
    void listAgain();
    void answered();
    void publish(const State& state, bool attemptEnded);
    static void onContextState(pa_context* context, void* self);
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type,
                              uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int last, void* self);

    pulse::MainLoop m_loop;
    pulse::Context m_context;
    pulse::Timer m_retry;
    pulse::Timer m_attemptLimit;
    std::chrono::milliseconds m_retryDelay;
    std::optional<State> m_listing;
    int m_pendingAnswers = 0;
    bool m_listAgain = false;
    bool m_listed = false;
    bool m_heardFrom = false;

    std::mutex m_lock;
    std::condition_variable m_stateChanged;
    State m_state;
    quint64 m_attemptsEnded = 0;
    PulseAudioInputsNotifier m_notifier;
};

} // namespace velliper
