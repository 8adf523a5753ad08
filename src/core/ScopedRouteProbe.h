#pragma once

#include "core/RouteProber.h"

#include <optional>

namespace velliper {

// Holds a probe that matters only while one request runs (the slow-request probe) and cancels it
// when the request ends, however it ends. Lives on the stack of the request's thread.
class ScopedRouteProbe
{
public:
    explicit ScopedRouteProbe(std::optional<RouteProbeTask> task)
        : m_task(std::move(task))
    { }
    ~ScopedRouteProbe()
    {
        if (m_task)
            m_task->cancel();
    }
    ScopedRouteProbe(const ScopedRouteProbe&) = delete;
    ScopedRouteProbe& operator=(const ScopedRouteProbe&) = delete;

private:
    std::optional<RouteProbeTask> m_task;
};

} // namespace velliper
