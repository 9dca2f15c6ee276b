// The client's DNS: queries as built, replies read as the table says, the
// time-out on the virtual clock, the system resolver as the fallback.
#include "push/mqtt/VuDns.h"

#include "DnsResponder.h"
#include "PushTestSupport.h"
#include "ScriptedBroker.h"
#include "support/ChildProcess.h"
#include "dispatch/Clock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>

using namespace tov;
using tov::testing::DnsResponder;
using tov::testing::hex;
using tov::testing::ScopedSetting;

namespace {

// Points the client's DNS settings at a scripted responder on loopback and replaces the system
// resolver with one that records each host and knows only localhost. A test can thus tell which
// path gave an address: the responder keeps the queries, systemAsked the fallbacks.
class VuDnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VuDns::setSystemResolver([this](std::string_view host) -> std::string {
            systemAsked.push_back(std::string(host));
            return host == "localhost" ? "127.0.0.1" : "";
        });
    }
    // The resolver installed in SetUp captures this, so it has to go before the fixture is
    // destroyed.
    void TearDown() override { VuDns::setSystemResolver(nullptr); }

    // Declared before port, whose initializer reads the responder's port number.
    DnsResponder responder;
    ScopedSetting server{"vivud.dns.server", "127.0.0.1"};
    ScopedSetting port{"vivud.dns.port", std::to_string(responder.port())};
    // The DNS messages checked here are logged at level 4, which the default level of 3 would
    // drop.
    tov::testing::ScopedPushLogLevel level{4};
    tov::testing::LogCapture log;
    std::vector<std::string> systemAsked;
};

std::span<const std::uint8_t> span(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A reply to `dns`'s last query with the given answer records appended.
std::string reply(const VuDns& dns, const std::string& question, int answers, const std::string& records,
                  int flags3 = 0x80)
{
    // The 12-byte header: the id low byte first, as buildRequestData writes it, two flag bytes,
    // one question, the answer count and two zero counts. The answer count's high byte is fixed at
    // zero, so answers must fit in one byte.
    std::string r;
    r += static_cast<char>(dns.requestId() & 0xFF);
    r += static_cast<char>(dns.requestId() >> 8);
    r += static_cast<char>(0x81);
    r += static_cast<char>(flags3);
    r += hex("00 01 00");
    r += static_cast<char>(answers);
    r += hex("00 00 00 00");
    return r + question + records;
}

const std::string kQuestionAB = hex("01 61 01 62 00 00 01 00 01");
// c0 0c is a compression pointer to offset 12, where the question's name starts right after the
// header. Then come type A, class IN, a TTL of 60 (3c), a data length of 4 and the address
// 10.0.0.7.
const std::string kARecord = hex("c0 0c 00 01 00 01 00 00 00 3c 00 04 0a 00 00 07");
const std::string kCname = hex("c0 0c 00 05 00 01 00 00 00 3c 00 02 c0 0c");

} // namespace

TEST_F(VuDnsTest, AddressesAndEmptyHosts)
{
    // 9 is not an expected result, so a call that left track unwritten would show.
    std::uint8_t track = 9;
    EXPECT_EQ(VuDns::resolveHost("10.1.2.3", &track), std::optional<std::string>("10.1.2.3"));
    EXPECT_EQ(track, 0);
    track = 9;
    EXPECT_FALSE(VuDns::resolveHost("", &track));
    EXPECT_EQ(track, 1);
    EXPECT_TRUE(responder.queries().empty());
}

TEST_F(VuDnsTest, OwnQueryAnswers)
{
    responder.setRecords({{"push.test", "10.9.8.7"}});
    std::uint8_t track = 9;
    EXPECT_EQ(VuDns::resolveHost("Push.Test", &track), std::optional<std::string>("10.9.8.7"));
    EXPECT_EQ(track, 3);
    ASSERT_EQ(responder.queries().size(), 1u);
    std::string q = responder.queries()[0];
    // The first two bytes are the random id, so the comparison starts after them. The name keeps
    // the caller's capitals (50 75 73 68 is Push), although the record was found under lower case.
    EXPECT_EQ(tov::testing::toHex(q.substr(2)),
              tov::testing::toHex(hex("01 00 00 01 00 00 00 00 00 00 04 50 75 73 68 04 54 65 73 74 00 00 01 00 01")));
    EXPECT_TRUE(systemAsked.empty());
}

TEST_F(VuDnsTest, QueryNamesSkipEmptyLabels)
{
    VuDns dns;
    std::vector<std::uint8_t> q = dns.buildRequestData("a..b.");
    EXPECT_EQ(tov::testing::toHex(std::string(q.begin() + 12, q.end())), tov::testing::toHex(kQuestionAB));
    EXPECT_EQ(q[0], dns.requestId() & 0xFF) << "the id goes low byte first";
    EXPECT_EQ(q[1], dns.requestId() >> 8);
}

TEST_F(VuDnsTest, IdsAreRandom)
{
    std::set<std::uint16_t> ids;
    for (int i = 0; i < 8; ++i) {
        VuDns dns;
        dns.buildRequestData("a.b");
        ids.insert(dns.requestId());
    }
    // Random ids may collide, so the test asks for more than four distinct values, not eight.
    EXPECT_GT(ids.size(), 4u);
}

TEST_F(VuDnsTest, RepliesAreReadAsTheTableSays)
{
    VuDns dns;
    // Has to come before any call to reply(), which copies the request id. The one query serves
    // the whole table, so processResponse must leave the id and the question as they are.
    dns.buildRequestData("a.b");
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> address;
        const char* message; // null: none
    };
    std::string wrongId = reply(dns, kQuestionAB, 1, kARecord);
    wrongId[0] = static_cast<char>(wrongId[0] ^ 0xFF);
    std::string notResponse = reply(dns, kQuestionAB, 1, kARecord);
    notResponse[2] = 0x01;
    std::string otherQuestion = reply(dns, hex("01 61 01 63 00 00 01 00 01"), 1, kARecord);
    // The cases go from the header inwards. 11 bytes is one short of a header; 83 in byte 2 adds
    // the truncation bit to 81; 83 in byte 3 sets error code 3. A CNAME is skipped in search of an
    // A record, and finding none gives no address and no message. Cutting the A record to 14 of
    // its 16 bytes leaves two of the four address bytes its length promises, which also fails
    // silently.
    const Case cases[] = {
        {"11 bytes", std::string(11, '\0'), std::nullopt, "VIVUD[4]: dns response failed: data truncated"},
        {"other id", wrongId, std::nullopt, "VIVUD[4]: dns response failed: invalid id or mask"},
        {"not a response", notResponse, std::nullopt, "VIVUD[4]: dns response failed: invalid id or mask"},
        {"truncated bit", reply(dns, kQuestionAB, 1, kARecord, 0x80) .replace(2, 1, hex("83")), std::nullopt,
         "VIVUD[4]: dns response failed: invalid flag or mask"},
        {"error code", reply(dns, kQuestionAB, 1, kARecord, 0x83), std::nullopt,
         "VIVUD[4]: dns response failed: invalid flag or mask"},
        {"no answers", reply(dns, kQuestionAB, 0, ""), std::nullopt, "VIVUD[4]: dns response failed: 0 answer count"},
        {"A record", reply(dns, kQuestionAB, 1, kARecord), "10.0.0.7", nullptr},
        {"CNAME then A", reply(dns, kQuestionAB, 2, kCname + kARecord), "10.0.0.7", nullptr},
        {"A of two bytes",
         reply(dns, kQuestionAB, 1, hex("c0 0c 00 01 00 01 00 00 00 3c 00 02 0a 00")), std::nullopt,
         "VIVUD[4]: dns response failed: invalid header flags"},
        {"no A record", reply(dns, kQuestionAB, 1, kCname), std::nullopt, nullptr},
        {"record past the end", reply(dns, kQuestionAB, 1, kARecord.substr(0, 14)), std::nullopt, nullptr},
        {"another question", otherQuestion, std::nullopt,
         "VIVUD[4]: dns response failed: question differs from the query"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(dns.processResponse(span(c.reply)), c.address) << c.name;
        if (c.message)
            EXPECT_TRUE(log.has(c.message)) << c.name;
        else
            EXPECT_TRUE(log.messages().empty()) << c.name << ": " << log.messages()[0];
    }
}

TEST_F(VuDnsTest, SilenceTimesOutAndTheSystemResolverAnswers)
{
    // Time stands still until advance(), so the resolver's wait on the client thread ends only
    // when the test says so. The query must have reached the responder before the clock moves.
    dispatch::VirtualClock clock;
    tov::testing::ClientThread client;
    std::atomic<bool> done{false};
    std::optional<std::string> address;
    std::uint8_t track = 9;
    client.post([&] {
        address = VuDns::resolveHost("localhost", &track);
        done = true;
    });
    ASSERT_TRUE(tov::testing::eventually([&] { return responder.queries().size() == 1; }));
    clock.advance(4.0);
    EXPECT_FALSE(done.load()) << "the wait is 4 s and 3000 microseconds";
    clock.advance(0.003);
    ASSERT_TRUE(tov::testing::eventually([&] { return done.load(); }));
    EXPECT_EQ(address, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(track, 2);
    EXPECT_EQ(systemAsked, std::vector<std::string>{"localhost"});
    EXPECT_TRUE(log.has("VIVUD[4]: error in send/recv dns udp data"));
    // Silence is logged as a send/recv error only; the "dns udp" lines belong to errors the socket
    // reports.
    for (const std::string& m : log.messages())
        EXPECT_FALSE(m.starts_with("VIVUD[4]: dns udp")) << m;
}

TEST_F(VuDnsTest, RefusedPortIsReported)
{
    // Overrides the fixture's port with one nobody listens on. The refusal comes back as errno
    // 111, ECONNREFUSED on Linux, and the system resolver is asked at once; its empty string
    // counts as no address, hence track 1.
    ScopedSetting closed{"vivud.dns.port", std::to_string(tov::testing::freeUdpPort())};
    std::uint8_t track = 9;
    EXPECT_FALSE(VuDns::resolveHost("nowhere.test", &track));
    EXPECT_EQ(track, 1);
    EXPECT_TRUE(log.has("VIVUD[4]: dns udp received error: code 111"));
    EXPECT_EQ(systemAsked, std::vector<std::string>{"nowhere.test"});
}
