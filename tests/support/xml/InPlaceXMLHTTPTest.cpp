// The in-place XML reader's URL constructor and its requests, against the loopback peer.
#include "support/LoopbackServer.h"

#include "http/stream/StreamHTTPRequest.h"
#include "support/xml/InPlaceXML.h"
#include "support/xml/InPlaceXML_HTTP.h"

#include <gtest/gtest.h>

#include <future>

using namespace tov;
using tov::testing::LoopbackServer;

namespace {

// Outcome of one URL fetch, filled in by whichever of the two blocks runs. The error stays empty
// on success, so a test asserts that it is there before dereferencing it.
struct Fetched {
    bool succeeded = false;
    std::optional<fd::Error> error;
};

// Turns the two-block interface into a blocking call: it starts the request, waits for a block to
// answer and returns what that block stored. The parser goes out through the reference, so the
// test can read the tree afterwards.
Fetched fetch(std::string_view url, fd::Ref<InPlaceXML>& parser)
{
    // Both blocks must be able to set the result, and a promise cannot be copied, so they share
    // one. The shared pointer also keeps it alive for as long as either block exists. A second
    // set_value would throw, so the blocks must answer once between them.
    auto promise = std::make_shared<std::promise<Fetched>>();
    auto future = promise->get_future();
    parser = InPlaceXML::inPlaceXMLWithURL(
        url, [promise](const fd::Ref<InPlaceXML>&) { promise->set_value({true, std::nullopt}); },
        [promise](const fd::Ref<InPlaceXML>&, const fd::Error& error) { promise->set_value({false, error}); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

} // namespace

TEST(InPlaceXMLHTTP, ADocumentFetchedByURLIsDecoded)
{
    LoopbackServer server;
    // Queued before the fetch, so the answer is waiting when the request arrives.
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "<version><code>12</code><url a=\"1\">x</url></version>")});
    fd::Ref<InPlaceXML> parser;
    Fetched fetched = fetch(server.url("/version.xml"), parser);
    EXPECT_TRUE(fetched.succeeded);
    ASSERT_TRUE(parser->rootXMLElement());
    EXPECT_EQ(InPlaceXML::elementName(parser->rootXMLElement()), "version");
    EXPECT_EQ(InPlaceXML::textForElement(InPlaceXML::childElementNamed("code", parser->rootXMLElement())), "12");
    EXPECT_EQ(server.received().at(0).method, "GET");
}

TEST(InPlaceXMLHTTP, FailuresReachTheFailureBlock)
{
    fd::Ref<InPlaceXML> parser;
    // No request can be made from this text, yet the failure block still answers, with the stream
    // layer's code and not one of the XML reader's.
    Fetched bad = fetch("not a url", parser);
    EXPECT_FALSE(bad.succeeded);
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code(), kStreamUnableToCreateRequestErrorType);

    LoopbackServer server;
    // The transfer itself succeeds with status 200. The failure comes from the parser, which gets
    // no bytes to decode, and so carries the XML domain.
    server.push({LoopbackServer::Action::Reply, LoopbackServer::response(200, "")});
    Fetched empty = fetch(server.url("/empty.xml"), parser);
    EXPECT_FALSE(empty.succeeded);
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->domain(), kInPlaceXMLErrorDomain);
}

TEST(InPlaceXMLHTTP, FormPostsAreEscapedASCII)
{
    LoopbackServer server;
    // Each reserved byte becomes a percent escape: the space gives %20 and not "+", "&" gives %26
    // and "=" gives %3D. The six UTF-8 bytes of the city give six escapes, so the body is plain
    // ASCII.
    auto request = InPlaceXML_HTTP::postRequestWithURL(server.url("/form"),
                                                       {{"name", "a b&c=d"}, {"city", "\xe5\x8c\x97\xe4\xba\xac"}, {"n", "1"}});
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    // No reply is queued here, so "ok" is what the peer answers by itself. The failure block
    // writes into the same string, which puts the error's description into the failed comparison.
    InPlaceXML_HTTP::asyncRequest(
        request,
        [promise](const InPlaceXML_HTTP::Bytes& data, const fd::Ref<StreamHTTPRequest>&) {
            promise->set_value(std::string(data.begin(), data.end()));
        },
        [promise](const InPlaceXML_HTTP::Bytes&, const fd::Error& error) { promise->set_value("failed " + error.description()); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), "ok");
    auto received = server.received().at(0);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.body, "name=a%20b%26c%3Dd&city=%E5%8C%97%E4%BA%AC&n=1");
    EXPECT_EQ(net::headerValue(received.headers, "Content-Type"), "application/x-www-form-urlencoded");
    // The length counts the body after escaping, 46 bytes here, not the characters of the original
    // values.
    EXPECT_EQ(net::headerValue(received.headers, "Content-Length"), std::to_string(received.body.size()));
}
