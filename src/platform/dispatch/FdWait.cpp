// poll() on the descriptor and on an eventfd that the deadline's wake record
// signals, so virtual time can end the wait as real time does.
#include "dispatch/FdWait.h"

#include "dispatch/Waiting.h"
#include "foundation/UniqueFd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <mutex>

namespace tov::dispatch {

IoEvents waitForDescriptor(int fd, IoEvents events, double deadlineSeconds)
{
    const Nanos deadline = toNanos(deadlineSeconds);
    fd::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::mutex mutex;
    detail::Blocker blocker;
    std::shared_ptr<detail::WakeRecord> record;
    if (deadline < kForeverNanos && wake) {
        record = detail::WakeRecord::make(
            [&] {
                std::lock_guard guard(mutex);
                blocker.handOff();
                std::uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
            },
            deadline);
    }
    short wanted = 0;
    if (any(events & IoEvents::Read))
        wanted |= POLLIN | POLLPRI;
    if (any(events & IoEvents::Write))
        wanted |= POLLOUT;
    // Out of descriptors for the eventfd, nothing could end a wait on the
    // virtual clock at its deadline: the descriptor is looked at once.
    const bool lookOnce = !wake && deadline < kForeverNanos && Clock::isVirtual();
    IoEvents ready = IoEvents::None;
    for (bool looked = false; !(lookOnce && looked); looked = true) {
        Nanos now = Clock::nowNanos();
        if (now >= deadline)
            break;
        int timeoutMs = lookOnce ? 0 : -1;
        if (deadline < kForeverNanos && !Clock::isVirtual()) {
            constexpr Nanos kMs = 1'000'000;
            timeoutMs = static_cast<int>(std::min((deadline - now + kMs - 1) / kMs, Nanos{3600 * 1000}));
        }
        pollfd fds[2] = {{fd, wanted, 0}, {wake.get(), POLLIN, 0}};
        {
            std::lock_guard guard(mutex);
            blocker.begin();
        }
        int n = ::poll(fds, wake ? 2 : 1, timeoutMs);
        {
            std::lock_guard guard(mutex);
            blocker.end();
        }
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLPRI))
            ready = ready | IoEvents::Read;
        if (fds[0].revents & POLLOUT)
            ready = ready | IoEvents::Write;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            ready = ready | IoEvents::Error;
        if (any(ready))
            break;
        std::uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake.get(), &count, sizeof count);
    }
    if (record)
        record->close();
    return ready;
}

} // namespace tov::dispatch
