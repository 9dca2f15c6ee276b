// Dispatch groups: count blocks in flight, run notify blocks and release
// waiters when the count falls to zero.
//
// Not done here: leaving more often than entering is reported and ignored
// rather than crashing.
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Clock.h"
#include "dispatch/Waiting.h"
#include "foundation/Object.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tov::dispatch {

class Queue;

class Group : public std::enable_shared_from_this<Group> {
public:
    static fd::Ref<Group> make();
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    void enter();
    void leave();
    // Runs the block on the queue as work of the group.
    void async(const fd::Ref<Queue>& queue, Block block);
    // Submits the block to the queue once the group is empty (at once when it is).
    void notify(const fd::Ref<Queue>& queue, Block block);
    // Waits until the group is empty, at most `timeout` seconds of the program clock.
    WaitResult wait(double timeout = kForever);

private:
    std::mutex mutex_;
    detail::Condition cv_;
    detail::Waiters waiters_;
    long count_ = 0;
    std::vector<std::pair<fd::Ref<Queue>, Block>> notifies_;
};

} // namespace tov::dispatch
