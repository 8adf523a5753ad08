#pragma once

#include "foundation/UniqueFd.h"

#include <QString>

#include <chrono>

namespace velliper {

// An exclusive advisory lock (`flock`) on a lock file, shared with every process that writes the
// same data (another instance of the application, the companion input method). The lock is held
// from construction until destruction; a process that dies releases it with its descriptors.
//
// Locks taken through separate FileLock objects exclude each other even within one process, so
// threads must not rely on it being re-entrant. Move-only; not thread-safe itself (one owner).
class FileLock
{
public:
    enum class Mode { Wait, TryOnce };

    // Opens (creating, mode 0600) `lockPath` and takes the lock: waiting for it, or, with
    // TryOnce, only when no one else holds it. `held()` tells whether it was taken.
    explicit FileLock(const QString& lockPath, Mode mode = Mode::Wait);
    // The lock of an existing folder itself, so that the folder holds nothing but its own files;
    // not held when the folder does not exist.
    static FileLock onFolder(const QString& folder, Mode mode = Mode::Wait);
    // Waits at most `timeout` for the lock (polling); `held()` tells whether it was taken.
    FileLock(const QString& lockPath, std::chrono::milliseconds timeout);

    bool held() const { return m_fd.isValid(); }
    // Not taken because someone else holds it (TryOnce, or the time ran out), rather than because
    // the lock file could not be opened.
    bool busy() const { return m_busy; }

private:
    FileLock() = default;
    void take(UniqueFd fd, Mode mode);

    UniqueFd m_fd; // closing it releases the lock
    bool m_busy = false;
};

} // namespace velliper
