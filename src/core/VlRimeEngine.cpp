/*
 * Hands out heap-allocated engine handles and counts the live ones atomically, so concurrent
 * creates and destroys lose no update.
 */
#include "core/VlRimeEngine.h"

#include <atomic>

struct vl_rime_engine
{
    int reserved = 0;
};

namespace {
std::atomic<int> liveEngines {0};
} // namespace

extern "C" {

vl_rime_engine* vl_rime_engine_create(void)
{
    auto* engine = new vl_rime_engine;
    liveEngines.fetch_add(1);
    return engine;
}

void vl_rime_engine_destroy(vl_rime_engine* engine)
{
    // Returning before the decrement keeps a null handle out of the count.
    if (!engine)
        return;
    delete engine;
    liveEngines.fetch_sub(1);
}

int vl_rime_engine_live_count(void)
{
    return liveEngines.load();
}
}
