// The delegate form told on a serial queue of the caller's: the events and
// their thread, the cap on body bytes, and a cancel from another thread
// that waits out a running event and silences every later one.
#include "dispatch/Queue.h"
#include "network/URLConnection.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLError.h"
#include "support/LoopbackServer.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace tov;
using net::URLRequest;
using tov::testing::LoopbackServer;

namespace urlconnection_queue_test {

// Sends loopback replies and a local file through a URLConnection whose delegate events run on a
// serial dispatch queue, and checks which events come and where. startOnQueue makes a connection
// that has not begun, sets its queue and cap, then starts it. QueueRecorder gathers the events
// under its mutex and fulfils a promise on the terminal one, which the test thread waits for. The
// queue is flushed before the record is judged, so a block queued behind the last event has had
// its turn.
constexpr const char* kLabel = "test.connection.events";

// Written on the queue and read by the test thread. The promise can be fulfilled only once: a
// second terminal event would make set_value throw.
struct QueueRecorder : net::URLConnectionDelegate {
    std::mutex mutex;
    std::vector<std::string> events;
    std::size_t bodyBytes = 0;
    bool offQueue = false;
    std::promise<void> ended;

    void note(std::string event)
    {
        std::lock_guard lock(mutex);
        // Sticky: once an event has run elsewhere, a later one on the right queue cannot clear it.
        offQueue = offQueue || dispatch::Queue::currentLabel() != kLabel;
        events.push_back(std::move(event));
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    void didReceiveResponse(net::URLConnection&, const fd::Ref<net::HTTPURLResponse>& r) override
    {
        note("response " + std::to_string(r->statusCode()));
    }
    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override
    {
        {
            // The inner scope gives the mutex back before note() takes it again; std::mutex is not
            // recursive.
            std::lock_guard lock(mutex);
            bodyBytes += data.size();
        }
        note("data");
    }
    std::optional<net::CachedURLResponse> willCacheResponse(net::URLConnection&,
                                                            const net::CachedURLResponse& proposed) override
    {
        note("will-cache");
        return proposed;
    }
    void connectionDidFinishLoading(net::URLConnection&) override
    {
        // Recorded before the promise is fulfilled, so a test woken by it finds the event in
        // seen().
        note("finish");
        ended.set_value();
    }
    void didFailWithError(net::URLConnection&, const fd::Error& error) override
    {
        note("fail " + std::to_string(error.code()));
        ended.set_value();
    }
};

// Start::Later leaves room to set the queue and cap before any event can come. A cap of 0 means no
// cap.
fd::Ref<net::URLConnection> startOnQueue(const URLRequest& request, const std::shared_ptr<QueueRecorder>& recorder,
                                         const fd::Ref<dispatch::Queue>& queue, std::uint64_t cap = 0)
{
    auto connection = net::URLConnection::connectionWithRequest(request, recorder, net::URLConnection::Start::Later);
    connection->setDelegateQueue(queue);
    connection->setMaximumBodyBytes(cap);
    connection->start();
    return connection;
}

// Everything the queue was given so far has run.
void flush(const fd::Ref<dispatch::Queue>& queue)
{
    queue->sync([] {});
}

} // namespace urlconnection_queue_test

using urlconnection_queue_test::QueueRecorder;

TEST(URLConnectionQueue, EventsRunInOrderOnTheNamedQueue)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, std::string(3000, 'x')), false});
    auto queue = dispatch::Queue::serial(urlconnection_queue_test::kLabel);
    auto recorder = std::make_shared<QueueRecorder>();
    auto connection = urlconnection_queue_test::startOnQueue(URLRequest(server.url("/q")), recorder, queue);
    ASSERT_EQ(recorder->ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    urlconnection_queue_test::flush(queue);
    auto events = recorder->seen();
    // One response, at least one data, will-cache and finish. The body may come in several pieces,
    // so only the ends are compared, and the size check keeps the index size() - 2 valid.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "response 200");
    EXPECT_EQ(events[events.size() - 2], "will-cache");
    EXPECT_EQ(events.back(), "finish");
    EXPECT_EQ(recorder->bodyBytes, 3000u);
    EXPECT_FALSE(recorder->offQueue);
}

TEST(URLConnectionQueue, BodiesOverTheCapFailBeforeTheyAreGathered)
{
    tov::testing::TempDir dir;
    std::ofstream(dir.path() / "big.bin") << std::string(5000, 'f');
    const std::string announced = LoopbackServer::response(200, std::string(5000, 'a'));
    // No length: the body runs until the peer closes.
    const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'u');
    struct Case {
        const char* name;
        std::string reply; // empty: the file
        std::uint64_t cap;
        std::vector<std::string> events;
    };
    // Each body is 5000 bytes, so a cap of 4999 is one too few and 5000 just fits. An announced
    // length fails before the response is told; without one the response comes first, and the
    // failure follows once too much has arrived. The file fails with no response either.
    const Case cases[] = {
        {"announced over the cap", announced, 4999, {"fail -1103"}},
        {"received over the cap", unannounced, 4999, {"response 200", "fail -1103"}},
        {"exactly the cap", announced, 5000, {"response 200", "data", "will-cache", "finish"}},
        {"file over the cap", "", 4999, {"fail -1103"}},
        {"no cap", unannounced, 0, {"response 200", "data", "will-cache", "finish"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply, c.reply, false});
        auto queue = dispatch::Queue::serial(urlconnection_queue_test::kLabel);
        auto recorder = std::make_shared<QueueRecorder>();
        URLRequest request(c.reply.empty() ? "file://" + (dir.path() / "big.bin").string() : server.url("/big"));
        auto connection = urlconnection_queue_test::startOnQueue(request, recorder, queue, c.cap);
        ASSERT_EQ(recorder->ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        urlconnection_queue_test::flush(queue);
        // Only neighbouring repeats are folded below, so a data event after will-cache would still
        // break the comparison.
        auto events = recorder->seen();
        // Chunks may come in several pieces: count them as one.
        events.erase(std::unique(events.begin(), events.end()), events.end());
        EXPECT_EQ(events, c.events);
        EXPECT_LE(recorder->bodyBytes, c.cap ? c.cap : 5000u);
    }
}

TEST(URLConnectionQueue, CancelFromAnotherThreadWaitsOutTheRunningEvent)
{
    LoopbackServer server;
    // The head and a first piece of a body that never completes.
    server.push({LoopbackServer::Action::Reply,
                 "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'p'), false});
    auto queue = dispatch::Queue::serial(urlconnection_queue_test::kLabel);

    // Holds the response event open until the canceller is about to call cancel(), then 50 ms
    // more, and sets left as its last act. A cancel() that did not wait would return while left is
    // still false.
    struct Blocking : QueueRecorder {
        std::promise<void> entered;
        std::atomic<bool> cancelling{false};
        std::atomic<bool> left{false};
        void didReceiveResponse(net::URLConnection& c, const fd::Ref<net::HTTPURLResponse>& r) override
        {
            QueueRecorder::didReceiveResponse(c, r);
            entered.set_value();
            while (!cancelling)
                std::this_thread::yield();
            // Long enough for the canceller to be waiting; the test holds whatever the timing.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = true;
        }
    };
    auto recorder = std::make_shared<Blocking>();
    auto connection = urlconnection_queue_test::startOnQueue(URLRequest(server.url("/slow")), recorder, queue);
    ASSERT_EQ(recorder->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    bool leftBeforeReturn = false;
    std::thread canceller([&] {
        // Set before cancel(): the handler spins on this flag, and cancel() waits for the handler,
        // so the other order would deadlock.
        recorder->cancelling = true;
        connection->cancel();
        leftBeforeReturn = recorder->left;
    });
    canceller.join();
    EXPECT_TRUE(leftBeforeReturn);
    // The data already queued and the failure of the aborted load stay untold.
    EXPECT_TRUE(server.waitForClosedConnections(1));
    // The first flush waits for blocks already queued, the second for blocks which those queued in
    // turn.
    urlconnection_queue_test::flush(queue);
    urlconnection_queue_test::flush(queue);
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"response 200"}));
}
