// Dispatch groups.
#include "dispatch/Group.h"

#include "dispatch/Diagnostics.h"
#include "dispatch/Queue.h"

namespace tov::dispatch {

// Counts work in flight under one mutex. The leave() that brings the count to zero wakes the
// waiters and submits the stored notify blocks to their queues; async() wraps a block in an
// enter() and leave() pair.
fd::Ref<Group> Group::make()
{
    return std::make_shared<Group>();
}

void Group::enter()
{
    std::lock_guard lock(mutex_);
    ++count_;
}

void Group::leave()
{
    std::vector<std::pair<fd::Ref<Queue>, Block>> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            reportProgrammingError("a group was left more often than entered");
            return;
        }
        if (--count_ > 0)
            return;
        // Taking the whole list lets the blocks be submitted after unlocking, and a later notify()
        // belongs to the next time the group empties.
        ready.swap(notifies_);
        waiters_.handOffAll();
        cv_.notifyAll();
    }
    for (auto& [queue, block] : ready)
        queue->async(std::move(block));
}

void Group::async(const fd::Ref<Queue>& queue, Block block)
{
    // Entered before submitting, so the group cannot look empty while the block is still queued.
    // The captured self keeps the group alive until leave().
    enter();
    queue->async([self = shared_from_this(), block = std::move(block)] {
        if (block)
            block();
        self->leave();
    });
}

void Group::notify(const fd::Ref<Queue>& queue, Block block)
{
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            notifies_.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

WaitResult Group::wait(double timeout)
{
    std::unique_lock lock(mutex_);
    bool done = detail::waitUntil(lock, cv_, waiters_, Clock::deadlineNanosAfter(timeout), [this] { return count_ == 0; });
    return done ? WaitResult::Done : WaitResult::TimedOut;
}

} // namespace tov::dispatch
