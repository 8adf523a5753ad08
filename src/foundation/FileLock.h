#pragma once

#include "foundation/UniqueFd.h"

#include <QString>

namespace velliper {

// An exclusive advisory lock (flock) on a sidecar lock file, shared with every process that
// locks the same path. The constructor blocks until the lock is held; the destructor releases it.
// Move-only; the holder may be destroyed on any thread. Locks taken through two descriptors
// exclude each other also within one process.
class FileLock
{
public:
    // Opens (creating it 0600 when missing) and locks `lockPath`; held() is false when the file
    // cannot be opened or locked.
    explicit FileLock(const QString& lockPath);

    bool held() const noexcept { return m_fd.isValid(); }

private:
    UniqueFd m_fd;
};

} // namespace velliper
