// Route look-ups and change events over NETLINK_ROUTE sockets.
#include "network/NetlinkReachabilitySource.h"

#include "dispatch/FdSource.h"
#include "dispatch/Queue.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "foundation/UniqueFd.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace tov::net {

namespace {

// Turns the kernel's routing state into reachability flags. A question becomes a route request on
// a short-lived socket, and the messages that come back are matched by sequence number, read into
// a Route and mapped to flags; an empty optional means the kernel could not be asked, which
// differs from not reachable. Watching uses a separate, long-lived socket whose dispatch source
// drains events on the serial queue and reports a change. That socket is shared between the
// source's cancel handler and stopWatching(), and the last of the two to let go closes it.
constexpr ReachabilityFlags kNotReachable = 0;

using Buffer = std::array<char, 32768>;

} // namespace

// The socket of change events. Its dispatch source may run its cancel handler
// before cancel() has stopped watching the descriptor, so the socket closes
// when both are done: the cancel handler ran and cancel() returned.
struct NetlinkReachabilitySource::EventSocket {
    explicit EventSocket(int fd) : descriptor(fd) {}
    void release()
    {
        // fetch_sub returns the count before the subtraction, so the first caller sees 2 and
        // leaves the descriptor open, and the second sees 1 and closes it.
        if (holders.fetch_sub(1) == 1)
            ::close(descriptor);
    }

    const int descriptor;
    std::atomic<int> holders{2};
    fd::Ref<dispatch::FdSource> source;
};

namespace {

// Calls `visit` for each whole message in the bytes; it answers false to stop.
template <class Visit> void eachMessage(const char* bytes, std::size_t length, Visit&& visit)
{
    std::size_t at = 0;
    while (length - at >= sizeof(nlmsghdr)) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(bytes + at);
        // A length of 0 would leave `at` in place and loop forever, and one larger than the
        // remaining bytes would let `visit` read past them.
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - at)
            return;
        if (!visit(*header))
            return;
        at += NLMSG_ALIGN(header->nlmsg_len);
    }
}

// What the flags depend on in a route message.
struct Route {
    // These defaults are also the answer for a message too short to hold an rtmsg; flagsOf() maps
    // RTN_UNSPEC to not reachable.
    unsigned char type = RTN_UNSPEC;
    unsigned flags = 0;
    unsigned table = RT_TABLE_UNSPEC;
    unsigned char prefixLength = 0;
    bool viaGateway = false;
};

Route readRoute(const nlmsghdr& header)
{
    Route route;
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return route;
    const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(&header));
    route.type = message->rtm_type;
    route.flags = message->rtm_flags;
    route.table = message->rtm_table;
    route.prefixLength = message->rtm_dst_len;
    const char* attributes = reinterpret_cast<const char*>(message) + NLMSG_ALIGN(sizeof(rtmsg));
    std::size_t length = header.nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg));
    std::size_t at = 0;
    while (length - at >= sizeof(rtattr)) {
        const auto* attribute = reinterpret_cast<const rtattr*>(attributes + at);
        if (attribute->rta_len < sizeof(rtattr) || attribute->rta_len > length - at)
            break;
        const unsigned short type = attribute->rta_type;
        // A multipath route counts as going through a gateway without its hops being examined.
        if (type == RTA_GATEWAY || type == RTA_VIA || type == RTA_MULTIPATH)
            route.viaGateway = true;
        // rtm_table has only 8 bits, so the 32-bit attribute, when present, replaces the value
        // taken from the header.
        if (type == RTA_TABLE && attribute->rta_len >= RTA_LENGTH(sizeof(std::uint32_t)))
            std::memcpy(&route.table, RTA_DATA(attribute), sizeof(std::uint32_t));
        at += RTA_ALIGN(attribute->rta_len);
    }
    return route;
}

ReachabilityFlags flagsOf(const Route& route)
{
    // Tested before the type, so that a dead or unplugged link makes even a local or unicast route
    // unreachable.
    if (route.flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN))
        return kNotReachable;
    if (route.type == RTN_LOCAL)
        return kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
    if (route.type == RTN_UNICAST)
        return kReachabilityReachable | (route.viaGateway ? 0 : kReachabilityIsDirect);
    // Route types that refuse traffic, such as blackhole, unreachable and prohibit, end here.
    return kNotReachable;
}

// The kernel's refusals that mean "no way there" rather than "cannot ask".
bool meansNoRoute(int error)
{
    // Linux answers a look-up that hits a prohibit route with EACCES and a blackhole route with
    // EINVAL, so these two also mean there is no way to the address.
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL;
}

fd::UniqueFd openQuerySocket()
{
    fd::UniqueFd s(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!s)
        return s;
    // The kernel answers at once; the limit only guards against a wedged socket.
    timeval limit{1, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

bool sendToKernel(const fd::UniqueFd& s, const void* request, std::size_t length)
{
    // A zero nl_pid addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = ::sendto(s.get(), request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(length);
}

// Receives answers to `sequence` until `visit` says the answer is complete
// (it answers false) or an error arrives. Nothing when the socket fails.
template <class Visit> std::optional<int> receiveAnswer(const fd::UniqueFd& s, std::uint32_t sequence, Visit&& visit)
{
    alignas(nlmsghdr) Buffer buffer;
    for (;;) {
        ssize_t got = ::recv(s.get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // The receive timeout also ends here, as a failed recv with EAGAIN.
        if (got <= 0)
            return std::nullopt;
        std::optional<int> result;
        eachMessage(buffer.data(), static_cast<std::size_t>(got), [&](const nlmsghdr& header) {
            // Messages with another sequence number do not belong to this request and are passed
            // over.
            if (header.nlmsg_seq != sequence)
                return true;
            if (header.nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(&header));
                // Netlink carries errors as negative errno values, so -ENETUNREACH becomes
                // ENETUNREACH here; a message cut short counts as EIO.
                result = header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? -error->error : EIO;
                return false;
            }
            // NLMSG_DONE is tested first, so `visit` is not called for the end marker. Either way
            // of ending gives 0, meaning no error.
            if (header.nlmsg_type == NLMSG_DONE || !visit(header)) {
                result = 0;
                return false;
            }
            return true;
        });
        // Without a result the answer goes on in another datagram, as a long dump does, so the
        // loop receives again.
        if (result)
            return result;
    }
}

// Laid out as it is sent: header, rtmsg, then room for one attribute holding up to 16 bytes, the
// size of an IPv6 address.
struct RouteRequest {
    nlmsghdr header;
    rtmsg message;
    alignas(NLMSG_ALIGNTO) char attributes[RTA_SPACE(16)];
};

// A route request of one family, with a sequence number of its own.
RouteRequest routeRequest(std::uint16_t flags, int family)
{
    static std::atomic<std::uint32_t> sequence{1};
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = flags;
    // receiveAnswer() matches replies by this number. Only uniqueness matters, so relaxed ordering
    // is enough.
    request.header.nlmsg_seq = sequence.fetch_add(1, std::memory_order_relaxed);
    request.message.rtm_family = static_cast<unsigned char>(family);
    return request;
}

// Asks the kernel on a socket of its own; answers as receiveAnswer does.
template <class Visit> std::optional<int> ask(const RouteRequest& request, Visit&& visit)
{
    fd::UniqueFd s = openQuerySocket();
    // The socket closes on return, so a `visit` that stops early leaves nothing behind for a later
    // question.
    if (!s || !sendToKernel(s, &request, request.header.nlmsg_len))
        return std::nullopt;
    return receiveAnswer(s, request.header.nlmsg_seq, std::forward<Visit>(visit));
}

// The flags of the kernel's route to one address.
std::optional<ReachabilityFlags> routeTo(int family, const void* address, std::size_t length)
{
    RouteRequest request = routeRequest(NLM_F_REQUEST, family);
    // The prefix covers the full address: 4 bytes give 32 bits and 16 bytes give 128, which asks
    // for the route to this one host.
    request.message.rtm_dst_len = static_cast<unsigned char>(length * 8);
    auto* destination = reinterpret_cast<rtattr*>(request.attributes);
    destination->rta_type = RTA_DST;
    destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(destination), address, length);
    // nlmsg_len must cover the attribute, since ask() sends just that many bytes: 28 for header
    // and rtmsg plus 8 for an IPv4 destination makes 36.
    request.header.nlmsg_len += RTA_SPACE(length);

    ReachabilityFlags flags = kNotReachable;
    std::optional<int> error = ask(request, [&](const nlmsghdr& header) {
        if (header.nlmsg_type != RTM_NEWROUTE)
            return true;
        flags = flagsOf(readRoute(header));
        // The first route message is the whole answer to a single look-up, so reading stops here.
        return false;
    });
    if (!error)
        return std::nullopt;
    // A refusal meaning "no route" is a valid answer of not reachable; other errors leave the
    // flags unknown.
    if (*error != 0)
        return meansNoRoute(*error) ? std::optional(kNotReachable) : std::nullopt;
    return flags;
}

// Whether the main table holds a working default route, of either family.
std::optional<ReachabilityFlags> defaultRoute()
{
    // The whole dump is read so that no answer is left on the socket.
    ReachabilityFlags flags = kNotReachable;
    std::optional<int> error = ask(routeRequest(NLM_F_REQUEST | NLM_F_DUMP, AF_UNSPEC), [&](const nlmsghdr& header) {
        // Once a working default route is found, later ones are skipped. A dead one leaves `flags`
        // at not reachable, so a second default route can still supply the answer.
        if (header.nlmsg_type != RTM_NEWROUTE || flags != kNotReachable)
            return true;
        Route route = readRoute(header);
        // A prefix length of 0 matches every address, which is what makes a route the default one.
        if (route.prefixLength == 0 && route.table == RT_TABLE_MAIN && route.type == RTN_UNICAST)
            flags = flagsOf(route);
        return true;
    });
    // Unlike routeTo(), no error is read as "no route" here: a dump without a default route ends
    // with 0, so an error means the table could not be read.
    if (!error || *error != 0)
        return std::nullopt;
    return flags;
}

bool isChangeEvent(std::uint16_t type)
{
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE: return true;
    default: return false;
    }
}

} // namespace

fd::Ref<NetlinkReachabilitySource> NetlinkReachabilitySource::make()
{
    return std::make_shared<NetlinkReachabilitySource>();
}

NetlinkReachabilitySource::NetlinkReachabilitySource() : queue_(dispatch::Queue::serial("tov.net.reachability")) {}

NetlinkReachabilitySource::~NetlinkReachabilitySource()
{
    stopWatching();
}

std::optional<ReachabilityFlags> NetlinkReachabilitySource::flags(const ReachabilityTarget& target)
{
    if (target.kind() == ReachabilityTarget::Kind::Address) {
        if (target.isAnyAddress())
            return defaultRoute();
        in_addr address = target.ipv4();
        return routeTo(AF_INET, &address, sizeof address);
    }
    in_addr v4{};
    // inet_pton returns 1 only for a numeric address, so a host name falls through both families.
    // The unspecified address names no host and asks for the default route instead.
    if (::inet_pton(AF_INET, target.name().c_str(), &v4) == 1)
        return v4.s_addr == INADDR_ANY ? defaultRoute() : routeTo(AF_INET, &v4, sizeof v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, target.name().c_str(), &v6) == 1)
        return IN6_IS_ADDR_UNSPECIFIED(&v6) ? defaultRoute() : routeTo(AF_INET6, &v6, sizeof v6);
    if (fd::text::caseInsensitiveEquals(target.name(), "localhost")) {
        in_addr loopback{htonl(INADDR_LOOPBACK)};
        return routeTo(AF_INET, &loopback, sizeof loopback);
    }
    // Other names are not resolved; the default route stands in for the way to them.
    return defaultRoute();
}

bool NetlinkReachabilitySource::startWatching()
{
    fd::UniqueFd events(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!events) {
        fd::logWarning("Reachability: cannot open a netlink socket (%s)", std::strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Without these groups the socket would receive no events; they cover the links and the
    // addresses and routes of both families.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(events.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fd::logWarning("Reachability: cannot listen to routing events (%s)", std::strerror(errno));
        return false;
    }
    // Ownership of the descriptor passes to the EventSocket, which has no closing destructor: from
    // here it closes only after both release() calls.
    events_ = std::make_shared<EventSocket>(events.release());
    events_->source = dispatch::FdSource::make(events_->descriptor, dispatch::FdSource::Kind::Read, queue_);
    // A strong pointer in the handler would keep this object alive through its own source, and the
    // destructor that stops watching would not run.
    std::weak_ptr<NetlinkReachabilitySource> weak = weak_from_this();
    events_->source->setEventHandler([weak, fd = events_->descriptor] {
        if (auto self = weak.lock())
            self->readEvents(fd);
    });
    // The handler keeps the EventSocket alive until cancellation has run, even after events_ is
    // cleared. Because the socket also holds the source, stopWatching() has to reset that
    // reference to break the cycle.
    events_->source->setCancelHandler([socket = events_] { socket->release(); });
    events_->source->resume();
    return true;
}

void NetlinkReachabilitySource::stopWatching()
{
    if (!events_)
        return;
    // cancel() stops the watch on the descriptor before it returns; only then may it close.
    events_->source->cancel();
    events_->source.reset();
    // Clearing events_ makes a second call return at the top, as when the destructor follows an
    // explicit stop.
    std::exchange(events_, nullptr)->release();
}

// Reads every pending event; one report however many arrived. A full
// receive buffer (ENOBUFS) lost events, which counts as a change too.
void NetlinkReachabilitySource::readEvents(int socket)
{
    bool changed = false;
    alignas(nlmsghdr) Buffer buffer;
    for (;;) {
        ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            eachMessage(buffer.data(), static_cast<std::size_t>(got), [&](const nlmsghdr& header) {
                // Only ever goes from false to true, so one relevant message among many is enough.
                changed = changed || isChangeEvent(header.nlmsg_type);
                return true;
            });
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        // Normally reached with EAGAIN, once the queue is empty; end of data and other errors stop
        // the reading too.
        break;
    }
    if (changed)
        reportChange();
}

} // namespace tov::net
