// A recursive lock the main thread gets next whenever it waits for it. A
// thread that commits in a loop lets go and asks again at once; under a plain
// mutex it mostly wins again, and a main-thread write (the running id of a
// message the user sends) waits through a run of commits instead of one.
// Other threads take it as a plain mutex does: a strict queue among them
// would switch threads at every call on one core.
//
// While the main thread reads beside the holder (on a connection of its
// own, see MainThreadReads), other threads take no new turn either: the
// holder's current turn goes on, and the read does not wait for it, but a
// thread that commits in a loop would otherwise hold SQLite's own per-file
// locks over and over during the read, and, preempted there on a loaded
// machine, hold the read up for a scheduling round.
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
                ++othersHeld_;
                gate_.wait(guard, [&] { return mainWaiting_.load() == 0; });
                --othersHeld_;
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

    // Marks a read of the main thread beside the holder while it lives.
    class MainThreadReads {
    public:
        explicit MainThreadReads(MainFirstRecursiveMutex& mutex) : mutex_(mutex)
        {
            std::lock_guard guard(mutex_.gateMutex_);
            ++mutex_.mainWaiting_;
        }
        ~MainThreadReads()
        {
            {
                std::lock_guard guard(mutex_.gateMutex_);
                --mutex_.mainWaiting_;
            }
            mutex_.gate_.notify_all();
        }
        MainThreadReads(const MainThreadReads&) = delete;
        MainThreadReads& operator=(const MainThreadReads&) = delete;

    private:
        MainFirstRecursiveMutex& mutex_;
    };

    // Whether the main thread is waiting for the lock, or reading beside it.
    bool mainThreadWaits() const { return mainWaiting_.load() > 0; }
    // Whether another thread waits for the main thread's turn to end.
    bool othersHeld()
    {
        std::lock_guard guard(gateMutex_);
        return othersHeld_ > 0;
    }

private:
    std::recursive_mutex lock_;
    // Written only by the holder; another thread reads it only to learn it is not the holder.
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::mutex gateMutex_;
    std::condition_variable gate_;
    std::atomic<int> mainWaiting_{0};
    int othersHeld_ = 0;
};

} // namespace tov
