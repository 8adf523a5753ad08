/*
 * Takes an exclusive flock on a file or folder. The descriptor moves into the object only after
 * the lock is won, so held() needs no flag of its own; otherwise it is closed and busy() tells
 * whether another holder was the cause.
 */
#include "foundation/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace velliper {

namespace {

UniqueFd openLockFile(const QString& lockPath)
{
    return UniqueFd(
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

bool takeLock(int fd, int operation)
{
    int result;
    // A signal can interrupt the wait; other failures leave errno for the caller.
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

FileLock::FileLock(const QString& lockPath, Mode mode)
{
    take(openLockFile(lockPath), mode);
}

FileLock FileLock::onFolder(const QString& folder, Mode mode)
{
    FileLock lock;
    lock.take(
        UniqueFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        mode);
    return lock;
}

void FileLock::take(UniqueFd fd, Mode mode)
{
    if (!fd)
        return;
    // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting.
    if (takeLock(fd.get(), mode == Mode::Wait ? LOCK_EX : LOCK_EX | LOCK_NB))
        m_fd = std::move(fd);
    else
        m_busy = errno == EWOULDBLOCK;
}

FileLock::FileLock(const QString& lockPath, std::chrono::milliseconds timeout)
{
    UniqueFd fd = openLockFile(lockPath);
    if (!fd)
        return;
    // flock has no time limit of its own.
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        // Tried before the deadline check, so even a zero timeout gets one attempt.
        if (takeLock(fd.get(), LOCK_EX | LOCK_NB)) {
            m_fd = std::move(fd);
            return;
        }
        if (errno != EWOULDBLOCK)
            return;
        if (deadline.hasExpired()) {
            m_busy = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace velliper
