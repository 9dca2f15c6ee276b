// The JSON and property-list operations: which requests they take, parsing
// on their processing queues, parse errors ahead of HTTP errors, failed
// responses never parsed, and empty bodies.
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "foundation/PropertyList.h"
#include "http/operation/OpJSONRequestOperation.h"
#include "http/operation/OpPropertyListRequestOperation.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <future>

using namespace tov;
using tov::testing::LoopbackServer;

namespace optyped_test {

struct Outcome {
    bool succeeded = false;
    fd::Value value;
    std::optional<fd::Error> error;
    bool timedOut = false;
};

Outcome runToEnd(const fd::Ref<OpValueRequestOperation>& op)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    auto callbacks = dispatch::Queue::serial("callbacks");
    op->setSuccessCallbackQueue(callbacks);
    op->setFailureCallbackQueue(callbacks);
    op->setCompletionBlockWithSuccess(
        [promise](OpHTTPRequestOperation&, const fd::Value& value) { promise->set_value({true, value, {}, false}); },
        [promise](OpHTTPRequestOperation&, const fd::Error& error) {
            promise->set_value({false, fd::Value(), error, false});
        });
    auto queue = dispatch::OperationQueue::make("ops");
    queue->addOperation(op);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {false, fd::Value(), std::nullopt, true};
    return future.get();
}

} // namespace optyped_test

TEST(OpTypedOperations, AcceptanceByExtensionAndAccept)
{
    struct Case {
        std::string path;
        std::string accept;
        bool json;
        bool plist;
    };
    const Case cases[] = {
        {"/notices.json", "", true, false},
        {"/notices.JSON", "", false, false},
        {"/feed", "text/javascript", true, false},
        {"/feed", "application/json;q=0.9, text/html", true, false},
        {"/conf.plist", "", false, true},
        {"/conf", "application/x-plist", false, true},
        {"/page", "text/html", false, false},
    };
    for (const Case& c : cases) {
        net::URLRequest request("http://127.0.0.1" + c.path);
        if (!c.accept.empty())
            request.setValue(c.accept, "Accept");
        EXPECT_EQ(OpJSONRequestOperation::canProcessRequest(request), c.json) << c.path << " " << c.accept;
        EXPECT_EQ(OpPropertyListRequestOperation::canProcessRequest(request), c.plist) << c.path << " " << c.accept;
    }
    EXPECT_EQ(OpJSONRequestOperation::acceptableContentTypes(),
              (OpContentTypeSet{"application/json", "text/javascript", "text/json"}));
}

TEST(OpTypedOperations, RepliesParsedOrRefused)
{
    const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>"
                              "</dict></plist>";
    auto binary = fd::PropertyList::serializeBinary(fd::Value::dictionary({{"a", fd::Value(1)}}));
    ASSERT_TRUE(binary);
    const std::string binaryPlist = binary.value();
    struct Case {
        bool json;
        int status;
        std::string type;
        std::string body;
        bool succeeds;
        std::string value; // the "a" entry as text, or "nil"
        long code;
    };
    const Case cases[] = {
        {true, 200, "application/json", "{\"a\":\"x\"}", true, "x", 0},
        {true, 200, "application/json", "", true, "nil", 0},
        {true, 500, "application/json", "{not json", false, "", -1011},
        {true, 200, "text/html", "<p>", false, "", -1016},
        {false, 200, "application/x-plist", plist, true, "1", 0},
        {false, 200, "application/x-plist", std::string("bplist00") + std::string(30, '\0'), false, "", 1},
        {false, 200, "application/x-plist", binaryPlist, true, "1", 0},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply,
                     LoopbackServer::response(c.status, c.body, {{"Content-Type", c.type}}), false});
        fd::Ref<OpValueRequestOperation> op;
        if (c.json)
            op = std::make_shared<OpJSONRequestOperation>(net::URLRequest(server.url("/r")));
        else
            op = std::make_shared<OpPropertyListRequestOperation>(net::URLRequest(server.url("/r")));
        auto outcome = optyped_test::runToEnd(op);
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.succeeded, c.succeeds) << c.body;
        if (c.succeeds) {
            if (c.value == "nil")
                EXPECT_TRUE(outcome.value.isNil());
            else
                EXPECT_EQ(outcome.value["a"].description(), c.value);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), c.code) << outcome.error->description();
    }
}

TEST(OpTypedOperations, MalformedJSONFailsWithTheDecodersError)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "{\"a\": [1, 2", {{"Content-Type", "application/json"}}), false});
    auto expected = jsonObjectFromData(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>("{\"a\": [1, 2"), 11));
    ASSERT_FALSE(expected);
    auto op = std::make_shared<OpJSONRequestOperation>(net::URLRequest(server.url("/feed.json")));
    auto outcome = optyped_test::runToEnd(op);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), expected.error().domain());
    EXPECT_EQ(outcome.error->code(), expected.error().code());
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code(), expected.error().code());
    EXPECT_TRUE(op->responseJSON().isNil());
}

TEST(OpTypedOperations, ConvenienceFormsAndCancelledOperations)
{
    LoopbackServer server;
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "[1,2,3]", {{"Content-Type", "text/json"}}), false});
    auto got = std::make_shared<std::promise<std::string>>();
    auto op = OpJSONRequestOperation::JSONRequestOperationWithRequest(
        net::URLRequest(server.url("/list")),
        [got](const net::URLRequest& request, const fd::Ref<net::HTTPURLResponse>& response, const fd::Value& json) {
            got->set_value(request.url() + " " + std::to_string(response->statusCode()) + " " +
                           std::to_string(json.count()));
        },
        nullptr);
    op->setSuccessCallbackQueue(dispatch::Queue::serial("cb"));
    auto queue = dispatch::OperationQueue::make("ops");
    queue->addOperation(op);
    auto future = got->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), server.url("/list") + " 200 3");

    bool called = false;
    auto cancelled = OpPropertyListRequestOperation::propertyListRequestOperationWithRequest(
        net::URLRequest(server.url("/never.plist")), [&](auto&, auto&, auto&) { called = true; },
        [&](auto&, auto&, auto&, auto&) { called = true; });
    cancelled->cancel();
    queue->addOperation(cancelled);
    queue->waitUntilAllOperationsAreFinished();
    dispatch::Queue::serial("flush")->sync([] {});
    EXPECT_FALSE(called);
    EXPECT_EQ(server.received().size(), 1u);
}
