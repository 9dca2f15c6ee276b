// Internal: the descriptors of the read and write sources, waited on by an
// idle worker of the pool (one at a time), so the thread that wakes for a
// ready descriptor goes on to run the handler it submits instead of waking
// another thread for it. A registration fires once, then stays quiet until
// it is enabled again. A poller made while the process was out of
// descriptors serves no registration (the first one is reported, see
// dispatch/DescriptorShortage.h); its waits still end at the guard's time
// and for good.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tov::dispatch::detail {

class FdPoller {
public:
    using Id = std::uint64_t;

    static FdPoller& shared();
    FdPoller();
    FdPoller(const FdPoller&) = delete;
    FdPoller& operator=(const FdPoller&) = delete;

    // A registration starts disabled. `ready` runs on the polling worker,
    // which then runs what it submitted: keep it short.
    Id add(int fd, bool write, std::function<void()> ready);
    // Safe from any thread, also while a worker waits.
    void setEnabled(Id id, bool enabled);
    // Safe from any thread. A `ready` the polling worker has already taken
    // may still run once after this returns: it must check its own state.
    void remove(Id id);
    // Whether any registration was ever made: the pool then keeps a poller.
    bool inUse() const { return inUse_.load(std::memory_order_acquire); }

    // The polling worker: waits until a descriptor is ready, the guard
    // fires or wakeForGood(), and calls the ready handlers of what fired.
    // True when the guard fired.
    bool wait();
    // Arms the guard `seconds` from now unless it is armed already. It is
    // never disarmed: setting a timer costs more than one needless expiry
    // a bound's length (a guard that finds nothing to bound is not re-armed).
    void armGuard(double seconds);
    // Makes every wait return from now on (shutdown).
    void wakeForGood();

private:
    struct Entry {
        int fd;
        bool write;
        bool enabled = false;
        std::function<void()> ready;
    };
    struct Slot {
        std::uint32_t armed = 0;      // events the kernel watches now
        bool added = false;           // in the kernel's set
        std::uint32_t generation = 0; // tells a stale event of an earlier descriptor with this number
        std::vector<Id> entries;
    };

    void syncLocked(int fd, Slot& slot);
    bool waitWithoutDescriptors();

    std::mutex mutex_;
    std::unordered_map<Id, Entry> entries_;
    std::unordered_map<int, Slot> slots_;
    Id nextId_ = 1;
    std::uint32_t nextGeneration_ = 1;
    std::atomic<bool> inUse_{false};
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int guardFd_ = -1;
    int openError_ = 0; // why the three are missing
    bool shortageReported_ = false;
    std::atomic<bool> guardArmed_{false};
    // The wait without descriptors (guardArmed_ is set under waitMutex_ then).
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    std::chrono::steady_clock::time_point guardAt_;
    bool wokenForGood_ = false;
};

} // namespace tov::dispatch::detail
