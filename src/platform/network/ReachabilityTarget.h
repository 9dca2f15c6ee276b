// What reachability is asked about (a host name or an IPv4 address) and the
// flag bits its answers are made of.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tov::net {

using ReachabilityFlags = std::uint32_t;

inline constexpr ReachabilityFlags kReachabilityTransientConnection = 1u << 0;
inline constexpr ReachabilityFlags kReachabilityReachable = 1u << 1;
inline constexpr ReachabilityFlags kReachabilityConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags kReachabilityConnectionOnTraffic = 1u << 3;
inline constexpr ReachabilityFlags kReachabilityInterventionRequired = 1u << 4;
inline constexpr ReachabilityFlags kReachabilityConnectionOnDemand = 1u << 5;
inline constexpr ReachabilityFlags kReachabilityIsLocalAddress = 1u << 16;
inline constexpr ReachabilityFlags kReachabilityIsDirect = 1u << 17;
inline constexpr ReachabilityFlags kReachabilityIsWWAN = 1u << 18;

class ReachabilityTarget {
public:
    enum class Kind { HostName, Address };

    // Nothing for an empty name or one with a NUL byte.
    static std::optional<ReachabilityTarget> hostName(std::string_view name);
    // Nothing unless the family is AF_INET. The address 0.0.0.0 stands for
    // "any network": it is reachable when there is a default route.
    static std::optional<ReachabilityTarget> address(const sockaddr_in& address);

    Kind kind() const { return kind_; }
    // The host name, or the dotted address.
    const std::string& name() const { return name_; }
    // The address in network byte order (Address targets).
    in_addr ipv4() const { return address_; }
    bool isAnyAddress() const { return kind_ == Kind::Address && address_.s_addr == INADDR_ANY; }

    bool operator==(const ReachabilityTarget& o) const
    {
        return kind_ == o.kind_ && name_ == o.name_ && address_.s_addr == o.address_.s_addr;
    }

private:
    ReachabilityTarget(Kind kind, std::string name, in_addr address)
        : kind_(kind), name_(std::move(name)), address_(address)
    {
    }

    Kind kind_;
    std::string name_;
    in_addr address_{};
};

} // namespace tov::net
