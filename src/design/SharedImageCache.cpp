/*
 * Tracks the live image caches in one mutex-guarded list, so that SharedImages can trim or total
 * them together; caches add and remove themselves on construction and destruction.
 */
#include "design/SharedImageCache.h"

#include <vector>

namespace velliper {

namespace {

struct Registry
{
    std::mutex mutex;
    std::vector<RegisteredImageCache*> caches;
};

// Made by the first cache, so it outlives every cache.
Registry& registry()
{
    static Registry registry;
    return registry;
}

} // namespace

RegisteredImageCache::RegisteredImageCache()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.caches.push_back(this);
}

RegisteredImageCache::~RegisteredImageCache()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.caches, this);
}

void SharedImages::releaseUnheld()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The registry lock is held while each cache takes its own, so code that holds a cache's lock
    // must not create or destroy a cache.
    for (RegisteredImageCache* cache : r.caches)
        cache->releaseUnheld();
}

qsizetype SharedImages::kilobytes()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    qsizetype total = 0;
    for (const RegisteredImageCache* cache : r.caches)
        total += cache->kilobytes();
    return total;
}

} // namespace velliper
