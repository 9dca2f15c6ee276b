// A value that one concurrent queue guards: reads run as sync blocks and may
// overlap, writes run as async barriers, alone and in submission order, so a
// read sees every write made before it.
#pragma once

#include "dispatch/Block.h"
#include "dispatch/Queue.h"

#include <functional>
#include <memory>
#include <utility>

namespace tov::dispatch {

template <class T> class QueueGuarded {
public:
    // Runs f(value) as a sync block of `queue` and returns its result.
    template <class F> auto read(Queue& queue, F&& f) const
    {
        decltype(f(value_)) result{};
        queue.sync([&] { result = f(value_); });
        return result;
    }

    // Runs change(value) as a barrier of `queue`. `owner` keeps the value
    // alive until an asynchronous write has run; with no owner, or with
    // Wait::Yes, the caller waits for the write.
    void write(Queue& queue, std::shared_ptr<const void> owner, std::function<void(T&)> change, Wait wait = Wait::No)
    {
        if (!owner || wait == Wait::Yes) {
            queue.syncBarrier([&] { change(value_); });
            return;
        }
        queue.asyncBarrier([this, owner = std::move(owner), change = std::move(change)] { change(value_); });
    }

    // The value itself, for code already inside a barrier of the queue.
    const T& insideBarrier() const { return value_; }

private:
    T value_{};
};

} // namespace tov::dispatch
