// Whether the network can be reached: 0 not reachable, 1 through Wi-Fi or a
// local network, 2 through the cellular network; watched changes post
// "kNetworkReachabilityChangedNotification" on the centre the object was
// given (the connection manager's private one), with the object as sender.
#pragma once

#include "foundation/NotificationCenter.h"
#include "foundation/Object.h"
#include "network/ReachabilityTarget.h"

#include <netinet/in.h>

#include <memory>
#include <string_view>

namespace tov::net {
class ReachabilityService;
class ReachabilityWatch;
}

namespace tov {

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class VuReachability : public fd::Object {
public:
    // Null when the target cannot be made. The service is the platform's
    // shared one unless given.
    static fd::Ref<VuReachability> reachabilityWithHostName(std::string_view hostName,
                                                            fd::Ref<net::ReachabilityService> service = nullptr);
    static fd::Ref<VuReachability> reachabilityWithAddress(const sockaddr_in& address,
                                                           fd::Ref<net::ReachabilityService> service = nullptr);
    static fd::Ref<VuReachability> reachabilityForInternetConnection(fd::Ref<net::ReachabilityService> service = nullptr);
    static fd::Ref<VuReachability> reachabilityForLocalWiFi(fd::Ref<net::ReachabilityService> service = nullptr);

    VuReachability(net::ReachabilityTarget target, bool localWiFi, fd::Ref<net::ReachabilityService> service);
    ~VuReachability() override;

    // Where change notifications go.
    void setNotificationCenter(std::weak_ptr<fd::NotificationCenter> center) { center_ = std::move(center); }
    // Watches on the calling thread's run loop; false when changes cannot be watched.
    bool startNotifier();
    void stopNotifier();
    int currentReachabilityStatus() const;
    bool connectionRequired() const;
    static int networkStatusForFlags(net::ReachabilityFlags flags);
    static int localWiFiStatusForFlags(net::ReachabilityFlags flags);

    bool localWiFiRef() const { return localWiFiRef_; }

private:
    net::ReachabilityTarget target_;
    bool localWiFiRef_;
    fd::Ref<net::ReachabilityService> service_;
    fd::Ref<net::ReachabilityWatch> watch_;
    std::weak_ptr<fd::NotificationCenter> center_;
};

} // namespace tov
