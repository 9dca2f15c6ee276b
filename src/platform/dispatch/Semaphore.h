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

#include <memory>
#include <mutex>

namespace tov::dispatch {

class Semaphore {
public:
    static fd::Ref<Semaphore> make(long count);
    explicit Semaphore(long count);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Gives one unit back; true when a waiter was blocked.
    bool signal();
    WaitResult wait(double timeout = kForever);

private:
    std::mutex mutex_;
    // Shared with a signal that wakes the waiters after letting go of the
    // lock: a waiter may end the semaphore as soon as its wait returns.
    std::shared_ptr<detail::Condition> cv_ = std::make_shared<detail::Condition>();
    detail::Waiters waiters_;
    long count_;
};

} // namespace tov::dispatch
