// The image and XML operations: acceptance, decoding at the operation's
// scale, bodies that do not decode, and parsers handed over on success.
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "graphics/Image.h"
#include "http/operation/OpImageRequestOperation.h"
#include "http/operation/OpXMLRequestOperation.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <future>

using namespace tov;
using tov::testing::LoopbackServer;

namespace opimage_test {

// One solid colour, 4 by 2 pixels at scale 1, so a decoded copy has a known size at each scale: 2
// by 1 at scale 2, 4 by 2 at scale 1.
std::string pngBytes()
{
    auto png = gfx::Image::filled(gfx::Size{4, 2}, gfx::Rgba8{10, 20, 30, 255}, 1)->pngData();
    // Copied by iterator range, so zero bytes inside the PNG do not cut the string short.
    return std::string(png.value().begin(), png.value().end());
}

// Runs the operation to its end and reports what the blocks got.
template <class Op, class Value>
std::pair<std::optional<Value>, std::optional<fd::Error>> runToEnd(const fd::Ref<Op>& op)
{
    // Shared by both blocks rather than kept on the stack: after a timeout this function returns
    // while the operation may still call a block. A promise takes one value and throws on a
    // second, so this counts on a single block running, once.
    auto promise = std::make_shared<std::promise<std::pair<std::optional<Value>, std::optional<fd::Error>>>>();
    auto future = promise->get_future();
    // The calling thread blocks in wait_for below, so the blocks get queues of their own instead
    // of relying on this thread to run them.
    op->setSuccessCallbackQueue(dispatch::Queue::serial("cb"));
    op->setFailureCallbackQueue(dispatch::Queue::serial("cb"));
    op->setCompletionBlockWithSuccess([promise](OpHTTPRequestOperation&, const Value& v) { promise->set_value({v, {}}); },
                                      [promise](OpHTTPRequestOperation&, const fd::Error& e) {
                                          promise->set_value({std::nullopt, e});
                                      });
    // The operation is added only after its queues and blocks are set, since it may start as soon
    // as it is added.
    auto queue = dispatch::OperationQueue::make("ops");
    queue->addOperation(op);
    // A block that does not come within ten seconds becomes an error with code 1, which matches no
    // expected code, so the test fails instead of hanging.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {std::nullopt, fd::Error("test", 1, fd::Value("no block within the bound"))};
    return future.get();
}

} // namespace opimage_test

// Each request is put to both classes, so a row also shows that one class does not claim what
// belongs to the other.
TEST(OpImageRequestOperation, AcceptanceByExtension)
{
    struct Case {
        std::string path;
        std::string accept;
        bool image;
        bool xml;
    };
    // The extension is matched by case: "/a.JPG" is refused although it names an image type. "/a"
    // and "/feed" have no extension, so there the Accept header alone decides.
    const Case cases[] = {
        {"/a.png", "", true, false},   {"/a.JPG", "", false, false}, {"/a.cur", "", true, false},
        {"/a", "image/x-icon", true, false}, {"/feed.xml", "", false, true}, {"/feed", "text/xml", false, true},
    };
    for (const Case& c : cases) {
        net::URLRequest request("http://127.0.0.1" + c.path);
        // An empty column means no Accept header at all, not a header with an empty value.
        if (!c.accept.empty())
            request.setValue(c.accept, "Accept");
        EXPECT_EQ(OpImageRequestOperation::canProcessRequest(request), c.image) << c.path;
        EXPECT_EQ(OpXMLRequestOperation::canProcessRequest(request), c.xml) << c.path;
    }
}

TEST(OpImageRequestOperation, DecodesAtItsScaleOrFails)
{
    struct Case {
        int status;
        std::string body;
        bool succeeds;
        long code;
    };
    // An empty 200 body is a success without an image, while a body that is present but does not
    // decode fails with -1016. The 404 row carries a valid PNG, so its -1011 can come only from
    // the status.
    const Case cases[] = {
        {200, opimage_test::pngBytes(), true, 0},
        {200, "", true, 0},
        {200, "not an image at all", false, -1016},
        {404, opimage_test::pngBytes(), false, -1011},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply,
                     LoopbackServer::response(c.status, c.body, {{"Content-Type", "image/png"}}), false});
        auto op = std::make_shared<OpImageRequestOperation>(net::URLRequest(server.url("/i.png")));
        // Checked before the run because the sizes expected below rest on this default.
        EXPECT_EQ(op->imageScale(), 2);
        auto [image, error] = opimage_test::runToEnd<OpImageRequestOperation, fd::Ref<gfx::Image>>(op);
        EXPECT_EQ(image.has_value(), c.succeeds) << c.status << " " << c.body.size();
        if (!c.succeeds) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.code);
            continue;
        }
        // The two levels differ here: the optional is set because the success block ran, and the
        // reference inside it is null because there was nothing to decode.
        if (c.body.empty()) {
            EXPECT_FALSE(*image);
            continue;
        }
        ASSERT_TRUE(*image);
        EXPECT_EQ((*image)->scale(), 2);
        // 4 by 2 pixels divided by the scale of 2.
        EXPECT_EQ((*image)->size(), (gfx::Size{2, 1}));
        // A scale set after the operation has finished still counts: responseImage now gives the
        // same pixels at scale 1, so its size is 4 by 2 again.
        op->setImageScale(1);
        EXPECT_EQ(op->responseImage()->scale(), 1);
        EXPECT_EQ(op->responseImage()->size(), (gfx::Size{4, 2}));
    }
}

TEST(OpXMLRequestOperation, HandsOverAParser)
{
    struct Case {
        std::string body;
        bool parser;
    };
    // As with images, an empty body is a success that hands over a null parser, not a failure.
    for (const Case& c : {Case{"<notice id=\"1\"/>", true}, Case{"", false}}) {
        LoopbackServer server;
        server.push({LoopbackServer::Action::Reply,
                     LoopbackServer::response(200, c.body, {{"Content-Type", "text/xml"}}), false});
        auto op = std::make_shared<OpXMLRequestOperation>(net::URLRequest(server.url("/n.xml")));
        auto [parser, error] = opimage_test::runToEnd<OpXMLRequestOperation, fd::Ref<fd::XMLParser>>(op);
        ASSERT_TRUE(parser);
        EXPECT_EQ(static_cast<bool>(*parser), c.parser);
        if (c.parser) {
            // The parser arrives ready to run and the receiver calls parse(). The operation still
            // returns that same parser afterwards.
            EXPECT_TRUE((*parser)->parse());
            EXPECT_EQ(op->responseXMLParser(), *parser);
        }
    }
}
