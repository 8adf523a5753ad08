/*
 * Creates the pool on first use; it is never deleted, so no destructor waits for its jobs.
 */
#include "foundation/Background.h"

namespace velliper {

QThreadPool& backgroundThreadPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(16);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return *pool;
}

} // namespace velliper
