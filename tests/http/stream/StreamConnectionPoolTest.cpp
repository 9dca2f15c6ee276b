// The pool of kept connections: which requests share an entry (by its
// "id") and a TCP connection (by nginx's connection number), what the
// server's keep-alive answer allows, and the expiry of free entries.
#include "StreamPeers.h"

#include "dispatch/Clock.h"
#include "network/HTTPReadStream.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::streamPeers;

namespace {

struct Fetch {
    std::optional<long> id;
    std::string connection; // nginx's serial number of the TCP connection
    bool reusable = false;
    double timeout = 0;
};

Fetch fetch(const std::string& url)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    auto outcome = runRequest(request);
    EXPECT_EQ(outcome.completions, 1) << url;
    return {request->connectionID(), net::headerValue(request->responseHeaders(), "X-Connection").value_or(""),
            request->connectionCanBeReused(), request->persistentConnectionTimeoutSeconds()};
}

class StreamConnectionPool : public ::testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }
    // Expires every free entry (the virtual clock passes their time).
    static void forget()
    {
        dispatch::VirtualClock clock;
        clock.advance(3600);
        StreamHTTPRequest::expirePersistentConnections();
    }
};

} // namespace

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
        ASSERT_TRUE(first.id && second.id);
        EXPECT_EQ(first.id == second.id, c.sameEntry);
        ASSERT_FALSE(first.connection.empty());
        EXPECT_EQ(first.connection == second.connection, c.sameConnection);
        forget();
    }
}

TEST_F(StreamConnectionPool, EntriesAreByHostSchemeAndPortAsWritten)
{
    LoopbackServer server;
    server.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "ok")};
    });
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

TEST_F(StreamConnectionPool, FreeEntriesExpire)
{
    dispatch::VirtualClock clock;
    LoopbackServer server;
    server.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "ok")};
    });
    Fetch first = fetch(server.url("/"));
    clock.advance(59);
    Fetch within = fetch(server.url("/"));
    EXPECT_EQ(first.id, within.id);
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
