// The connection and HTTP operations against a loopback peer: the state
// table, acceptable codes and types per class, the HTTP errors' texts,
// cancelling, and pausing a download to resume it with a range.
#include "device/BackgroundTasks.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "foundation/NotificationCenter.h"
#include "http/operation/OpHTTPRequestOperation.h"
#include "network/URLError.h"
#include "support/LoopbackServer.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

using namespace tov;
using tov::testing::LoopbackServer;

namespace ophttp_test {

constexpr auto kBound = std::chrono::seconds(10);

struct Probe : OpHTTPRequestOperation {
    using OpHTTPRequestOperation::OpHTTPRequestOperation;
    using OpHTTPRequestOperation::setState;
};

struct Outcome {
    std::optional<std::string> body;
    std::optional<fd::Error> error;
};

// Runs the operation on a queue and waits for its success or failure block.
Outcome runToEnd(const fd::Ref<OpHTTPRequestOperation>& op)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    auto callbacks = dispatch::Queue::serial("callbacks");
    op->setSuccessCallbackQueue(callbacks);
    op->setFailureCallbackQueue(callbacks);
    op->setCompletionBlockWithSuccess(
        [promise](OpHTTPRequestOperation&, std::shared_ptr<const std::vector<std::uint8_t>> data) {
            promise->set_value({data ? std::string(data->begin(), data->end()) : std::string(), std::nullopt});
        },
        [promise](OpHTTPRequestOperation&, const fd::Error& error) { promise->set_value({std::nullopt, error}); });
    auto queue = dispatch::OperationQueue::make("ops");
    queue->addOperation(op);
    if (future.wait_for(kBound) != std::future_status::ready)
        return {std::nullopt, fd::Error("test", 1, fd::Value("no block within the bound"))};
    return future.get();
}

std::string description(const fd::Error& error)
{
    return std::string(error.userInfo()[fd::kLocalizedDescriptionKey].text());
}

} // namespace ophttp_test

using ophttp_test::Probe;

TEST(OpURLConnectionOperation, StateTable)
{
    using S = OpOperationState;
    struct Case {
        S from;
        S to;
        bool cancelled;
        S result;
    };
    const Case cases[] = {
        {S::Ready, S::Paused, false, S::Paused},         {S::Ready, S::Executing, false, S::Executing},
        {S::Ready, S::Finished, false, S::Ready},        {S::Ready, S::Finished, true, S::Finished},
        {S::Executing, S::Paused, false, S::Paused},     {S::Executing, S::Finished, false, S::Finished},
        {S::Executing, S::Ready, false, S::Executing},   {S::Finished, S::Ready, false, S::Finished},
        {S::Finished, S::Paused, false, S::Finished},    {S::Finished, S::Executing, false, S::Finished},
        {S::Paused, S::Ready, false, S::Ready},          {S::Paused, S::Executing, false, S::Paused},
    };
    for (const Case& c : cases) {
        auto op = std::make_shared<Probe>(net::URLRequest("http://127.0.0.1:1/"));
        if (c.from == S::Executing || c.from == S::Finished)
            op->setState(S::Executing);
        if (c.from == S::Finished)
            op->setState(S::Finished);
        if (c.from == S::Paused)
            op->setState(S::Paused);
        if (c.cancelled)
            op->dispatch::Operation::cancel();
        int starts = 0;
        int finishes = 0;
        auto& center = fd::NotificationCenter::defaultCenter();
        auto a = center.addObserver(kOpNetworkingOperationDidStartNotification, op, [&](auto&) { ++starts; });
        auto b = center.addObserver(kOpNetworkingOperationDidFinishNotification, op, [&](auto&) { ++finishes; });
        op->setState(c.to);
        center.removeObserver(a);
        center.removeObserver(b);
        EXPECT_EQ(op->state(), c.result) << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
        EXPECT_EQ(starts, c.result == S::Executing && c.from != S::Executing ? 1 : 0);
        EXPECT_EQ(finishes, c.result == S::Finished && c.from != S::Finished ? 1 : 0);
    }
}

TEST(OpHTTPRequestOperation, SuccessAndTheHTTPErrors)
{
    OpHTTPRequestOperation::addAcceptableStatusCodes("CodesProbe", {304, 400});
    OpHTTPRequestOperation::declareClass("TypesProbe", OpHTTPRequestOperation::kClassName, std::nullopt,
                                         OpContentTypeSet{"application/json"});
    struct Typed : OpHTTPRequestOperation {
        std::string name;
        Typed(net::URLRequest r, std::string n) : OpHTTPRequestOperation(std::move(r)), name(std::move(n)) {}
        std::string_view settingsClassName() const override { return name; }
    };
    struct Case {
        std::string className;
        int status;
        std::string type;
        std::string body;
        long code; // 0: success
        std::string text;
    };
    const Case cases[] = {
        {"OpHTTPRequestOperation", 200, "text/plain; charset=utf-8", "fine", 0, ""},
        {"OpHTTPRequestOperation", 404, "text/plain", "gone", -1011, "Expected status code in (200-299), got 404"},
        {"CodesProbe", 500, "text/plain", "x", -1011, "Expected status code in (200-299,304,400), got 500"},
        {"CodesProbe", 400, "text/plain", "x", 0, ""},
        {"TypesProbe", 200, "image/png", "", 0, ""},
        {"TypesProbe", 200, "text/html", "<p>", -1016, "Expected content type {(\n    application/json\n)}, got text/html"},
        {"TypesProbe", 200, "application/json", "{}", 0, ""},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply,
                     LoopbackServer::response(c.status, c.body, {{"Content-Type", c.type}}), false});
        auto op = std::make_shared<Typed>(net::URLRequest(server.url("/r")), c.className);
        auto outcome = ophttp_test::runToEnd(op);
        if (c.code == 0) {
            ASSERT_TRUE(outcome.body) << c.className << c.status << (outcome.error ? outcome.error->description() : "");
            EXPECT_EQ(*outcome.body, c.body);
            continue;
        }
        ASSERT_TRUE(outcome.error) << c.className << c.status;
        EXPECT_EQ(outcome.error->domain(), kOpNetworkingErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.code);
        EXPECT_EQ(ophttp_test::description(*outcome.error), c.text);
    }
    EXPECT_EQ(OpHTTPRequestOperation::acceptableStatusCodes()->size(), 100u);
    EXPECT_FALSE(OpHTTPRequestOperation::acceptableContentTypes());
    EXPECT_FALSE(OpHTTPRequestOperation::acceptableContentTypes("CodesProbe"));
}

// The finish notification goes out before the end can be seen: whoever
// waited for the end has heard it, and hears nothing of the operation after.
// A waiter asks isFinished() before it sleeps, so the operation is not yet
// finished while its notification is heard.
TEST(OpURLConnectionOperation, AWaiterWokenByTheEndHasHeardTheFinishNotification)
{
    LoopbackServer server;
    for (bool answered : {true, false}) {
        if (answered)
            server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "ok", {}), false});
        auto op = std::make_shared<OpHTTPRequestOperation>(
            net::URLRequest(answered ? server.url("/r") : std::string("http://127.0.0.1:1/")));
        std::atomic<int> finishes{0};
        std::atomic<bool> finishedWhenHeard{false};
        auto& center = fd::NotificationCenter::defaultCenter();
        auto observer = center.addObserver(kOpNetworkingOperationDidFinishNotification, op, [&](auto&) {
            finishedWhenHeard = op->isFinished();
            ++finishes;
        });
        auto queue = dispatch::OperationQueue::make("finish-order");
        queue->addOperation(op);
        ASSERT_EQ(op->waitUntilFinished(10), dispatch::WaitResult::Done);
        EXPECT_EQ(finishes.load(), 1) << answered;
        EXPECT_FALSE(finishedWhenHeard.load()) << answered;
        EXPECT_EQ(!op->error(), answered);
        center.removeObserver(observer);
    }
}

TEST(OpHTTPRequestOperation, ClassSettingsStayApart)
{
    OpHTTPRequestOperation::declareClass("SiblingA", OpHTTPRequestOperation::kClassName, std::nullopt,
                                         OpContentTypeSet{"text/a"});
    OpHTTPRequestOperation::declareClass("SiblingB", OpHTTPRequestOperation::kClassName, std::nullopt,
                                         OpContentTypeSet{"text/b"});
    OpHTTPRequestOperation::declareClass("ChildOfA", "SiblingA");
    OpHTTPRequestOperation::addAcceptableContentTypes("SiblingA", {"text/extra"});
    EXPECT_EQ(*OpHTTPRequestOperation::acceptableContentTypes("SiblingA"), (OpContentTypeSet{"text/a", "text/extra"}));
    EXPECT_EQ(*OpHTTPRequestOperation::acceptableContentTypes("SiblingB"), OpContentTypeSet{"text/b"});
    EXPECT_EQ(*OpHTTPRequestOperation::acceptableContentTypes("ChildOfA"), (OpContentTypeSet{"text/a", "text/extra"}));
    EXPECT_FALSE(OpHTTPRequestOperation::acceptableContentTypes());

    net::URLRequest request("http://h/x");
    EXPECT_TRUE(OpHTTPRequestOperation::canProcessRequest(OpHTTPRequestOperation::kClassName, request));
    EXPECT_FALSE(OpHTTPRequestOperation::canProcessRequest("SiblingB", request));
    request.setValue("text/b;q=0.5, text/c", "Accept");
    EXPECT_TRUE(OpHTTPRequestOperation::canProcessRequest("SiblingB", request));
    EXPECT_FALSE(OpHTTPRequestOperation::canProcessRequest("SiblingA", request));
}

TEST(OpHTTPRequestOperation, AcceptValuesNameTheirMediaTypes)
{
    EXPECT_FALSE(contentTypeSetFromHeaderValue(std::nullopt));
    EXPECT_EQ(*contentTypeSetFromHeaderValue("application/json;q=0.9,text/json"),
              (OpContentTypeSet{"application/json", "text/json"}));
    EXPECT_EQ(*contentTypeSetFromHeaderValue(" , text/xml ; charset=x ,, "), OpContentTypeSet{"text/xml"});
    EXPECT_TRUE(contentTypeSetFromHeaderValue("")->empty());
}

TEST(OpHTTPRequestOperation, CancelledOperationsCallNoBlock)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}, false});
    bool called = false;
    auto running = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(server.url("/slow")));
    running->setCompletionBlockWithSuccess([&](auto&, auto) { called = true; }, [&](auto&, auto&) { called = true; });
    auto queue = dispatch::OperationQueue::make("ops");
    queue->addOperation(running);
    ASSERT_TRUE(server.waitForRequests(1));
    running->cancel();
    ASSERT_EQ(running->waitUntilFinished(10), dispatch::WaitResult::Done);
    ASSERT_TRUE(running->error());
    EXPECT_TRUE(net::isURLError(*running->error(), net::URLErrorCode::Cancelled));

    auto early = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(server.url("/never")));
    early->setCompletionBlockWithSuccess([&](auto&, auto) { called = true; }, [&](auto&, auto&) { called = true; });
    early->cancel();
    queue->addOperation(early);
    ASSERT_EQ(early->waitUntilFinished(10), dispatch::WaitResult::Done);
    EXPECT_FALSE(early->error());
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(called);
    EXPECT_EQ(server.received().size(), 1u);
    // A finished operation stays finished.
    early->resume();
    early->pause();
    EXPECT_TRUE(early->isFinished());
}

TEST(OpHTTPRequestOperation, PausedDownloadResumesWithARange)
{
    std::string whole(3000, 'a');
    for (std::size_t i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::string second; // the reply to the resumed request
        std::optional<std::string> body;
        long code;
    };
    const Case cases[] = {
        {LoopbackServer::response(206, whole.substr(1000),
                                  {{"Content-Range", "bytes 1000-2999/3000"}, {"ETag", "\"v1\""}}),
         whole, 0},
        {LoopbackServer::response(206, whole.substr(600), {{"Content-Range", "bytes 600-2999/3000"}}), whole, 0},
        {LoopbackServer::response(200, whole, {{"ETag", "\"v2\""}}), whole, 0},
        {LoopbackServer::response(206, whole.substr(2000), {{"Content-Range", "bytes 2000-2999/3000"}}),
         std::nullopt, -1011},
    };
    tov::testing::TempDir dir;
    // Each case into memory, then into a response file.
    for (std::size_t run = 0; run < 2 * std::size(cases); ++run) {
        const bool toFile = run >= std::size(cases);
        const Case& c = cases[run % std::size(cases)];
        SCOPED_TRACE(toFile ? "into a file" : "into memory");
        LoopbackServer server;
        // The first reply stops after 1000 of its 3000 bytes and keeps the line open.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nETag: \"v1\"\r\n\r\n";
        server.push({LoopbackServer::Action::Reply, head + whole.substr(0, 1000), false});
        server.push({LoopbackServer::Action::Reply, c.second, false});
        auto op = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(server.url("/big")));
        const std::filesystem::path file = dir.path() / "big";
        if (toFile)
            op->setResponseFilePath(file.string());
        auto paused = std::make_shared<std::promise<void>>();
        op->setDownloadProgressBlock([op = op.get(), paused](std::uint64_t, std::int64_t total, std::int64_t) {
            if (total == 1000) {
                op->pause();
                paused->set_value();
            }
        });
        auto queue = dispatch::OperationQueue::make("ops");
        queue->addOperation(op);
        ASSERT_EQ(paused->get_future().wait_for(ophttp_test::kBound), std::future_status::ready);
        EXPECT_TRUE(op->isPaused());
        EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=1000-");
        EXPECT_EQ(op->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");
        op->setDownloadProgressBlock(nullptr);
        auto outcome = std::make_shared<std::promise<void>>();
        op->setCompletionBlock([outcome] { outcome->set_value(); });
        op->resume();
        ASSERT_EQ(outcome->get_future().wait_for(ophttp_test::kBound), std::future_status::ready);
        auto received = server.received();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(net::headerValue(received[1].headers, "Range"), "bytes=1000-");
        if (c.body && toFile) {
            ASSERT_FALSE(op->error()) << op->error()->description();
            std::ifstream in(file, std::ios::binary);
            const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_TRUE(kept == *c.body) << kept.size() << " bytes in the file";
        } else if (c.body) {
            ASSERT_FALSE(op->error()) << op->error()->description();
            ASSERT_TRUE(op->responseData());
            EXPECT_TRUE(std::string(op->responseData()->begin(), op->responseData()->end()) == *c.body);
        } else {
            ASSERT_TRUE(op->error());
            EXPECT_EQ(op->error()->code(), c.code);
        }
    }
}

// The task is the platform's own: open while the operation runs, and its
// expiry runs the handler, cancels the operation and ends the task.
TEST(OpHTTPRequestOperation, ABackgroundTasksExpiryCancelsTheOperation)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Hang, {}});
    auto op = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(server.url("/slow")));
    auto expired = std::make_shared<std::atomic<int>>(0);
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler([expired] { ++*expired; });
    const std::uint64_t task = op->backgroundTask();
    ASSERT_NE(task, 0u);
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler(nullptr); // one task at a time
    EXPECT_EQ(op->backgroundTask(), task);
    EXPECT_TRUE(device::BackgroundTasks::isOpen(task));
    auto done = std::make_shared<std::promise<void>>();
    op->setCompletionBlock([done] { done->set_value(); });
    auto queue = dispatch::OperationQueue::make("ops");
    queue->addOperation(op);
    ASSERT_TRUE(server.waitForRequests(1));
    device::BackgroundTasks::expireAll();
    ASSERT_EQ(done->get_future().wait_for(ophttp_test::kBound), std::future_status::ready);
    EXPECT_EQ(expired->load(), 1);
    EXPECT_TRUE(op->isCancelled());
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code(), static_cast<long>(net::URLErrorCode::Cancelled));
    EXPECT_FALSE(device::BackgroundTasks::isOpen(task));
    EXPECT_EQ(op->backgroundTask(), 0u);
}

TEST(OpHTTPRequestOperation, URLCredentialsAnswerTheFirstChallengeOnly)
{
    LoopbackServer server;
    const std::string challenge =
        LoopbackServer::response(401, "no", {{"WWW-Authenticate", "Basic realm=\"school\""}});
    server.push({LoopbackServer::Action::Reply, challenge, false});
    server.push({LoopbackServer::Action::Reply, challenge, false});
    std::string url = server.url("/private");
    url.insert(url.find("//") + 2, "ann:se%40cret@");
    auto op = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(url));
    auto outcome = ophttp_test::runToEnd(op);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(ophttp_test::description(*outcome.error), "Expected status code in (200-299), got 401");
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(net::headerValue(received[0].headers, "Authorization"));
    EXPECT_EQ(net::headerValue(received[1].headers, "Authorization"), "Basic YW5uOnNlQGNyZXQ=");
}

TEST(OpHTTPRequestOperation, ContentRangeValues)
{
    struct Case {
        std::string value;
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
    };
    const Case cases[] = {
        {"bytes 1000-2999/3000", std::pair<std::int64_t, std::int64_t>{1000, 3000}},
        {"bytes 0-9/*", std::pair<std::int64_t, std::int64_t>{0, -1}},
        {"bytes 5-9/0", std::pair<std::int64_t, std::int64_t>{5, -1}},
        {"bytes */3000", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes 1-2/3/4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto range = contentRangeFromHeaderValue(c.value);
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.value;
        if (range) {
            EXPECT_EQ(range->first, c.range->first) << c.value;
            EXPECT_EQ(range->total, c.range->second) << c.value;
        }
    }
}

TEST(OpHTTPRequestOperation, AFreeQueueStartsItOnTheAddingThreadAndTheBlocksStillRunOnTheirQueue)
{
    struct Case {
        int status;
        bool succeeds;
    };
    const Case cases[] = {{200, true}, {404, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply, LoopbackServer::response(c.status, "body"), false});
        auto op = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(server.url("/free")));
        auto callbacks = dispatch::Queue::serial("free.callbacks");
        op->setSuccessCallbackQueue(callbacks);
        op->setFailureCallbackQueue(callbacks);
        auto label = std::make_shared<std::promise<std::string>>();
        auto called = label->get_future();
        op->setCompletionBlockWithSuccess(
            [label](auto&, auto) { label->set_value("success on " + dispatch::Queue::currentLabel()); },
            [label](auto&, auto&) { label->set_value("failure on " + dispatch::Queue::currentLabel()); });
        std::atomic<std::thread::id> startedOn{};
        auto& center = fd::NotificationCenter::defaultCenter();
        auto observer = center.addObserver(kOpNetworkingOperationDidStartNotification, op,
                                           [&](auto&) { startedOn = std::this_thread::get_id(); });
        dispatch::OperationQueue::make("free")->addOperation(op);
        center.removeObserver(observer);
        EXPECT_EQ(startedOn.load(), std::this_thread::get_id());
        ASSERT_EQ(called.wait_for(ophttp_test::kBound), std::future_status::ready);
        EXPECT_EQ(called.get(), std::string(c.succeeds ? "success" : "failure") + " on free.callbacks");
    }
}
