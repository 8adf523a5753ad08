#include "speech/AudioRelease.h"

#include "core/DetachedTasks.h"
#include "foundation/TestHooks.h"

namespace velliper {

namespace {

DetachedTasks& releases()
{
    static auto* tasks = [] {
        auto* created = new DetachedTasks;
        // A release still running would log into the next case's folders.
        registerTestDrain([created] { created->waitUntilIdle(Seconds(30)); });
        return created;
    }();
    return *tasks;
}

} // namespace

void releaseAudio(std::function<void()> release)
{
    releases().spawn(std::move(release));
}

bool waitForAudioReleases(Seconds timeout)
{
    return releases().waitUntilIdle(timeout);
}

} // namespace velliper
