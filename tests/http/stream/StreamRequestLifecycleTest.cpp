// What a request carries into its HEAD request and its copies, how a
// redirect treats the method and body, what clearing the delegates stops,
// and what an upload tells its progress delegate.
#include "StreamPeers.h"

#include "support/MainLoopPump.h"

#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::text;

namespace {

LoopbackServer::Script lifecycleReply(int status, const net::HTTPHeaderFields& extra = {})
{
    return {LoopbackServer::Action::Reply, LoopbackServer::response(status, status < 300 ? "ok" : "", extra)};
}

class CountingFailures : public StreamHTTPRequestDelegate {
public:
    void requestFailed(StreamHTTPRequest&) override { ++failed; }
    void requestFinished(StreamHTTPRequest&) override { ++finished; }
    int failed = 0;
    int finished = 0;
};

class UploadProgress : public StreamProgressDelegate {
public:
    void setProgress(float value) override { values.push_back(value); }
    void requestDidSendBytes(StreamHTTPRequest&, std::int64_t amount) override { sent += amount; }
    void requestIncrementUploadSizeBy(StreamHTTPRequest&, std::int64_t amount) override { size += amount; }
    std::vector<float> values;
    std::int64_t sent = 0;
    std::int64_t size = 0;
};

} // namespace

TEST(StreamLifecycle, RedirectsKeepOrDropTheMethodAndBody)
{
    struct Case {
        int status;
        bool rfc2616;
        const char* method; // of the request that follows
        bool keepsBody;
    };
    const Case cases[] = {
        {302, false, "GET", false}, {302, true, "POST", true}, {301, false, "GET", false},
        {301, true, "POST", true},  {303, true, "GET", false}, {307, false, "POST", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.rfc2616 ? " as RFC 2616 says" : ""));
        LoopbackServer server;
        server.push(lifecycleReply(c.status, {{"Location", "/done"}}));
        server.push(lifecycleReply(200));
        auto request = StreamHTTPRequest::requestWithURL(server.url("/start"));
        request->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
        request->appendPostData({'b', 'o', 'd', 'y'});
        ASSERT_EQ(runRequest(request).completions, 1);
        auto received = server.received();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].method, "POST");
        EXPECT_EQ(received[1].target, "/done");
        EXPECT_EQ(received[1].method, c.method);
        EXPECT_EQ(received[1].body, c.keepsBody ? "body" : "");
    }
}

TEST(StreamLifecycle, AHeadRequestAsksForTheSameResourceForItsMainRequest)
{
    LoopbackServer server;
    server.push(lifecycleReply(200, {{"X-Size", "12"}}));
    auto request = StreamHTTPRequest::requestWithURL(server.url("/file"));
    request->addRequestHeader("X-Wanted", "yes");
    request->setTimeOutSeconds(7);
    auto head = request->HEADRequest();
    EXPECT_EQ(head->requestMethod(), "HEAD");
    EXPECT_EQ(head->url(), request->url());
    EXPECT_EQ(head->mainRequest(), request);
    EXPECT_EQ(head->timeOutSeconds(), 7);
    head->startSynchronous(); // its reports go to the main request
    EXPECT_TRUE(head->complete());
    EXPECT_FALSE(head->error());
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "HEAD");
    EXPECT_EQ(net::headerValue(received[0].headers, "X-Wanted"), "yes");
    EXPECT_EQ(net::headerValue(head->responseHeaders(), "X-Size"), "12");
}

TEST(StreamLifecycle, ACopySendsTheSameRequestWithoutTheBlocks)
{
    LoopbackServer server;
    server.push(lifecycleReply(200));
    server.push(lifecycleReply(200));
    auto request = StreamHTTPRequest::requestWithURL(server.url("/put"));
    request->setRequestMethod("PUT");
    request->appendPostData({'a', 'b', 'c'});
    request->addRequestHeader("X-Copy", "1");
    request->setTimeOutSeconds(3);
    request->setShouldRedirect(false);
    auto delegate = std::make_shared<CountingFailures>();
    request->setDelegate(delegate);
    auto blockRuns = std::make_shared<int>(0);
    request->setHeadersReceivedBlock([blockRuns](const net::HTTPHeaderFields&) { ++*blockRuns; });
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(*blockRuns, 1);

    auto again = request->copy();
    EXPECT_NE(again, request);
    EXPECT_EQ(again->timeOutSeconds(), 3);
    EXPECT_FALSE(again->shouldRedirect());
    EXPECT_EQ(again->delegate(), delegate);
    EXPECT_FALSE(again->complete());
    EXPECT_EQ(runRequest(again).completions, 1);
    EXPECT_EQ(*blockRuns, 1);                      // the original's block stayed behind
    EXPECT_EQ(delegate->finished, 2);
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.body, "abc");
        EXPECT_EQ(net::headerValue(r.headers, "X-Copy"), "1");
    }
}

TEST(StreamLifecycle, ClearingTheDelegatesCancelsWithoutTellingAnyone)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}});
    auto request = StreamHTTPRequest::requestWithURL(server.url("/"));
    auto delegate = std::make_shared<CountingFailures>();
    auto progress = std::make_shared<UploadProgress>();
    request->setDelegate(delegate);
    request->setDownloadProgressDelegate(progress);
    auto failures = std::make_shared<int>(0);
    request->setFailedBlock([failures] { ++*failures; });
    request->startAsynchronous();
    ASSERT_TRUE(server.waitForRequests(1));
    request->clearDelegatesAndCancel();
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return request->isFinished(); }));
    for (int i = 0; i < 5; ++i)
        dispatch::RunLoop::main()->runOnce(dispatch::kDefaultMode);
    EXPECT_TRUE(request->isCancelledRequest());
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code(), kStreamRequestCancelledErrorType);
    EXPECT_EQ(delegate->failed, 0);
    EXPECT_EQ(*failures, 0);
    EXPECT_FALSE(request->delegate());
    EXPECT_FALSE(request->downloadProgressDelegate());
}

TEST(StreamLifecycle, AnUploadReportsItsProgress)
{
    LoopbackServer server;
    server.push(lifecycleReply(200));
    std::vector<std::uint8_t> body(300000);
    std::iota(body.begin(), body.end(), std::uint8_t{0});
    auto request = StreamHTTPRequest::requestWithURL(server.url("/upload"));
    request->appendPostData(body);
    auto progress = std::make_shared<UploadProgress>();
    request->setUploadProgressDelegate(progress);
    std::uint64_t lastSent = 0;
    request->setBytesSentBlock([&lastSent](std::uint64_t amount, std::uint64_t total) {
        EXPECT_EQ(total, 300000u);
        lastSent = amount;
    });
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(server.received().at(0).body.size(), body.size());
    EXPECT_EQ(progress->size, 300000);
    EXPECT_EQ(progress->sent, 300000);
    EXPECT_EQ(lastSent, 300000u);
    ASSERT_FALSE(progress->values.empty());
    EXPECT_FLOAT_EQ(progress->values.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress->values.begin(), progress->values.end()));
}

TEST(StreamLifecycle, TheLoadsInnerPartsShowWhileItRuns)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}});
    auto request = StreamHTTPRequest::requestWithURL(server.url("/"));
    EXPECT_FALSE(request->statusTimer());
    EXPECT_FALSE(request->readStream());
    EXPECT_FALSE(request->connectionInfo());
    EXPECT_FALSE(request->postBodyReadStream());
    EXPECT_FALSE(request->fileDownloadOutputStream());
    EXPECT_FALSE(request->dataDecompressor());
    EXPECT_FALSE(request->haveExaminedHeaders());
    request->setHaveExaminedHeaders(true);
    EXPECT_TRUE(request->haveExaminedHeaders());
    request->setAttachment("photo.jpg");
    EXPECT_EQ(request->attachment(), "photo.jpg");
    EXPECT_FALSE(request->hud());
    EXPECT_FALSE(request->alert());
    request->setSynchronous(true);
    EXPECT_TRUE(request->isSynchronous());
    request->setSynchronous(false);
    {
        std::lock_guard lock(request->cancelledLock()); // recursive: the request's own calls still pass
        request->setRequestMethod("GET");
    }

    request->startAsynchronous();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return request->connectionInfo().has_value(); }));
    auto entry = request->connectionInfo();
    EXPECT_EQ(entry->id, request->connectionID());
    EXPECT_EQ(entry->request, request->requestID());
    EXPECT_EQ(entry->port, server.port());
    request->cancel();
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return request->isFinished(); }));
    EXPECT_FALSE(request->readStream());
}

namespace {

// A queue that confirms every redirect at once, counting them.
class ConfirmingQueue : public StreamRequestQueue {
public:
    bool confirmsRedirects() const override { return true; }
    void requestWillRedirectToURL(StreamHTTPRequest& request, const fd::URL& url) override
    {
        ++asked;
        request.redirectToURL(url);
    }
    void requestFinished(StreamHTTPRequest&) override { ++finished; }
    int asked = 0;
    int finished = 0;
};

} // namespace

TEST(StreamLifecycle, AQueueThatConfirmsRedirectsIsAskedFirst)
{
    LoopbackServer server;
    server.push(lifecycleReply(302, {{"Location", "/next"}}));
    server.push(lifecycleReply(200));
    auto queue = std::make_shared<ConfirmingQueue>();
    auto request = StreamHTTPRequest::requestWithURL(server.url("/start"));
    request->setQueue(queue);
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(queue->asked, 1);
    EXPECT_EQ(queue->finished, 1);
    EXPECT_EQ(text(request->responseData()), "ok");
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].target, "/next");
}

namespace {

class TakingData : public StreamHTTPRequestDelegate {
public:
    void requestDidReceiveData(StreamHTTPRequest&, const std::vector<std::uint8_t>& data) override
    {
        taken.append(data.begin(), data.end());
    }
    bool respondsToDataSelector(DataSelector) const override { return true; }
    std::string taken;
};

} // namespace

TEST(StreamLifecycle, ADelegateThatTakesTheDataGetsAllOfItAndTheRequestKeepsNone)
{
    LoopbackServer server;
    std::string body(100000, 'd');
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, body)});
    auto delegate = std::make_shared<TakingData>();
    auto request = StreamHTTPRequest::requestWithURL(server.url("/data"));
    request->setDelegate(delegate);
    ASSERT_EQ(runRequest(request).completions, 1);
    EXPECT_EQ(delegate->taken, body);
    EXPECT_EQ(text(request->responseData()), "");
    EXPECT_EQ(request->totalBytesRead(), body.size());
}

TEST(StreamLifecycle, AFreeQueueStartsTheRequestOnTheAddingThreadAndItStillCallsBackOnTheMainThread)
{
    struct Case {
        const char* name;
        bool fromWorker;
        bool suspended;
    };
    const Case cases[] = {{"added on the main thread", false, false},
                          {"added on a worker", true, false},
                          {"added to a suspended queue", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.push(lifecycleReply(200));
        auto request = StreamHTTPRequest::requestWithURL(server.url("/free"));
        auto queue = dispatch::OperationQueue::make(c.name);
        queue->setSuspended(c.suspended);
        int completions = 0;
        bool onMain = true;
        request->setCompletionBlock([&] {
            ++completions;
            onMain = onMain && dispatch::RunLoop::isMainThread();
        });
        std::atomic<bool> added{false};
        std::atomic<bool> startedOnReturn{false};
        auto add = [&] {
            queue->addOperation(request);
            startedOnReturn = request->isExecuting() || request->isFinished();
            added = true;
        };
        if (c.fromWorker)
            dispatch::Queue::global()->async(add);
        else
            add();
        // The main thread keeps serving its run loop while a worker adds.
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return added.load(); }));
        EXPECT_EQ(startedOnReturn.load(), !c.suspended);
        queue->setSuspended(false);
        ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return completions > 0 && request->isFinished(); }));
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(request->responseString().value_or("<none>"), "ok");
    }
}
