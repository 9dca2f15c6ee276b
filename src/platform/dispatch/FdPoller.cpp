// Internal: the descriptor set of the sources, one-shot per descriptor.
#include "dispatch/FdPoller.h"

#include "dispatch/DescriptorShortage.h"
#include "dispatch/Immortal.h"
#include "dispatch/WakeDescriptors.h"
#include "dispatch/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tov::dispatch::detail {

namespace {

// Lets a thread sleep in epoll until registered descriptors are ready, then runs their callbacks
// on that thread. Registrations are entries, grouped by descriptor into slots because an epoll set
// holds one record per descriptor; syncLocked() turns a slot's enabled entries into one event
// mask. wait() disables what fired while it holds mutex_ and calls the callbacks after releasing
// it, and a registration must be enabled again to fire again. Without an epoll descriptor, waiting
// falls back to a condition variable under waitMutex_, which serves the guard and shutdown alone.
constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;
constexpr std::uint32_t kWriteEvents = EPOLLOUT;
// Reported whatever was asked: both kinds of source see them.
constexpr std::uint32_t kFailEvents = EPOLLERR | EPOLLHUP;
// Seen as keyOf() values, the low halves of these two keys would be descriptors -1 and -2, so no
// open descriptor's key equals them.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::uint64_t kGuardKey = kWakeKey - 1;

std::uint64_t keyOf(int fd, std::uint32_t generation)
{
    // Generation 3 of descriptor 5 gives 3 * 2^32 + 5 = 12884901893. The inner cast to 32 bits
    // keeps a negative fd from sign-extending over the generation.
    return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(fd);
}

} // namespace

FdPoller& FdPoller::shared()
{
    static Immortal<FdPoller> poller;
    return poller.get();
}

FdPoller::FdPoller()
{
    detail::WakeDescriptors descriptors;
    openError_ = detail::openWakeDescriptors(descriptors, kWakeKey, kGuardKey);
    epollFd_ = descriptors.epoll;
    wakeFd_ = descriptors.wake;
    guardFd_ = descriptors.timer;
    if (openError_ != 0)
        return;
    // Edge-triggered: one expiry wakes one of the waiting pollers, not each.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = kGuardKey;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, guardFd_, &event);
}

void FdPoller::armGuard(double seconds)
{
    // A zero time would disarm it for good.
    auto nanos = std::max(1L, static_cast<long>(seconds * 1e9));
    if (guardFd_ < 0) {
        {
            std::lock_guard lock(waitMutex_);
            if (guardArmed_.load())
                return;
            // The time is stored before the flag, both under waitMutex_, so a waiter that sees the
            // guard armed also sees its time.
            guardAt_ = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanos);
            guardArmed_.store(true);
        }
        waitCv_.notify_all();
        return;
    }
    // The exchange lets one caller through to set the timer; a later call keeps the time already
    // set, even if its own is sooner.
    if (guardArmed_.exchange(true))
        return;
    itimerspec spec{};
    // 1.5 seconds is 1500000000 ns, split into tv_sec 1 and tv_nsec 500000000.
    spec.it_value.tv_sec = nanos / 1000000000;
    spec.it_value.tv_nsec = nanos % 1000000000;
    ::timerfd_settime(guardFd_, 0, &spec, nullptr);
}

FdPoller::Id FdPoller::add(int fd, bool write, std::function<void()> ready)
{
    Id id = 0;
    bool unserved = false;
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1, so 0 never matches an entry.
        id = nextId_++;
        entries_.emplace(id, Entry{fd, write, false, std::move(ready)});
        Slot& slot = slots_[fd];
        // A descriptor's first registration starts a new generation; later ones join the slot and
        // share it. Events still queued for an earlier use of the same number then fail the key
        // check in wait().
        if (slot.entries.empty())
            slot.generation = nextGeneration_++;
        slot.entries.push_back(id);
        unserved = epollFd_ < 0 && !shortageReported_;
        shortageReported_ = shortageReported_ || unserved;
    }
    // The first registration alone asks the pool for a poller.
    if (!inUse_.exchange(true, std::memory_order_acq_rel))
        WorkerPool::shared().wantPoller();
    // Reported once per poller, and after mutex_ is released so that the report does not run under
    // it.
    if (unserved) {
        reportDescriptorShortage(std::string("the read and write sources cannot wait on descriptors (") +
                                 std::strerror(openError_) + ")");
    }
    return id;
}

void FdPoller::setEnabled(Id id, bool enabled)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    // An id that was already removed is ignored, so enabling may race with remove().
    if (it == entries_.end() || it->second.enabled == enabled)
        return;
    it->second.enabled = enabled;
    syncLocked(it->second.fd, slots_[it->second.fd]);
}

void FdPoller::remove(Id id)
{
    // Declared before the lock, so it is destroyed after the unlock: destroying the callback's
    // captures may run code that calls back into the poller, which would deadlock on mutex_.
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    int fd = it->second.fd;
    dropped.swap(it->second.ready);
    entries_.erase(it);
    Slot& slot = slots_[fd];
    std::erase(slot.entries, id);
    syncLocked(fd, slot);
}

// Arms the kernel for what the enabled entries want; a slot with no entries
// leaves the set, before its descriptor may be closed.
void FdPoller::syncLocked(int fd, Slot& slot)
{
    if (slot.entries.empty()) {
        if (slot.added)
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        // This destroys what `slot` refers to, so callers must not use their reference after
        // syncLocked() when the entries were empty.
        slots_.erase(fd);
        return;
    }
    std::uint32_t wanted = 0;
    // One descriptor may have both a read and a write entry; the mask is the union of what the
    // enabled ones want.
    for (Id id : slot.entries) {
        const Entry& entry = entries_.at(id);
        if (entry.enabled)
            wanted |= entry.write ? kWriteEvents : kReadEvents;
    }
    if (wanted == slot.armed || epollFd_ < 0)
        return;
    epoll_event event{};
    event.events = wanted == 0 ? 0 : wanted | EPOLLONESHOT;
    event.data.u64 = keyOf(fd, slot.generation);
    // A slot is in the kernel's set from its first arming until it is
    // emptied (or its descriptor was closed under it, which drops it there).
    if (!slot.added || (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT))
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    slot.added = true;
    slot.armed = wanted;
}

bool FdPoller::wait()
{
    if (epollFd_ < 0)
        return waitWithoutDescriptors();
    epoll_event events[16];
    // Takes up to 16 events; further ready descriptors are left for another wait. On an
    // interrupted call n is -1, the loop below is skipped and wait() returns false.
    int n = ::epoll_wait(epollFd_, events, 16, -1);
    std::vector<std::function<void()>> fired;
    bool guard = false;
    {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = events[i].data.u64;
            // The wake count is left unread, so the descriptor stays readable for later waits too.
            if (key == kWakeKey)
                continue;
            if (key == kGuardKey) {
                std::uint64_t expirations = 0;
                // The expiry is read before the flag is cleared. In the other order, armGuard()
                // could set a new time in between and this read could swallow its expiry.
                [[maybe_unused]] auto got = ::read(guardFd_, &expirations, sizeof expirations);
                guardArmed_.store(false);
                guard = true;
                continue;
            }
            int fd = static_cast<int>(static_cast<std::uint32_t>(key));
            auto it = slots_.find(fd);
            if (it == slots_.end() || keyOf(fd, it->second.generation) != key)
                continue; // a descriptor that left, or an earlier one with its number
            Slot& slot = it->second;
            // A lone read entry that fires leaves wanted at 0, equal to this, and syncLocked()
            // makes no system call. If a write entry is still enabled, the masks differ and its
            // one-shot is armed again.
            slot.armed = 0; // one-shot: the kernel watches nothing now
            std::uint32_t got = events[i].events;
            for (Id id : slot.entries) {
                Entry& entry = entries_.at(id);
                std::uint32_t wanted = (entry.write ? kWriteEvents : kReadEvents) | kFailEvents;
                if (!entry.enabled || (got & wanted) == 0)
                    continue;
                // Cleared before the callback runs, so that setEnabled(id, true) from the callback
                // counts as a change and arms the descriptor again.
                entry.enabled = false;
                fired.push_back(entry.ready);
            }
            syncLocked(fd, slot);
        }
    }
    // Runs without mutex_, because callbacks may call setEnabled() or remove(), which lock it.
    for (auto& ready : fired) {
        if (ready)
            ready();
    }
    return guard;
}

// Nothing to poll: only the guard and the end are waited for.
bool FdPoller::waitWithoutDescriptors()
{
    std::unique_lock lock(waitMutex_);
    // Each wake-up re-checks the state from the top, so spurious wake-ups are harmless and
    // shutdown wins over a due guard.
    for (;;) {
        if (wokenForGood_)
            return false;
        if (!guardArmed_.load()) {
            waitCv_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= guardAt_) {
            // Cleared under waitMutex_, so one waiter takes the expiry and the others go back to
            // sleep.
            guardArmed_.store(false);
            return true;
        }
        waitCv_.wait_until(lock, guardAt_);
    }
}

void FdPoller::wakeForGood()
{
    if (wakeFd_ < 0) {
        {
            std::lock_guard lock(waitMutex_);
            // Set under waitMutex_ so that a waiter cannot miss it between its check and its
            // sleep.
            wokenForGood_ = true;
        }
        waitCv_.notify_all();
        return;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

} // namespace tov::dispatch::detail
