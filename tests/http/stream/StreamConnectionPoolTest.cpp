// The pool of kept connections: which requests share an entry (by its
// "id") and a TCP connection (by nginx's connection number), what the
// server's keep-alive answer allows, and the expiry of free entries.
#include "StreamPeers.h"

#include "support/MainLoopPump.h"

#include "dispatch/Clock.h"
#include "network/HTTPReadStream.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::streamPeers;

namespace {

// Holds what one finished request showed about its connection, so that two requests can be
// compared afterwards. Equal ids with different connections mean that the pool entry was taken
// again while its TCP connection was replaced.
struct Fetch {
    std::optional<long> id;
    std::string connection; // nginx's serial number of the TCP connection
    bool reusable = false;
    double timeout = 0;
};

// Runs one request to its end and only then reads the pool fields. Completion is checked with
// EXPECT because gtest's ASSERT macros need a function that returns void, so a Fetch comes back
// even when the check fails.
Fetch fetch(const std::string& url)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    auto outcome = runRequest(request);
    EXPECT_EQ(outcome.completions, 1) << url;
    return {request->connectionID(), net::headerValue(request->responseHeaders(), "X-Connection").value_or(""),
            request->connectionCanBeReused(), request->persistentConnectionTimeoutSeconds()};
}

// The pool is reached through static functions and outlives a single test. Free entries are
// therefore cleared on both sides: before, so that leftovers cannot be taken by the first request,
// and after, so that this test leaves none behind.
class StreamConnectionPool : public ::testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }
    // Expires every free entry (the virtual clock passes their time).
    static void forget()
    {
        // One hour is far beyond the longest timeout expected in these tests, 60 seconds, so one
        // step covers each free entry. The sweep is called explicitly while this clock is still in
        // scope.
        dispatch::VirtualClock clock;
        clock.advance(3600);
        StreamHTTPRequest::expirePersistentConnections();
    }
};

} // namespace

// Fetches the same URL twice per row. The first request has ended before the second starts, so its
// entry is free to be taken. The entry is shared in each row, even where the TCP connection is
// not.
TEST_F(StreamConnectionPool, KeepAliveAnswersDecideReuse)
{
    auto& peers = streamPeers();
    struct Case {
        const char* name;
        const char* path;
        bool sameEntry;      // the second request takes the first one's pool entry
        bool sameConnection; // and its TCP connection
        bool reusable;
        double timeout;
    };
    // With max=100 the server's 15 seconds are adopted. With max=5 the connection is not kept
    // although the same timeout was sent, and the request still reports 60, as it does with
    // "Connection: close". An answer without the field is reusable for 60 seconds.
    const Case cases[] = {
        {"timeout=15 max=100", "/ka/max100/a.txt", true, true, true, 15},
        {"timeout=15 max=5", "/ka/max5/a.txt", true, false, false, 60},
        {"no Keep-Alive field", "/static/hello.txt", true, true, true, 60},
        {"Connection: close", "/ka/close/a.txt", true, false, false, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetch first = fetch(peers.plain + c.path);
        Fetch second = fetch(peers.plain + c.path);
        EXPECT_EQ(first.reusable, c.reusable);
        EXPECT_EQ(first.timeout, c.timeout);
        // Two empty optionals compare equal, so without this check a request that never got an
        // entry would pass as sharing one.
        ASSERT_TRUE(first.id && second.id);
        EXPECT_EQ(first.id == second.id, c.sameEntry);
        // A missing X-Connection header becomes an empty string, and two of those would look like
        // one shared connection.
        ASSERT_FALSE(first.connection.empty());
        EXPECT_EQ(first.connection == second.connection, c.sameConnection);
        // Entries are matched by host, scheme and port, not by path, so the next row would
        // otherwise start on this row's entry.
        forget();
    }
}

// All three requests reach the same listener, two by address and one by name. The name still gets
// its own entry and connection, which shows that the key is the host text in the URL and not the
// address it resolves to.
TEST_F(StreamConnectionPool, EntriesAreByHostSchemeAndPortAsWritten)
{
    LoopbackServer server;
    server.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "ok")};
    });
    // Each fetch finishes before the next begins, so received[0] to received[2] stand for /a, /b
    // and /c in that order.
    Fetch byAddress = fetch(server.url("/a"));
    Fetch again = fetch(server.url("/b"));
    Fetch byName = fetch(server.url("/c", "localhost"));
    EXPECT_EQ(byAddress.id, again.id);
    EXPECT_NE(byAddress.id, byName.id);
    auto received = server.received();
    EXPECT_EQ(received[0].connection, received[1].connection);
    EXPECT_NE(received[0].connection, received[2].connection);

    auto pool = StreamHTTPRequest::connectionPool();
    bool found = false;
    // The entry is found by id and not by position, because the pool can hold the one for
    // "localhost" as well.
    for (const auto& entry : pool) {
        if (entry.id != *byAddress.id)
            continue;
        found = true;
        EXPECT_EQ(entry.host, "127.0.0.1");
        EXPECT_EQ(entry.scheme, "http");
        EXPECT_EQ(entry.port, server.port());
        EXPECT_FALSE(entry.request); // free
        EXPECT_TRUE(entry.expires);
    }
    EXPECT_TRUE(found);
}

// Uses one entry twice within its 60 seconds, lets it run out, and checks that the next request
// gets a new id as well as a new connection.
TEST_F(StreamConnectionPool, FreeEntriesExpire)
{
    // Created before the first fetch, so that the entry's expiry is set and judged on the same
    // virtual time.
    dispatch::VirtualClock clock;
    LoopbackServer server;
    server.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "ok")};
    });
    Fetch first = fetch(server.url("/"));
    clock.advance(59);
    Fetch within = fetch(server.url("/"));
    EXPECT_EQ(first.id, within.id);
    // The 61 seconds count from the second request, so the entry is past its 60 even if that
    // request renewed its time.
    clock.advance(61);
    StreamHTTPRequest::expirePersistentConnections();
    for (const auto& entry : StreamHTTPRequest::connectionPool())
        EXPECT_NE(entry.id, *first.id);
    Fetch later = fetch(server.url("/"));
    EXPECT_NE(later.id, first.id);
    auto received = server.received();
    EXPECT_EQ(received[0].connection, received[1].connection);
    EXPECT_NE(received[1].connection, received[2].connection); // the expired entry's connection was closed
}

namespace {

// Answers /a with a redirect to `to`, everything else with "ok"; both keep the connection.
void redirectOnce(LoopbackServer& server, std::string to)
{
    // The target is captured by value because the server keeps the handler after this function has
    // returned.
    server.setHandler([to](const LoopbackServer::Received& received) {
        if (received.target == "/a")
            return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                          LoopbackServer::keepAliveResponse(302, "", {{"Location", to}})};
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "ok")};
    });
}

// Returns a copy, which stays readable when the pool changes afterwards. An empty result means
// that no entry has this id, and the expiry test relies on that.
std::optional<StreamConnectionEntry> poolEntry(long id)
{
    for (const auto& entry : StreamHTTPRequest::connectionPool())
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

// Confirms redirects itself: remembers the URL and lets the test say when to go on.
class HoldingRedirects : public StreamHTTPRequestDelegate {
public:
    // Only records the URL and returns. The request then waits until the test calls redirectToURL
    // itself, which leaves a gap in which the clock can be moved.
    void requestWillRedirectToURL(StreamHTTPRequest& request, const fd::URL& url) override
    {
        to = url;
        connectionAtRedirect = request.connectionID();
    }
    bool respondsToRedirectSelector(RedirectSelector) const override { return true; }
    std::optional<fd::URL> to;
    // The id is taken at the moment of the redirect, because the request may hold a different
    // entry once it has gone on.
    std::optional<long> connectionAtRedirect;
};

} // namespace

// Both URLs lead to the same server, but /a names it by address and /b as "localhost". The
// redirect therefore has to move the request to a second entry and release the first.
TEST_F(StreamConnectionPool, ARedirectToAnotherHostLeavesTheKeptEntry)
{
    LoopbackServer server;
    redirectOnce(server, server.url("/b", "localhost"));
    auto request = StreamHTTPRequest::requestWithURL(server.url("/a"));
    auto first = std::make_shared<std::optional<long>>();
    request->setRequestRedirectedBlock([first, request] {
        if (!*first)
            *first = request->connectionID();
    });
    auto outcome = runRequest(request);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(tov::testing::text(request->responseData()), "ok");
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].connection, received[1].connection);
    ASSERT_TRUE(request->connectionID());
    auto now = poolEntry(*request->connectionID());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->host, "localhost");
    // The first host's entry stays in the pool, free for others.
    bool freeFirst = false;
    for (const auto& entry : StreamHTTPRequest::connectionPool())
        if (entry.host == "127.0.0.1" && entry.port == server.port() && !entry.request)
            freeFirst = true;
    EXPECT_TRUE(freeFirst);
}

// The redirect stays on the same host and port, so only the waiting time decides whether the
// connection is used again. Thirty seconds lie within the entry's 60 and 61 lie beyond them.
TEST_F(StreamConnectionPool, AnEntryThatExpiresWhileARedirectWaitsIsDropped)
{
    for (double wait : {30.0, 61.0}) {
        SCOPED_TRACE(wait);
        dispatch::VirtualClock clock;
        LoopbackServer server;
        redirectOnce(server, server.url("/b"));
        auto delegate = std::make_shared<HoldingRedirects>();
        auto request = StreamHTTPRequest::requestWithURL(server.url("/a"));
        request->setTimeOutSeconds(0); // only the pool's clock matters here
        request->setDelegate(delegate);
        auto finished = std::make_shared<int>(0);
        request->setCompletionBlock([finished] { ++*finished; });
        request->startAsynchronous();
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return delegate->to.has_value(); }));
        EXPECT_EQ(server.received().size(), 1u); // nothing followed without the go-ahead
        ASSERT_TRUE(delegate->connectionAtRedirect);
        long kept = *delegate->connectionAtRedirect;
        clock.advance(wait);
        request->redirectToURL(*delegate->to);
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return *finished > 0 && request->isFinished(); }));
        EXPECT_EQ(tov::testing::text(request->responseData()), "ok");
        auto received = server.received();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1].target, "/b");
        // For a wait of 30 this is false: same id, same connection, entry still in the pool. For
        // 61 all three expectations flip together.
        bool expired = wait > 60;
        EXPECT_EQ(request->connectionID() != kept, expired);
        EXPECT_EQ(received[0].connection != received[1].connection, expired);
        EXPECT_EQ(poolEntry(kept).has_value(), !expired);
        // Clears the pool with this round's own clock. Calling forget() here would create a second
        // virtual clock while this one is alive.
        clock.advance(3600);
        StreamHTTPRequest::expirePersistentConnections();
    }
}

TEST_F(StreamConnectionPool, AURLWithoutAPortIsNotTheSameEntryAsItsExplicitPort)
{
    // The entry keeps the port as written (0 for none), so the two keys never match,
    // whatever answers on port 80 here (most likely nothing).
    auto implicit = StreamHTTPRequest::requestWithURL("http://127.0.0.1/x");
    auto explicitPort = StreamHTTPRequest::requestWithURL("http://127.0.0.1:80/x");
    // The outcome of the two runs is ignored, and the timeout of two seconds keeps the test short
    // if nothing answers.
    for (const auto& request : {implicit, explicitPort}) {
        request->setTimeOutSeconds(2);
        runRequest(request);
    }
    // The entries are read from the requests and not from the pool, so the test does not depend on
    // an entry being kept after a failed connection.
    auto first = implicit->connectionInfo();
    auto second = explicitPort->connectionInfo();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->port, 0);
    EXPECT_EQ(second->port, 80);
    EXPECT_NE(first->id, second->id);
}
