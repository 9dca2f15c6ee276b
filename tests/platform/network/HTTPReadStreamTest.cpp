// The HTTP read stream against the loopback peer: what it sends, what it
// reads, kept connections handed from stream to stream, the errors of a
// kept connection that died, and a stream that waits while unscheduled.
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/MainLoopPump.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "network/NetworkThread.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace tov;
using net::HTTPReadStream;
using tov::testing::LoopbackServer;

namespace {

// One stream's run on the main loop: its events and the body read.
struct StreamRun {
    std::vector<fd::StreamEvent> events;
    std::string body;
    bool ended = false;
    bool failed = false;
};

fd::Ref<net::HTTPMessage> get(const std::string& url, std::string method = "GET")
{
    auto request = net::HTTPMessage::request(std::move(method), *fd::URL::parse(url), net::HTTPVersion::V1_1);
    request->setHeaderField("X-Test", "1");
    return request;
}

void attach(const fd::Ref<HTTPReadStream>& stream, StreamRun& run, std::function<void()> finished = {})
{
    stream->setClient(2 | 8 | 16, [&run, finished](HTTPReadStream& s, fd::StreamEvent event) {
        run.events.push_back(event);
        if (event == fd::StreamEvent::HasBytesAvailable) {
            std::uint8_t buffer[7]; // small reads: several events per body
            long n = s.read(buffer, sizeof buffer);
            if (n > 0)
                run.body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            if (n < 0)
                run.failed = true;
        }
        if (event == fd::StreamEvent::EndEncountered)
            run.ended = true;
        if (event == fd::StreamEvent::ErrorOccurred)
            run.failed = true;
        if (finished && (run.ended || run.failed))
            finished();
    });
}

StreamRun runToEnd(const fd::Ref<HTTPReadStream>& stream, long id = 0)
{
    StreamRun run;
    attach(stream, run);
    if (id) {
        stream->setShouldAttemptPersistentConnection(true);
        stream->setStreamID(id);
    }
    stream->schedule(dispatch::RunLoop::main(), std::string(dispatch::kDefaultMode));
    stream->open();
    EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return run.ended || run.failed; }));
    return run;
}

// The same on the network thread's loop, set up and opened there.
StreamRun runToEndOnNetworkLoop(const fd::Ref<HTTPReadStream>& stream, long id)
{
    StreamRun run;
    auto finished = dispatch::Semaphore::make(0);
    const auto& loop = net::networkLoop();
    loop->perform(
        [&] {
            attach(stream, run, [finished] { finished->signal(); });
            stream->setShouldAttemptPersistentConnection(true);
            stream->setStreamID(id);
            stream->schedule(loop, std::string(dispatch::kDefaultMode));
            stream->open();
        },
        dispatch::Wait::Yes);
    EXPECT_EQ(finished->wait(20), dispatch::WaitResult::Done);
    loop->perform([&] { stream->unschedule(); }, dispatch::Wait::Yes);
    return run;
}

std::shared_ptr<const std::vector<std::uint8_t>> bytes(std::string_view text)
{
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

class HTTPReadStreamTest : public ::testing::Test {
protected:
    void TearDown() override { HTTPReadStream::closeIdleConnections(); }
    LoopbackServer server;
};

} // namespace

TEST_F(HTTPReadStreamTest, SendsTheHeadAndBodyAndReadsAChunkedReply)
{
    server.push({LoopbackServer::Action::Reply,
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n"});
    auto message = get(server.url("/upload?x=1"), "POST");
    message->setHeaderField("Content-Length", "9");
    auto stream = HTTPReadStream::make(message, bytes("body=text"));
    StreamRun run = runToEnd(stream);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.body, "Wikipedia in\r\n\r\nchunks.");
    EXPECT_EQ(run.events.back(), fd::StreamEvent::EndEncountered);
    EXPECT_EQ(stream->requestBytesWritten(), 9u);
    ASSERT_TRUE(stream->responseHeader());
    EXPECT_EQ(stream->responseHeader()->statusCode(), 200);
    EXPECT_EQ(stream->streamStatus(), fd::StreamStatus::AtEnd);
    auto received = server.received().at(0);
    EXPECT_EQ(received.head, "POST /upload?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                 "\r\nX-Test: 1\r\nContent-Length: 9\r\n\r\n");
    EXPECT_EQ(received.body, "body=text");
}

TEST_F(HTTPReadStreamTest, ABodyIsReadFromItsStreamAsItIsSent)
{
    tov::testing::TempDir dir;
    std::string content(300000, 'z');
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "body", content));
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "got it")});
    auto message = get(server.url("/"), "PUT");
    message->setHeaderField("Content-Length", std::to_string(content.size()));
    auto stream = HTTPReadStream::makeWithBodyStream(message, fd::InputStream::inputStreamWithFileAtPath(dir.path() / "body"));
    StreamRun run = runToEnd(stream);
    EXPECT_EQ(run.body, "got it");
    EXPECT_EQ(stream->requestBytesWritten(), content.size());
    EXPECT_EQ(server.received().at(0).body, content);
}

TEST_F(HTTPReadStreamTest, AKeptConnectionGoesToTheNextStreamOfTheSameGroupOnly)
{
    server.setHandler([](const LoopbackServer::Received& r) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, r.target)};
    });
    auto first = HTTPReadStream::make(get(server.url("/1")));
    EXPECT_EQ(runToEnd(first, 7).body, "/1");
    EXPECT_EQ(HTTPReadStream::idleConnectionCount(), 1u);

    auto second = HTTPReadStream::make(get(server.url("/2")));
    StreamRun run = runToEnd(second, 7);
    EXPECT_EQ(run.body, "/2");
    EXPECT_TRUE(second->reusedConnection());
    first->close(); // the connection went to the second stream: closing the first leaves it alone

    auto otherGroup = HTTPReadStream::make(get(server.url("/3")));
    EXPECT_EQ(runToEnd(otherGroup, 8).body, "/3");
    EXPECT_FALSE(otherGroup->reusedConnection());

    auto notPersistent = HTTPReadStream::make(get(server.url("/4")));
    EXPECT_EQ(runToEnd(notPersistent).body, "/4");
    EXPECT_FALSE(notPersistent->reusedConnection());

    auto third = HTTPReadStream::make(get(server.url("/5")));
    EXPECT_EQ(runToEnd(third, 7).body, "/5");
    EXPECT_TRUE(third->reusedConnection());

    auto received = server.received();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0].connection, received[1].connection);
    EXPECT_EQ(received[1].connection, received[4].connection);
    EXPECT_NE(received[2].connection, received[0].connection);
    EXPECT_NE(received[3].connection, received[0].connection);
}

TEST_F(HTTPReadStreamTest, ClosingTheStreamThatKeptAConnectionClosesIt)
{
    server.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "x")};
    });
    auto first = HTTPReadStream::make(get(server.url("/")));
    runToEnd(first, 3);
    first->close();
    EXPECT_EQ(HTTPReadStream::idleConnectionCount(), 0u);
    auto second = HTTPReadStream::make(get(server.url("/")));
    runToEnd(second, 3);
    EXPECT_FALSE(second->reusedConnection());
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(HTTPReadStreamTest, AKeptConnectionTheServerClosedIsNotUsed)
{
    server.push({LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "a"), /*closeAfter=*/true});
    server.push({LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "b")});
    runToEnd(HTTPReadStream::make(get(server.url("/"))), 4);
    ASSERT_TRUE(server.waitForClosedConnections(1));
    auto second = HTTPReadStream::make(get(server.url("/")));
    StreamRun run = runToEnd(second, 4);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.body, "b");
    EXPECT_FALSE(second->reusedConnection());
}

TEST_F(HTTPReadStreamTest, AKeptConnectionTheServerClosesWhileKeptLeavesTheShelf)
{
    server.push({LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "a"), /*closeAfter=*/true});
    auto first = HTTPReadStream::make(get(server.url("/")));
    EXPECT_EQ(runToEnd(first, 5).body, "a");
    ASSERT_TRUE(server.waitForClosedConnections(1));
    // Noticed by the loop while nothing asks for the connection.
    EXPECT_TRUE(tov::testing::runMainLoopUntil([] { return HTTPReadStream::idleConnectionCount() == 0; }));
}

// Kept on the main loop, taken on the network thread's, and back.
TEST_F(HTTPReadStreamTest, AKeptConnectionGoesToAStreamOnAnotherLoopAndBack)
{
    server.setHandler([](const LoopbackServer::Received& r) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, r.target)};
    });
    auto first = HTTPReadStream::make(get(server.url("/1")));
    EXPECT_EQ(runToEnd(first, 6).body, "/1");
    auto second = HTTPReadStream::make(get(server.url("/2")));
    StreamRun onNetwork = runToEndOnNetworkLoop(second, 6);
    EXPECT_EQ(onNetwork.body, "/2");
    EXPECT_TRUE(second->reusedConnection());
    auto third = HTTPReadStream::make(get(server.url("/3")));
    EXPECT_EQ(runToEnd(third, 6).body, "/3");
    EXPECT_TRUE(third->reusedConnection());
    auto fourth = HTTPReadStream::make(get(server.url("/4")));
    EXPECT_EQ(runToEnd(fourth, 6).body, "/4");
    EXPECT_TRUE(fourth->reusedConnection());
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HTTPReadStreamTest, AKeptConnectionThatDiesBeforeAnyReplyGivesTheReuseError)
{
    for (auto action : {LoopbackServer::Action::Close, LoopbackServer::Action::Reset}) {
        server.push({LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "a")});
        server.push({action, {}});
        auto first = HTTPReadStream::make(get(server.url("/")));
        runToEnd(first, 11);
        auto second = HTTPReadStream::make(get(server.url("/")));
        StreamRun run = runToEnd(second, 11);
        EXPECT_TRUE(second->reusedConnection());
        ASSERT_TRUE(run.failed);
        ASSERT_TRUE(second->streamError());
        EXPECT_EQ(second->streamError()->domain(), net::kHTTPStreamErrorDomain);
        EXPECT_EQ(second->streamError()->code(), net::kHTTPConnectionLostOnReuse);

        // The same on a fresh connection is a plain loss.
        server.push({action, {}});
        auto fresh = HTTPReadStream::make(get(server.url("/")));
        runToEnd(fresh);
        ASSERT_TRUE(fresh->streamError());
        EXPECT_NE(fresh->streamError()->code(), net::kHTTPConnectionLostOnReuse);
        HTTPReadStream::closeIdleConnections();
    }
}

TEST_F(HTTPReadStreamTest, ErrorsByKind)
{
    struct Case {
        const char* name;
        LoopbackServer::Script script;
        const char* domain;
        long code;
    };
    const Case cases[] = {
        {"status 010", {LoopbackServer::Action::Reply, "HTTP/1.1 010 OK\r\nContent-Length: 0\r\n\r\n"},
         net::kHTTPStreamErrorDomain, net::kHTTPParseFailure},
        {"bad head", {LoopbackServer::Action::Reply, "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"},
         net::kHTTPStreamErrorDomain, net::kHTTPParseFailure},
        {"cut short", {LoopbackServer::Action::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhalf"},
         net::kHTTPStreamErrorDomain, net::kHTTPConnectionLost},
        {"closed without a reply", {LoopbackServer::Action::Close, {}}, net::kHTTPStreamErrorDomain, net::kHTTPConnectionLost},
        {"reset", {LoopbackServer::Action::Reset, {}}, fd::kPOSIXErrorDomain, ECONNRESET},
    };
    for (const Case& c : cases) {
        server.push(c.script);
        auto stream = HTTPReadStream::make(get(server.url("/")));
        StreamRun run = runToEnd(stream);
        ASSERT_TRUE(run.failed) << c.name;
        ASSERT_TRUE(stream->streamError()) << c.name;
        EXPECT_EQ(stream->streamError()->domain(), c.domain) << c.name;
        EXPECT_EQ(stream->streamError()->code(), c.code) << c.name;
        EXPECT_EQ(stream->streamStatus(), fd::StreamStatus::Error) << c.name;
    }

    auto refused = HTTPReadStream::make(get("http://127.0.0.1:" + std::to_string(tov::testing::freeTcpPort()) + "/"));
    runToEnd(refused);
    ASSERT_TRUE(refused->streamError());
    EXPECT_EQ(refused->streamError()->code(), ECONNREFUSED);

    auto noHost = HTTPReadStream::make(get("mailto:someone@example.com"));
    runToEnd(noHost);
    ASSERT_TRUE(noHost->streamError());
    EXPECT_EQ(noHost->streamError()->code(), net::kHTTPBadURL);
}

TEST_F(HTTPReadStreamTest, UnscheduledItWaitsAndReadsNothing)
{
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, std::string(100000, 'q'))});
    auto stream = HTTPReadStream::make(get(server.url("/")));
    StreamRun run;
    attach(stream, run);
    stream->schedule(dispatch::RunLoop::main(), std::string(dispatch::kDefaultMode));
    stream->open();
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return !run.body.empty(); }));
    stream->unschedule();
    std::size_t before = run.events.size();
    for (int i = 0; i < 50; ++i)
        dispatch::RunLoop::main()->runOnce(dispatch::kDefaultMode);
    EXPECT_EQ(run.events.size(), before);
    stream->schedule(dispatch::RunLoop::main(), std::string(dispatch::kDefaultMode));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return run.ended || run.failed; }));
    EXPECT_EQ(run.body.size(), 100000u);
}
