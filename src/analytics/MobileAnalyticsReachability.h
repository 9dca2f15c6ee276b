// Reachability as the analytics client reads it: 1 over Wi-Fi, 2 over the
// cellular network (the reverse of the HTTP library's wrapper), 0 when not
// reachable. Optionally watched, posting "kNetworkReachabilityChangedNotification"
// with the object on the watching thread's run loop at each change.
#pragma once

#include "foundation/Object.h"
#include "network/ReachabilityTarget.h"

#include <netinet/in.h>

#include <string_view>

namespace tov::net {
class ReachabilityService;
class ReachabilityWatch;
} // namespace tov::net

namespace tov {

enum class MobileAnalyticsNetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

inline constexpr const char* kMobileAnalyticsReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class MobileAnalyticsReachability : public fd::Object {
public:
    // Null when the target cannot be made.
    static fd::Ref<MobileAnalyticsReachability> reachabilityWithHostName(std::string_view hostName);
    static fd::Ref<MobileAnalyticsReachability> reachabilityWithAddress(const sockaddr_in& address);
    // 0.0.0.0.
    static fd::Ref<MobileAnalyticsReachability> reachabilityForInternetConnection();
    // 169.254.0.0, with localWiFiRef set.
    static fd::Ref<MobileAnalyticsReachability> reachabilityForLocalWiFi();

    explicit MobileAnalyticsReachability(net::ReachabilityTarget target);
    ~MobileAnalyticsReachability() override;

    bool localWiFiRef() const { return localWiFiRef_; }
    // 0 when the flags cannot be read.
    MobileAnalyticsNetworkStatus currentReachabilityStatus() const;
    // False when the flags cannot be read.
    bool connectionRequired() const;
    // Watches on the calling thread's run loop, default mode; false when it cannot.
    bool startNotifier();
    void stopNotifier();

    static MobileAnalyticsNetworkStatus networkStatusForFlags(net::ReachabilityFlags flags);
    static MobileAnalyticsNetworkStatus localWiFiStatusForFlags(net::ReachabilityFlags flags);

    std::string className() const override { return "MobileAnalyticsReachability"; }

private:
    const net::ReachabilityTarget target_;
    const fd::Ref<net::ReachabilityService> service_;
    bool localWiFiRef_ = false;
    fd::Ref<net::ReachabilityWatch> watch_;
};

} // namespace tov
