// The REST connector: where it posts, what it hands back for replies of any
// status and for failures, and which certificates it accepts.
#include "PushChannelFixture.h"

#include "foundation/Settings.h"
#include "network/TrustStore.h"
#include "push/channel/MethodConnector.h"
#include "push/channel/PushChannelUtility.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace tov::testing {
namespace {

// Drives MethodConnector against two kinds of server: the suite's devserver, and loopback TLS
// servers whose certificates the tests make themselves. Calls normally go through post, which
// starts a request, runs the main loop until the delegate has stored data and code, and returns
// both. setRestBase redirects later requests by changing the environment, so it has to come before
// the post it is meant for. Results are then compared with what the server recorded, which checks
// both ends of a call.
class RecordingConnectorDelegate : public MethodConnectorDelegate {
public:
    struct Result {
        std::string data;
        int code = 0;
    };
    void onResponse(MethodConnector&, const std::vector<std::uint8_t>& data, int errorCode) override
    {
        result = Result{std::string(data.begin(), data.end()), errorCode};
    }
    std::optional<Result> result;
};

class MethodConnectorTest : public PushChannelTest {
protected:
    void SetUp() override
    {
        PushChannelTest::SetUp();
        PushChannel::setupChannel(fd::Value());
    }

    // Posts `body` as the call `method` and waits for its result.
    RecordingConnectorDelegate::Result post(const std::string& method, const std::string& body)
    {
        auto listener = std::make_shared<RecordingConnectorDelegate>();
        MethodConnector::request(method, body, listener)->startTask();
        EXPECT_TRUE(waitFor([&] { return listener->result.has_value(); }));
        // On a timeout the caller gets empty data and code 99 rather than a read from an empty
        // optional; the failed expectation above has already marked the test.
        return listener->result.value_or(RecordingConnectorDelegate::Result{"", 99});
    }

    void setRestBase(const std::string& base)
    {
        environment_.set(fd::Settings::environmentName(kPushRestBaseKey), base);
    }
};

TEST_F(MethodConnectorTest, PostsToTheStoredChannelOrToTheWordChannel)
{
    const std::pair<fd::Value, std::string> cases[] = {
        {fd::Value(), "/rest/channel/channel"},
        {fd::Value(""), "/rest/channel/channel"},
        {fd::Value("4300000000000000001"), "/rest/channel/4300000000000000001"},
        // An id from the service stays one path segment.
        {fd::Value("12 x?y#z&"), "/rest/channel/12%20x%3Fy%23z%26"},
    };
    for (const auto& [channel, target] : cases) {
        // The nil row writes nothing and so sees the fresh installation. It has to stay first,
        // because a channel_id stored by a later row is not cleared between rows.
        if (!channel.isNil())
            PushChannelUtility::setPlist(kPushChannelSettingsName, "channel_id", channel);
        // Dropping the recorded requests lets each row expect exactly one call.
        ASSERT_TRUE(server().reset().ok());
        RecordingConnectorDelegate::Result result = post("list_tag", "method=listags");
        EXPECT_EQ(result.code, kMethodConnectorFinished);
        std::vector<DevServerProcess::RecordedRequest> calls = restCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].target, target);
        EXPECT_EQ(calls[0].body, "method=listags");
        EXPECT_EQ(calls[0].contentType, "application/x-www-form-urlencoded");
    }
}

TEST_F(MethodConnectorTest, HandsBackEveryReplyAndNamesFailures)
{
    devserver::Fault jsonError;
    jsonError.action = devserver::FaultAction::JsonError;
    jsonError.body = R"({"request_id":5,"error_code":30600,"error_msg":"busy"})";
    queue("bind", jsonError);
    RecordingConnectorDelegate::Result status500 = post("bind", "method=bind");
    // An error reply still counts as finished and its body arrives unchanged; the closed
    // connection below is what yields kMethodConnectorFailed and no data.
    EXPECT_EQ(status500.code, kMethodConnectorFinished);
    EXPECT_EQ(status500.data, jsonError.body);

    queueClosedConnection("bind");
    RecordingConnectorDelegate::Result closed = post("bind", "method=bind");
    EXPECT_EQ(closed.code, kMethodConnectorFailed);
    EXPECT_TRUE(closed.data.empty());

    useConfig(demoConfig({{"DEBUG", true}}));
    setRestBase("ftp://127.0.0.1");
    // The post helper is not used here, since it runs the main loop and would hide a result that
    // arrives late.
    auto listener = std::make_shared<RecordingConnectorDelegate>();
    MethodConnector::request("bind", "method=bind", listener)->startTask();
    // Reported before startTask returns.
    ASSERT_TRUE(listener->result.has_value());
    EXPECT_EQ(listener->result->code, kMethodConnectorNoConnection);
    EXPECT_TRUE(log_.has("Create connection Fail"));
}

TEST_F(MethodConnectorTest, LogsTheBodyWithItsCredentialsHidden)
{
    EXPECT_EQ(MethodConnector::redactedBody("method=bind&apikey=K1&access_token=T2&login_ticket=L3&appid=9&vcode=ab"),
              "method=bind&apikey=***&access_token=***&login_ticket=***&appid=9&vcode=ab");
    // A name without an equals sign is left alone, an empty value still becomes ***, and apikey=1
    // inside the value of x is not taken for a parameter.
    EXPECT_EQ(MethodConnector::redactedBody("&apikey&apikey=&x=apikey=1"), "&apikey&apikey=***&x=apikey=1");
}

TEST_F(MethodConnectorTest, TrustsOnlyCertificatesOfKnownAuthorities)
{
    LoopbackServer selfSigned(makeSelfSignedCertificate());
    TestCertificates certificates = makeTestCertificates();
    LoopbackServer signedByTestAuthority(
        LoopbackServer::Tls{certificates.serverCertificatePem, certificates.serverKeyPem});
    const std::string reply = R"({"request_id":1,"response_params":{}})";

    // Both refusals are checked before the authority is added, so the later success can only come
    // from that addition.
    setRestBase(selfSigned.url(""));
    EXPECT_EQ(post("list_tag", "method=listags").code, kMethodConnectorFailed);
    setRestBase(signedByTestAuthority.url(""));
    EXPECT_EQ(post("list_tag", "method=listags").code, kMethodConnectorFailed);

    TempDir dir;
    std::ofstream(dir.path() / "authority.pem") << certificates.authorityPem;
    ASSERT_TRUE(net::TrustStore::addCertificates(dir.path() / "authority.pem").ok());
    // The reply is queued only now, as the refused attempt above delivers no request. The single
    // received request checked below confirms that.
    signedByTestAuthority.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, reply)});
    RecordingConnectorDelegate::Result trusted = post("list_tag", "method=listags");
    EXPECT_EQ(trusted.code, kMethodConnectorFinished);
    EXPECT_EQ(trusted.data, reply);
    ASSERT_EQ(signedByTestAuthority.received().size(), 1u);
    EXPECT_EQ(signedByTestAuthority.received()[0].target, "/rest/channel/channel");
    EXPECT_EQ(signedByTestAuthority.received()[0].body, "method=listags");

    // Adding one authority must not widen trust to a certificate it did not sign: the self-signed
    // server is still refused and receives no request.
    setRestBase(selfSigned.url(""));
    EXPECT_EQ(post("list_tag", "method=listags").code, kMethodConnectorFailed);
    EXPECT_TRUE(selfSigned.received().empty());
}

} // namespace
} // namespace tov::testing
