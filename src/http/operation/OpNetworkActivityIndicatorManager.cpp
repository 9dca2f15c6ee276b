// The activity count behind the network activity indicator.
#include "http/operation/OpNetworkActivityIndicatorManager.h"

#include "device/NetworkActivityIndicator.h"
#include "dispatch/Main.h"
#include "dispatch/Immortal.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "http/operation/OpURLConnectionOperation.h"

namespace tov {

// Keeps a count of running operations and turns the network activity indicator on or off from it.
// Start and finish notifications, or direct calls, change activityCount_ under mutex_ and then run
// the delayed update, which shows the indicator at once but hides it through a timer. The timer
// reads the count again when it fires, so a short gap between two operations causes no flicker.
OpNetworkActivityIndicatorManager& OpNetworkActivityIndicatorManager::sharedManager()
{
    static dispatch::detail::Immortal<OpNetworkActivityIndicatorManager> manager;
    return manager.get();
}

OpNetworkActivityIndicatorManager::OpNetworkActivityIndicatorManager()
{
    // The observers capture this, so the destructor has to remove them before the members go.
    auto& center = fd::NotificationCenter::defaultCenter();
    startObserver_ = center.addObserver(kOpNetworkingOperationDidStartNotification, fd::Value(),
                                        [this](const fd::Notification&) { incrementActivityCount(); });
    finishObserver_ = center.addObserver(kOpNetworkingOperationDidFinishNotification, fd::Value(),
                                         [this](const fd::Notification&) { decrementActivityCount(); });
}

OpNetworkActivityIndicatorManager::~OpNetworkActivityIndicatorManager()
{
    auto& center = fd::NotificationCenter::defaultCenter();
    center.removeObserver(startObserver_);
    center.removeObserver(finishObserver_);
    std::lock_guard lock(mutex_);
    if (timer_)
        timer_->invalidate();
}

bool OpNetworkActivityIndicatorManager::isEnabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

void OpNetworkActivityIndicatorManager::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    // Only the flag changes; the indicator follows at the next count change. Counting goes on
    // while disabled, so enabling in the middle of a load starts from the current count.
    enabled_ = enabled;
}

std::int32_t OpNetworkActivityIndicatorManager::activityCount() const
{
    std::lock_guard lock(mutex_);
    return activityCount_;
}

void OpNetworkActivityIndicatorManager::setActivityCount(std::int32_t count)
{
    {
        // The inner scope releases mutex_ before the update locks it again. A std::mutex is not
        // recursive, so holding it across the call would deadlock.
        std::lock_guard lock(mutex_);
        activityCount_ = count;
    }
    updateNetworkActivityIndicatorVisibilityDelayed();
}

void OpNetworkActivityIndicatorManager::incrementActivityCount()
{
    {
        std::lock_guard lock(mutex_);
        ++activityCount_;
    }
    updateNetworkActivityIndicatorVisibilityDelayed();
}

void OpNetworkActivityIndicatorManager::decrementActivityCount()
{
    {
        std::lock_guard lock(mutex_);
        --activityCount_;
    }
    updateNetworkActivityIndicatorVisibilityDelayed();
}

void OpNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibilityDelayed()
{
    std::lock_guard lock(mutex_);
    if (!enabled_)
        return;
    if (activityCount_ > 0) {
        showIndicator(true);
        return;
    }
    // Each further change at zero or below restarts the delay, leaving one pending timer.
    if (timer_)
        timer_->invalidate();
    // Example: the count drops to 0 at 0 s and a start raises it to 1 at 0.1 s. The timer still
    // fires at 0.25 s, finds 1 and keeps the indicator on. It needs the calling thread's run loop
    // to be running, and its callback takes mutex_ itself.
    timer_ = dispatch::RunLoop::current()->performAfter(
        kInvisibilityDelay, [this] { showIndicator(isNetworkActivityIndicatorVisible()); },
        {std::string(dispatch::kCommonModes)});
}

// The indicator changes only on the main queue.
void OpNetworkActivityIndicatorManager::showIndicator(bool visible)
{
    dispatch::performOnMain([visible] { device::NetworkActivityIndicator::setVisible(visible); });
}

} // namespace tov
