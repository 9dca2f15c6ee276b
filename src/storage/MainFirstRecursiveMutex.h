// A recursive lock the main thread gets next whenever it waits for it. A
// thread that commits in a loop lets go and asks again at once; under a plain
// mutex it mostly wins again, and a main-thread write (the running id of a
// message the user sends) waits through a run of commits instead of one.
// Other threads take it as a plain mutex does: a strict queue among them
// would switch threads at every call on one core.
#pragma once

#include "dispatch/Main.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tov {

class MainFirstRecursiveMutex {
public:
    void lock()
    {
        const std::thread::id me = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == me) {
            lock_.lock();
            ++depth_;
            return;
        }
        if (dispatch::isMainThread()) {
            {
                std::lock_guard guard(gateMutex_);
                ++mainWaiting_;
            }
            lock_.lock();
            {
                std::lock_guard guard(gateMutex_);
                --mainWaiting_;
            }
            gate_.notify_all();
        } else {
            if (mainWaiting_.load() > 0) {
                std::unique_lock guard(gateMutex_);
                gate_.wait(guard, [&] { return mainWaiting_.load() == 0; });
            }
            lock_.lock();
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock()
    {
        if (!lock_.try_lock())
            return false;
        const std::thread::id me = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void unlock()
    {
        if (--depth_ == 0)
            owner_.store(std::thread::id(), std::memory_order_relaxed);
        lock_.unlock();
    }

    // Whether the main thread is waiting for the lock.
    bool mainThreadWaits() const { return mainWaiting_.load() > 0; }

private:
    std::recursive_mutex lock_;
    // Written only by the holder; another thread reads it only to learn it is not the holder.
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::mutex gateMutex_;
    std::condition_variable gate_;
    std::atomic<int> mainWaiting_{0};
};

} // namespace tov
