#include "dispatch/WakeDescriptors.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

namespace tov::dispatch::detail {

bool openWakeDescriptors(WakeDescriptors& out, std::uint64_t wakeKey, std::uint64_t timerKey)
{
    out.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    out.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    out.timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (out.epoll < 0 || out.wake < 0 || out.timer < 0)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wakeKey;
    ::epoll_ctl(out.epoll, EPOLL_CTL_ADD, out.wake, &event);
    event.data.u64 = timerKey;
    ::epoll_ctl(out.epoll, EPOLL_CTL_ADD, out.timer, &event);
    return true;
}

} // namespace tov::dispatch::detail
