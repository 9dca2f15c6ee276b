// The analytics client's reachability over the platform service.
#include "analytics/MobileAnalyticsReachability.h"

#include "dispatch/RunLoop.h"
#include "foundation/NotificationCenter.h"
#include "network/ReachabilityService.h"

#include <arpa/inet.h>

#include <utility>

namespace tov {

// Turns the platform service's reachability flags for one fixed target into a three-way status. A
// factory builds the target, giving null when that fails, and the object then reads the flags
// afresh on each query, so no status is cached. Watching is separate: startNotifier ties a
// run-loop watch to the object, and its callback posts a notification without the flags, leaving
// observers to ask for the new status.
fd::Ref<MobileAnalyticsReachability> MobileAnalyticsReachability::reachabilityWithHostName(std::string_view hostName)
{
    auto target = net::ReachabilityTarget::hostName(hostName);
    return target ? fd::make<MobileAnalyticsReachability>(std::move(*target)) : nullptr;
}

fd::Ref<MobileAnalyticsReachability> MobileAnalyticsReachability::reachabilityWithAddress(const sockaddr_in& address)
{
    auto target = net::ReachabilityTarget::address(address);
    return target ? fd::make<MobileAnalyticsReachability>(std::move(*target)) : nullptr;
}

fd::Ref<MobileAnalyticsReachability> MobileAnalyticsReachability::reachabilityForInternetConnection()
{
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return reachabilityWithAddress(any);
}

fd::Ref<MobileAnalyticsReachability> MobileAnalyticsReachability::reachabilityForLocalWiFi()
{
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    // Socket addresses hold network byte order, so the host-order constant goes through htonl:
    // 0xA9 is 169 and 0xFE is 254.
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000); // 169.254.0.0
    auto reachability = reachabilityWithAddress(linkLocal);
    if (reachability)
        reachability->localWiFiRef_ = true;
    return reachability;
}

MobileAnalyticsReachability::MobileAnalyticsReachability(net::ReachabilityTarget target)
    : target_(std::move(target)), service_(net::ReachabilityService::shared())
{
}

MobileAnalyticsReachability::~MobileAnalyticsReachability()
{
    stopNotifier();
}

MobileAnalyticsNetworkStatus MobileAnalyticsReachability::currentReachabilityStatus() const
{
    auto flags = service_->flags(target_);
    if (!flags)
        return MobileAnalyticsNetworkStatus::NotReachable;
    return localWiFiRef_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool MobileAnalyticsReachability::connectionRequired() const
{
    auto flags = service_->flags(target_);
    return flags && (*flags & net::kReachabilityConnectionRequired);
}

bool MobileAnalyticsReachability::startNotifier()
{
    // The watch holds the object weakly: a notifier never keeps it alive.
    std::weak_ptr<MobileAnalyticsReachability> weak =
        std::static_pointer_cast<MobileAnalyticsReachability>(shared_from_this());
    auto watch = service_->watch(target_, dispatch::RunLoop::current(), dispatch::kDefaultMode,
                                 [weak](net::ReachabilityFlags) {
                                     if (auto self = weak.lock())
                                         fd::NotificationCenter::defaultCenter().post(
                                             kMobileAnalyticsReachabilityChangedNotification, fd::Ref<fd::Object>(self));
                                 });
    // The new watch is requested before the old one is cancelled, and a repeated call leaves at
    // most one. When the new one could not be made, the old one is still cancelled and watch_
    // becomes null.
    if (auto previous = std::exchange(watch_, watch))
        previous->cancel();
    return watch != nullptr;
}

void MobileAnalyticsReachability::stopNotifier()
{
    // Clearing watch_ in the same step makes a second call, such as the destructor's, do nothing.
    if (auto watch = std::exchange(watch_, nullptr))
        watch->cancel();
}

MobileAnalyticsNetworkStatus MobileAnalyticsReachability::networkStatusForFlags(net::ReachabilityFlags flags)
{
    using namespace net;
    if (!(flags & kReachabilityReachable))
        return MobileAnalyticsNetworkStatus::NotReachable;
    // Cellular is decided before the connection-required test, so a reachable cellular link counts
    // as WWAN even when a connection must still be set up.
    if (flags & kReachabilityIsWWAN)
        return MobileAnalyticsNetworkStatus::ReachableViaWWAN;
    if (!(flags & kReachabilityConnectionRequired))
        return MobileAnalyticsNetworkStatus::ReachableViaWiFi;
    // A connection that can come up without the user counts as Wi-Fi: reachable,
    // connection-required and on-demand gives ReachableViaWiFi, but adding intervention-required
    // gives NotReachable.
    if ((flags & (kReachabilityConnectionOnDemand | kReachabilityConnectionOnTraffic)) &&
        !(flags & kReachabilityInterventionRequired))
        return MobileAnalyticsNetworkStatus::ReachableViaWiFi;
    return MobileAnalyticsNetworkStatus::NotReachable;
}

MobileAnalyticsNetworkStatus MobileAnalyticsReachability::localWiFiStatusForFlags(net::ReachabilityFlags flags)
{
    using namespace net;
    const ReachabilityFlags both = kReachabilityReachable | kReachabilityIsDirect;
    // Both bits must be set; a plain non-zero test would also accept a target reached through a
    // gateway.
    return (flags & both) == both ? MobileAnalyticsNetworkStatus::ReachableViaWiFi
                                  : MobileAnalyticsNetworkStatus::NotReachable;
}

} // namespace tov
