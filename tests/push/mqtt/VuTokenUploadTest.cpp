// The encrypted token upload against a TLS peer: frames checked with the
// openssl command, replies, the time limit, closing, and the report built
// from the provisioning profile.
#include "push/mqtt/VuDeviceTokenReport.h"
#include "push/mqtt/VuSingleTcpRequest.h"

#include "DnsResponder.h"
#include "support/LoopbackServer.h"
#include "PushTestSupport.h"
#include "ScriptedBroker.h"
#include "dispatch/Clock.h"
#include "network/TrustStore.h"
#include "push/mqtt/VuDns.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"
#include "support/json/JXDeserializing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tov;
using tov::testing::eventually;
using tov::testing::hex;
using tov::testing::ScopedSetting;
using tov::testing::ScriptedBroker;

namespace {

// The 16-byte AES key, as the hex digits that openssl's -K option takes. It must equal the key the
// upload code uses, or no frame in these tests decrypts.
constexpr const char* kKeyHex = "716665782d6d6c6f72762d75612d747a";

// Runs the openssl command over the bytes (encrypting, or decrypting with -d).
std::string opensslEnc(const std::string& input, bool decrypt)
{
    tov::testing::TempDir dir;
    auto in = dir.path() / "in";
    auto out = dir.path() / "out";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(in, std::ios::binary) << input;
    // ECB takes no IV, and a raw -K key means no salt header in the output. openssl pads to whole
    // 16-byte blocks by default and strips the padding with -d, so 40 bytes become 48 and come
    // back as 40.
    std::string command = std::string("openssl enc -aes-128-ecb ") + (decrypt ? "-d " : "") + "-K " + kKeyHex +
                          " -in " + in.string() + " -out " + out.string() + " 2>/dev/null";
    // A failed command yields a marker text instead of an exception, so a wrong key or padding
    // shows up as a failed comparison.
    if (std::system(command.c_str()) != 0)
        return "<openssl failed>";
    std::ifstream file(out, std::ios::binary);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
}

// Puts the length in front of the payload as two bytes, high byte first.
std::string frame(const std::string& payload)
{
    // The length counts its own two bytes: a 16-byte payload gives 18, sent as 00 12.
    std::size_t n = payload.size() + 2;
    return std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n & 0xFF) + payload;
}


// The peer presents the test certificate, which the tests expect to be accepted for the name
// "localhost" and refused for "token.other.org".
ScriptedBroker::Options tlsPeer()
{
    ScriptedBroker::Options o;
    o.tls = ScriptedBroker::Tls{tov::testing::trustedTestCertificates().serverCertificatePem, tov::testing::trustedTestCertificates().serverKeyPem};
    return o;
}

// What the completion callback left behind. The callback writes on the client's thread while the
// test polls, so only the flag is atomic; code and reply may be read once done is seen true. The
// code starts at -1, so a callback that never ran can't pass for code 0.
struct UploadOutcome {
    std::atomic<bool> done{false};
    long code = -1;
    std::optional<std::vector<std::uint8_t>> reply;
};

class TokenUploadTest : public ::testing::Test {
protected:
    // Drops the request and the report on the client's thread while the outcome their callbacks
    // write to still exists. The resolver is global to the process, so it is put back for the next
    // test.
    void TearDown() override
    {
        client.run([&] {
            request.reset();
            report.reset();
        });
        VuDns::setSystemResolver(nullptr);
    }

    // Connects by address but gives "localhost" as the name for the TLS check, so no name lookup
    // is involved.
    void start(const std::vector<std::uint8_t>& data, double expiration = 30)
    {
        client.run([&] {
            request = VuSingleTcpRequest::singleTcpRequestWithHost(
                "127.0.0.1", static_cast<std::uint16_t>(peer.port()), true, "localhost", data, expiration,
                [this](long code, const std::optional<std::vector<std::uint8_t>>& reply) {
                    outcome.code = code;
                    outcome.reply = reply;
                    // Set last: a test that sees done as true then also sees the code and reply
                    // written above.
                    outcome.done = true;
                });
        });
    }

    tov::testing::ClientThread client;
    ScriptedBroker peer{tlsPeer()};
    fd::Ref<VuSingleTcpRequest> request;
    fd::Ref<VuDeviceTokenReport> report;
    UploadOutcome outcome;
};

} // namespace

TEST_F(TokenUploadTest, FramesAreEncryptedAndLengthPrefixed)
{
    std::string data(40, 'x'); // 48 bytes once padded
    start(tov::testing::bytes(data));
    // Two length bytes and 48 encrypted ones make 50, which is 0x32 in the prefix checked below.
    ASSERT_TRUE(peer.waitForBytes(50));
    std::string sent = peer.received();
    EXPECT_EQ(tov::testing::toHex(sent.substr(0, 2)), "00 32");
    EXPECT_EQ(opensslEnc(sent.substr(2), true), data);

    std::string answer = opensslEnc(R"({"r":"succ"})", false);
    // The JSON is 12 bytes long, so it pads to a single block.
    ASSERT_EQ(answer.size(), 16u);
    std::string reply = frame(answer);
    EXPECT_EQ(tov::testing::toHex(reply.substr(0, 2)), "00 12");
    // The length prefix alone decides where the reply ends. If the trailing bytes were decrypted
    // too, the text compared below would not match.
    peer.send(reply + "extra bytes past the frame");
    ASSERT_TRUE(eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.code, 0);
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(tov::testing::text(*outcome.reply), R"({"r":"succ"})");
}

TEST_F(TokenUploadTest, ReplyInPiecesAndShortReplies)
{
    start(tov::testing::bytes("t"));
    ASSERT_TRUE(peer.waitForBytes(18));
    std::string reply = frame(opensslEnc("ok", false));
    // The 18-byte frame comes as 1, 5 and 12 bytes. The first cut falls inside the length prefix,
    // the second inside the encrypted block, so the reader must keep what it has in both states.
    peer.send(reply.substr(0, 1));
    peer.send(reply.substr(1, 5));
    EXPECT_FALSE(outcome.done.load());
    peer.send(reply.substr(6));
    ASSERT_TRUE(eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(tov::testing::text(*outcome.reply), "ok");
}

TEST_F(TokenUploadTest, EndBeforeTheReplyGivesNoReply)
{
    start(tov::testing::bytes("t"));
    ASSERT_TRUE(peer.waitForBytes(18));
    // Half a length prefix, then the end of the stream. This still completes with code 0, so a
    // caller has to look at the optional reply as well as the code.
    peer.send(hex("00"));
    peer.close();
    ASSERT_TRUE(eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_FALSE(outcome.reply);
}

TEST_F(TokenUploadTest, CloseByOwnerAndOversizedRequests)
{
    start(tov::testing::bytes("t"));
    ASSERT_TRUE(peer.waitForBytes(18));
    client.run([&] { request->close(); });
    // Read without waiting: close() reports 104 before it returns, on the client's thread.
    EXPECT_EQ(outcome.code, 104);
    client.run([&] { request->close(); });
    EXPECT_EQ(outcome.code, 104) << "closed once";

    UploadOutcome big;
    client.run([&] {
        // 65,534 bytes and the 2-byte prefix make 65,536, one more than a 16-bit length can hold.
        // The request is refused during the call itself, so port 1 needs no listener and the
        // returned reference can be dropped.
        VuSingleTcpRequest::singleTcpRequestWithHost("127.0.0.1", 1, true, "localhost",
                                                     std::vector<std::uint8_t>(65534, 1), 30,
                                                     [&](long code, const auto&) {
                                                         big.code = code;
                                                         big.done = true;
                                                     });
    });
    EXPECT_TRUE(big.done.load());
    EXPECT_EQ(big.code, 1) << "a payload over 65,533 bytes does not fit a frame";
}

TEST_F(TokenUploadTest, UnresolvableHostAndRefusedCertificate)
{
    tov::testing::DnsResponder dns;
    // With no records here and an empty answer from the system resolver below, both ways of
    // finding the address fail.
    dns.setRecords({});
    ScopedSetting server("vivud.dns.server", "127.0.0.1");
    ScopedSetting port("vivud.dns.port", std::to_string(dns.port()));
    VuDns::setSystemResolver([](std::string_view) { return std::string(); });
    UploadOutcome unresolved;
    client.run([&] {
        VuSingleTcpRequest::singleTcpRequestWithHost("token.test", 7038, true, "", tov::testing::bytes("t"), 30,
                                                     [&](long code, const auto&) {
                                                         unresolved.code = code;
                                                         unresolved.done = true;
                                                     });
    });
    // The failure is reported before run returns, so there is no wait here.
    EXPECT_EQ(unresolved.code, 103);

    client.run([&] {
        // The address is reachable, but the certificate doesn't match the name given. The code is
        // 103 again, so the code alone doesn't tell a failed lookup from a refused certificate.
        request = VuSingleTcpRequest::singleTcpRequestWithHost(
            "127.0.0.1", static_cast<std::uint16_t>(peer.port()), true, "token.other.org", tov::testing::bytes("t"),
            30, [this](long code, const auto&) {
                outcome.code = code;
                outcome.done = true;
            });
    });
    ASSERT_TRUE(eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.code, 103);
    // The token must not leave before the certificate is accepted.
    EXPECT_TRUE(peer.received().empty());
}

TEST(TokenUploadTimeLimit, ExpiresAfterThirtySeconds)
{
    // Created before the client and the request, so that the time limit is counted on this clock
    // and the test need not wait 30 real seconds.
    dispatch::VirtualClock clock;
    tov::testing::ClientThread client;
    ScriptedBroker peer{tlsPeer()};
    UploadOutcome outcome;
    fd::Ref<VuSingleTcpRequest> request;
    client.run([&] {
        request = VuSingleTcpRequest::singleTcpRequestWithHost(
            "127.0.0.1", static_cast<std::uint16_t>(peer.port()), true, "localhost", tov::testing::bytes("t"),
            VuDeviceTokenReport::kExpiration, [&](long code, const auto&) {
                outcome.code = code;
                outcome.done = true;
            });
    });
    // Once the whole 18-byte frame has arrived, the request is only waiting for a reply, and the
    // limit is what ends it.
    ASSERT_TRUE(peer.waitForBytes(18));
    // 29.9 seconds must not end the request; the 0.1 added next reaches 30 and gives code 100.
    clock.advance(29.9);
    EXPECT_FALSE(outcome.done.load());
    clock.advance(0.1);
    ASSERT_TRUE(eventually([&] { return outcome.done.load(); }));
    EXPECT_EQ(outcome.code, 100);
    // Released on the client's thread, before the locals its callback refers to go out of scope.
    client.run([&] { request.reset(); });
}

TEST(VuDeviceTokenReport, ApsEnvironmentFromTheProfile)
{
    tov::testing::TempDir dir;
    auto write = [&](const std::string& name, const std::string& content) {
        auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    };
    auto plist = [](const std::string& body) {
        // Puts other bytes on both sides of the XML, so the report has to cut out the part from
        // "<?xml" to "</plist>" before parsing.
        return "binary junk<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body +
               "</plist>more junk";
    };
    struct Case {
        std::string path;
        int code;
        const char* environment;
    };
    // One row for each step at which reading can stop: no file (-1), no XML start (-11), no end
    // (-12), the end before the start (-13), unparsable XML (-22), a root that isn't a dictionary
    // (-23), no Entitlements (-31), no aps-environment (-32). A number is taken as its text, so 5
    // gives "5" with code 0.
    const Case cases[] = {
        {"", -1, ""},
        {(dir.path() / "missing").string(), -1, ""},
        {write("noxml", "no markup at all </plist>"), -11, ""},
        {write("noend", "<?xml version=\"1.0\"?><plist>"), -12, ""},
        {write("backwards", "</plist> then <?xml"), -13, ""},
        {write("broken", "<?xml version=\"1.0\"?><plist><dict><key>a</key></plist>"), -22, ""},
        {write("array", plist("<array/>")), -23, ""},
        {write("noentitlements", plist("<dict><key>Name</key><string>x</string></dict>")), -31, ""},
        {write("noaps", plist("<dict><key>Entitlements</key><dict/></dict>")), -32, ""},
        {write("good",
               plist("<dict><key>Entitlements</key><dict><key>aps-environment</key><string>production</string></dict></dict>")),
         0, "production"},
        {write("number",
               plist("<dict><key>Entitlements</key><dict><key>aps-environment</key><integer>5</integer></dict></dict>")),
         0, "5"},
    };
    for (const Case& c : cases) {
        // The profile is read without asking for the facts, so a null facts block will do.
        VuDeviceTokenReport report(c.path, nullptr);
        EXPECT_EQ(report.apsEnvironmentErrorCode(), c.code) << c.path;
        EXPECT_EQ(report.apsEnvironment(), c.environment) << c.path;
    }
}

TEST(VuDeviceTokenReport, ReportDataNeedsEveryFact)
{
    tov::testing::TempDir dir;
    auto path = dir.path() / "embedded.mobileprovision";
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist><dict><key>Entitlements</key><dict>"
                           "<key>aps-environment</key><string>development</string></dict></dict></plist>";
    VuDeviceTokenReport::Facts facts{"key", "dev", "user", "client"};
    // The block captures the facts by reference, so the username removed further down is missing
    // the next time the report is built.
    VuDeviceTokenReport report(path.string(), [&] { return facts; });
    report.setDeviceToken("abcdef");
    ASSERT_TRUE(report.reportData());
    auto json = objectFromJSONData(*report.reportData());
    ASSERT_TRUE(json.ok());
    // Compared as a list, so the order of the keys is checked along with their names.
    EXPECT_EQ(json->keys(), (std::vector<std::string>{"a", "d", "u", "c", "t", "e", "code"}));
    EXPECT_EQ((*json)["t"].text(), "abcdef");
    EXPECT_EQ((*json)["e"].text(), "development");
    EXPECT_EQ((*json)["code"].asInt(), 0);

    tov::testing::ScopedPushLogLevel level(4);
    tov::testing::LogCapture log;
    facts.username.reset();
    // The data was complete before; building it again with a fact missing must also clear the old
    // data.
    report.makeupDeviceTokenReportData();
    EXPECT_FALSE(report.reportData());
    EXPECT_TRUE(log.has("VIVUD[4]: report device make token dict error: not all data full "
                        "filled[key|dev|(null)|client|***|development|0]"))
        << "the token itself is never logged";
}

TEST_F(TokenUploadTest, UploadedOnlyWhenStored)
{
    tov::testing::TempDir dir;
    auto path = dir.path() / "embedded.mobileprovision";
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist><dict><key>Entitlements</key><dict>"
                           "<key>aps-environment</key><string>production</string></dict></dict></plist>";
    ScopedSetting host("vivud.token.host", "localhost");
    ScopedSetting port("vivud.token.port", std::to_string(peer.port()));
    // The system resolver and the DNS responder below both lead "localhost" to the peer, so the
    // upload arrives whichever one is asked. The host keeps that name because the certificate is
    // checked against it.
    VuDns::setSystemResolver([](std::string_view h) { return h == "localhost" ? std::string("127.0.0.1") : ""; });
    tov::testing::DnsResponder dns;
    dns.setRecords({{"localhost", "127.0.0.1"}});
    ScopedSetting dnsServer("vivud.dns.server", "127.0.0.1");
    ScopedSetting dnsPort("vivud.dns.port", std::to_string(dns.port()));
    std::vector<long> results;
    // Guards the results, which the result block appends on the client's thread while the test
    // reads their number.
    std::mutex mutex;
    client.run([&] {
        report = fd::make<VuDeviceTokenReport>(path.string(), [] {
            return VuDeviceTokenReport::Facts{"key", "dev", "user", "client"};
        });
        report->setResultBlock([&](long code) {
            std::lock_guard lock(mutex);
            results.push_back(code);
        });
        report->setDeviceToken("00ff");
        report->upload();
        report->upload(); // in flight: nothing
    });
    ASSERT_TRUE(peer.waitForBytes(2));
    // The prefix holds the length of the whole frame, itself included, so it is the number of
    // bytes to wait for. The first wait makes sure both prefix bytes are there to read.
    ASSERT_TRUE(peer.waitForBytes(static_cast<std::size_t>(
        (static_cast<unsigned char>(peer.received()[0]) << 8) | static_cast<unsigned char>(peer.received()[1]))));
    std::string sent = peer.received();
    auto body = objectFromJSONString(opensslEnc(sent.substr(2), true));
    ASSERT_TRUE(body.ok());
    EXPECT_EQ((*body)["t"].text(), "00ff");
    peer.send(frame(opensslEnc(R"({"r":"fail"})", false)));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return results.size() == 1;
    }));
    // The exchange itself worked, but any outcome other than "succ" must not count as stored:
    // "fail" is reported as 1.
    EXPECT_EQ(results[0], 1);
    bool uploaded = true;
    client.run([&] { uploaded = report->uploaded(); });
    EXPECT_FALSE(uploaded) << "a refused token is tried again";

    client.run([&] { report->upload(); });
    ASSERT_TRUE(peer.waitForConnections(2));
    // Token and facts are unchanged, so the second request is as long as the first.
    ASSERT_TRUE(peer.waitForBytes(sent.size()));
    peer.send(frame(opensslEnc(R"({"r":"succ"})", false)));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return results.size() == 2;
    }));
    EXPECT_EQ(results[1], 0);
    client.run([&] {
        uploaded = report->uploaded();
        report->upload(); // stored: nothing more
    });
    EXPECT_TRUE(uploaded);
    // Two connections for four calls to upload(): the call made in flight and the one made after
    // success opened none.
    EXPECT_EQ(peer.connections(), 2u);
}
