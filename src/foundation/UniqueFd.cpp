#include "foundation/UniqueFd.h"

#include <unistd.h>

namespace velliper {

void UniqueFd::reset(int fd) noexcept
{
    const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
    // Linux releases the descriptor even when close() reports EINTR, so it is never retried.
    if (old >= 0 && old != m_fd)
        ::close(old);
}

} // namespace velliper
