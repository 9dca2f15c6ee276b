// A descriptor watched by a run loop.
#include "dispatch/FdWatch.h"

namespace tov::dispatch {

// Holds the state of one watched descriptor and tells the owning run loop when it changes. The
// flags are atomic and change first; the loop is then notified through a weak pointer, so a watch
// may outlive its loop.
FdWatch::FdWatch(int fd, IoEvents events, std::function<void(IoEvents)> handler, ModeList modes,
                 std::weak_ptr<RunLoop> loop)
    : fd_(fd), events_(events), modes_(std::move(modes)), loop_(std::move(loop)), handler_(std::move(handler))
{
}

void FdWatch::setEnabled(bool enabled)
{
    // exchange() returns the old value, so setting the same state again does not disturb the loop.
    if (removed_ || enabled_.exchange(enabled) == enabled)
        return;
    if (auto loop = loop_.lock())
        loop->watchChanged(this, false);
}

bool FdWatch::isEnabled() const
{
    return enabled_ && !removed_;
}

void FdWatch::remove()
{
    if (removed_.exchange(true))
        return;
    if (auto loop = loop_.lock())
        loop->watchChanged(this, true);
}

bool FdWatch::isRemoved() const
{
    return removed_;
}

} // namespace tov::dispatch
