// Looks up the DNS SRV records of an XMPP domain and hands them to the
// delegate ordered as RFC 2782 prescribes: by priority, then by a weighted
// random choice within each priority. One resolver serves one lookup:
// success, failure and time-out all end in stop(), which also forgets the
// delegate.
//
// Errors (XMPPSRVResolverErrorDomain): a DNS failure carries the status of
// net::DnsStatus as its code (BadParam when the name is not ASCII text,
// NoSuchRecord when the name has no record or its record's target is "."
// meaning the service is not offered); the time-out has code 0 and the
// description "Operation timed out".
//
// On Linux the query is one libresolv query (net::SrvQuery): its one reply
// carries every answer at once, each counting as added and all but the last
// as "more coming". A query that fails outright (no such name, no record, no
// server) fails the lookup at once rather than waiting for the time-out.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"
#include "xmpp/utilities/XMPPSRVRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::dispatch {
class Queue;
class TimerSource;
} // namespace tov::dispatch

namespace tov::net {
struct SrvAnswer;
struct SrvReply;
} // namespace tov::net

namespace tov {

inline constexpr const char* kXMPPSRVResolverErrorDomain = "XMPPSRVResolverErrorDomain";

class XMPPSRVResolver;

class XMPPSRVResolverDelegate {
public:
    enum class Message { DidResolveRecords, DidNotResolveDueToError };
    virtual ~XMPPSRVResolverDelegate() = default;
    // Whether the delegate handles the message; one it does not handle is
    // logged as a warning instead of sent.
    virtual bool respondsTo(Message) const { return true; }
    virtual void xmppSRVResolverDidResolveRecords(const fd::Ref<XMPPSRVResolver>& sender,
                                                  const std::vector<fd::Ref<XMPPSRVRecord>>& records);
    virtual void xmppSRVResolverDidNotResolveDueToError(const fd::Ref<XMPPSRVResolver>& sender,
                                                        const fd::Error& error);
};

class XMPPSRVResolver : public fd::Object {
public:
    // A number from 0 to 2^32 - 1 (the weighted choice takes it modulo the weights' sum + 1).
    using RandomSource = std::function<std::uint32_t()>;
    // The flags of one query answer.
    enum AnswerFlag : std::uint32_t { MoreComing = 1, Add = 2 };

    // `resolverQueue` may be empty: the resolver makes its own.
    XMPPSRVResolver(fd::Weak<XMPPSRVResolverDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
                    fd::Ref<dispatch::Queue> resolverQueue);
    ~XMPPSRVResolver() override;

    std::string srvName() const;
    double timeout() const;
    // Starts the lookup (nothing while one is under way); a time-out of 0 or
    // less waits without limit.
    void startWithSRVName(std::string srvName, double timeout);
    void stop();

    // "_xmpp-client._tcp.DOMAIN"; nothing for an empty domain.
    static std::optional<std::string> srvNameFromXMPPDomain(std::string_view domain);

    // The weighted draw; by default secure random numbers.
    void setRandomSource(RandomSource random);
    // The ordering the lookup applies to its records.
    static std::vector<fd::Ref<XMPPSRVRecord>> sortResults(std::vector<fd::Ref<XMPPSRVRecord>> results,
                                                           const RandomSource& random);

    std::string className() const override { return "XMPPSRVResolver"; }

private:
    fd::Ref<XMPPSRVResolver> self();
    bool isOnResolverQueue() const;
    void processReply(const net::SrvReply& reply);
    void queryRecordCallback(std::uint32_t flags, long errorCode, int recordType, const net::SrvAnswer& answer);
    fd::Ref<XMPPSRVRecord> processRecord(const net::SrvAnswer& answer);
    void succeed();
    void failWithError(const fd::Error& error);
    void failWithDNSError(long code);
    void stopOnQueue();

    fd::Weak<XMPPSRVResolverDelegate> delegate_;
    fd::Ref<dispatch::Queue> delegateQueue_;
    fd::Ref<dispatch::Queue> resolverQueue_;
    // Its address is the queue-specific key marking the resolver queue.
    const char resolverQueueTag_ = 0;
    std::string srvName_;
    double timeout_ = 0;
    bool resolveInProgress_ = false;
    std::vector<fd::Ref<XMPPSRVRecord>> results_;
    fd::Ref<dispatch::TimerSource> timeoutTimer_;
    // Raised whenever a query is started or abandoned, so a late reply is dropped.
    unsigned queryGeneration_ = 0;
    RandomSource random_;
};

} // namespace tov
