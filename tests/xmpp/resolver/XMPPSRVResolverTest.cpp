// The SRV resolver against dnsmasq (records, the "." target, refused names),
// a silent nameserver (the time-out on the virtual clock), a scripted
// nameserver for records dnsmasq will not serve, and the weighted ordering
// with seeded draws.
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "network/SrvQuery.h"
#include "support/Dnsmasq.h"
#include "support/log/LogTestSupport.h"
#include "xmpp/utilities/XMPPSRVResolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <random>
#include <thread>

using namespace tov;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// Points the program's SRV queries at a nameserver on 127.0.0.1.
void useNameserver(int port)
{
    ASSERT_TRUE(tov::testing::Dnsmasq::useNameserver(port));
}

// One per test program: dnsmasq runs for all of its tests.
tov::testing::Dnsmasq& dnsmasq()
{
    static tov::testing::Dnsmasq server({
        "_xmpp-client._tcp.example.test,localhost,5222,10,60",
        "_xmpp-client._tcp.four.test,a.four.test,5222,10,60",
        "_xmpp-client._tcp.four.test,b.four.test,5222,10,20",
        "_xmpp-client._tcp.four.test,c.four.test,5222,10,0",
        "_xmpp-client._tcp.four.test,d.four.test,5222,20,5",
        "_xmpp-client._tcp.none.test", // no target: the service is not offered
    });
    return server;
}

// A nameserver that answers every query with the same scripted answer
// records (raw record data, type SRV), or never answers.
class ScriptedNameserver {
public:
    explicit ScriptedNameserver(std::vector<std::vector<std::uint8_t>> answers, bool silent = false)
        : answers_(std::move(answers)), silent_(silent)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedNameserver()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int queries() const { return queries_; }
    // Waits until a query has arrived.
    bool waitForQuery()
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kBound, [&] { return queries_ > 0; });
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 20) != 1)
                continue;
            std::uint8_t query[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 12)
                continue;
            {
                std::lock_guard lock(mutex_);
                ++queries_;
            }
            arrived_.notify_all();
            if (silent_)
                continue;
            std::vector<std::uint8_t> reply(query, query + n); // header and question
            reply[2] = 0x81;
            reply[3] = 0x80;
            reply[6] = 0;
            reply[7] = static_cast<std::uint8_t>(answers_.size());
            for (const auto& data : answers_) {
                const std::uint8_t head[] = {0xC0, 0x0C, 0, 33, 0, 1, 0, 0, 0, 60,
                                             static_cast<std::uint8_t>(data.size() >> 8),
                                             static_cast<std::uint8_t>(data.size())};
                reply.insert(reply.end(), std::begin(head), std::end(head));
                reply.insert(reply.end(), data.begin(), data.end());
            }
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::vector<std::vector<std::uint8_t>> answers_;
    bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::thread thread_;
};

std::vector<std::uint8_t> srvData(unsigned priority, unsigned weight, unsigned port, const std::string& target)
{
    std::vector<std::uint8_t> data{static_cast<std::uint8_t>(priority >> 8), static_cast<std::uint8_t>(priority),
                                   static_cast<std::uint8_t>(weight >> 8),   static_cast<std::uint8_t>(weight),
                                   static_cast<std::uint8_t>(port >> 8),     static_cast<std::uint8_t>(port)};
    std::size_t start = 0;
    while (start < target.size()) {
        std::size_t dot = std::min(target.find('.', start), target.size());
        data.push_back(static_cast<std::uint8_t>(dot - start));
        data.insert(data.end(), target.begin() + static_cast<long>(start), target.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    data.push_back(0);
    return data;
}

class RecordingResolverDelegate : public XMPPSRVResolverDelegate {
public:
    bool respondsTo(Message message) const override
    {
        return message == Message::DidResolveRecords ? handlesRecords : handlesErrors;
    }
    void xmppSRVResolverDidResolveRecords(const fd::Ref<XMPPSRVResolver>&,
                                          const std::vector<fd::Ref<XMPPSRVRecord>>& found) override
    {
        std::lock_guard lock(mutex);
        records = found;
        ++answers;
        cv.notify_all();
    }
    void xmppSRVResolverDidNotResolveDueToError(const fd::Ref<XMPPSRVResolver>&, const fd::Error& failure) override
    {
        std::lock_guard lock(mutex);
        error = failure;
        ++answers;
        cv.notify_all();
    }
    bool waitForAnswer()
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kBound, [&] { return answers > 0; });
    }

    bool handlesRecords = true;
    bool handlesErrors = true;
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
    std::vector<fd::Ref<XMPPSRVRecord>> records;
    std::optional<fd::Error> error;
};

struct Lookup {
    std::shared_ptr<RecordingResolverDelegate> delegate = std::make_shared<RecordingResolverDelegate>();
    fd::Ref<XMPPSRVResolver> resolver =
        fd::make<XMPPSRVResolver>(delegate, dispatch::Queue::serial("resolver.delegate"), nullptr);
};

// Draws from a fixed list, counting how often it was asked.
struct Draws {
    std::vector<std::uint32_t> values;
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    XMPPSRVResolver::RandomSource source()
    {
        return [values = values, asked = asked] {
            int i = asked->fetch_add(1);
            return values.empty() ? 0u : values[static_cast<std::size_t>(i) % values.size()];
        };
    }
};

// Waits until the logging core has handed the text to the logger (the
// warning follows an answer from the nameserver).
bool waitUntilLogged(tov::testing::RecordingLogger& logger, const std::string& text)
{
    auto end = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        LogCore::flushLog();
        auto texts = logger.texts();
        if (std::find(texts.begin(), texts.end(), text) != texts.end())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::string> targets(const std::vector<fd::Ref<XMPPSRVRecord>>& records)
{
    std::vector<std::string> names;
    for (const auto& r : records)
        names.push_back(r->target());
    return names;
}

class XMPPSRVResolverDns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dnsmasq().started()) << dnsmasq().output();
        useNameserver(dnsmasq().port());
    }
};

} // namespace

TEST_F(XMPPSRVResolverDns, OneRecordComesWithoutADraw)
{
    Lookup lookup;
    Draws draws;
    lookup.resolver->setRandomSource(draws.source());
    lookup.resolver->startWithSRVName(*XMPPSRVResolver::srvNameFromXMPPDomain("example.test"), 5);
    ASSERT_TRUE(lookup.delegate->waitForAnswer());
    ASSERT_FALSE(lookup.delegate->error) << lookup.delegate->error->description();
    ASSERT_EQ(lookup.delegate->records.size(), 1u);
    const auto& record = lookup.delegate->records[0];
    EXPECT_EQ(record->target(), "localhost");
    EXPECT_EQ(record->port(), 5222);
    EXPECT_EQ(record->priority(), 10);
    EXPECT_EQ(record->weight(), 60);
    EXPECT_EQ(draws.asked->load(), 0);
    EXPECT_EQ(lookup.resolver->srvName(), "_xmpp-client._tcp.example.test");
    EXPECT_DOUBLE_EQ(lookup.resolver->timeout(), 5);
}

TEST_F(XMPPSRVResolverDns, SeededDrawsOrderTheServedRecords)
{
    // dnsmasq rotates the order of its answers, so only draws whose outcome
    // does not depend on that order are checked here: 0 takes the weight-0
    // record, 21 to 60 the weight-60 one whatever the order.
    struct Case {
        std::uint32_t draw;
        const char* first;
    };
    for (const Case& c : {Case{0, "c.four.test"}, Case{40, "a.four.test"}, Case{81 * 3 + 25, "a.four.test"}}) {
        Lookup lookup;
        Draws draws{{c.draw}};
        lookup.resolver->setRandomSource(draws.source());
        lookup.resolver->startWithSRVName("_xmpp-client._tcp.four.test", 5);
        ASSERT_TRUE(lookup.delegate->waitForAnswer());
        ASSERT_FALSE(lookup.delegate->error);
        ASSERT_EQ(lookup.delegate->records.size(), 4u);
        EXPECT_EQ(lookup.delegate->records.front()->target(), c.first) << c.draw;
        EXPECT_EQ(lookup.delegate->records.back()->target(), "d.four.test");
        EXPECT_EQ(draws.asked->load(), 3); // the lone last record needs none
    }
}

TEST(XMPPSRVResolver, TheOrderingStepWithGivenDraws)
{
    struct Case {
        std::vector<std::uint32_t> draws;
        std::vector<std::string> order;
    };
    // Weights 60, 20, 0 at priority 10 (sum 80), then 5 at priority 20; the
    // weight-0 record leads the working list.
    const Case cases[] = {
        {{0, 0, 0}, {"c", "a", "b", "d"}},
        {{30, 70, 0}, {"a", "b", "c", "d"}}, // 70 is taken modulo 21
        {{61, 0, 0}, {"b", "c", "a", "d"}},
        {{80 + 81 * 7, 5, 0}, {"b", "a", "c", "d"}},
    };
    for (const Case& c : cases) {
        std::vector<fd::Ref<XMPPSRVRecord>> records{
            XMPPSRVRecord::recordWithPriority(20, 5, 1, "d"), XMPPSRVRecord::recordWithPriority(10, 60, 1, "a"),
            XMPPSRVRecord::recordWithPriority(10, 20, 1, "b"), XMPPSRVRecord::recordWithPriority(10, 0, 1, "c")};
        Draws draws{c.draws};
        EXPECT_EQ(targets(XMPPSRVResolver::sortResults(records, draws.source())), c.order);
        EXPECT_EQ(draws.asked->load(), 3);
    }
    Draws none;
    auto single = XMPPSRVResolver::sortResults({XMPPSRVRecord::recordWithPriority(1, 1, 1, "x")}, none.source());
    EXPECT_EQ(single.size(), 1u);
    EXPECT_EQ(none.asked->load(), 0);
}

TEST_F(XMPPSRVResolverDns, ADotTargetMeansNoService)
{
    Lookup lookup;
    lookup.resolver->startWithSRVName("_xmpp-client._tcp.none.test", 5);
    ASSERT_TRUE(lookup.delegate->waitForAnswer());
    ASSERT_TRUE(lookup.delegate->error);
    EXPECT_EQ(lookup.delegate->error->domain(), kXMPPSRVResolverErrorDomain);
    EXPECT_EQ(lookup.delegate->error->code(), static_cast<long>(net::DnsStatus::NoSuchRecord));
    EXPECT_TRUE(lookup.delegate->records.empty());
}

TEST_F(XMPPSRVResolverDns, ANameTheServerWillNotAnswerFailsAtOnce)
{
    // dnsmasq refuses names it does not know; the resolver library reports
    // that as no answer, the same as a time-out of its own.
    Lookup lookup;
    lookup.resolver->startWithSRVName("_xmpp-client._tcp.missing.test", 0);
    ASSERT_TRUE(lookup.delegate->waitForAnswer());
    ASSERT_TRUE(lookup.delegate->error);
    EXPECT_EQ(lookup.delegate->error->code(), static_cast<long>(net::DnsStatus::Timeout));
}

TEST(XMPPSRVResolver, ASilentNameserverTimesOutOnTheProgramClock)
{
    dispatch::VirtualClock clock;
    ScriptedNameserver silent({}, true);
    useNameserver(silent.port());
    Lookup lookup;
    lookup.resolver->startWithSRVName("_xmpp-client._tcp.example.test", 5);
    ASSERT_TRUE(silent.waitForQuery()); // the lookup waits on the network now
    clock.advance(4.9);
    {
        std::lock_guard lock(lookup.delegate->mutex);
        EXPECT_EQ(lookup.delegate->answers, 0);
    }
    clock.advance(0.1);
    ASSERT_TRUE(lookup.delegate->waitForAnswer());
    ASSERT_TRUE(lookup.delegate->error);
    EXPECT_EQ(lookup.delegate->error->domain(), kXMPPSRVResolverErrorDomain);
    EXPECT_EQ(lookup.delegate->error->code(), 0);
    EXPECT_EQ(lookup.delegate->error->localizedDescription(), "Operation timed out");
}

TEST(XMPPSRVResolver, ATimeoutOfZeroOrLessWaitsWithoutLimit)
{
    dispatch::VirtualClock clock;
    for (double timeout : {0.0, -1.0}) {
        ScriptedNameserver silent({}, true);
        useNameserver(silent.port());
        Lookup lookup;
        lookup.resolver->startWithSRVName("_xmpp-client._tcp.example.test", timeout);
        ASSERT_TRUE(silent.waitForQuery()) << timeout;
        EXPECT_EQ(lookup.resolver->timeout(), timeout);
        clock.advance(24 * 3600); // a timer, had one been armed, would have fired and reported
        {
            std::lock_guard lock(lookup.delegate->mutex);
            EXPECT_EQ(lookup.delegate->answers, 0) << timeout;
        }
        lookup.resolver->stop();
    }
}

TEST(XMPPSRVResolver, RecordsAreTakenInOrderUntilTheLast)
{
    // An empty record is warned about and skipped; a malformed one skipped.
    auto logger = std::make_shared<tov::testing::RecordingLogger>();
    LogCore::addLogger(logger);
    ScriptedNameserver server({srvData(5, 1, 5269, "first.test"), {}, {0, 1, 0}, srvData(5, 0, 5270, "second.test")});
    useNameserver(server.port());
    Lookup lookup;
    Draws draws{{1}};
    lookup.resolver->setRandomSource(draws.source());
    lookup.resolver->startWithSRVName("_xmpp-client._tcp.scripted.test", 5);
    ASSERT_TRUE(lookup.delegate->waitForAnswer());
    ASSERT_FALSE(lookup.delegate->error);
    EXPECT_EQ(targets(lookup.delegate->records), (std::vector<std::string>{"first.test", "second.test"}));
    EXPECT_EQ(lookup.delegate->records[0]->port(), 5269);
    EXPECT_TRUE(waitUntilLogged(*logger, "XMPPSRVResolver: processRecord:length: - rdata == NULL"));
    LogCore::removeLogger(logger);
}

TEST(XMPPSRVResolver, ADelegateThatDoesNotHandleTheAnswerGetsAWarningInstead)
{
    auto logger = std::make_shared<tov::testing::RecordingLogger>();
    LogCore::addLogger(logger);
    ScriptedNameserver server({srvData(1, 1, 5222, "only.test")});
    useNameserver(server.port());
    Lookup lookup;
    lookup.delegate->handlesRecords = false;
    lookup.resolver->startWithSRVName("_xmpp-client._tcp.scripted.test", 5);
    ASSERT_TRUE(waitUntilLogged(*logger, "XMPPSRVResolver: delegate doesn't implement xmppSRVResolver:didResolveRecords:"));
    {
        std::lock_guard lock(lookup.delegate->mutex);
        EXPECT_EQ(lookup.delegate->answers, 0);
    }
    LogCore::removeLogger(logger);
}

TEST(XMPPSRVResolver, NamesThatCannotBeAskedAndStopping)
{
    Lookup bad;
    bad.resolver->startWithSRVName("_xmpp-client._tcp.bücher.test", 5);
    ASSERT_TRUE(bad.delegate->waitForAnswer());
    ASSERT_TRUE(bad.delegate->error);
    EXPECT_EQ(bad.delegate->error->code(), -65540);

    ScriptedNameserver silent({}, true);
    useNameserver(silent.port());
    Lookup stopped;
    stopped.resolver->startWithSRVName("_xmpp-client._tcp.example.test", 0);
    stopped.resolver->startWithSRVName("_xmpp-client._tcp.other.test", 0); // ignored while the first runs
    EXPECT_EQ(stopped.resolver->srvName(), "_xmpp-client._tcp.example.test");
    stopped.resolver->stop();
    dispatch::drain();
    std::lock_guard lock(stopped.delegate->mutex);
    EXPECT_EQ(stopped.delegate->answers, 0);

    EXPECT_EQ(XMPPSRVResolver::srvNameFromXMPPDomain("example.test"), "_xmpp-client._tcp.example.test");
    EXPECT_FALSE(XMPPSRVResolver::srvNameFromXMPPDomain(""));
}

TEST(XMPPSRVResolver, WeightsDecideHowOftenARecordComesFirst)
{
    std::mt19937 engine(20150301);
    XMPPSRVResolver::RandomSource random = [&] { return static_cast<std::uint32_t>(engine()); };
    std::map<std::string, int> first;
    const int runs = 8100;
    for (int i = 0; i < runs; ++i) {
        std::vector<fd::Ref<XMPPSRVRecord>> records{
            XMPPSRVRecord::recordWithPriority(20, 5, 1, "d"), XMPPSRVRecord::recordWithPriority(10, 60, 1, "a"),
            XMPPSRVRecord::recordWithPriority(10, 20, 1, "b"), XMPPSRVRecord::recordWithPriority(10, 0, 1, "c")};
        auto ordered = XMPPSRVResolver::sortResults(records, random);
        ASSERT_EQ(ordered.size(), 4u);
        ASSERT_EQ(ordered.back()->target(), "d"); // lower priority always first
        ++first[ordered.front()->target()];
    }
    double ratio = static_cast<double>(first["a"]) / first["b"];
    EXPECT_NEAR(ratio, 3.0, 0.3) << first["a"] << " / " << first["b"];
    // Weight 0 comes first only for a draw of 0: about 1 in 81.
    EXPECT_NEAR(first["c"], runs / 81.0, 40);
}

TEST(XMPPSRVRecord, DescriptionAndOrder)
{
    auto a = XMPPSRVRecord::recordWithPriority(10, 60, 5222, "xmpp.example.test");
    auto b = XMPPSRVRecord::recordWithPriority(20, 0, 5223, "backup.example.test");
    EXPECT_LT(a->compareByPriority(*b), 0);
    EXPECT_GT(b->compareByPriority(*a), 0);
    EXPECT_EQ(a->compareByPriority(*XMPPSRVRecord::recordWithPriority(10, 1, 1, "x")), 0);
    std::string text = a->description();
    EXPECT_TRUE(text.starts_with("<XMPPSRVRecord:0x")) << text;
    EXPECT_TRUE(text.ends_with(" target(xmpp.example.test) port(5222) priority(10) weight(60)>")) << text;
    EXPECT_EQ(a->sum(), 0u);
    EXPECT_EQ(a->srvResultsIndex(), 0u);
}
