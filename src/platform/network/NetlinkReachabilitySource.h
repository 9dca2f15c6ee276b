// Reachability from the kernel's routing state over netlink (NETLINK_ROUTE):
// a route look-up answers each question, and link, address and route events
// read by a dispatch source on a serial queue report changes.
//
// An address is reachable when the kernel has a working route to it (unicast
// or local, its link not down); is-direct when that route needs no gateway or
// the address is the machine's own; is-local-address when it is the
// machine's own. 0.0.0.0 is reachable when the main table has a default route
// (IPv4 or IPv6). Host names are not resolved: a numeric name is looked up as
// that address, "localhost" as 127.0.0.1, and any other name answers as
// 0.0.0.0 does. Flags cannot be read when netlink cannot be opened.
//
// Not done here: no DNS look-ups; no on-demand, dial-up or cellular links, so
// transient, connection-required, on-traffic, on-demand,
// intervention-required and is-WWAN are never set; no per-interface quality
// or captive-portal checks.
#pragma once

#include "foundation/Object.h"
#include "network/ReachabilitySource.h"

#include <memory>

namespace tov::dispatch {
class Queue;
}

namespace tov::net {

class NetlinkReachabilitySource : public ReachabilitySource,
                                  public std::enable_shared_from_this<NetlinkReachabilitySource> {
public:
    // Opens nothing until asked: look-ups use a socket each, and the event
    // socket is open while a change handler is set.
    static fd::Ref<NetlinkReachabilitySource> make();
    NetlinkReachabilitySource();
    ~NetlinkReachabilitySource() override;

    std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) override;

protected:
    bool startWatching() override;
    void stopWatching() override;

private:
    struct EventSocket;

    void readEvents(int socket);

    fd::Ref<dispatch::Queue> queue_;
    std::shared_ptr<EventSocket> events_;
};

} // namespace tov::net
