// Registration and the ticket lookup against loopback HTTPS peers, with the
// client's DNS answering the host names.
#include "push/mqtt/VuBootstrap.h"

#include "DnsResponder.h"
#include "support/LoopbackServer.h"
#include "PushTestSupport.h"
#include "ScriptedBroker.h"
#include "network/TrustStore.h"
#include "push/mqtt/VuDns.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"
#include "support/json/JXDeserializing.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::ScopedSetting;

namespace {


// The certificate pair shared by the test servers. Its names matter: one test below connects under
// an address that is not among them.
LoopbackServer::Tls tls()
{
    return {tov::testing::trustedTestCertificates().serverCertificatePem, tov::testing::trustedTestCertificates().serverKeyPem};
}

// The status is 200 and the type is JSON even when the body is not, so a failing case fails on its
// content and not on the HTTP status.
std::string json(const std::string& body)
{
    return LoopbackServer::response(200, body, {{"Content-Type", "application/json"}});
}

// Provides one HTTPS server that each test points either the registration or the ticket settings
// at.
class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dns.setRecords({{"localhost", "127.0.0.1"}});
        // With the system resolver finding nothing, "localhost" has to come from the responder,
        // and any other name fails to resolve.
        VuDns::setSystemResolver([](std::string_view) { return std::string(); });
    }
    // The resolver hook is static and would otherwise stay in place for later tests.
    void TearDown() override { VuDns::setSystemResolver(nullptr); }

    tov::testing::DnsResponder dns;
    ScopedSetting dnsServer{"vivud.dns.server", "127.0.0.1"};
    ScopedSetting dnsPort{"vivud.dns.port", std::to_string(dns.port())};
    LoopbackServer server{tls()};
    // Many of the expected lines are tagged VIVUD[4], so logging is raised to that level for the
    // test.
    tov::testing::ScopedPushLogLevel level{4};
    tov::testing::LogCapture log;
};

} // namespace

TEST_F(BootstrapTest, RegistrationSendsItsFieldsAndTakesTheReply)
{
    ScopedSetting host("vivud.reg.host", "localhost");
    ScopedSetting port("vivud.reg.port", std::to_string(server.port()));
    server.push({LoopbackServer::Action::Reply, json(R"({"c":"cid","u":"user","p":"pass","d":"dev"})")});
    bool called = false;
    fd::Value reply;
    VuRegistration().doRegistrationWithClientInfo("info", "key", std::nullopt, [&](bool ok, const fd::Value& r) {
        // Takes the success flag itself, so the assertion below covers both that the block ran and
        // that it reported success.
        called = ok;
        reply = r;
    });
    // Checked with no waiting: the call runs its block before it returns.
    ASSERT_TRUE(called);
    EXPECT_EQ(reply["p"].text(), "pass");
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/device/reg/");
    EXPECT_EQ(net::headerValue(received[0].headers, "Content-Type"), std::optional<std::string>("application/json"));
    auto body = objectFromJSONString(received[0].body);
    ASSERT_TRUE(body.ok());
    // The order of the keys is part of the check. No device id was passed, so "d" is missing,
    // while "t" is sent even though it is empty.
    EXPECT_EQ(body->keys(), (std::vector<std::string>{"a", "p", "t", "r", "v", "c"}));
    EXPECT_EQ((*body)["a"].text(), "key");
    EXPECT_EQ((*body)["p"].asInt(), 1);
    EXPECT_EQ((*body)["t"].text(), "");
    EXPECT_EQ((*body)["r"].text(), "0");
    // Registration sends the version as the number 147; the ticket request further down sends it
    // as the text "1.4.7".
    EXPECT_EQ((*body)["v"].asInt(), 147);
    EXPECT_EQ((*body)["c"].text(), "info");
}

TEST_F(BootstrapTest, RegistrationFailures)
{
    ScopedSetting host("vivud.reg.host", "localhost");
    ScopedSetting port("vivud.reg.port", std::to_string(server.port()));
    struct Case {
        LoopbackServer::Script script;
        const char* message;
    };
    // Three ways to fail: a body that is no JSON, valid JSON that is an array and not a
    // dictionary, and a connection closed without a reply.
    const Case cases[] = {
        {{LoopbackServer::Action::Reply, json("not json")}, "VIVUD[4]: registration resolve result data failed with error"},
        {{LoopbackServer::Action::Reply, json("[1]")},
         "VIVUD[4]: registration resolve result data failed with no dictionary data"},
        {{LoopbackServer::Action::Close, ""}, "VIVUD[4]: registration http error"},
    };
    for (const Case& c : cases) {
        log.clear();
        server.push(c.script);
        // Counting the calls shows that a failure is reported exactly once.
        int calls = 0;
        // Starts true, so a block that never ran could not pass for a reported failure.
        bool ok = true;
        VuRegistration().doRegistrationWithClientInfo(std::nullopt, std::nullopt, "dev", [&](bool success, const fd::Value&) {
            ++calls;
            ok = success;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(ok);
        // A prefix is enough, since these lines may go on with details of the error.
        EXPECT_TRUE(log.hasPrefix(c.message)) << c.message;
    }
    // This is the request whose connection was closed; the server had recorded it all the same.
    // With just a device id given, "a" and "c" are missing and "d" appears after "p".
    auto body = objectFromJSONString(server.received().back().body);
    EXPECT_EQ(body->keys(), (std::vector<std::string>{"p", "d", "t", "r", "v"})) << "absent fields are left out";
}

TEST_F(BootstrapTest, RegistrationChecksTheCertificateName)
{
    ScopedSetting host("vivud.reg.host", "127.0.0.2");
    ScopedSetting port("vivud.reg.port", std::to_string(server.port()));
    // 127.0.0.2 is not among the certificate's names.
    bool ok = true;
    VuRegistration().doRegistrationWithClientInfo(std::nullopt, std::nullopt, std::nullopt,
                                                  [&](bool success, const fd::Value&) { ok = success; });
    EXPECT_FALSE(ok);
    // A certificate that does not fit is logged the same way as a dropped connection.
    EXPECT_TRUE(log.hasPrefix("VIVUD[4]: registration http error"));
}

TEST_F(BootstrapTest, TicketReplies)
{
    ScopedSetting host("vivud.ticket.host", "localhost");
    ScopedSetting port("vivud.ticket.port", std::to_string(server.port()));
    // This name has no DNS record, so falling back to the default host has to go one step further,
    // to the fallback address.
    ScopedSetting broker("vivud.broker.host", "broker.default");
    ScopedSetting fallback("vivud.broker.fallback", "192.0.2.99");
    // A null `message` marks a ticket that is accepted; the other cases must end at the default
    // broker.
    struct Case {
        const char* reply;
        const char* host;
        std::uint16_t port;
        const char* track;
        const char* message;
    };
    // A third part after the port is ignored, as in "localhost:1884:extra". The track bytes differ
    // by route: the last is 00 for a literal address and 03 for a resolved name. Ports 0 and 70000
    // lie just outside and well beyond the range 1 to 65535. Rejected tickets give the fallback
    // address with port 1883.
    const Case cases[] = {
        {R"({"c":"tcp://10.0.0.1:1884"})", "10.0.0.1", 1884, "01 00 03 02 00", nullptr},
        {R"({"c":"tcp://localhost:1884:extra"})", "127.0.0.1", 1884, "01 00 03 02 03", nullptr},
        {R"({"c":"tcp://10.0.0.1"})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve ip and port failed, components less then 2"},
        {R"({"c":"tcp://10.0.0.1:0"})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve ip and port failed, host or port illegal"},
        {R"({"c":"tcp://10.0.0.1:70000"})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve ip and port failed, host or port illegal"},
        // A run of digits far past a port's five (it overflowed the number).
        {R"({"c":"tcp://10.0.0.1:18818818818818818818"})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve ip and port failed, host or port illegal"},
        {R"({"c":"tcp://bad host/:80"})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve ip and port failed, host or port illegal"},
        {R"({"c":"udp://10.0.0.1:1"})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve result data failed, resp data has no tcp prefix"},
        {R"({"c":5})", "192.0.2.99", 1883, "01 00 03 01 01",
         "VIVUD[4]: get ticket resolve result data failed response failed, value is not string"},
    };
    for (const Case& c : cases) {
        log.clear();
        server.push({LoopbackServer::Action::Reply, json(c.reply)});
        VuTicket::Broker result;
        // Filled with junk first. No expected value contains 09, so the check shows that the old
        // bytes are replaced and not appended to.
        MQTTBytes track{9, 9};
        // Returns true even for an unusable ticket, because the default broker then takes its
        // place. The third field, 2, is what the request sends as "o".
        EXPECT_TRUE(VuTicket::getMqttHost({"key", "cid", 2}, result, track));
        EXPECT_EQ(result.host, c.host) << c.reply;
        EXPECT_EQ(result.port, c.port) << c.reply;
        EXPECT_EQ(tov::testing::toHex(std::string(track.begin(), track.end())), c.track) << c.reply;
        if (c.message) {
            EXPECT_TRUE(log.has(c.message)) << c.reply;
            EXPECT_TRUE(log.has("VIVUD[4]: get ticket failed, use default push host"));
            EXPECT_TRUE(log.has("VIVUD[1]: mqtt resolve host(broker.default) failed"));
            // The host is now the fallback address, but the peer name stays the configured host
            // name.
            EXPECT_EQ(result.peerName, "broker.default");
        }
    }
    auto body = objectFromJSONString(server.received().back().body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->keys(), (std::vector<std::string>{"a", "p", "v", "o", "c"}));
    EXPECT_EQ((*body)["v"].text(), "1.4.7");
    EXPECT_EQ((*body)["o"].asInt(), 2);
    EXPECT_EQ(server.received().back().target, "/");
}
