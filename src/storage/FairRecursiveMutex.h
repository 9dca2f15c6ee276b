// A recursive lock handed over in the order it was asked for. A thread that
// commits in a loop lets go and asks again at once; under a plain mutex it
// mostly wins again, and a main-thread read waits through many commits
// instead of one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tov {

class FairRecursiveMutex {
public:
    void lock()
    {
        std::unique_lock guard(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return;
        }
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
        owner_ = me;
        depth_ = 1;
    }

    bool try_lock()
    {
        std::lock_guard guard(mutex_);
        const std::thread::id me = std::this_thread::get_id();
        if (depth_ > 0 && owner_ == me) {
            ++depth_;
            return true;
        }
        if (depth_ > 0 || serving_ != next_)
            return false;
        ++next_;
        owner_ = me;
        depth_ = 1;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard guard(mutex_);
            if (--depth_ > 0)
                return;
            owner_ = std::thread::id();
            ++serving_;
        }
        turn_.notify_all();
    }

    // The holder and those waiting for it.
    std::uint64_t queued() const
    {
        std::lock_guard guard(mutex_);
        return next_ - serving_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::thread::id owner_;
    int depth_ = 0;
};

} // namespace tov
