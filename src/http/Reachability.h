// Whether a host, an address, any network or the local link can be reached
// now, and over which kind of link; optionally watched, with a notification
// posted on the watching thread's run loop at each change.
//
// Flags come from the platform's reachability service (network/
// ReachabilityService.h); see there what they mean on this machine.
#pragma once

#include "foundation/Object.h"
#include "network/ReachabilityTarget.h"

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tov::net {
class ReachabilityService;
class ReachabilityWatch;
}

namespace tov {

// An unsigned 32-bit value; callers must expect others than these three.
enum class ReachabilityStatus : std::uint32_t {
    NotReachable = 0,
    ViaWWAN = 1, // the cellular link
    ViaWiFi = 2,
};

inline constexpr const char* kReachabilityChangedNotification = "NetworkReachabilityChangedNotification";
// Keys of the objects made by reachabilityForInternetConnection and reachabilityForLocalWiFi.
inline constexpr const char* kInternetConnection = "InternetConnection";
inline constexpr const char* kLocalWiFiConnection = "LocalWiFiConnection";

class Reachability : public fd::Object {
public:
    // Null when the target cannot be made (an empty host name, an address
    // that is not AF_INET).
    static fd::Ref<Reachability> reachabilityWithHostName(std::string_view hostName);
    static fd::Ref<Reachability> reachabilityWithAddress(const sockaddr_in& address);
    // 0.0.0.0: any network.
    static fd::Ref<Reachability> reachabilityForInternetConnection();
    // 169.254.0.0, the link-local network.
    static fd::Ref<Reachability> reachabilityForLocalWiFi();
    // "a.b.c.d" of an address as stored in sin_addr (network byte order).
    static std::string makeAddressKey(in_addr_t address);

    // The key starts as the target's name; the service is the shared one
    // unless given.
    explicit Reachability(net::ReachabilityTarget target, fd::Ref<net::ReachabilityService> service = nullptr);
    ~Reachability() override;

    // Watches the target on the calling thread's run loop, default mode:
    // each change of its flags posts kReachabilityChangedNotification there,
    // with this object as sender, while the object lives. Calling it again
    // replaces the earlier watch. False when changes cannot be watched.
    bool startNotifier();
    void stopNotifier();

    ReachabilityStatus currentReachabilityStatus() const;
    ReachabilityStatus networkStatusForFlags(net::ReachabilityFlags flags) const;
    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    bool isConnectionRequired() const;
    bool connectionRequired() const { return isConnectionRequired(); }
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    // 0 when the flags cannot be read.
    net::ReachabilityFlags reachabilityFlags() const;

    std::string key() const;
    // A key set here never marks the local Wi-Fi object, whatever its text.
    void setKey(std::string key);

    // Equal keys make equal objects.
    bool isEqual(const fd::Object& other) const override;
    std::size_t hash() const override;
    std::string className() const override { return "Reachability"; }

private:
    std::optional<net::ReachabilityFlags> readFlags() const;
    bool isLocalWiFi() const;
    void markLocalWiFi();

    const net::ReachabilityTarget target_;
    const fd::Ref<net::ReachabilityService> service_;
    mutable std::mutex mutex_; // key_, localWiFi_, watch_
    std::string key_;
    bool localWiFi_ = false;
    fd::Ref<net::ReachabilityWatch> watch_;
};

} // namespace tov
