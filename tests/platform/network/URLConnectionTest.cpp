// URL loading against a loopback peer: replies, what is sent, failures by
// kind, cancellation, time-outs on the program clock, redirects, TLS trust.
#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "network/TrustStore.h"
#include "network/URLConnection.h"
#include "network/URLError.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>

using namespace tov;
using net::URLErrorCode;
using net::URLReply;
using net::URLRequest;
using tov::testing::freeTcpPort;
using tov::testing::LoopbackServer;
namespace tt = tov::testing;

namespace {

// Runs URLConnection's handler-based and blocking loads against a LoopbackServer in the same
// process. A test pushes scripted actions, builds a URLRequest and hands it to load(), which wraps
// a PendingLoad: that starts the load, waits at most kBound and drains its operation queue before
// giving out the reply. Tests that act while a load is in flight keep the PendingLoad and reach
// the connection through it. Checks look at both ends, the reply and what the server recorded. A
// request for which nothing was pushed is expected to get a successful reply too.
constexpr auto kBound = std::chrono::seconds(10);

// One asynchronous load whose completion must run on its own operation queue.
class PendingLoad {
public:
    // The handler captures shared copies of the promise, the queue and the counter rather than
    // this object, so a completion that comes after the PendingLoad is gone still has live state
    // to write to.
    explicit PendingLoad(const URLRequest& request) : queue_(dispatch::OperationQueue::make("load"))
    {
        auto promise = std::make_shared<std::promise<fd::ErrorOr<URLReply>>>();
        future_ = promise->get_future();
        connection_ = net::URLConnection::sendAsynchronousRequest(
            request, queue_, [promise, queue = queue_, calls = calls_](const fd::ErrorOr<URLReply>& result) {
                EXPECT_EQ(dispatch::OperationQueue::currentQueue(), queue);
                // Only the first completion fulfils the promise, since a second set_value would
                // throw inside the handler. Further ones are just counted, and result() reports
                // them.
                if (calls->fetch_add(1) == 0)
                    promise->set_value(result);
            });
    }
    // A wait of zero seconds polls: it neither blocks nor takes the value out of the future.
    bool isDone() { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Call it once per load: get() empties the future. A load that never completes becomes an
    // error of domain "test", so the caller's assertion fails instead of the run hanging.
    fd::ErrorOr<URLReply> result()
    {
        if (future_.wait_for(kBound) != std::future_status::ready)
            return fd::Error("test", 1, fd::Value("no completion within the bound"));
        // The promise is fulfilled inside the handler, so the future can be ready while the
        // handler still runs or a second completion is queued. Draining first makes the count
        // below final.
        queue_->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(calls_->load(), 1);
        return future_.get();
    }
    net::URLConnection& connection() { return *connection_; }

private:
    fd::Ref<dispatch::OperationQueue> queue_;
    std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
    std::future<fd::ErrorOr<URLReply>> future_;
    fd::Ref<net::URLConnection> connection_;
};

// The temporary lives to the end of the full expression, so result() has returned before it is
// destroyed.
fd::ErrorOr<URLReply> load(const URLRequest& request)
{
    return PendingLoad(request).result();
}

std::string text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// A 404 or 500 is a reply, not an error: ok() holds for each status here. The empty body must give
// an expected length of 0, not an unknown one.
TEST(URLConnection, RepliesOfEveryStatusAreLoaded)
{
    struct Case {
        int status;
        const char* body;
        const char* contentType;
    };
    const Case cases[] = {
        {200, "hello", "text/plain; charset=utf-8"},
        {404, "missing", "text/html"},
        {500, R"({"Error":{"ErrCode":1}})", "Application/JSON"},
        {200, "", "text/plain"},
    };
    LoopbackServer server;
    for (const Case& c : cases) {
        server.push({LoopbackServer::Action::Reply,
                     LoopbackServer::response(c.status, c.body, {{"Content-Type", c.contentType}, {"X-Test", "1"}})});
        auto reply = load(URLRequest(server.url("/path?q=1")));
        ASSERT_TRUE(reply.ok()) << reply.error().description();
        EXPECT_EQ(reply->response->statusCode(), c.status);
        EXPECT_EQ(text(reply->data), c.body);
        EXPECT_EQ(reply->response->valueForHTTPHeaderField("x-test"), "1");
        EXPECT_EQ(reply->response->expectedContentLength(), static_cast<std::int64_t>(std::string_view(c.body).size()));
        EXPECT_EQ(reply->response->url(), server.url("/path?q=1"));
    }
    EXPECT_EQ(server.received().back().target, "/path?q=1");
}

// Blanks are trimmed, the parameter after the semicolon is dropped and the rest is lower-cased: "
// Application/JSON ; charset=utf-8" becomes "application/json".
TEST(URLConnection, MimeTypeIsTheBareMediaType)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "{}", {{"Content-Type", " Application/JSON ; charset=utf-8"}})});
    auto reply = load(URLRequest(server.url()));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->response->mimeType(), "application/json");
}

TEST(URLConnection, SendsMethodHeadersAndBody)
{
    struct Case {
        const char* method;
        const char* body;
        const char* sentMethod;
    };
    // The first row shows that a lower-case "post" goes out as "POST". The third is a POST without
    // a body, which must still carry the form content type.
    const Case cases[] = {
        {"post", "a=1&b=%20", "POST"},
        {"PUT", "payload", "PUT"},
        {"POST", "", "POST"},
        {"GET", "", "GET"},
    };
    LoopbackServer server;
    for (const Case& c : cases) {
        URLRequest request(server.url("/api"));
        request.setHTTPMethod(c.method);
        request.setHTTPBody(std::string_view(c.body));
        request.setValue("one", "X-Custom");
        // Field names match whatever their case, so this extends the value set above, and the
        // server sees "one,two" in one field.
        request.addValue("two", "x-custom");
        auto reply = load(request);
        ASSERT_TRUE(reply.ok()) << reply.error().description();
        auto received = server.received().back();
        EXPECT_EQ(received.method, c.sentMethod);
        EXPECT_EQ(received.body, c.body);
        EXPECT_EQ(net::headerValue(received.headers, "X-Custom"), "one,two");
        // An Expect field would ask the server for an interim reply before the body is sent.
        EXPECT_FALSE(net::headerValue(received.headers, "Expect"));
        if (std::string_view(c.sentMethod) == "POST") {
            EXPECT_EQ(net::headerValue(received.headers, "Content-Type"), "application/x-www-form-urlencoded");
        }
    }
}

TEST(URLConnection, CachePolicies)
{
    LoopbackServer server;
    URLRequest fresh(server.url(), net::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, 20);
    ASSERT_TRUE(load(fresh).ok());
    auto received = server.received().back();
    EXPECT_EQ(net::headerValue(received.headers, "Cache-Control"), "no-cache");
    EXPECT_EQ(net::headerValue(received.headers, "Pragma"), "no-cache");

    // The default policy adds no Cache-Control of its own.
    ASSERT_TRUE(load(URLRequest(server.url())).ok());
    EXPECT_FALSE(net::headerValue(server.received().back().headers, "Cache-Control"));
}

TEST(URLConnection, HeaderValuesCannotStartAnotherHeader)
{
    LoopbackServer server;
    URLRequest request(server.url());
    // If the line break went out as it stands, the server would read X-Injected as a field of its
    // own. The text has to arrive inside the value of X-Test instead.
    request.setValue("a\r\nX-Injected: 1", "X-Test");
    ASSERT_TRUE(load(request).ok());
    auto received = server.received().back();
    EXPECT_FALSE(net::headerValue(received.headers, "X-Injected"));
    auto value = net::headerValue(received.headers, "X-Test");
    ASSERT_TRUE(value);
    EXPECT_NE(value->find("X-Injected"), std::string::npos);
}

TEST(URLConnection, FailuresCarryTheirKind)
{
    LoopbackServer server;
    // Consumed by the "/closes" row, the only one whose URL points at this server.
    server.push({LoopbackServer::Action::Close, {}});
    struct Case {
        std::string url;
        URLErrorCode code;
    };
    // Each row stops at a different stage: no listener on the port, a name under the reserved
    // .invalid domain that does not resolve, a peer that closes without replying, a scheme that is
    // not supported, and no URL at all.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/api.ashx", URLErrorCode::CannotConnectToHost},
        {"http://nonexistent-host.invalid/api.ashx", URLErrorCode::CannotFindHost},
        {server.url("/closes"), URLErrorCode::NetworkConnectionLost},
        {"ftp://127.0.0.1/file", URLErrorCode::UnsupportedURL},
        {"", URLErrorCode::BadURL},
    };
    for (const Case& c : cases) {
        auto reply = load(URLRequest(c.url));
        ASSERT_FALSE(reply.ok()) << c.url;
        EXPECT_EQ(reply.error().domain(), net::kURLErrorDomain) << c.url;
        EXPECT_EQ(reply.error().code(), static_cast<long>(c.code)) << c.url << ": " << reply.error().description();
        // The failing URL is reported as it was given, even when it is the empty string.
        EXPECT_EQ(reply.error().userInfo()[net::kURLErrorFailingURLStringKey].text(), c.url);
    }
}

TEST(URLConnection, CancelDeliversCancelledOnce)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}});
    PendingLoad pending{URLRequest(server.url())};
    // Waits until the request has reached the server, so the cancel meets a load in flight and not
    // one still to be sent.
    ASSERT_TRUE(server.waitForRequests(1));
    pending.connection().cancel();
    // The second cancel must not bring a second completion; result() checks that the handler ran
    // once.
    pending.connection().cancel();
    auto reply = pending.result();
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(net::isURLError(reply.error(), URLErrorCode::Cancelled)) << reply.error().description();
}

TEST(URLConnection, CancelAfterCompletionChangesNothing)
{
    LoopbackServer server;
    PendingLoad pending{URLRequest(server.url())};
    auto reply = pending.result();
    ASSERT_TRUE(reply.ok());
    pending.connection().cancel(); // the handler ran once (checked by result())
}

TEST(URLConnection, TimesOutOnTheProgramClockWhenIdle)
{
    // Passed to nobody, the clock works by existing, so it is created before the load whose
    // time-out it must govern.
    dispatch::VirtualClock clock;
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}});
    PendingLoad pending{URLRequest(server.url(), net::URLRequestCachePolicy::UseProtocolCachePolicy, 20)};
    ASSERT_TRUE(server.waitForRequests(1));
    // The request allows 20 seconds. At 19 the load must still be pending, and one more second
    // ends it; no real time has to pass for this.
    clock.advance(19);
    EXPECT_FALSE(pending.isDone());
    clock.advance(1);
    auto reply = pending.result();
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(net::isURLError(reply.error(), URLErrorCode::TimedOut)) << reply.error().description();
}

TEST(URLConnection, RedirectsAreFollowed)
{
    LoopbackServer server;
    // Pushed actions are used in order: the first request gets the 302, the one that follows it
    // gets the 200. The relative Location is resolved against the server, so the reply's URL ends
    // in /final.
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(302, "", {{"Location", "/final"}})});
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "there", {{"X-Last", "yes"}})});
    auto reply = load(URLRequest(server.url("/start")));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->response->statusCode(), 200);
    EXPECT_EQ(reply->response->url(), server.url("/final"));
    EXPECT_EQ(text(reply->data), "there");
    EXPECT_EQ(reply->response->valueForHTTPHeaderField("X-Last"), "yes");
    EXPECT_FALSE(reply->response->valueForHTTPHeaderField("Location")); // the first response's fields are gone
}

TEST(URLConnection, SynchronousLoads)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(201, "made")});
    auto reply = net::URLConnection::sendSynchronousRequest(URLRequest(server.url()));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->response->statusCode(), 201);
    EXPECT_EQ(text(reply->data), "made");

    // The blocking form reports a refused connection through its return value, with the same error
    // code as the handler form.
    auto refused = net::URLConnection::sendSynchronousRequest(
        URLRequest("http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(net::isURLError(refused.error(), URLErrorCode::CannotConnectToHost));
}

TEST(URLConnection, ManyLoadsAtOnce)
{
    LoopbackServer server;
    constexpr int kLoads = 24;
    for (int i = 0; i < kLoads; ++i)
        server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "r" + std::to_string(i))});
    // All 24 loads are started before the first result is awaited, so they can overlap.
    std::vector<std::unique_ptr<PendingLoad>> loads;
    for (int i = 0; i < kLoads; ++i)
        loads.push_back(std::make_unique<PendingLoad>(URLRequest(server.url("/" + std::to_string(i)))));
    // Which request reaches the server first is open, so load 3 may well get "r5". The set
    // therefore checks only that 24 different bodies came back, none lost and none delivered
    // twice.
    std::set<std::string> bodies;
    for (auto& pending : loads) {
        auto reply = pending->result();
        ASSERT_TRUE(reply.ok()) << reply.error().description();
        bodies.insert(text(reply->data));
    }
    EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kLoads));
}

TEST(URLConnection, LoadsAfterClosingIdleConnections)
{
    LoopbackServer server;
    ASSERT_TRUE(load(URLRequest(server.url())).ok());
    net::URLConnection::closeIdleConnections();
    // The second call finds nothing left to close and must do no harm. The load after it needs a
    // new connection.
    net::URLConnection::closeIdleConnections();
    auto reply = load(URLRequest(server.url("/again")));
    ASSERT_TRUE(reply.ok()) << reply.error().description();
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(URLConnection, HttpsTrustsOnlyKnownAuthorities)
{
    tt::TempDir dir;
    tt::TestCertificates certificates = tt::makeTestCertificates();
    LoopbackServer server(LoopbackServer::Tls{certificates.serverCertificatePem, certificates.serverKeyPem});

    // Has to come before the authority is added: addCertificates affects later loads without being
    // handed to them, so the refusal could not be seen afterwards.
    auto untrusted = load(URLRequest(server.url()));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(net::isURLError(untrusted.error(), URLErrorCode::ServerCertificateUntrusted))
        << untrusted.error().description();

    std::filesystem::path authority = dir.path() / "authority.pem";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before addCertificates reads it.
    std::ofstream(authority) << certificates.authorityPem;
    ASSERT_TRUE(net::TrustStore::addCertificates(authority).ok());
    // A missing file is an error, and the loads below show that it does not undo the authority
    // already added.
    EXPECT_FALSE(net::TrustStore::addCertificates(dir.path() / "missing.pem").ok());

    // The one server certificate has to hold for the address and for the host name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "secure")});
        auto trusted = load(URLRequest(server.url("/", host)));
        ASSERT_TRUE(trusted.ok()) << host << ": " << trusted.error().description();
        EXPECT_EQ(text(trusted->data), "secure");
    }
}
