// Counting semaphores: wait takes one unit (blocking while there is none, at
// most a time-out on the program clock), signal gives one back.
//
// Not done here: signalling a semaphore above its initial count is allowed
// (nothing checks it when the semaphore goes away).
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Clock.h"
#include "dispatch/Waiting.h"
#include "foundation/Object.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tov::dispatch {

class Semaphore {
public:
    static fd::Ref<Semaphore> make(long count);
    explicit Semaphore(long count);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Gives one unit back; true when a waiter was blocked.
    bool signal();
    WaitResult wait(double timeout = kForever);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    detail::Waiters waiters_;
    long count_;
    // Signals between letting go of the lock and waking the waiters: the
    // semaphore outlives them (a waiter may end it as soon as it returns).
    std::atomic<int> waking_{0};
};

} // namespace tov::dispatch
