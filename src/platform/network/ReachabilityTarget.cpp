// Reachability targets: validation and printed names.
#include "network/ReachabilityTarget.h"

#include <arpa/inet.h>

namespace tov::net {

// Builds targets only from input that passes its checks; a host name target gets a zero address,
// so operator== compares those by name.
std::optional<ReachabilityTarget> ReachabilityTarget::hostName(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return ReachabilityTarget(Kind::HostName, std::string(name), in_addr{});
}

std::optional<ReachabilityTarget> ReachabilityTarget::address(const sockaddr_in& address)
{
    if (address.sin_family != AF_INET)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return ReachabilityTarget(Kind::Address, text, address.sin_addr);
}

} // namespace tov::net
