// The network queue against nginx and loopback peers: HEAD copies before
// their GETs, the progress totals, cancelling all on a failure, copies and
// resets, and the refusal of anything that is not a request.
#include "StreamPeers.h"

#include "support/MainLoopPump.h"

#include "dispatch/Clock.h"
#include "dispatch/Diagnostics.h"
#include "dispatch/RunLoop.h"
#include "http/stream/StreamNetworkQueue.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runMainLoopUntil;
using tov::testing::streamPeers;

namespace {

// Drives real queues and compares what they report with what the peers received. Tests that run
// requests build the queue through watchedQueue(), which ties its selectors to a QueueWatcher,
// then call go() and pump the main loop in runUntilEnded() until the watcher has counted the
// queue's end. The watcher keeps events in the order they came, the error codes and the byte
// counters at the end, and ProgressRecorder keeps the progress values. The records fill only while
// the loop runs, so expectations on them come after it.
class QueueWatcher : public StreamNetworkQueueDelegate {
public:
    void started(StreamHTTPRequest& r) { events.push_back("start " + r.url()->path()); }
    void finished(StreamHTTPRequest& r) { events.push_back("finish " + r.url()->path()); }
    void failed(StreamHTTPRequest& r)
    {
        events.push_back("fail " + r.url()->path());
        failureCodes.push_back(r.error() ? r.error()->code() : 0);
    }
    void ended(StreamNetworkQueue& q)
    {
        ++queueEnds;
        // Stored as downloaded, total to download, uploaded, total to upload; the cancel test
        // picks index 1. They are read inside the callback because that test checks the counters
        // as they stood when the end was reported.
        countersAtEnd = {q.bytesDownloadedSoFar(), q.totalBytesToDownload(), q.bytesUploadedSoFar(),
                         q.totalBytesToUpload()};
    }
    std::vector<std::string> events;
    std::vector<long> failureCodes;
    std::vector<std::uint64_t> countersAtEnd;
    int queueEnds = 0;
};

class ProgressRecorder : public StreamProgressDelegate {
public:
    void setProgress(float value) override { values.push_back(value); }
    std::vector<float> values;
};

// Ties the watcher's handlers to the queue. They override nothing in the delegate class, so each
// member pointer is cast to the queue's selector type; C++ allows such a call only on an object
// that really is a QueueWatcher, so a different delegate needs its own selectors.
fd::Ref<StreamNetworkQueue> watchedQueue(const fd::Ref<QueueWatcher>& watcher)
{
    auto queue = StreamNetworkQueue::queue();
    queue->setDelegate(watcher);
    using W = QueueWatcher;
    queue->setRequestDidStartSelector(static_cast<StreamNetworkQueue::Selector>(&W::started));
    queue->setRequestDidFinishSelector(static_cast<StreamNetworkQueue::Selector>(&W::finished));
    queue->setRequestDidFailSelector(static_cast<StreamNetworkQueue::Selector>(&W::failed));
    queue->setQueueDidFinishSelector(static_cast<StreamNetworkQueue::QueueSelector>(&W::ended));
    return queue;
}

// Waits for at least `ends` reports of the end and returns false if the pump gave up first. A
// surplus end report arriving in the extra turns still shows in queueEnds.
bool runUntilEnded(const fd::Ref<QueueWatcher>& watcher, int ends = 1)
{
    bool done = runMainLoopUntil([&] { return watcher->queueEnds >= ends; });
    // Reports posted after the last one (progress values) are out too.
    for (int i = 0; i < 3; ++i)
        dispatch::RunLoop::main()->runOnce(dispatch::kDefaultMode);
    return done;
}

} // namespace

// Fixes defaults that later tests lean on: nothing starts before go(), and a failure cancels the
// rest unless a test turns that off. Calling go() on an empty queue still lifts the suspension.
TEST(StreamNetworkQueue, ANewQueueWaitsForGoAndCountsFour)
{
    auto queue = StreamNetworkQueue::queue();
    EXPECT_TRUE(queue->isSuspended());
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 4);
    EXPECT_TRUE(queue->shouldCancelAllRequestsOnFailure());
    EXPECT_FALSE(queue->showAccurateProgress());
    queue->go();
    EXPECT_FALSE(queue->isSuspended());
}

TEST(StreamNetworkQueue, AnythingButARequestIsRefused)
{
    std::vector<std::string> reported;
    auto previous =
        dispatch::setProgrammingErrorHandler([&](std::string_view message) { reported.emplace_back(message); });
    auto queue = StreamNetworkQueue::queue();
    queue->addOperation(fd::make<dispatch::Operation>());
    queue->addOperation([] {});
    // Restored before the first ASSERT, which returns from the test on failure and would otherwise
    // leave a handler writing to a dead vector.
    dispatch::setProgrammingErrorHandler(std::move(previous));
    ASSERT_EQ(reported.size(), 2u);
    for (const auto& message : reported)
        EXPECT_EQ(message, "AttemptToAddInvalidRequest: Attempted to add an object that was not an StreamHTTPRequest "
                           "to an StreamNetworkQueue");
    EXPECT_EQ(queue->requestsCount(), 0);
    EXPECT_EQ(queue->operationCount(), 0u);
}

// Follows three downloads from the queue's setup to the order in which the echo peer saw them. The
// operations are inspected before go(), while the queue is suspended and none can have left it.
TEST(StreamNetworkQueue, AccurateProgressSendsEachHeadBeforeItsGet)
{
    auto& peers = streamPeers();
    auto watcher = fd::make<QueueWatcher>();
    auto queue = watchedQueue(watcher);
    auto download = fd::make<ProgressRecorder>();
    queue->setDownloadProgressDelegate(download);
    queue->setShowAccurateProgress(true);
    const std::vector<std::string> paths = {"/echo/queue-a", "/echo/queue-b", "/echo/queue-c"};
    for (const auto& path : paths)
        queue->addOperation(StreamHTTPRequest::requestWithURL(peers.plain + path));
    // Added before go(): each GET waits for a HEAD copy of priority 10.
    EXPECT_EQ(queue->operationCount(), 6u);
    int heads = 0;
    for (const auto& op : queue->operations()) {
        auto request = std::dynamic_pointer_cast<StreamHTTPRequest>(op);
        ASSERT_TRUE(request);
        if (request->requestMethod() == "HEAD") {
            ++heads;
            EXPECT_EQ(request->queuePriorityValue(), 10);
            EXPECT_TRUE(request->mainRequest());
        } else {
            // The dependency on the HEAD is what holds the GET back. Priority alone only orders
            // operations that are ready, and with four slots the GET could start beside its HEAD.
            EXPECT_EQ(request->dependencies().size(), 1u);
            EXPECT_FALSE(request->shouldResetDownloadProgress());
        }
    }
    EXPECT_EQ(heads, 3);
    EXPECT_EQ(queue->requestsCount(), 3);
    queue->go();
    ASSERT_TRUE(runUntilEnded(watcher));

    // The echo peer is shared by the whole process and may have logged other tests' requests,
    // hence the prefix filter.
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& r : peers.echo->received())
        if (r.target.starts_with("/echo/queue-"))
            order.emplace_back(r.method, r.target);
    ASSERT_EQ(order.size(), 6u);
    for (const auto& path : paths) {
        const std::string& target = path;
        auto head = std::find(order.begin(), order.end(), std::make_pair(std::string("HEAD"), target));
        auto get = std::find(order.begin(), order.end(), std::make_pair(std::string("GET"), target));
        ASSERT_NE(head, order.end()) << target;
        ASSERT_NE(get, order.end()) << target;
        EXPECT_LT(head - order.begin(), get - order.begin()) << target;
    }
    // HEAD copies are never reported: three starts, three finishes, one end.
    EXPECT_EQ(std::count_if(watcher->events.begin(), watcher->events.end(),
                            [](const std::string& e) { return e.starts_with("finish "); }),
              3);
    EXPECT_EQ(std::count_if(watcher->events.begin(), watcher->events.end(),
                            [](const std::string& e) { return e.starts_with("start "); }),
              3);
    EXPECT_EQ(watcher->queueEnds, 1);
    EXPECT_EQ(queue->requestsCount(), 0);
    // The HEAD answers told the sizes up front (the echo's answer to a HEAD is one byte longer).
    EXPECT_EQ(queue->totalBytesToDownload(), queue->bytesDownloadedSoFar() + 3);
    ASSERT_FALSE(download->values.empty());
    EXPECT_FLOAT_EQ(download->values.front(), 0.0f);
}

// Runs the same three downloads in three setups. Without accurate progress each request counts 1
// in both directions; with it the download total is the sum of the sizes, 3 * 1048576 = 3145728
// bytes, wherever the sizes were learnt.
TEST(StreamNetworkQueue, TotalsCountBytesOrOneUnitPerRequest)
{
    auto& peers = streamPeers();
    struct Case {
        bool accurate;
        bool addAfterGo;
        std::uint64_t expectedDownload;
        std::size_t heads;
    };
    const std::uint64_t big = peers.bigFile.size();
    const Case cases[] = {
        {false, false, 3, 0},
        {true, false, 3 * big, 3},
        // Added to a running queue: no HEAD copy, sizes counted from each GET's own headers.
        {true, true, 3 * big, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.accurate ? "accurate" : "one unit each") + (c.addAfterGo ? ", after go" : ""));
        auto watcher = fd::make<QueueWatcher>();
        auto queue = watchedQueue(watcher);
        auto download = fd::make<ProgressRecorder>();
        queue->setDownloadProgressDelegate(download);
        queue->setShowAccurateProgress(c.accurate);
        if (c.addAfterGo)
            queue->go();
        // Holding the requests here keeps them alive past the queue's end, so their bodies can be
        // measured.
        std::vector<fd::Ref<StreamHTTPRequest>> requests;
        for (int i = 0; i < 3; ++i) {
            requests.push_back(StreamHTTPRequest::requestWithURL(peers.plain + "/static/big.bin"));
            queue->addOperation(requests.back());
        }
        if (!c.accurate) {
            EXPECT_EQ(queue->totalBytesToDownload(), 3u);
            EXPECT_EQ(queue->totalBytesToUpload(), 3u);
        }
        // Checked only while the queue is still suspended: on a running queue an operation may
        // already have finished and left.
        if (!c.addAfterGo) {
            EXPECT_EQ(queue->operationCount(), 3 + c.heads);
        }
        queue->go();
        ASSERT_TRUE(runUntilEnded(watcher));
        EXPECT_EQ(queue->totalBytesToDownload(), c.expectedDownload);
        EXPECT_EQ(queue->bytesDownloadedSoFar(), c.expectedDownload);
        ASSERT_FALSE(download->values.empty());
        EXPECT_FLOAT_EQ(download->values.back(), 1.0f);
        for (const auto& request : requests)
            EXPECT_EQ(request->rawResponseData().size(), big);
    }
}

// Two requests hang and one is reset; the rounds differ in what the reset does to the others. All
// three fit in the default four slots, so none waits for another to finish.
TEST(StreamNetworkQueue, OneFailureCancelsTheOthersAndTheLastEndsTheQueue)
{
    LoopbackServer silent;
    silent.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Hang, {}};
    });
    LoopbackServer failing;
    failing.setHandler([](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reset, {}};
    });

    for (const bool cancelAll : {true, false}) {
        SCOPED_TRACE(cancelAll ? "cancel all" : "keep going");
        // Only the round that waits for time-outs needs virtual time. The clock is declared before
        // the queue so that it is destroyed after it.
        std::optional<dispatch::VirtualClock> clock;
        if (!cancelAll)
            clock.emplace();
        auto watcher = fd::make<QueueWatcher>();
        auto queue = watchedQueue(watcher);
        queue->setShouldCancelAllRequestsOnFailure(cancelAll);
        for (int i = 0; i < 2; ++i) {
            auto hanging = StreamHTTPRequest::requestWithURL(silent.url("/hang-" + std::to_string(i)));
            hanging->setTimeOutSeconds(5);
            queue->addOperation(hanging);
        }
        queue->addOperation(StreamHTTPRequest::requestWithURL(failing.url("/broken")));
        queue->go();
        if (cancelAll) {
            ASSERT_TRUE(runUntilEnded(watcher));
        } else {
            // The two others run on until their own time-outs.
            ASSERT_TRUE(runMainLoopUntil([&] { return !watcher->failureCodes.empty(); }));
            ASSERT_TRUE(silent.waitForRequests(2));
            EXPECT_EQ(watcher->queueEnds, 0);
            clock->advance(0.25);
            // With the step before, 6.25 virtual seconds pass, beyond the 5 second time-out,
            // without the test really waiting that long.
            clock->advance(6);
            ASSERT_TRUE(runUntilEnded(watcher));
        }
        ASSERT_EQ(watcher->failureCodes.size(), 3u);
        EXPECT_EQ(watcher->queueEnds, 1);
        EXPECT_EQ(queue->requestsCount(), 0);
        // The reset connection fails first; the others are cancelled (code 4) or time out (code 2).
        const long others = cancelAll ? kStreamRequestCancelledErrorType : kStreamRequestTimedOutErrorType;
        EXPECT_EQ(watcher->failureCodes, (std::vector<long>{kStreamConnectionFailureErrorType, others, others}));
        // Cancelling zeroed the counters; the last failure, at a count of 0, cancelled nothing more.
        if (cancelAll) {
            EXPECT_EQ(watcher->countersAtEnd, (std::vector<std::uint64_t>{0, 0, 0, 0}));
        } else {
            // Index 1 is the download total: accurate progress is off, so three requests make 3
            // units, and a failure does not take its unit back.
            EXPECT_EQ(watcher->countersAtEnd[1], 3u);
        }
    }
}

// Accurate progress and cancelling are set against their defaults, so a copy() that merely built a
// new queue would be caught.
TEST(StreamNetworkQueue, CopiesAndResetsKeepWhatTheyShould)
{
    auto watcher = fd::make<QueueWatcher>();
    auto queue = watchedQueue(watcher);
    auto progress = fd::make<ProgressRecorder>();
    queue->setUploadProgressDelegate(progress);
    queue->setShowAccurateProgress(true);
    queue->setShouldCancelAllRequestsOnFailure(false);
    queue->setUserInfo(fd::Value::dictionary({{"k", fd::Value("v")}}));
    queue->setRequestWillRedirectSelector(
        static_cast<StreamNetworkQueue::RedirectSelector>(&StreamHTTPRequestDelegate::requestWillRedirectToURL));
    queue->addOperation(StreamHTTPRequest::requestWithURL(streamPeers().plain + "/static/hello.txt"));
    queue->go();

    // Copied right after go(), when the source is no longer suspended and has been given a
    // request: the suspension and the zero counts belong to the copy.
    auto copied = queue->copy();
    EXPECT_TRUE(copied->isSuspended());
    EXPECT_EQ(copied->operationCount(), 0u);
    EXPECT_EQ(copied->requestsCount(), 0);
    EXPECT_EQ(copied->totalBytesToDownload() + copied->totalBytesToUpload(), 0u);
    EXPECT_EQ(copied->delegate(), queue->delegate());
    EXPECT_EQ(copied->uploadProgressDelegate(), progress);
    EXPECT_EQ(copied->requestDidFailSelector(), queue->requestDidFailSelector());
    EXPECT_EQ(copied->queueDidFinishSelector(), queue->queueDidFinishSelector());
    EXPECT_TRUE(copied->showAccurateProgress());
    EXPECT_FALSE(copied->shouldCancelAllRequestsOnFailure());
    EXPECT_EQ(copied->userInfo()["k"].text(), "v");
    // The end has to be seen before reset(), which drops the delegate and the selectors the
    // watcher depends on.
    ASSERT_TRUE(runUntilEnded(watcher));

    queue->reset();
    EXPECT_TRUE(queue->isSuspended());
    EXPECT_FALSE(queue->delegate());
    EXPECT_FALSE(queue->uploadProgressDelegate());
    EXPECT_FALSE(queue->requestDidStartSelector());
    EXPECT_FALSE(queue->queueDidFinishSelector());
    // Of the selectors checked here, the redirect one alone survives the reset, so code that
    // reuses a queue must set or clear it itself.
    EXPECT_TRUE(queue->requestWillRedirectSelector());
}
