/*
 * Gives tests a network path and a wall clock that they move by hand. Each monitor from factory()
 * shares one ScriptedNetwork: start() registers its handler there, and setPath() stores the new
 * path and then calls the registered handlers on the caller's own thread. Both helpers guard their
 * state with a mutex, so a test can change it while code on another thread reads it.
 */
#pragma once

#include "foundation/Clock.h"
#include "platform/NetworkPathMonitor.h"

#include <QDateTime>

#include <memory>
#include <mutex>
#include <vector>

namespace velliper::test {

// A network whose path the test sets; monitors made by factory() report it like the platform's
// monitor would: the current path when they start, then every change.
class ScriptedNetwork : public std::enable_shared_from_this<ScriptedNetwork>
{
public:
    static std::shared_ptr<ScriptedNetwork> make(NetworkPath initial = {})
    {
        auto network = std::shared_ptr<ScriptedNetwork>(new ScriptedNetwork);
        network->m_path = initial;
        return network;
    }

    static NetworkPath path(NetworkPathStatus status)
    {
        NetworkPath path;
        path.status = status;
        if (status == NetworkPathStatus::Satisfied)
            path.interfaces = {NetworkInterfaceKind::Ethernet};
        return path;
    }

    void setPath(const NetworkPath& path)
    {
        std::vector<NetworkPathMonitor::UpdateHandler> handlers;
        {
            std::lock_guard lock(m_mutex);
            m_path = path;
            // Copied so that the handlers run after the lock is released; one that called
            // currentPath() or setPath() under it would lock the non-recursive mutex a second
            // time.
            handlers = m_handlers;
        }
        for (auto& handler : handlers)
            handler(path);
    }

    int monitorsStarted() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_handlers.size());
    }

    NetworkPathMonitor::Factory factory()
    {
        // shared_from_this() needs an object already owned by a shared_ptr, which make() and the
        // private constructor ensure.
        return [self = shared_from_this()] { return std::make_unique<Monitor>(self); };
    }

private:
    ScriptedNetwork() = default;

    class Monitor final : public NetworkPathMonitor
    {
    public:
        explicit Monitor(std::shared_ptr<ScriptedNetwork> network)
            : m_network(std::move(network))
        { }
        void start(UpdateHandler handler) override
        {
            NetworkPath current;
            {
                std::lock_guard lock(m_network->m_mutex);
                // Registering and reading the path under one lock means that a setPath() on
                // another thread is either seen in current or reaches this handler.
                m_network->m_handlers.push_back(handler);
                current = m_network->m_path;
            }
            handler(current);
        }
        NetworkPath currentPath() const override
        {
            std::lock_guard lock(m_network->m_mutex);
            return m_network->m_path;
        }

    private:
        std::shared_ptr<ScriptedNetwork> m_network;
    };

    mutable std::mutex m_mutex;
    NetworkPath m_path;
    std::vector<NetworkPathMonitor::UpdateHandler> m_handlers;
};

// Real monotonic time (probe durations are measured for real) and a wall clock the test sets.
class TestClock final : public Clock
{
public:
    double uptime() const override { return uptimeSeconds(); }
    double continuous() const override { return continuousSeconds(); }
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now.isValid() ? m_now : QDateTime::currentDateTimeUtc();
    }
    void setNow(const QDateTime& now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    void advance(double seconds)
    {
        std::lock_guard lock(m_mutex);
        // The first step starts from the real time and stops the clock there; later steps add to
        // the stored time. Fractions of a millisecond are cut off.
        if (!m_now.isValid())
            m_now = QDateTime::currentDateTimeUtc();
        m_now = m_now.addMSecs(qint64(seconds * 1000.0));
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

} // namespace velliper::test
