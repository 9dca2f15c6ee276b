// The indicator flag.
#include "device/NetworkActivityIndicator.h"

#include <atomic>

namespace tov::device {

namespace {
// Holds the indicator as one atomic flag, so any thread may set or read it without a lock.
std::atomic<bool> visibleFlag{false};
}

bool NetworkActivityIndicator::isVisible()
{
    return visibleFlag.load(std::memory_order_acquire);
}

void NetworkActivityIndicator::setVisible(bool visible)
{
    visibleFlag.store(visible, std::memory_order_release);
}

} // namespace tov::device
