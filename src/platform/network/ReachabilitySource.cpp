// The change handler every reachability source keeps.
#include "network/ReachabilitySource.h"

namespace tov::net {

// Keeps one change handler under a lock; the first handler starts watching, an empty one stops it,
// and a replacement leaves it running.
bool ReachabilitySource::setChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    if (!handler) {
        if (handler_)
            stopWatching();
        handler_ = nullptr;
        return true;
    }
    if (!handler_ && !startWatching())
        return false;
    handler_ = std::move(handler);
    return true;
}

void ReachabilitySource::reportChange()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the handler runs without mutex_, which setChangeHandler() also takes.
        handler = handler_;
    }
    if (handler)
        handler();
}

} // namespace tov::net
