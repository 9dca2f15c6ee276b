// Reachability over the platform service: the status rule, the predicates and
// the change notifier.
#include "http/Reachability.h"

#include "dispatch/RunLoop.h"
#include "foundation/NotificationCenter.h"
#include "network/ReachabilityService.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace tov {

namespace {

// The address must already be in network byte order, which is why callers pass it through htonl.
// The braces zero the port and the padding.
sockaddr_in ipv4(in_addr_t address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    return a;
}

} // namespace

fd::Ref<Reachability> Reachability::reachabilityWithHostName(std::string_view hostName)
{
    // No target means a null result, so callers must test the reference before using it.
    auto target = net::ReachabilityTarget::hostName(hostName);
    if (!target)
        return nullptr;
    return std::make_shared<Reachability>(std::move(*target));
}

fd::Ref<Reachability> Reachability::reachabilityWithAddress(const sockaddr_in& address)
{
    auto target = net::ReachabilityTarget::address(address);
    if (!target)
        return nullptr;
    auto reachability = std::make_shared<Reachability>(std::move(*target));
    // Replaces the target's name, which the constructor took as key. The port is not part of the
    // key, so addresses that differ only in port compare equal.
    reachability->setKey(makeAddressKey(address.sin_addr.s_addr));
    return reachability;
}

fd::Ref<Reachability> Reachability::reachabilityForInternetConnection()
{
    auto reachability = reachabilityWithAddress(ipv4(htonl(INADDR_ANY)));
    // The key is now the address text; the constant takes its place, so objects made here equal
    // each other but not one made from the same plain address.
    if (reachability)
        reachability->setKey(kInternetConnection);
    return reachability;
}

fd::Ref<Reachability> Reachability::reachabilityForLocalWiFi()
{
    // 169.254.0.0 (IN_LINKLOCALNETNUM)
    auto reachability = reachabilityWithAddress(ipv4(htonl(0xA9FE0000u)));
    // setKey would not do here: it clears the local Wi-Fi flag that networkStatusForFlags depends
    // on.
    if (reachability)
        reachability->markLocalWiFi();
    return reachability;
}

// The bytes in memory order, lowest address first, so 192.168.1.1 reads back as written.
std::string Reachability::makeAddressKey(in_addr_t address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

// The key is read from the member, as the parameter has been moved from by then; target_ must
// therefore be declared before key_. A null service selects the shared one.
Reachability::Reachability(net::ReachabilityTarget target, fd::Ref<net::ReachabilityService> service)
    : target_(std::move(target)), service_(service ? std::move(service) : net::ReachabilityService::shared()),
      key_(target_.name())
{
}

Reachability::~Reachability()
{
    stopNotifier();
}

// Needs an object owned by a shared pointer, as shared_from_this throws otherwise. The watch is
// tied to the run loop of the calling thread, so it matters which thread calls this.
bool Reachability::startNotifier()
{
    // The watch holds the object weakly: a notifier never keeps it alive.
    std::weak_ptr<Reachability> weak = std::static_pointer_cast<Reachability>(shared_from_this());
    auto watch = service_->watch(target_, dispatch::RunLoop::current(), dispatch::kDefaultMode,
                                 [weak](net::ReachabilityFlags) {
                                     // The lock keeps the object alive while the notification is
                                     // posted. The flags passed in are ignored; observers get the
                                     // object and ask it for its status.
                                     auto self = weak.lock();
                                     if (!self)
                                         return;
                                     fd::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification,
                                                                                  fd::Ref<fd::Object>(self));
                                 });
    fd::Ref<net::ReachabilityWatch> previous;
    {
        std::lock_guard lock(mutex_);
        // The new watch exists before the old one is cancelled, so there is no gap between them.
        // If it could not be made, null is stored and the old one still ends: a failed start
        // leaves the notifier stopped.
        previous = std::exchange(watch_, watch);
    }
    // Cancelled outside the lock, so that mutex_, which status and key reads also take, is not
    // held during the call.
    if (previous)
        previous->cancel();
    return watch != nullptr;
}

void Reachability::stopNotifier()
{
    fd::Ref<net::ReachabilityWatch> watch;
    {
        std::lock_guard lock(mutex_);
        // Taking the watch out under the lock lets only one caller cancel it; a second stop finds
        // null and does nothing.
        watch = std::exchange(watch_, nullptr);
    }
    if (watch)
        watch->cancel();
}

std::optional<net::ReachabilityFlags> Reachability::readFlags() const
{
    return service_->flags(target_);
}

ReachabilityStatus Reachability::currentReachabilityStatus() const
{
    auto flags = readFlags();
    return flags ? networkStatusForFlags(*flags) : ReachabilityStatus::NotReachable;
}

ReachabilityStatus Reachability::networkStatusForFlags(net::ReachabilityFlags flags) const
{
    using namespace net;
    if (!(flags & kReachabilityReachable))
        return ReachabilityStatus::NotReachable;
    // For a local Wi-Fi object only the direct flag decides; the rules further down do not apply.
    if (isLocalWiFi())
        return flags & kReachabilityIsDirect ? ReachabilityStatus::ViaWiFi : ReachabilityStatus::NotReachable;
    // Comes before the connection rules, so a cellular link that still requires a connection
    // counts as ViaWWAN.
    if (flags & kReachabilityIsWWAN)
        return ReachabilityStatus::ViaWWAN;
    // These three flags have no say in the rules below and are masked out so that the exact
    // comparisons work.
    const ReachabilityFlags rest =
        flags & ~(kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect);
    // Connection required on a transient link: the link is down.
    if (rest == (kReachabilityConnectionRequired | kReachabilityTransientConnection))
        return ReachabilityStatus::NotReachable;
    // Reachable alone leaves rest at 0 and gives ViaWiFi, and so does connection required together
    // with on-traffic. On-traffic alone matches nothing here and falls through to NotReachable.
    if ((rest & kReachabilityTransientConnection) || rest == 0 || (rest & kReachabilityConnectionRequired))
        return ReachabilityStatus::ViaWiFi;
    return ReachabilityStatus::NotReachable;
}

bool Reachability::isReachable() const
{
    auto flags = readFlags();
    return flags && networkStatusForFlags(*flags) != ReachabilityStatus::NotReachable;
}

bool Reachability::isReachableViaWWAN() const
{
    auto flags = readFlags();
    return flags && networkStatusForFlags(*flags) == ReachabilityStatus::ViaWWAN;
}

bool Reachability::isReachableViaWiFi() const
{
    auto flags = readFlags();
    return flags && networkStatusForFlags(*flags) == ReachabilityStatus::ViaWiFi;
}

bool Reachability::isConnectionRequired() const
{
    auto flags = readFlags();
    // Tests the raw flag, so it can be true while the status is NotReachable.
    return flags && (*flags & net::kReachabilityConnectionRequired);
}

bool Reachability::isConnectionOnDemand() const
{
    auto flags = readFlags();
    // On-traffic or on-demand counts only together with connection required; either one alone
    // gives false.
    return flags && (*flags & net::kReachabilityConnectionRequired) &&
           (*flags & (net::kReachabilityConnectionOnTraffic | net::kReachabilityConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const
{
    auto flags = readFlags();
    return flags && (*flags & net::kReachabilityConnectionRequired) &&
           (*flags & net::kReachabilityInterventionRequired);
}

net::ReachabilityFlags Reachability::reachabilityFlags() const
{
    // A result of 0 means either that no flag is set or that the flags could not be read.
    return readFlags().value_or(0);
}

std::string Reachability::key() const
{
    std::lock_guard lock(mutex_);
    return key_;
}

void Reachability::setKey(std::string key)
{
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
    // A key set from outside ends the special local Wi-Fi rule, even if it is the same text as
    // kLocalWiFiConnection.
    localWiFi_ = false;
}

bool Reachability::isLocalWiFi() const
{
    std::lock_guard lock(mutex_);
    return localWiFi_;
}

void Reachability::markLocalWiFi()
{
    std::lock_guard lock(mutex_);
    // Key and flag change under one lock, so another thread cannot slip a setKey in between and
    // leave them mismatched.
    key_ = kLocalWiFiConnection;
    localWiFi_ = true;
}

bool Reachability::isEqual(const fd::Object& other) const
{
    const auto* o = dynamic_cast<const Reachability*>(&other);
    if (!o)
        return false;
    if (o == this)
        return true;
    // Each key() call takes and releases its own lock, so two threads comparing the same pair in
    // opposite order cannot deadlock.
    return key() == o->key();
}

std::size_t Reachability::hash() const
{
    // Built from the key alone, like isEqual, so equal objects hash alike. Changing the key of an
    // object stored in a hashed container would make it impossible to find there.
    return std::hash<std::string>{}(key());
}

} // namespace tov
