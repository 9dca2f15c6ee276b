// Answering nginx's Basic challenge: up front, from the session store, from
// the request's own credentials, and by asking on the main thread.
#include "StreamPeers.h"
#include "support/ApacheServer.h"

#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/HTTPAuthentication.h"
#include "network/HTTPHeaders.h"
#include "security/Digest.h"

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
    EXPECT_FALSE(own->findCredentials());
    own->setUsername("SCHOOL\\teacher");
    EXPECT_FALSE(own->findCredentials()); // no password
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

} // namespace
} // namespace tov::testing
