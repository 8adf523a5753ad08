#include "foundation/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace velliper {

FileLock::FileLock(const QString& lockPath)
{
    UniqueFd fd(
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return;
    int result = 0;
    while ((result = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) { }
    if (result == 0)
        m_fd = std::move(fd); // closing the descriptor releases the lock
}

} // namespace velliper
