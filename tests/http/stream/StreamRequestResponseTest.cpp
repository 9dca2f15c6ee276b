// The response side: gzip bodies in memory and in files, resumed downloads,
// redirects, the retry of a lost kept connection, TLS, cancelling, the
// synchronous form, and reports to delegates.
#include "StreamPeers.h"

#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"

#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/RunLoop.h"
#include "foundation/FileUtil.h"
#include "http/stream/StreamDataCompressor.h"
#include "http/stream/StreamDataDecompressor.h"
#include "network/HTTPReadStream.h"
#include "network/URLError.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::streamPeers;
using tov::testing::text;

namespace {

std::string fileText(const std::filesystem::path& path)
{
    auto bytes = fd::readFile(path);
    return bytes ? *bytes : std::string("<missing>");
}

} // namespace

TEST(StreamResponse, GzipBodiesInMemory)
{
    auto& peers = streamPeers();
    for (bool waitToInflate : {true, false}) {
        auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/gzip/text.txt");
        request->setShouldWaitToInflateCompressedResponses(waitToInflate);
        ASSERT_EQ(runRequest(request).completions, 1);
        EXPECT_TRUE(request->isResponseCompressed());
        EXPECT_EQ(text(request->responseData()), peers.textFile);
        EXPECT_FALSE(net::headerValue(request->responseHeaders(), "Content-Length")); // chunked
        EXPECT_EQ(request->contentLength(), request->totalBytesRead());
        EXPECT_LT(request->totalBytesRead(), peers.textFile.size() / 4);
        if (waitToInflate)
            EXPECT_EQ(request->rawResponseData().size(), request->totalBytesRead());
        else
            EXPECT_EQ(text(request->rawResponseData()), peers.textFile); // inflated as it came
    }
}

TEST(StreamResponse, DownloadsToFiles)
{
    auto& peers = streamPeers();
    tov::testing::TempDir dir;
    struct Case {
        const char* path;
        bool waitToInflate;
        const std::string* content;
    };
    const Case cases[] = {
        {"/static/big.bin", true, &peers.bigFile},
        {"/gzip/text.txt", true, &peers.textFile},
        {"/gzip/text.txt", false, &peers.textFile},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto destination = dir.path() / ("out" + std::to_string(n++));
        ASSERT_TRUE(fd::writeFileAtomically(destination, "old content"));
        auto request = StreamHTTPRequest::requestWithURL(peers.plain + c.path);
        request->setDownloadDestinationPath(destination);
        request->setShouldWaitToInflateCompressedResponses(c.waitToInflate);
        ASSERT_EQ(runRequest(request).completions, 1) << c.path;
        EXPECT_EQ(fileText(destination), *c.content) << c.path;
        EXPECT_TRUE(request->rawResponseData().empty());
        EXPECT_TRUE(request->temporaryFileDownloadPath().empty());
        EXPECT_TRUE(request->temporaryUncompressedDataDownloadPath().empty());
    }
}

TEST(StreamResponse, ResumedDownloads)
{
    tov::testing::TempDir dir;
    const std::string whole = "0123456789abcdefghij";
    struct Case {
        const char* name;
        std::string reply;
        bool succeeds;
        std::string file;
        std::uint64_t partialAfter;
    };
    const Case cases[] = {
        {"continues", LoopbackServer::response(206, whole.substr(8), {{"Content-Range", "bytes 8-19/20"}}), true, whole, 8},
        {"server ignores the range", LoopbackServer::response(200, whole), true, whole, 0},
        {"range that does not continue", LoopbackServer::response(206, whole.substr(4), {{"Content-Range", "bytes 4-19/20"}}),
         false, "01234567", 8},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply, c.reply});
        auto partial = dir.path() / (std::string(c.name) + ".part");
        auto destination = dir.path() / (std::string(c.name) + ".bin");
        ASSERT_TRUE(fd::writeFileAtomically(partial, whole.substr(0, 8)));
        auto request = StreamHTTPRequest::requestWithURL(server.url("/file"));
        request->setDownloadDestinationPath(destination);
        request->setTemporaryFileDownloadPath(partial);
        request->setAllowResumeForFileDownloads(true);
        std::vector<std::int64_t> sizes;
        request->setDownloadSizeIncrementedBlock([&sizes](std::int64_t amount) { sizes.push_back(amount); });
        auto outcome = runRequest(request);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net::headerValue(server.received().at(0).headers, "Range"), "bytes=8-");
        EXPECT_EQ(outcome.completions, c.succeeds ? 1 : 0);
        EXPECT_EQ(request->partialDownloadSize(), c.partialAfter);
        EXPECT_EQ(fileText(c.succeeds ? destination : partial), c.file);
        if (!c.succeeds) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), kStreamFileManagementError);
        }
        if (c.partialAfter == 0 && c.succeeds) { // the partial size was taken back from the progress
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), -8), sizes.end());
        }
    }
    // nginx answers ranges for real.
    auto& peers = streamPeers();
    auto partial = dir.path() / "big.part";
    auto destination = dir.path() / "big.bin";
    ASSERT_TRUE(fd::writeFileAtomically(partial, peers.bigFile.substr(0, 300000)));
    auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/static/big.bin");
    request->setDownloadDestinationPath(destination);
    request->setTemporaryFileDownloadPath(partial);
    request->setAllowResumeForFileDownloads(true);
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(request->responseStatusCode(), 206);
    EXPECT_EQ(request->totalBytesRead(), peers.bigFile.size() - 300000);
    EXPECT_EQ(fileText(destination), peers.bigFile);
}

TEST(StreamResponse, Redirects)
{
    auto& peers = streamPeers();
    auto chain = StreamHTTPRequest::requestWithURL(peers.plain + "/redirect/1");
    int redirected = 0;
    chain->setRequestRedirectedBlock([&redirected] { ++redirected; });
    ASSERT_EQ(runRequest(chain).completions, 1);
    EXPECT_EQ(chain->responseStatusCode(), 200);
    EXPECT_EQ(text(chain->responseData()), "hello");
    EXPECT_EQ(chain->redirectCount(), 3);
    EXPECT_EQ(redirected, 3);
    EXPECT_EQ(chain->originalURL()->absoluteString(), peers.plain + "/redirect/1");
    EXPECT_EQ(chain->url()->absoluteString(), peers.plain + "/static/hello.txt");

    LoopbackServer loop;
    loop.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                      LoopbackServer::keepAliveResponse(302, "", {{"Location", "/again"}})};
    });
    auto looping = StreamHTTPRequest::requestWithURL(loop.url("/again"));
    auto outcome = runRequest(looping);
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kStreamTooMuchRedirectionErrorType);
    EXPECT_EQ(loop.received().size(), 6u); // five redirects are followed
    EXPECT_EQ(looping->redirectCount(), 6);

    auto noFollow = StreamHTTPRequest::requestWithURL(peers.plain + "/redirect/1");
    noFollow->setShouldRedirect(false);
    ASSERT_EQ(runRequest(noFollow).completions, 1);
    EXPECT_EQ(noFollow->responseStatusCode(), 302);
}

TEST(StreamResponse, WhatARedirectKeeps)
{
    auto& peers = streamPeers();
    struct Case {
        const char* path;
        const char* method;
        bool keepsBody;
        bool keepsAuthorization;
    };
    const Case cases[] = {
        {"/see-other", "GET", false, false},  // 303: a GET without body, only User-Agent and Accept
        {"/temporary", "POST", true, true},   // 307 on the same server: method, body and headers stay
        {"/elsewhere", "POST", true, false},  // 307 to another server: credentials stay behind
    };
    for (const Case& c : cases) {
        auto before = peers.echo->received().size();
        auto request = StreamHTTPRequest::requestWithURL(peers.plain + c.path);
        request->addRequestHeader("Authorization", "Basic dGVhY2hlcjpzZWNyZXQ=");
        request->addRequestHeader("Accept", "text/plain");
        request->addRequestHeader("X-Custom", "1");
        request->setPostBody({'a', 'b', 'c'});
        ASSERT_EQ(runRequest(request).completions, 1) << c.path;
        auto received = peers.echo->received();
        ASSERT_EQ(received.size(), before + 1) << c.path;
        const auto& last = received.back();
        EXPECT_EQ(last.method, c.method) << c.path;
        EXPECT_EQ(last.body, c.keepsBody ? "abc" : "") << c.path;
        EXPECT_EQ(net::headerValue(last.headers, "Authorization").has_value(), c.keepsAuthorization) << c.path;
        EXPECT_EQ(net::headerValue(last.headers, "X-Custom").has_value(), c.keepsBody) << c.path;
        EXPECT_EQ(net::headerValue(last.headers, "Accept"), "text/plain") << c.path;
        EXPECT_TRUE(net::headerValue(last.headers, "User-Agent")) << c.path;
    }
}

TEST(StreamResponse, ALostKeptConnectionIsRetriedOnceOnANewOne)
{
    struct Case {
        const char* name;
        int losses;
        bool succeeds;
    };
    for (const Case& c : {Case{"one loss", 1, true}, Case{"two losses", 2, false}}) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "first")});
        for (int i = 0; i < c.losses; ++i)
            server.push({LoopbackServer::Action::Close, {}});
        server.push({LoopbackServer::Action::Reply, LoopbackServer::keepAliveResponse(200, "second")});
        auto first = StreamHTTPRequest::requestWithURL(server.url("/"));
        ASSERT_EQ(runRequest(first).completions, 1);
        auto second = StreamHTTPRequest::requestWithURL(server.url("/"));
        auto outcome = runRequest(second);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome.completions, c.succeeds ? 1 : 0);
        EXPECT_EQ(second->retryCount(), 1);
        EXPECT_EQ(server.received().size(), static_cast<std::size_t>(2 + (c.succeeds ? 1 : 1)));
        if (c.succeeds) {
            EXPECT_EQ(text(second->responseData()), "second");
            EXPECT_NE(second->connectionID(), first->connectionID());
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), kStreamConnectionFailureErrorType);
            EXPECT_EQ(outcome.error->localizedDescription(), "A connection failure occurred");
        }
        StreamHTTPRequest::expirePersistentConnections();
        net::HTTPReadStream::closeIdleConnections();
    }
}

TEST(StreamResponse, ConnectionFailures)
{
    auto refused = StreamHTTPRequest::requestWithURL("http://127.0.0.1:" + std::to_string(tov::testing::freeTcpPort()) + "/");
    auto outcome = runRequest(refused);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kStreamConnectionFailureErrorType);
    auto underlying = fd::underlyingError(*outcome.error);
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->code(), ECONNREFUSED);

    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply, "HTTP/1.1 010 Odd\r\nContent-Length: 0\r\n\r\n"});
    auto odd = StreamHTTPRequest::requestWithURL(server.url("/"));
    outcome = runRequest(odd);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kStreamConnectionFailureErrorType);
}

// A head with no fields at all is still one head: reported once, and the
// body after it read to the end.
TEST(StreamResponse, AHeadWithoutFieldsIsTakenOnce)
{
    LoopbackServer server;
    const std::string body(50000, 'b');
    server.push({LoopbackServer::Action::Reply, "HTTP/1.0 200 OK\r\n\r\n" + body});
    auto request = StreamHTTPRequest::requestWithURL(server.url("/bare"));
    int heads = 0;
    request->setHeadersReceivedBlock([&heads](const net::HTTPHeaderFields&) { ++heads; });
    auto outcome = runRequest(request);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_TRUE(text(request->responseData()) == body) << request->responseData()->size();
}

TEST(StreamResponse, TLSChecksTheChainAndTheNameAndOffersTheClientIdentity)
{
    auto& peers = streamPeers();
    auto plain = StreamHTTPRequest::requestWithURL(peers.secure + "/static/hello.txt");
    ASSERT_EQ(runRequest(plain).completions, 1) << plain->error()->description();
    EXPECT_EQ(text(plain->responseData()), "hello");
    EXPECT_EQ(net::headerValue(plain->responseHeaders(), "X-Client-Verify"), "NONE");

    auto identified = StreamHTTPRequest::requestWithURL(peers.secure + "/static/hello.txt");
    identified->setClientCertificateIdentity(net::TLSClientIdentity{peers.client.certificatePem, peers.client.keyPem});
    ASSERT_EQ(runRequest(identified).completions, 1);
    EXPECT_EQ(net::headerValue(identified->responseHeaders(), "X-Client-Verify"), "SUCCESS");
    EXPECT_EQ(net::headerValue(identified->responseHeaders(), "X-Client-Subject"), "CN=Tov Test Client");
    // The identity sets the connection apart: the two did not share one.
    EXPECT_NE(identified->connectionID(), plain->connectionID());

    for (const std::string& base : {peers.wrongName, peers.unknownCA}) {
        for (bool validates : {true, false}) {
            auto refused = StreamHTTPRequest::requestWithURL(base + "/static/hello.txt");
            refused->setValidatesSecureCertificate(validates); // relaxes nothing
            auto outcome = runRequest(refused);
            ASSERT_TRUE(outcome.error) << base;
            EXPECT_EQ(outcome.error->code(), kStreamConnectionFailureErrorType);
            EXPECT_EQ(outcome.error->localizedDescription(),
                      "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/"
                      "self-signed certificate, clock set to wrong date)");
            auto underlying = fd::underlyingError(*outcome.error);
            ASSERT_TRUE(underlying);
            EXPECT_EQ(underlying->domain(), "NSOSStatusErrorDomain");
            EXPECT_GE(underlying->code(), -9818);
            EXPECT_LE(underlying->code(), -9800);
        }
    }
}

TEST(StreamResponse, CancellingReportsCode4Once)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}});
    auto request = StreamHTTPRequest::requestWithURL(server.url("/"));
    auto failures = std::make_shared<int>(0);
    request->setFailedBlock([failures] { ++*failures; });
    request->startAsynchronous();
    ASSERT_TRUE(server.waitForRequests(1));
    request->cancel();
    request->cancel();
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return *failures > 0 && request->isFinished(); }));
    request->cancel(); // complete: nothing happens
    for (int i = 0; i < 5; ++i)
        dispatch::RunLoop::main()->runOnce(dispatch::kDefaultMode);
    EXPECT_EQ(*failures, 1);
    EXPECT_TRUE(request->isCancelledRequest());
    EXPECT_EQ(request->error()->code(), kStreamRequestCancelledErrorType);
    EXPECT_EQ(request->error()->localizedDescription(), "The request was cancelled");
}

TEST(StreamResponse, ASynchronousRequestReturnsOnceComplete)
{
    auto& peers = streamPeers();
    auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/static/hello.txt");
    bool completed = false;
    request->setCompletionBlock([&completed] { completed = true; });
    request->startSynchronous();
    EXPECT_TRUE(request->complete());
    EXPECT_FALSE(request->inProgress());
    EXPECT_TRUE(request->isSynchronous());
    EXPECT_TRUE(completed); // on the main thread the report runs before the call returns
    EXPECT_EQ(text(request->responseData()), "hello");
}

namespace {

class RaisingDelegate : public StreamHTTPRequestDelegate {
public:
    void requestStarted(StreamHTTPRequest&) override { throw std::runtime_error("delegate broke"); }
    void requestFinished(StreamHTTPRequest&) override { ++finished; }
    // A request that fails at once may end before its start reaches the main thread.
    void requestFailed(StreamHTTPRequest&) override { throw std::runtime_error("delegate broke on failure"); }
    int finished = 0;
};

class CountingProgress : public StreamProgressDelegate {
public:
    void setProgress(float value) override { values.push_back(value); }
    void requestDidReceiveBytes(StreamHTTPRequest&, std::int64_t amount) override { received += amount; }
    std::vector<float> values;
    std::int64_t received = 0;
};

} // namespace

TEST(StreamResponse, ADelegateThatRaisesInStartedIsLoggedAndTheRequestGoesOn)
{
    tov::testing::LogCapture log;
    auto delegate = std::make_shared<RaisingDelegate>();
    auto request = StreamHTTPRequest::requestWithURL(streamPeers().plain + "/static/hello.txt");
    request->setDelegate(delegate);
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(log.has("错误1 : delegate broke"));
}

TEST(StreamResponse, AServerThatSendsSlowlyGivesProgressInSteps)
{
    auto& peers = streamPeers();
    const std::string body = peers.bigFile.substr(0, 131072);
    // Half the body, then nothing more until the client has reported what it
    // has at a status check: the steps do not hang on how fast anything runs.
    LoopbackServer server;
    std::atomic<std::size_t> reports{0};
    LoopbackServer::Script script;
    script.response = LoopbackServer::response(200, body);
    script.pauseAfter = script.response.size() - body.size() / 2;
    script.beforeRest = [&reports] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reports.load() == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    server.push(std::move(script));
    auto progress = std::make_shared<CountingProgress>();
    auto request = StreamHTTPRequest::requestWithURL(server.url("/slow/data.bin"));
    request->setDownloadProgressDelegate(progress);
    std::vector<std::uint64_t> amounts;
    request->setBytesReceivedBlock([&amounts, &reports](std::uint64_t amount, std::uint64_t total) {
        EXPECT_EQ(total, 131072u);
        amounts.push_back(amount);
        ++reports;
    });
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_GE(amounts.size(), 2u); // reported at the status checks, not once at the end
    EXPECT_EQ(std::accumulate(amounts.begin(), amounts.end(), std::uint64_t{0}), 131072u);
    ASSERT_GT(progress->values.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress->values.begin(), progress->values.end()));
    EXPECT_FLOAT_EQ(progress->values.back(), 1.0f);
    EXPECT_EQ(text(request->responseData()), body);
}

TEST(StreamResponse, ProgressReachesDelegatesUnlessClearedMeanwhile)
{
    auto& peers = streamPeers();
    auto progress = std::make_shared<CountingProgress>();
    auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/static/big.bin");
    request->setDownloadProgressDelegate(progress);
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(progress->received, static_cast<std::int64_t>(peers.bigFile.size()));
    ASSERT_FALSE(progress->values.empty());
    EXPECT_FLOAT_EQ(progress->values.back(), 1.0f);

    // Values in flight to the main thread go nowhere once the delegate is cleared there.
    auto cleared = std::make_shared<CountingProgress>();
    auto second = StreamHTTPRequest::requestWithURL(peers.plain + "/static/big.bin");
    second->setDownloadProgressDelegate(cleared);
    second->startAsynchronous();
    EXPECT_EQ(second->waitUntilFinished(20), dispatch::WaitResult::Done); // the main loop does not run meanwhile
    second->setDownloadProgressDelegate(nullptr);
    tov::testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(0));
    for (int i = 0; i < 20; ++i)
        dispatch::RunLoop::main()->runOnce(dispatch::kDefaultMode);
    EXPECT_EQ(cleared->received, 0);
    EXPECT_TRUE(cleared->values.empty());
}

TEST(StreamResponse, ARequestWithABodyGetsHalfAsLongAgainBeforeItTimesOut)
{
    struct Case {
        const char* name;
        bool body;
        double quiet;    // further seconds of silence that still pass
        double timedOut; // further seconds of silence after which it has failed
    };
    // Time-out 5 s; the first status check (0.25 s) records the body as sent.
    const Case cases[] = {
        {"GET", false, 4.5, 5.25},
        {"POST with a body", true, 7.25, 7.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch::VirtualClock clock;
        LoopbackServer silent;
        silent.push({LoopbackServer::Action::Hang, {}});
        auto request = StreamHTTPRequest::requestWithURL(silent.url("/upload"));
        request->setTimeOutSeconds(5);
        if (c.body)
            request->appendPostData({'a', 'b', 'c'});
        auto failures = std::make_shared<int>(0);
        request->setFailedBlock([failures] { ++*failures; });
        request->startAsynchronous();
        ASSERT_TRUE(silent.waitForRequests(1));
        clock.advance(0.25);
        clock.advance(c.quiet);
        EXPECT_EQ(*failures, 0);
        clock.advance(c.timedOut - c.quiet);
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return *failures > 0 && request->isFinished(); }));
        EXPECT_EQ(*failures, 1);
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->code(), kStreamRequestTimedOutErrorType);
    }
}

TEST(StreamResponse, CredentialsAndCookiesNeverReachTheLog)
{
    struct Case {
        const char* name;
        LoopbackServer::Action action;
        const char* response;
    };
    const std::string redirect = LoopbackServer::response(302, "", {{"Location", "/done"}});
    const std::string ok = LoopbackServer::response(200, "ok");
    const std::string bad = "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n";
    const Case cases[] = {
        {"answered", LoopbackServer::Action::Reply, ok.c_str()},
        {"redirected", LoopbackServer::Action::Reply, redirect.c_str()},
        {"bad head", LoopbackServer::Action::Reply, bad.c_str()},
        {"reset", LoopbackServer::Action::Reset, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tov::testing::LogCapture log;
        LoopbackServer server;
        server.push({c.action, c.response});
        server.push({LoopbackServer::Action::Reply, ok});
        auto request = StreamHTTPRequest::requestWithURL(server.url("/"));
        request->addRequestHeader("Authorization", "Basic c2VjcmV0LXVzZXI6c2VjcmV0LXBhc3M=");
        request->addRequestHeader("Cookie", "session=cookie-secret-42");
        auto delegate = std::make_shared<RaisingDelegate>(); // makes the request log something
        request->setDelegate(delegate);
        request->setShouldAttemptPersistentConnection(false);
        runRequest(request);
        ASSERT_FALSE(server.received().empty());
        EXPECT_EQ(net::headerValue(server.received()[0].headers, "Cookie"), "session=cookie-secret-42");
        auto messages = log.messages();
        EXPECT_FALSE(messages.empty());
        for (const std::string& message : messages) {
            EXPECT_EQ(message.find("c2VjcmV0"), std::string::npos) << message;
            EXPECT_EQ(message.find("cookie-secret-42"), std::string::npos) << message;
            EXPECT_EQ(message.find("Authorization"), std::string::npos) << message;
        }
    }
}

TEST(StreamResponse, AGzipBombFromThePeerIsCapped)
{
    std::vector<std::uint8_t> zeros(8 << 20, 0);
    auto bomb = StreamDataCompressor::compressData(zeros);
    ASSERT_TRUE(bomb);
    const std::string reply =
        LoopbackServer::response(200, std::string_view(reinterpret_cast<const char*>(bomb->data()), bomb->size()),
                                 {{"Content-Encoding", "gzip"}});
    StreamDataDecompressor::setMaximumInflatedLength(std::uint64_t{1} << 20);
    tov::testing::TempDir dir;
    struct Case {
        const char* name;
        bool toFile;
        bool waitToInflate;
    };
    const Case cases[] = {
        {"memory, inflated when asked for", false, true},
        {"memory, inflated as it comes", false, false},
        {"file, inflated at the end", true, true},
        {"file, inflated as it comes", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply, reply});
        auto request = StreamHTTPRequest::requestWithURL(server.url("/bomb"));
        request->setShouldWaitToInflateCompressedResponses(c.waitToInflate);
        auto target = dir.path() / (std::string(c.name) + ".bin");
        if (c.toFile)
            request->setDownloadDestinationPath(target);
        auto outcome = runRequest(request);
        EXPECT_FALSE(fd::fileExists(target));
        EXPECT_EQ(outcome.completions, 0) << "a body past the cap is never done";
        ASSERT_TRUE(outcome.error);
        // The error of every HTTP path for a body past the cap.
        EXPECT_TRUE(net::isURLError(*outcome.error, net::URLErrorCode::DataLengthExceedsMaximum))
            << outcome.error->description();
        // Nothing of a refused body is kept or handed out, inflated or not.
        EXPECT_TRUE(request->responseData().value_or(std::vector<std::uint8_t>{}).empty());
        EXPECT_TRUE(request->rawResponseData().empty());
    }
    StreamDataDecompressor::setMaximumInflatedLength(std::nullopt);
}

// Reports go to the main thread only when something would hear them: a
// request no one listens to leaves the main loop with nothing to run (each
// post would wake it), one with a completion block is told there. The
// activity indicator, which follows every request on the main thread, is off,
// and the virtual clock keeps timers left by earlier tests from falling due.
TEST(StreamResponse, OnlyAHeardRequestReportsOnTheMainThread)
{
    dispatch::VirtualClock clock;
    StreamHTTPRequest::setShouldUpdateNetworkActivityIndicator(false);
    LoopbackServer server;
    auto queue = dispatch::OperationQueue::make("reports");
    while (dispatch::RunLoop::main()->runOnce()) {
    }
    auto quiet = StreamHTTPRequest::requestWithURL(server.url("/quiet"));
    queue->addOperation(quiet);
    quiet->waitUntilFinished();
    EXPECT_FALSE(quiet->error());
    EXPECT_FALSE(dispatch::RunLoop::main()->hasReadyWork(dispatch::kDefaultMode));

    auto heard = StreamHTTPRequest::requestWithURL(server.url("/heard"));
    auto completed = std::make_shared<std::atomic<bool>>(false);
    heard->setCompletionBlock([completed] { *completed = true; });
    queue->addOperation(heard);
    heard->waitUntilFinished();
    EXPECT_TRUE(tov::testing::runMainLoopUntil([&] { return completed->load(); }));
    StreamHTTPRequest::setShouldUpdateNetworkActivityIndicator(true);
}
