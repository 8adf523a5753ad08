#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velliper {

// The process's knowledge of whether accessibility is trusted: the session bus's org.a11y.Status
// switched on and the registry answering. Nobody waits for it: reads give the last answer, the
// bus is asked again on the AT-SPI thread, and the launcher's "PropertiesChanged" signal is
// followed there. A request that gets no answer within the time-out changes nothing (a slow
// registry never reads as "not trusted"); a refusal or a switched-off bus does.
//
// Threads: state(), refresh() and enable() from any thread; watch() on the main thread, where
// the watchers are called. Created once with the AT-SPI connection and never destroyed.
class AtspiTrust
{
public:
    static AtspiTrust& shared();

    // None until the first answer.
    std::optional<bool> state() const;
    // Asks again; requests made while one is under way are folded into one more.
    void refresh();
    // Switches the bus on, then asks again.
    void enable();
    // `changed` runs on the main thread after every change of state() to a known value, until
    // `context` is destroyed.
    void watch(QObject* context, std::function<void(bool)> changed);

private:
    AtspiTrust() = default;
    friend class AtspiTrustListener;
    void startOnThread();
    void readOnThread();
    void checkRegistryOnThread();
    void settleOnThread(std::optional<bool> answer);

    std::atomic<int> m_state {-1}; // -1 none, 0 false, 1 true
    // On the AT-SPI thread only.
    bool m_reading = false;
    bool m_readAgain = false;
    QObject* m_listener = nullptr;

    struct Watcher
    {
        QPointer<QObject> context;
        std::function<void(bool)> changed;
    };
    std::mutex m_watchersMutex;
    std::vector<Watcher> m_watchers;
};

} // namespace velliper
