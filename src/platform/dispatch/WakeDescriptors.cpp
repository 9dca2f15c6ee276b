/*
 * Opens each descriptor only if the one before it succeeded, so a single error path can undo any
 * partial set.
 */
#include "dispatch/WakeDescriptors.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tov::dispatch::detail {

namespace {

bool add(int epoll, int fd, std::uint64_t key)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

} // namespace

int openWakeDescriptors(WakeDescriptors& out, std::uint64_t wakeKey, std::uint64_t timerKey)
{
    out.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // A failed step skips the later calls, so errno still holds the reason of the first failure.
    out.wake = out.epoll < 0 ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    out.timer = out.wake < 0 ? -1 : ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (out.timer >= 0 && add(out.epoll, out.wake, wakeKey) && add(out.epoll, out.timer, timerKey))
        return 0;
    // Read before the closes below, which may overwrite errno.
    const int error = errno;
    // Half a set cannot wait; what was opened is not left for the caller to hold.
    for (int* fd : {&out.timer, &out.wake, &out.epoll}) {
        // Descriptors that were not opened are -1 and are skipped.
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    return error;
}

} // namespace tov::dispatch::detail
