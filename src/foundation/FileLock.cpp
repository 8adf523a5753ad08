#include "foundation/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace velliper {

FileLock::FileLock(const QString& lockPath, Mode mode)
{
    take(UniqueFd(
             ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
         mode);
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
    const int operation = mode == Mode::Wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    int result;
    do {
        result = ::flock(fd.get(), operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        m_fd = std::move(fd);
}

} // namespace velliper
