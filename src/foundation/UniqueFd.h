#pragma once

#include <utility>

namespace velliper {

// Owns a POSIX file descriptor and closes it once. Move-only; -1 is "none". Any thread may use
// it, one at a time, like the descriptor itself.
class UniqueFd
{
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept
        : m_fd(fd < 0 ? -1 : fd)
    { }
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool isValid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return isValid(); }

    // Gives up ownership without closing.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor held so far (if any) and owns `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

} // namespace velliper
