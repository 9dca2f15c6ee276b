// Flags come from the platform's reachability service.
#include "push/mqtt/VuReachability.h"

#include "dispatch/RunLoop.h"
#include "network/ReachabilityService.h"

#include <arpa/inet.h>

namespace tov {

namespace {

// Answers whether a host, an address or a kind of network can be reached, and announces changes.
// The factories build a target and fall back to the shared service when none is given. Once
// startNotifier has registered a watch, a change posts the object itself, and receivers ask it for
// the status, which is computed from freshly fetched flags. The localWiFi choice made at creation
// decides which of the two flag rules applies.
fd::Ref<net::ReachabilityService> serviceOr(fd::Ref<net::ReachabilityService> service)
{
    return service ? service : net::ReachabilityService::shared();
}

// Expects the address in network byte order, which is why callers apply htonl.
fd::Ref<VuReachability> forAddress(in_addr_t address, bool localWiFi, fd::Ref<net::ReachabilityService> service)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    auto target = net::ReachabilityTarget::address(a);
    if (!target)
        return nullptr;
    return fd::make<VuReachability>(*target, localWiFi, serviceOr(std::move(service)));
}

} // namespace

fd::Ref<VuReachability> VuReachability::reachabilityWithHostName(std::string_view hostName,
                                                                 fd::Ref<net::ReachabilityService> service)
{
    auto target = net::ReachabilityTarget::hostName(hostName);
    if (!target)
        return nullptr;
    return fd::make<VuReachability>(*target, false, serviceOr(std::move(service)));
}

fd::Ref<VuReachability> VuReachability::reachabilityWithAddress(const sockaddr_in& address,
                                                                fd::Ref<net::ReachabilityService> service)
{
    auto target = net::ReachabilityTarget::address(address);
    if (!target)
        return nullptr;
    return fd::make<VuReachability>(*target, false, serviceOr(std::move(service)));
}

fd::Ref<VuReachability> VuReachability::reachabilityForInternetConnection(fd::Ref<net::ReachabilityService> service)
{
    return forAddress(htonl(INADDR_ANY), false, std::move(service));
}

fd::Ref<VuReachability> VuReachability::reachabilityForLocalWiFi(fd::Ref<net::ReachabilityService> service)
{
    // The link-local network is judged by localWiFiStatusForFlags, so the status is 0 or 1 and not
    // 2.
    return forAddress(htonl(0xA9FE0000), true, std::move(service)); // 169.254.0.0
}

VuReachability::VuReachability(net::ReachabilityTarget target, bool localWiFi,
                               fd::Ref<net::ReachabilityService> service)
    : target_(std::move(target)), localWiFiRef_(localWiFi), service_(std::move(service))
{
}

VuReachability::~VuReachability()
{
    stopNotifier();
}

bool VuReachability::startNotifier()
{
    // Cancels an earlier watch, so starting twice doesn't post each change twice.
    stopNotifier();
    // The object owns the watch; a strong reference in its handler would form a cycle and keep
    // both alive.
    fd::Weak<fd::Object> weak = weak_from_this();
    watch_ = service_->watch(target_, dispatch::RunLoop::current(), dispatch::kDefaultMode,
                             [weak](net::ReachabilityFlags) {
                                 auto self = std::static_pointer_cast<VuReachability>(weak.lock());
                                 if (!self)
                                     return;
                                 // The centre is looked up at each change, so it can be set after
                                 // starting; without one, nothing is posted.
                                 if (auto center = self->center_.lock())
                                     center->post(kNetworkReachabilityChangedNotification,
                                                  fd::Value(fd::Ref<fd::Object>(self)));
                             });
    return watch_ != nullptr;
}

// Can be called without a running watch, as startNotifier and the destructor do.
void VuReachability::stopNotifier()
{
    if (watch_)
        watch_->cancel();
    watch_.reset();
}

// The order of the tests matters: cellular is decided before the connection flags, so reachable
// cellular gives 2 even if a connection is still required. Otherwise, reachable with connection
// required and on demand gives 1, and adding intervention required gives 0.
int VuReachability::networkStatusForFlags(net::ReachabilityFlags flags)
{
    if (!(flags & net::kReachabilityReachable))
        return 0;
    if (flags & net::kReachabilityIsWWAN)
        return 2;
    if (!(flags & net::kReachabilityConnectionRequired))
        return 1;
    bool onDemandOrTraffic = flags & (net::kReachabilityConnectionOnDemand | net::kReachabilityConnectionOnTraffic);
    if (onDemandOrTraffic && !(flags & net::kReachabilityInterventionRequired))
        return 1;
    return 0;
}

int VuReachability::localWiFiStatusForFlags(net::ReachabilityFlags flags)
{
    // Reachable alone gives 0; the direct flag must be set too.
    return (flags & net::kReachabilityReachable) && (flags & net::kReachabilityIsDirect) ? 1 : 0;
}

int VuReachability::currentReachabilityStatus() const
{
    auto flags = service_->flags(target_);
    // Flags that can't be obtained count as not reachable.
    if (!flags)
        return 0;
    return localWiFiRef_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool VuReachability::connectionRequired() const
{
    auto flags = service_->flags(target_);
    return flags && (*flags & net::kReachabilityConnectionRequired);
}

} // namespace tov
