#pragma once

#include "foundation/FileLock.h"
#include "foundation/Paths.h"

#include <QString>

#include <chrono>
#include <future>
#include <thread>

namespace velliper::test {

// Another writer of a store's folder (another instance, a slow disk) holding the folder's lock
// on a thread of its own for `hold` from construction (making the folder, as a writer does): the
// store's writers wait for it meanwhile.
// The destructor waits for the hold to end.
class HeldFolder
{
public:
    HeldFolder(const QString& folder, std::chrono::milliseconds hold)
    {
        std::promise<void> taken;
        std::future<void> held = taken.get_future();
        m_holder = std::thread([folder, hold, taken = std::move(taken)]() mutable {
            const FileLock lock = paths::lockFolderForWriting(folder);
            taken.set_value();
            std::this_thread::sleep_for(hold);
        });
        held.wait();
    }
    ~HeldFolder() { m_holder.join(); }

    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    std::thread m_holder;
};

} // namespace velliper::test
