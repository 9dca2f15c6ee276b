// Answering nginx's Basic challenge: up front, from the session store, from
// the request's own credentials, and by asking on the main thread.
#include "StreamPeers.h"
#include "support/ApacheServer.h"
#include "support/LoopbackServer.h"

#include "dispatch/RunLoop.h"
#include "foundation/Base64.h"
#include "foundation/FileUtil.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/HTTPAuthentication.h"
#include "network/HTTPHeaders.h"
#include "security/Digest.h"
#include "security/Hmac.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

class StreamAuthentication : public ::testing::Test {
protected:
    void SetUp() override { StreamHTTPRequest::clearSession(); }
    void TearDown() override { StreamHTTPRequest::clearSession(); }

    static fd::Ref<StreamHTTPRequest> privateRequest()
    {
        return StreamHTTPRequest::requestWithURL(streamPeers().plain + "/private/a.txt");
    }
    static std::string sentAuthorization(const StreamHTTPRequest& request)
    {
        return net::headerValue(request.responseHeaders(), "X-Authorization").value_or("");
    }
};

const std::string kStreamAuthGood = "Basic dGVhY2hlcjpzZWNyZXQ="; // teacher:secret

TEST_F(StreamAuthentication, BasicSentUpFrontIsExactAndUnchallenged)
{
    auto request = privateRequest();
    request->addBasicAuthenticationHeader("teacher", "secret");
    EXPECT_EQ(request->authenticationScheme(), "Basic");
    const auto outcome = runRequest(request);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_EQ(sentAuthorization(*request), kStreamAuthGood);
    EXPECT_EQ(request->authenticationRetryCount(), 0);
    EXPECT_EQ(testing::text(request->responseData()), "private");
}

TEST_F(StreamAuthentication, OwnCredentialsAnswerTheChallengeAndTheSessionStoreServesTheNextRequest)
{
    auto first = privateRequest();
    first->setUsername("teacher");
    first->setPassword("secret");
    auto outcome = runRequest(first);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(first->responseStatusCode(), 200);
    EXPECT_EQ(first->authenticationRetryCount(), 1);
    EXPECT_EQ(first->authenticationScheme(), "Basic");
    EXPECT_EQ(first->authenticationRealm(), "Tov");
    EXPECT_EQ(sentAuthorization(*first), kStreamAuthGood);
    const auto store = StreamHTTPRequest::sessionCredentialsStore();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store[0]["URL"].text(), streamPeers().plain + "/private/a.txt");
    EXPECT_EQ(store[0]["AuthenticationRealm"].text(), "Tov");
    EXPECT_EQ(store[0]["Credentials"][net::kHTTPAuthenticationUsername].text(), "teacher");

    // No credentials of its own: the session entry goes with the first attempt.
    auto second = privateRequest();
    outcome = runRequest(second);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(second->authenticationRetryCount(), 0);
    EXPECT_EQ(second->authenticationRetryCount(), 0);
    EXPECT_EQ(sentAuthorization(*second), kStreamAuthGood);
}

// A user and password in the URL are percent-escaped there: "@" and a blank
// reach the server as themselves.
TEST_F(StreamAuthentication, URLCredentialsArePercentDecoded)
{
    LoopbackServer server;
    const std::string expected = net::auth::basicAuthorization("us@er", "pa ss");
    server.setHandler([expected](const LoopbackServer::Received& r) {
        if (net::headerValue(r.headers, "Authorization") == expected)
            return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "in")};
        return LoopbackServer::Script{
            LoopbackServer::Action::Reply,
            LoopbackServer::keepAliveResponse(401, "no", {{"WWW-Authenticate", "Basic realm=\"Tov\""}})};
    });
    auto request = StreamHTTPRequest::requestWithURL("http://us%40er:pa%20ss@127.0.0.1:" +
                                                     std::to_string(server.port()) + "/door");
    const auto outcome = runRequest(request);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_EQ(testing::text(request->responseData()), "in");
}

TEST_F(StreamAuthentication, NobodyToAskFailsWithCode3)
{
    auto request = privateRequest();
    const auto outcome = runRequest(request);
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kStreamAuthenticationErrorType);
    EXPECT_EQ(request->authenticationNeeded(), 1);
    EXPECT_EQ(request->authenticationScheme(), "Basic");
}

TEST_F(StreamAuthentication, WrongPasswordAsksOnTheMainThreadThenRetryOrCancel)
{
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "cancel");
        StreamHTTPRequest::clearSession();
        auto request = privateRequest();
        request->setUsername("teacher");
        request->setPassword("wrong");
        int asked = 0;
        bool onMain = false;
        std::weak_ptr<StreamHTTPRequest> weak = request;
        request->setAuthenticationNeededBlock([&asked, &onMain, weak, retry] {
            ++asked;
            onMain = dispatch::RunLoop::isMainThread();
            auto strong = weak.lock();
            if (!strong)
                return;
            if (retry) {
                strong->setPassword("secret");
                strong->retryUsingSuppliedCredentials();
            } else {
                strong->cancelAuthentication();
            }
        });
        const auto outcome = runRequest(request);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(onMain);
        if (retry) {
            EXPECT_EQ(outcome.completions, 1);
            EXPECT_EQ(request->responseStatusCode(), 200);
            EXPECT_EQ(sentAuthorization(*request), kStreamAuthGood);
            // The refused credentials left the session store; the good ones are in it.
            const auto store = StreamHTTPRequest::sessionCredentialsStore();
            ASSERT_EQ(store.size(), 1u);
            EXPECT_EQ(store[0]["Credentials"][net::kHTTPAuthenticationPassword].text(), "secret");
        } else {
            EXPECT_EQ(outcome.failures, 1);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), kStreamAuthenticationErrorType);
            EXPECT_TRUE(StreamHTTPRequest::sessionCredentialsStore().empty());
        }
    }
}

TEST_F(StreamAuthentication, SessionStoreFindsExactThenSameHostAndKeepsSchemesApart)
{
    auto entry = [](std::string url, std::string user, std::optional<std::string> realm) {
        std::vector<std::pair<fd::Value, fd::Value>> fields = {
            {fd::Value("Credentials"), fd::Value::dictionary({{net::kHTTPAuthenticationUsername, fd::Value(user)},
                                                              {net::kHTTPAuthenticationPassword, fd::Value("pw")}})},
            {fd::Value("URL"), fd::Value(url)},
            {fd::Value("AuthenticationScheme"), fd::Value("Basic")}};
        if (realm)
            fields.emplace_back(fd::Value("AuthenticationRealm"), fd::Value(*realm));
        return fd::Value::dictionary(std::move(fields));
    };
    StreamHTTPRequest::storeAuthenticationCredentialsInSessionStore(entry("http://h:81/other", "sameHost", "R"));
    StreamHTTPRequest::storeAuthenticationCredentialsInSessionStore(entry("http://h:81/exact", "exact", std::nullopt));
    StreamHTTPRequest::storeAuthenticationCredentialsInSessionStore(entry("https://s/", "secure", std::nullopt));

    struct Case {
        const char* url;
        const char* user; // the entry found; "" for none
    };
    const Case cases[] = {
        {"http://h:81/exact", "exact"},
        {"http://h:81/third", "sameHost"},
        {"http://h:82/exact", ""},
        {"http://s/", ""}, // stored for https only
        {"https://s/x", "secure"},
    };
    for (const auto& c : cases) {
        const auto found = StreamHTTPRequest::requestWithURL(c.url)->findSessionAuthenticationCredentials();
        EXPECT_EQ(std::string(found["Credentials"][net::kHTTPAuthenticationUsername].text()), c.user) << c.url;
    }

    // A request naming its credentials only finds entries holding them.
    auto named = StreamHTTPRequest::requestWithURL("http://h:81/exact");
    named->setUsername("sameHost");
    named->setPassword("pw");
    EXPECT_EQ(named->findSessionAuthenticationCredentials()["Credentials"][net::kHTTPAuthenticationUsername].text(),
              "sameHost");

    // The very same dictionary replaces its entry; an equal copy adds one.
    const auto store = StreamHTTPRequest::sessionCredentialsStore();
    StreamHTTPRequest::storeAuthenticationCredentialsInSessionStore(store[0]);
    EXPECT_EQ(StreamHTTPRequest::sessionCredentialsStore().size(), 3u);
    StreamHTTPRequest::storeAuthenticationCredentialsInSessionStore(entry("http://h:81/other", "sameHost", "R"));
    EXPECT_EQ(StreamHTTPRequest::sessionCredentialsStore().size(), 4u);
    StreamHTTPRequest::removeAuthenticationCredentialsFromSessionStore(store[1]["Credentials"]);
    EXPECT_EQ(StreamHTTPRequest::sessionCredentialsStore().size(), 3u);
}

TEST_F(StreamAuthentication, FindCredentialsSplitsDomainAndUserOnlyForNTLM)
{
    auto request = StreamHTTPRequest::requestWithURL("http://u:p@example.com/");
    auto found = request->findCredentials();
    EXPECT_EQ(found[net::kHTTPAuthenticationUsername].text(), "u");
    EXPECT_EQ(found[net::kHTTPAuthenticationPassword].text(), "p");
    EXPECT_FALSE(found.contains(net::kHTTPAuthenticationAccountDomain));

    auto own = StreamHTTPRequest::requestWithURL("http://example.com/");
    EXPECT_TRUE(own->findCredentials().isNil());
    own->setUsername("SCHOOL\\teacher");
    EXPECT_TRUE(own->findCredentials().isNil()); // no password
    own->setPassword("pw");
    EXPECT_EQ(own->findCredentials()[net::kHTTPAuthenticationUsername].text(), "SCHOOL\\teacher");
}

// apache2 with Digest (MD5, qop auth) on /digest/, nonces that go stale after a second.
ApacheServer& streamAuthApache()
{
    // Stopped when the test process ends.
    static ApacheServer server(R"(
<Location "/digest/">
  AuthType Digest
  AuthName "TovDigest"
  AuthDigestDomain "/digest/"
  AuthDigestProvider file
  AuthUserFile "{{DIR}}/htdigest"
  AuthDigestNonceLifetime 1
  Require valid-user
</Location>
)",
        [](const std::filesystem::path& dir) {
            const std::string ha1 = sec::hexDigest(sec::DigestAlgorithm::MD5, "pupil:TovDigest:lesson");
            (void)fd::writeFileAtomically(dir / "htdigest", "pupil:TovDigest:" + ha1 + "\n");
            std::filesystem::create_directories(dir / "www" / "digest");
            (void)fd::writeFileAtomically(dir / "www" / "digest" / "a.txt", "digest page");
        });
    return server;
}

TEST_F(StreamAuthentication, DigestPassesApacheAndSurvivesAStaleNonce)
{
    ASSERT_TRUE(streamAuthApache().isRunning()) << streamAuthApache().errorLog();
    const std::string url = "http://127.0.0.1:" + std::to_string(streamAuthApache().port()) + "/digest/a.txt";
    auto first = StreamHTTPRequest::requestWithURL(url);
    first->setUsername("pupil");
    first->setPassword("lesson");
    auto outcome = runRequest(first);
    EXPECT_EQ(outcome.completions, 1) << streamAuthApache().errorLog();
    EXPECT_EQ(first->responseStatusCode(), 200);
    EXPECT_EQ(first->authenticationScheme(), "Digest");
    EXPECT_EQ(first->authenticationRealm(), "TovDigest");
    EXPECT_EQ(testing::text(first->responseData()), "digest page");

    // The session entry's nonce is still fresh: no challenge.
    auto second = StreamHTTPRequest::requestWithURL(url);
    outcome = runRequest(second);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(second->authenticationRetryCount(), 0);

    // apache's own clock ages the nonce; its stale challenge is answered from the session store.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto third = StreamHTTPRequest::requestWithURL(url);
    outcome = runRequest(third);
    EXPECT_EQ(outcome.completions, 1) << streamAuthApache().errorLog();
    EXPECT_EQ(third->responseStatusCode(), 200);
    EXPECT_EQ(third->authenticationRetryCount(), 1); // one stale challenge, answered

    auto wrong = StreamHTTPRequest::requestWithURL(url);
    wrong->setUsername("pupil");
    wrong->setPassword("guess");
    wrong->setUseSessionPersistence(false);
    outcome = runRequest(wrong);
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kStreamAuthenticationErrorType);
}

// A scripted NTLM server (or proxy, with 407 and the Proxy- headers): a bare
// challenge, then its fixed Type 2 on the same connection, then the Type 3
// checked against its one account.
class StreamNTLMPeer {
public:
    struct Seen {
        std::string user, domain;
        bool proofMatched = false;
        bool sameConnection = false;
    };

    StreamNTLMPeer(std::string user, std::string domain, std::string password, bool proxy = false)
    {
        server_.setHandler([this, user, domain, password, proxy](const LoopbackServer::Received& r) {
            const auto authorization =
                net::headerValue(r.headers, proxy ? "Proxy-Authorization" : "Authorization").value_or("");
            const auto challenge = [proxy](std::string value) {
                return LoopbackServer::Script{
                    LoopbackServer::Action::Reply,
                    LoopbackServer::keepAliveResponse(proxy ? 407 : 401, "denied",
                                                      {{proxy ? "Proxy-Authenticate" : "WWW-Authenticate", value}})};
            };
            if (authorization.rfind("NTLM ", 0) != 0)
                return challenge("NTLM");
            const auto message = fd::base64::decode(authorization.substr(5));
            if (!message || message->size() < 64 || (*message)[8] == 1) {
                negotiateConnection_ = r.connection;
                return challenge("NTLM " + fd::base64::encode(std::span(kType2)));
            }
            const auto field = [&](int index) {
                const std::size_t at = 12 + 8 * static_cast<std::size_t>(index);
                const std::size_t length = (*message)[at] | ((*message)[at + 1] << 8);
                const std::size_t offset = (*message)[at + 4] | ((*message)[at + 5] << 8);
                if (offset + length > message->size())
                    return std::vector<std::uint8_t>();
                return std::vector<std::uint8_t>(message->begin() + static_cast<std::ptrdiff_t>(offset),
                                                 message->begin() + static_cast<std::ptrdiff_t>(offset + length));
            };
            const auto narrow = [](const std::vector<std::uint8_t>& utf16) {
                std::string out;
                for (std::size_t i = 0; i < utf16.size(); i += 2)
                    out.push_back(static_cast<char>(utf16[i]));
                return out;
            };
            Seen seen;
            seen.domain = narrow(field(2));
            seen.user = narrow(field(3));
            seen.sameConnection = r.connection == negotiateConnection_;
            const auto nt = field(1);
            if (nt.size() > 16) {
                std::vector<std::uint8_t> signedBytes(kType2 + 24, kType2 + 32);
                signedBytes.insert(signedBytes.end(), nt.begin() + 16, nt.end());
                const auto proof =
                    sec::hmac(sec::DigestAlgorithm::MD5, net::auth::ntowfV2(password, user, domain), signedBytes);
                seen.proofMatched = std::equal(proof.begin(), proof.end(), nt.begin());
            }
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
            }
            if (seen.proofMatched && seen.user == user && seen.domain == domain && seen.sameConnection)
                return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                              LoopbackServer::keepAliveResponse(200, "ntlm ok")};
            return challenge("NTLM");
        });
    }

    std::string url() const { return server_.url("/ntlm"); }
    int port() const { return server_.port(); }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    const LoopbackServer& server() const { return server_; }

private:
    // The fixed challenge 0123456789abcdef, Unicode, with a small target information block.
    static constexpr std::uint8_t kType2[] = {
        'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0x05, 0x82, 0x8a, 0xe2,
        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 48, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 0, 0};
    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    int negotiateConnection_ = -1;
};

// What an NTLM server or proxy saw and how the request ended: the whole
// handshake on one connection, then the page, or a refusal after the second
// try with nobody else to ask.
void expectNTLMHandshake(const StreamNTLMPeer& peer, const RequestOutcome& outcome,
                         const fd::Ref<StreamHTTPRequest>& request, const char* user, const char* domain,
                         bool accepted, int retryCount)
{
    const auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].user, user);
    EXPECT_EQ(seen[0].domain, domain);
    EXPECT_TRUE(seen[0].sameConnection);
    if (accepted) {
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(request->responseStatusCode(), 200);
        EXPECT_EQ(testing::text(request->responseData()), "ntlm ok");
        EXPECT_EQ(peer.server().connectionCount(), 1);
    } else {
        EXPECT_EQ(outcome.failures, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), kStreamAuthenticationErrorType);
        EXPECT_EQ(retryCount, 2);
    }
}

TEST_F(StreamAuthentication, NTLMDomainAndUserTable)
{
    struct Case {
        const char* username;
        const char* domain;
        const char* password;
        const char* serverUser;   // the account the peer accepts
        const char* serverDomain;
        bool accepted;
    };
    const Case cases[] = {
        {"SCHOOL\\teacher", "", "pw", "teacher", "SCHOOL", true},
        {"teacher", "SCHOOL", "pw", "teacher", "SCHOOL", true},
        {"OTHER\\teacher", "SCHOOL", "pw", "OTHER\\teacher", "SCHOOL", true}, // a domain set wins over the split
        {"teacher", "", "pw", "teacher", "", true},
        {"a\\b\\c", "", "pw", "a\\b\\c", "", true}, // two backslashes: no split
        {"teacher", "SCHOOL", "wrong", "teacher", "SCHOOL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.username) + " / " + c.domain + " / " + c.password);
        StreamHTTPRequest::clearSession();
        StreamNTLMPeer peer(c.serverUser, c.serverDomain, "pw");
        auto request = StreamHTTPRequest::requestWithURL(peer.url());
        request->setUsername(c.username);
        request->setDomain(c.domain);
        request->setPassword(c.password);
        const auto outcome = runRequest(request);
        expectNTLMHandshake(peer, outcome, request, c.serverUser, c.serverDomain, c.accepted,
                            request->authenticationRetryCount());
        EXPECT_EQ(request->authenticationScheme(), "NTLM");
        EXPECT_EQ(request->authenticationRealm(), "");
    }
}

TEST_F(StreamAuthentication, NTLMProxyDomainAndUserTable)
{
    struct Case {
        const char* proxyUsername;
        const char* proxyDomain;
        const char* password;
        const char* username; // the request's own, for an NTLM proxy without credentials of its own
        const char* domain;
        const char* proxyUser; // the account the proxy accepts
        const char* proxyAccountDomain;
        bool accepted;
    };
    const Case cases[] = {
        {"SCHOOL\\teacher", "", "pw", "", "", "teacher", "SCHOOL", true},
        {"teacher", "SCHOOL", "pw", "", "", "teacher", "SCHOOL", true},
        {"teacher", "", "pw", "", "SCHOOL", "teacher", "SCHOOL", true}, // the request's domain last
        {"a\\b\\c", "", "pw", "", "", "a\\b\\c", "", true},
        {"", "", "pw", "SCHOOL\\teacher", "", "teacher", "SCHOOL", true}, // the user's own account
        {"teacher", "SCHOOL", "wrong", "", "", "teacher", "SCHOOL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxyUsername) + " / " + c.proxyDomain + " / " + c.username);
        StreamHTTPRequest::clearSession();
        StreamNTLMPeer proxy(c.proxyUser, c.proxyAccountDomain, "pw", true);
        auto request = StreamHTTPRequest::requestWithURL("http://origin.invalid/page");
        request->setProxyHost("127.0.0.1");
        request->setProxyPort(proxy.port());
        request->setProxyUsername(c.proxyUsername);
        request->setProxyDomain(c.proxyDomain);
        request->setProxyPassword(*c.proxyUsername ? c.password : "");
        request->setUsername(c.username);
        request->setPassword(*c.username ? c.password : "");
        request->setDomain(c.domain);
        const auto outcome = runRequest(request);
        expectNTLMHandshake(proxy, outcome, request, c.proxyUser, c.proxyAccountDomain, c.accepted,
                            request->proxyAuthenticationRetryCount());
        EXPECT_EQ(request->proxyAuthenticationScheme(), "NTLM");
        // The proxy was asked for the server by its whole URL.
        if (c.accepted) {
            EXPECT_EQ(proxy.server().received()[0].target, "http://origin.invalid/page");
        }
    }
}

// For an https URL the handshake goes with the CONNECTs: the negotiate and
// authenticate messages on one connection to the proxy, which then opens the
// tunnel (the peer speaks no TLS behind it, so the request fails there).
TEST_F(StreamAuthentication, NTLMThroughATunnel)
{
    StreamNTLMPeer proxy("teacher", "SCHOOL", "pw", true);
    auto request = StreamHTTPRequest::requestWithURL("https://origin.invalid/page");
    request->setProxyHost("127.0.0.1");
    request->setProxyPort(proxy.port());
    request->setProxyUsername("SCHOOL\\teacher");
    request->setProxyPassword("pw");
    const auto outcome = runRequest(request);
    const auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), 1u) << (outcome.error ? outcome.error->description() : "no error");
    EXPECT_TRUE(seen[0].proofMatched);
    EXPECT_TRUE(seen[0].sameConnection);
    EXPECT_EQ(seen[0].user, "teacher");
    EXPECT_EQ(seen[0].domain, "SCHOOL");
    for (const auto& received : proxy.server().received()) {
        EXPECT_EQ(received.method, "CONNECT");
        EXPECT_EQ(received.target, "origin.invalid:443");
    }
    EXPECT_EQ(request->proxyAuthenticationScheme(), "NTLM");
}

} // namespace
} // namespace tov::testing
