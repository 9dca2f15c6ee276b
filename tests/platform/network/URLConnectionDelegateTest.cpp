// The delegate form of URL loading against a loopback peer: the order of
// events on the scheduled run loop, redirects decided by the delegate,
// challenges answered three ways, upload progress, cancellation and files.
#include "dispatch/RunLoop.h"
#include "foundation/InputStream.h"
#include "network/URLConnection.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLError.h"
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tov;
using net::URLRequest;
using tov::testing::LoopbackServer;

namespace urlconnection_delegate_test {

enum class Answer { Credential, Without, Cancel };

// Writes each event down as text; redirects and challenges as configured.
struct Recorder : net::URLConnectionDelegate {
    std::vector<std::string> events;
    std::string body;
    bool ended = false;
    bool followRedirects = true;
    bool wantsChallenges = false;
    Answer answer = Answer::Credential;
    std::vector<int> failureCounts;
    long long uploaded = 0;

    std::optional<URLRequest> willSendRequest(net::URLConnection&, const URLRequest& request,
                                              const fd::Ref<net::HTTPURLResponse>& redirect) override
    {
        events.push_back("redirect " + std::to_string(redirect->statusCode()) + " " + request.httpMethod());
        if (!followRedirects)
            return std::nullopt;
        return request;
    }
    bool canAuthenticateAgainstProtectionSpace(net::URLConnection&, const net::URLProtectionSpace& space) override
    {
        events.push_back("space " + space.realm + " " + space.authenticationMethod);
        return wantsChallenges;
    }
    void didReceiveAuthenticationChallenge(net::URLConnection& c, const net::URLAuthenticationChallenge& ch) override
    {
        failureCounts.push_back(ch.previousFailureCount);
        if (answer == Answer::Cancel)
            c.cancelAuthenticationChallenge(ch);
        else if (answer == Answer::Without || ch.previousFailureCount > 0)
            c.continueWithoutCredential(ch);
        else
            c.useCredential(net::URLCredential{"ann", "secret"}, ch);
    }
    void didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>& r) override
    {
        EXPECT_TRUE(dispatch::RunLoop::isMainThread());
        events.push_back("response " + std::to_string(r->statusCode()));
    }
    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override
    {
        body.append(data.begin(), data.end());
    }
    void didSendBodyData(net::URLConnection&, long long, long long total, long long) override { uploaded = total; }
    std::optional<net::CachedURLResponse> willCacheResponse(net::URLConnection&,
                                                            const net::CachedURLResponse& proposed) override
    {
        events.push_back("will-cache");
        return proposed;
    }
    void connectionDidFinishLoading(net::URLConnection&) override
    {
        events.push_back("finish");
        ended = true;
    }
    void didFailWithError(net::URLConnection&, const fd::Error& error) override
    {
        events.push_back("fail " + std::to_string(error.code()));
        ended = true;
    }
};

fd::Ref<net::URLConnection> run(const URLRequest& request, const std::shared_ptr<Recorder>& recorder)
{
    auto connection = net::URLConnection::connectionWithRequest(request, recorder, net::URLConnection::Start::Later);
    connection->scheduleInRunLoop(dispatch::RunLoop::main(), dispatch::kDefaultMode);
    connection->start();
    EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return recorder->ended; }));
    return connection;
}

} // namespace urlconnection_delegate_test

using urlconnection_delegate_test::Answer;
using urlconnection_delegate_test::Recorder;

TEST(URLConnectionDelegate, EventsArriveInOrderOnTheScheduledLoop)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(404, "not here"), false});
    auto recorder = std::make_shared<Recorder>();
    auto connection = urlconnection_delegate_test::run(URLRequest(server.url("/x")), recorder);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"response 404", "will-cache", "finish"}));
    EXPECT_EQ(recorder->body, "not here");
    EXPECT_EQ(connection->currentRequest().url(), server.url("/x"));
}

TEST(URLConnectionDelegate, RedirectsAreTheDelegatesToFollowOrStop)
{
    for (bool follow : {true, false}) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply,
                     LoopbackServer::response(303, "moved", {{"Location", "/next"}}), false});
        server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "landed"), false});
        auto recorder = std::make_shared<Recorder>();
        recorder->followRedirects = follow;
        URLRequest request(server.url("/start"));
        request.setHTTPMethod("POST");
        request.setHTTPBody(std::string_view("a=1"));
        auto connection = urlconnection_delegate_test::run(request, recorder);
        if (follow) {
            EXPECT_EQ(recorder->events,
                      (std::vector<std::string>{"redirect 303 GET", "response 200", "will-cache", "finish"}));
            EXPECT_EQ(recorder->body, "landed");
            EXPECT_EQ(connection->currentRequest().url(), server.url("/next"));
            ASSERT_EQ(server.received().size(), 2u);
            EXPECT_EQ(server.received()[1].method, "GET");
        } else {
            EXPECT_EQ(recorder->events,
                      (std::vector<std::string>{"redirect 303 GET", "response 303", "will-cache", "finish"}));
            EXPECT_EQ(recorder->body, "moved");
            EXPECT_EQ(server.received().size(), 1u);
        }
    }
}

TEST(URLConnectionDelegate, ChallengesAnsweredWithWithoutOrByCancelling)
{
    const std::string challenge = LoopbackServer::response(401, "who?", {{"WWW-Authenticate", "Basic realm=\"staff\""}});
    struct Case {
        bool wants;
        Answer answer;
        int requests;
        std::vector<std::string> events;
        std::string body;
    };
    const Case cases[] = {
        {true, Answer::Credential, 2,
         {"space staff NSURLAuthenticationMethodHTTPBasic", "response 200", "will-cache", "finish"}, "in"},
        {true, Answer::Without, 1,
         {"space staff NSURLAuthenticationMethodHTTPBasic", "response 401", "will-cache", "finish"}, "who?"},
        {true, Answer::Cancel, 1, {"space staff NSURLAuthenticationMethodHTTPBasic", "fail -1012"}, ""},
        {false, Answer::Credential, 1,
         {"space staff NSURLAuthenticationMethodHTTPBasic", "response 401", "will-cache", "finish"}, "who?"},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply, challenge, false});
        server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "in"), false});
        auto recorder = std::make_shared<Recorder>();
        recorder->wantsChallenges = c.wants;
        recorder->answer = c.answer;
        urlconnection_delegate_test::run(URLRequest(server.url("/staff")), recorder);
        EXPECT_EQ(recorder->events, c.events);
        EXPECT_EQ(recorder->body, c.body);
        auto received = server.received();
        ASSERT_EQ(static_cast<int>(received.size()), c.requests);
        if (c.requests == 2) {
            EXPECT_EQ(net::headerValue(received[1].headers, "Authorization"), "Basic YW5uOnNlY3JldA==");
        }
    }
}

TEST(URLConnectionDelegate, SecondChallengeCountsTheFailure)
{
    LoopbackServer server;
    const std::string challenge = LoopbackServer::response(401, "no", {{"WWW-Authenticate", "Basic realm=\"r\""}});
    server.push({LoopbackServer::Action::Reply, challenge, false});
    server.push({LoopbackServer::Action::Reply, challenge, false});
    auto recorder = std::make_shared<Recorder>();
    recorder->wantsChallenges = true;
    urlconnection_delegate_test::run(URLRequest(server.url("/")), recorder);
    EXPECT_EQ(recorder->failureCounts, (std::vector<int>{0, 1}));
    EXPECT_EQ(recorder->events.back(), "finish");
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(URLConnectionDelegate, UploadProgressReachesTheWholeBody)
{
    LoopbackServer server;
    auto recorder = std::make_shared<Recorder>();
    URLRequest request(server.url("/up"));
    request.setHTTPMethod("PUT");
    request.setHTTPBody(std::vector<std::uint8_t>(200000, 'u'));
    urlconnection_delegate_test::run(request, recorder);
    EXPECT_EQ(recorder->uploaded, 200000);
    EXPECT_EQ(server.received().at(0).body.size(), 200000u);
}

TEST(URLConnectionDelegate, CancelSilencesTheDelegate)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}, false});
    auto recorder = std::make_shared<Recorder>();
    auto connection = net::URLConnection::connectionWithRequest(URLRequest(server.url("/slow")), recorder);
    ASSERT_TRUE(server.waitForRequests(1));
    connection->cancel();
    connection->start(); // no second start
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_TRUE(recorder->events.empty());

    // Cancelled before it starts: nothing is sent.
    auto later = net::URLConnection::connectionWithRequest(URLRequest(server.url("/never")), recorder,
                                                           net::URLConnection::Start::Later);
    later->cancel();
    later->start();
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(URLConnectionDelegate, FileURLsCarryTypeAndName)
{
    tov::testing::TempDir dir;
    auto path = dir.path() / "notice.json";
    std::ofstream(path) << "{\"a\":1}";
    auto recorder = std::make_shared<Recorder>();
    struct TypeCatcher : Recorder {
        fd::Ref<net::HTTPURLResponse> response;
        void didReceiveResponse(net::URLConnection& c, const fd::Ref<net::HTTPURLResponse>& r) override
        {
            response = r;
            Recorder::didReceiveResponse(c, r);
        }
    };
    auto catcher = std::make_shared<TypeCatcher>();
    urlconnection_delegate_test::run(URLRequest("file://" + path.string()), catcher);
    EXPECT_EQ(catcher->events, (std::vector<std::string>{"response 200", "will-cache", "finish"}));
    EXPECT_EQ(catcher->body, "{\"a\":1}");
    ASSERT_TRUE(catcher->response);
    EXPECT_EQ(catcher->response->mimeType(), "application/json");
    EXPECT_EQ(catcher->response->valueForHTTPHeaderField("Content-Disposition"), "attachment; filename=\"notice.json\"");

    urlconnection_delegate_test::run(URLRequest("file://" + (dir.path() / "missing").string()), recorder);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"fail -1100"}));
}

TEST(URLConnectionDelegate, BodyFromAnInputStream)
{
    struct Case {
        bool declareLength;
        std::string transferEncoding;
    };
    for (const Case& c : {Case{false, "chunked"}, Case{true, ""}}) {
        LoopbackServer server;
        auto recorder = std::make_shared<Recorder>();
        URLRequest request(server.url("/stream"));
        request.setHTTPMethod("PUT");
        const std::string body(70000, 's');
        request.setHTTPBodyStream(fd::InputStream::inputStreamWithData(std::vector<std::uint8_t>(body.begin(), body.end())));
        if (c.declareLength)
            request.setValue(std::to_string(body.size()), "Content-Length");
        urlconnection_delegate_test::run(request, recorder);
        EXPECT_EQ(recorder->events.back(), "finish");
        ASSERT_EQ(server.received().size(), 1u);
        // The loopback peer reads bodies by their length only.
        if (c.declareLength) {
            EXPECT_TRUE(server.received()[0].body == body) << server.received()[0].body.size();
        }
        EXPECT_EQ(net::headerValue(server.received()[0].headers, "Transfer-Encoding").value_or(""), c.transferEncoding);
    }
}

TEST(URLConnectionDelegate, UnreadableBodyStreamFailsTheLoad)
{
    LoopbackServer server;
    auto recorder = std::make_shared<Recorder>();
    URLRequest request(server.url("/stream"));
    request.setHTTPMethod("POST");
    request.setHTTPBodyStream(fd::InputStream::inputStreamWithFileAtPath("/nonexistent/body"));
    urlconnection_delegate_test::run(request, recorder);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"fail -1"}));
}
