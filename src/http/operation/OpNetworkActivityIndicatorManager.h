// Shows the status bar's network activity indicator while operations of the
// library run: it counts their start and finish notifications, shows the
// indicator at once and hides it 0.25 s after the count drops to 0 (a start
// within that time keeps it on). It does nothing to the indicator while not
// enabled.
#pragma once

#include "foundation/Object.h"
#include "foundation/NotificationCenter.h"

#include <cstdint>
#include <mutex>

namespace tov::dispatch {
class Timer;
}

namespace tov {

class OpNetworkActivityIndicatorManager : public fd::Object {
public:
    static constexpr double kInvisibilityDelay = 0.25;

    static OpNetworkActivityIndicatorManager& sharedManager();

    OpNetworkActivityIndicatorManager();
    ~OpNetworkActivityIndicatorManager() override;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::int32_t activityCount() const;
    void setActivityCount(std::int32_t count);
    void incrementActivityCount();
    void decrementActivityCount();
    bool isNetworkActivityIndicatorVisible() const { return activityCount() > 0; }

private:
    void updateNetworkActivityIndicatorVisibilityDelayed();
    static void showIndicator(bool visible);

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::int32_t activityCount_ = 0;
    fd::Ref<dispatch::Timer> timer_;
    fd::ObserverToken startObserver_ = 0;
    fd::ObserverToken finishObserver_ = 0;
};

} // namespace tov
