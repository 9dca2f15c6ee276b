// Closing owned descriptors.
#include "foundation/UniqueFd.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace tov::fd {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    return std::exchange(fd_, -1);
}

void UniqueFd::reset(int fd)
{
    // The new descriptor is stored before the old one is closed; resetting to the descriptor
    // already held closes nothing.
    int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd)
        ::close(old);
}

int UniqueFd::close()
{
    int fd = std::exchange(fd_, -1);
    // With nothing held the answer is EBADF, so a second close() does not report success.
    if (fd < 0)
        return EBADF;
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace tov::fd
