// Counting semaphores.
#include "dispatch/Semaphore.h"

#include "dispatch/Diagnostics.h"

namespace tov::dispatch {

fd::Ref<Semaphore> Semaphore::make(long count)
{
    return std::make_shared<Semaphore>(count);
}

Semaphore::Semaphore(long count) : count_(count)
{
    if (count < 0) {
        reportProgrammingError("a semaphore was made with a negative count; it starts at 0");
        count_ = 0;
    }
}

bool Semaphore::signal()
{
    std::shared_ptr<detail::Condition> cv;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        if (waiters_.empty())
            return false;
        waiters_.handOffAll();
        cv = cv_;
    }
    // Woken once the lock is free: a waiter woken under it would run only
    // to block on it again, two switches more on a busy processor.
    cv->notifyAll();
    return true;
}

WaitResult Semaphore::wait(double timeout)
{
    std::unique_lock lock(mutex_);
    bool got = detail::waitUntil(lock, *cv_, waiters_, Clock::deadlineNanosAfter(timeout), [this] { return count_ > 0; });
    if (!got)
        return WaitResult::TimedOut;
    --count_;
    return WaitResult::Done;
}

} // namespace tov::dispatch
