// The SRV resolver: a query on a worker, its answers taken in order on the
// resolver queue, a time-out on the program clock, the RFC 2782 ordering.
#include "xmpp/utilities/XMPPSRVResolver.h"
#include "xmpp/utilities/XMPPLogging.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/TimerSource.h"
#include "network/SrvQuery.h"
#include "security/Random.h"

#include <algorithm>

namespace tov {

namespace {

// Runs one SRV lookup at a time, with its state kept on the resolver queue. startWithSRVName()
// issues the query and, if asked, a timer; the reply passes through processReply() and
// queryRecordCallback(), which gather records until the last answer, and succeed() then orders
// them. Every outcome, good or bad, goes through deliver() to the delegate queue and then
// stopOnQueue(), in that order, because stopping forgets the delegate. A generation number tells
// the current query's reply from one that arrives late.
constexpr int kRecordTypeSRV = 33;

// Warnings go to the logging core as the XMPP library's: context 5222, level 3,
// flag 2, asynchronously.
bool isAscii(std::string_view text)
{
    // The cast is needed where char is signed: byte 0xC3 would be negative there and pass as below
    // 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::uint32_t secureRandom()
{
    // Without a number the result is 0, which makes the draw 0 and so picks the first record of
    // the group in sortResults().
    auto number = sec::randomUInt32();
    return number ? *number : 0;
}

} // namespace

void XMPPSRVResolverDelegate::xmppSRVResolverDidResolveRecords(const fd::Ref<XMPPSRVResolver>&,
                                                               const std::vector<fd::Ref<XMPPSRVRecord>>&)
{
}

void XMPPSRVResolverDelegate::xmppSRVResolverDidNotResolveDueToError(const fd::Ref<XMPPSRVResolver>&,
                                                                     const fd::Error&)
{
}

XMPPSRVResolver::XMPPSRVResolver(fd::Weak<XMPPSRVResolverDelegate> delegate, fd::Ref<dispatch::Queue> delegateQueue,
                                 fd::Ref<dispatch::Queue> resolverQueue)
    : delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)),
      resolverQueue_(resolverQueue ? std::move(resolverQueue) : dispatch::Queue::serial("XMPPSRVResolver")),
      random_(secureRandom)
{
    // The tag's address is the key and the resolver the value, the pair isOnResolverQueue() looks
    // for.
    resolverQueue_->setSpecific(&resolverQueueTag_, this);
}

XMPPSRVResolver::~XMPPSRVResolver()
{
    // The last reference may be dropped by a block on the resolver queue, where a sync would wait
    // for itself. The other branch captures this, since self() can't be used once destruction has
    // begun.
    if (isOnResolverQueue())
        stopOnQueue();
    else
        resolverQueue_->sync([this] { stopOnQueue(); });
    resolverQueue_->setSpecific(&resolverQueueTag_, nullptr);
}

fd::Ref<XMPPSRVResolver> XMPPSRVResolver::self()
{
    return std::static_pointer_cast<XMPPSRVResolver>(shared_from_this());
}

bool XMPPSRVResolver::isOnResolverQueue() const
{
    return dispatch::Queue::currentSpecific(&resolverQueueTag_) == this;
}

std::string XMPPSRVResolver::srvName() const
{
    std::string name;
    // Copied on the resolver queue, because a start queued there may be replacing the name.
    auto read = [&] { name = srvName_; };
    if (isOnResolverQueue())
        read();
    else
        resolverQueue_->sync(read);
    return name;
}

double XMPPSRVResolver::timeout() const
{
    double seconds = 0;
    auto read = [&] { seconds = timeout_; };
    if (isOnResolverQueue())
        read();
    else
        resolverQueue_->sync(read);
    return seconds;
}

std::optional<std::string> XMPPSRVResolver::srvNameFromXMPPDomain(std::string_view domain)
{
    if (domain.empty())
        return std::nullopt;
    // "example.org" becomes "_xmpp-client._tcp.example.org".
    return "_xmpp-client._tcp." + std::string(domain);
}

void XMPPSRVResolver::setRandomSource(RandomSource random)
{
    // An empty function restores the default, so random_ can be called at any time.
    auto set = [self = self(), random = std::move(random)] { self->random_ = random ? random : secureRandom; };
    if (isOnResolverQueue())
        set();
    else
        resolverQueue_->async(std::move(set));
}

void XMPPSRVResolver::startWithSRVName(std::string srvName, double timeout)
{
    auto start = [self = self(), srvName = std::move(srvName), timeout] {
        // A second start is dropped before it touches the name and time-out of the running lookup.
        if (self->resolveInProgress_)
            return;
        self->srvName_ = srvName;
        self->timeout_ = timeout;
        // Refused before any query is made, yet reported to the delegate like other failures,
        // which also ends this resolver's use of the delegate.
        if (!isAscii(srvName)) {
            self->failWithDNSError(static_cast<long>(net::DnsStatus::BadParam));
            return;
        }
        unsigned generation = ++self->queryGeneration_;
        // Weak, so a pending query doesn't keep the resolver alive; the timer handler needs it
        // too, as the resolver owns the timer and a strong reference would form a cycle.
        std::weak_ptr<XMPPSRVResolver> weak = self;
        net::SrvQuery::start(srvName, self->resolverQueue_, [weak, generation](const net::SrvReply& reply) {
            auto resolver = weak.lock();
            // Both checks matter: the flag drops replies after the end of a lookup, the generation
            // those of an earlier query while a newer one runs.
            if (resolver && resolver->resolveInProgress_ && resolver->queryGeneration_ == generation)
                resolver->processReply(reply);
        });
        if (timeout > 0) {
            self->timeoutTimer_ = dispatch::TimerSource::make(self->resolverQueue_);
            self->timeoutTimer_->setEventHandler([weak] {
                if (auto resolver = weak.lock())
                    resolver->failWithError(fd::Error::withDescription(kXMPPSRVResolverErrorDomain, 0, "Operation timed out"));
            });
            self->timeoutTimer_->setTimer(dispatch::Clock::deadlineAfter(timeout), dispatch::kForever);
            self->timeoutTimer_->resume();
        }
        self->resolveInProgress_ = true;
    };
    if (isOnResolverQueue())
        start();
    else
        resolverQueue_->async(std::move(start));
}

void XMPPSRVResolver::processReply(const net::SrvReply& reply)
{
    if (reply.status != net::DnsStatus::NoError) {
        failWithDNSError(static_cast<long>(reply.status));
        return;
    }
    // One reply holds every answer: each is added, all but the last announce more.
    for (std::size_t i = 0; i < reply.answers.size() && resolveInProgress_; ++i) {
        // Three answers get the flags 3, 3 and 2. The loop also tests resolveInProgress_, as an
        // answer that fails the lookup must keep the rest from being handled.
        std::uint32_t flags = Add | (i + 1 < reply.answers.size() ? std::uint32_t(MoreComing) : 0u);
        queryRecordCallback(flags, 0, kRecordTypeSRV, reply.answers[i]);
    }
}

void XMPPSRVResolver::queryRecordCallback(std::uint32_t flags, long errorCode, int recordType,
                                          const net::SrvAnswer& answer)
{
    if (!(flags & Add))
        return;
    if (errorCode != 0 || recordType != kRecordTypeSRV) {
        failWithDNSError(errorCode);
        return;
    }
    if (answer.shape == net::SrvAnswer::Shape::Record && answer.target == ".") {
        // The domain says it offers no such service.
        failWithDNSError(static_cast<long>(net::DnsStatus::NoSuchRecord));
        return;
    }
    // An unusable answer adds nothing, but the flag check below still runs, so as the last one it
    // ends the lookup with the records gathered before it.
    if (auto record = processRecord(answer))
        results_.push_back(std::move(record));
    if (!(flags & MoreComing))
        succeed();
}

fd::Ref<XMPPSRVRecord> XMPPSRVResolver::processRecord(const net::SrvAnswer& answer)
{
    switch (answer.shape) {
    case net::SrvAnswer::Shape::NoData:
        XMPPLogWarn("%s: %s - rdata == NULL", XMPP_THIS_FILE, "processRecord:length:");
        return nullptr;
    case net::SrvAnswer::Shape::Malformed: return nullptr;
    case net::SrvAnswer::Shape::Record: break;
    }
    return XMPPSRVRecord::recordWithPriority(answer.priority, answer.weight, answer.port, answer.target);
}

std::vector<fd::Ref<XMPPSRVRecord>> XMPPSRVResolver::sortResults(std::vector<fd::Ref<XMPPSRVRecord>> results,
                                                                 const RandomSource& random)
{
    // Stable, so records of equal priority enter the weighted draw in the order they were
    // answered.
    std::stable_sort(results.begin(), results.end(),
                     [](const auto& a, const auto& b) { return a->compareByPriority(*b) < 0; });
    std::vector<fd::Ref<XMPPSRVRecord>> sorted;
    sorted.reserve(results.size());
    while (!results.empty()) {
        // A lone record needs no draw, so no random number is used up for it.
        if (results.size() == 1) {
            sorted.push_back(results.front());
            results.clear();
            break;
        }
        // The run of records sharing the first one's priority; weight-0
        // records go in front, each before those met earlier.
        std::uint16_t priority = results.front()->priority();
        std::vector<fd::Ref<XMPPSRVRecord>> group;
        std::uint32_t runningSum = 0;
        for (std::size_t i = 0; i < results.size() && results[i]->priority() == priority; ++i) {
            const auto& record = results[i];
            // The run starts at the front of results, so i is also the record's position there,
            // which the erase below relies on once group has another order.
            record->setSrvResultsIndex(static_cast<std::uint32_t>(i));
            if (record->weight() == 0) {
                record->setSum(0);
                group.insert(group.begin(), record);
            } else {
                runningSum += record->weight();
                record->setSum(runningSum);
                group.push_back(record);
            }
        }
        // The draw runs from 0 to the sum inclusive, and the 64-bit addition keeps sum + 1 from
        // wrapping to 0. Weights 0, 10 and 30 have the sums 0, 10 and 40: draw 0 takes the first,
        // 1 to 10 the second, 11 to 40 the third.
        std::uint32_t draw = static_cast<std::uint32_t>(random() % (static_cast<std::uint64_t>(runningSum) + 1));
        for (const auto& record : group) {
            // The last record's sum equals the upper limit of the draw, so one record is found in
            // each pass and results shrinks until the loop ends.
            if (record->sum() >= draw) {
                sorted.push_back(record);
                results.erase(results.begin() + record->srvResultsIndex());
                break;
            }
        }
    }
    return sorted;
}

void XMPPSRVResolver::succeed()
{
    auto ordered = sortResults(std::move(results_), random_);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    results_.clear();
    deliver(XMPPSRVResolverDelegate::Message::DidResolveRecords, "xmppSRVResolver:didResolveRecords:",
            [ordered = std::move(ordered)](XMPPSRVResolverDelegate& d, const fd::Ref<XMPPSRVResolver>& r) {
                d.xmppSRVResolverDidResolveRecords(r, ordered);
            });
    stopOnQueue();
}

void XMPPSRVResolver::failWithError(const fd::Error& error)
{
    deliver(XMPPSRVResolverDelegate::Message::DidNotResolveDueToError, "xmppSRVResolver:didNotResolveDueToError:",
            [error](XMPPSRVResolverDelegate& d, const fd::Ref<XMPPSRVResolver>& r) {
                d.xmppSRVResolverDidNotResolveDueToError(r, error);
            });
    stopOnQueue();
}

void XMPPSRVResolver::deliver(XMPPSRVResolverDelegate::Message message, const char* name, Delivery delivery)
{
    // No delegate queue, as after a stop, means the message is dropped.
    if (!delegateQueue_)
        return;
    // The delegate is held from now until the message has run.
    delegateQueue_->async([delegate = delegate_.lock(), resolver = self(), message, name, delivery] {
        if (!delegate)
            return;
        if (!delegate->respondsTo(message)) {
            XMPPLogWarn("%s: delegate doesn't implement %s", XMPP_THIS_FILE, name);
            return;
        }
        delivery(*delegate, resolver);
    });
}

void XMPPSRVResolver::failWithDNSError(long code)
{
    failWithError(fd::Error(kXMPPSRVResolverErrorDomain, code));
}

void XMPPSRVResolver::stop()
{
    // Waits when called from another queue, so the lookup is over and the delegate forgotten on
    // return.
    if (isOnResolverQueue())
        stopOnQueue();
    else
        resolverQueue_->sync([this] { stopOnQueue(); });
}

void XMPPSRVResolver::stopOnQueue()
{
    delegate_.reset();
    delegateQueue_.reset();
    results_.clear();
    if (timeoutTimer_) {
        timeoutTimer_->cancel();
        timeoutTimer_.reset();
    }
    // A query started as generation 1 finds 2 here after the stop, so its late reply no longer
    // matches.
    ++queryGeneration_;
    resolveInProgress_ = false;
}

} // namespace tov
