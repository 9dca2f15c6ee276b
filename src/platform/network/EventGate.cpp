// The gate's bookkeeping: who runs a callback, and how deep.
#include "network/EventGate.h"

namespace tov::net {

bool EventGate::enter()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // The owner test lets a callback nest another on its own thread; the closed_ test frees
    // waiters to return false.
    idle_.wait(lock, [&] { return closed_ || depth_ == 0 || owner_ == self; });
    if (closed_)
        return false;
    owner_ = self;
    ++depth_;
    return true;
}

void EventGate::leave()
{
    std::lock_guard lock(mutex_);
    // Nested runs leave first; only the outermost one frees the gate.
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        idle_.notify_all();
    }
}

void EventGate::close()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.notify_all();
    // Without the owner test, closing from inside a callback would wait for itself.
    idle_.wait(lock, [&] { return depth_ == 0 || owner_ == self; });
}

bool EventGate::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace tov::net
