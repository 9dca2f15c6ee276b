// Building requests: the exact heads sent, bodies from memory and files
// (gzip on demand), the method a body makes, cookies, and the settings that
// turn connection reuse off.
#include "StreamPeers.h"

#include "foundation/FileUtil.h"
#include "http/stream/StreamDataDecompressor.h"
#include "network/HTTPCookieStorage.h"
#include "security/Digest.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::LoopbackServer;
using tov::testing::runRequest;
using tov::testing::streamPeers;

namespace {

class StreamRequestBuilding : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousAgent = StreamHTTPRequest::defaultUserAgentString();
        StreamHTTPRequest::setDefaultUserAgentString(std::string("Tov 1.0 (test)"));
        net::HTTPCookieStorage::sharedHTTPCookieStorage().removeAllCookies();
    }
    void TearDown() override { StreamHTTPRequest::setDefaultUserAgentString(previousAgent); }

    std::string hostField() const { return "127.0.0.1:" + std::to_string(server.port()); }

    LoopbackServer server;
    std::optional<std::string> previousAgent;
};

} // namespace

TEST_F(StreamRequestBuilding, AGetHeadIsExactlyTheLibrarysHeaders)
{
    auto request = StreamHTTPRequest::requestWithURL(server.url("/voice/1.amr?x=1"));
    request->addRequestHeader("Accept", "*/*");
    request->addRequestHeader("accept", "audio/amr"); // a later value replaces an earlier one
    std::vector<net::HTTPCookie> cookies;
    for (auto [name, value] : {std::pair{"a", "1"}, std::pair{"b", "2"}, std::pair{"c", "3"}}) {
        net::HTTPCookie cookie;
        cookie.name = name;
        cookie.value = value;
        cookie.domain = "127.0.0.1";
        cookies.push_back(cookie);
    }
    request->setRequestCookies(cookies);
    auto outcome = runRequest(request);
    ASSERT_EQ(outcome.completions, 1);
    EXPECT_EQ(server.received().at(0).head, "GET /voice/1.amr?x=1 HTTP/1.1\r\nHost: " + hostField() +
                                                "\r\nAccept: audio/amr\r\nCookie: a=1; b=2; c=3\r\n"
                                                "User-Agent: Tov 1.0 (test)\r\nAccept-Encoding: gzip\r\n\r\n");
}

TEST_F(StreamRequestBuilding, ABodyMakesAGetAPostWithADecimalLength)
{
    struct Case {
        const char* method;
        const char* sent;
    };
    for (const Case& c : {Case{"GET", "POST"}, Case{"DELETE", "POST"}, Case{"HEAD", "POST"}, Case{"PUT", "PUT"}}) {
        auto request = StreamHTTPRequest::requestWithURL(server.url("/up"));
        request->setRequestMethod(c.method);
        request->setUseHTTPVersionOne(true);
        request->setAllowCompressedResponse(false);
        request->setUserAgent(std::string("Agent"));
        request->appendPostData({'n', 'a', 'm', 'e', '=', 'v', 'a', 'l', 'u', 'e', '&', 'x', '=', '1', '2'});
        auto outcome = runRequest(request);
        ASSERT_EQ(outcome.completions, 1) << c.method;
        EXPECT_EQ(request->requestMethod(), c.sent);
        EXPECT_FALSE(request->shouldAttemptPersistentConnection()) << c.method;
        EXPECT_FALSE(request->connectionID());
        auto received = server.received().back();
        EXPECT_EQ(received.head, std::string(c.sent) + " /up HTTP/1.0\r\nHost: " + hostField() +
                                     "\r\nContent-Length: 15\r\nUser-Agent: Agent\r\n\r\n");
        EXPECT_EQ(received.body, "name=value&x=12");
        EXPECT_EQ(request->postLength(), 15u);
    }
}

TEST_F(StreamRequestBuilding, BodiesFromFilesAndCompressedBodies)
{
    tov::testing::TempDir dir;
    std::string content(600000, 'b');
    for (std::size_t i = 0; i < content.size(); i += 97)
        content[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "part", content));
    for (bool compress : {false, true}) {
        for (bool fromDisk : {false, true}) {
            auto request = StreamHTTPRequest::requestWithURL(server.url("/upload"));
            request->setShouldStreamPostDataFromDisk(fromDisk);
            request->setShouldCompressRequestBody(compress);
            request->appendPostDataFromFile(dir.path() / "part");
            auto outcome = runRequest(request);
            SCOPED_TRACE(std::string("compress ") + (compress ? "yes" : "no") + ", disk " + (fromDisk ? "yes" : "no"));
            ASSERT_EQ(outcome.completions, 1);
            auto received = server.received().back();
            EXPECT_EQ(net::headerValue(received.headers, "Content-Length"), std::to_string(received.body.size()));
            EXPECT_EQ(net::headerValue(received.headers, "Content-Encoding").has_value(), compress);
            std::string body = received.body;
            if (compress) {
                auto inflated = StreamDataDecompressor::uncompressData({body.begin(), body.end()});
                ASSERT_TRUE(inflated);
                body.assign(inflated->begin(), inflated->end());
            }
            EXPECT_EQ(body, content);
            if (fromDisk) { // the temporary body files are gone once the request ended
                EXPECT_TRUE(request->postBodyFilePath().empty());
                EXPECT_TRUE(request->compressedPostBodyFilePath().empty());
            }
        }
    }
}

TEST_F(StreamRequestBuilding, StoredCookiesGoWithMatchingRequestsAndResponsesSetThem)
{
    server.push({LoopbackServer::Action::Reply,
                 LoopbackServer::response(200, "x", {{"Set-Cookie", "session=abc; Path=/"}, {"Set-Cookie", "lang=zh"}})});
    auto first = StreamHTTPRequest::requestWithURL(server.url("/login"));
    ASSERT_EQ(runRequest(first).completions, 1);
    ASSERT_EQ(first->responseCookies().size(), 2u);
    EXPECT_EQ(StreamHTTPRequest::sessionCookies().size(), 2u);

    auto second = StreamHTTPRequest::requestWithURL(server.url("/page"));
    ASSERT_EQ(runRequest(second).completions, 1);
    EXPECT_EQ(net::headerValue(server.received().back().headers, "Cookie"), "session=abc; lang=zh");

    auto without = StreamHTTPRequest::requestWithURL(server.url("/page"));
    without->setUseCookiePersistence(false);
    ASSERT_EQ(runRequest(without).completions, 1);
    EXPECT_FALSE(net::headerValue(server.received().back().headers, "Cookie"));

    StreamHTTPRequest::setSessionCookies({});
    EXPECT_TRUE(net::HTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
}

TEST_F(StreamRequestBuilding, MethodsAndBodiesThatTurnReuseOff)
{
    struct Case {
        const char* name;
        std::function<void(StreamHTTPRequest&)> set;
        bool reuse;
    };
    const Case cases[] = {
        {"GET", [](StreamHTTPRequest&) {}, true},
        {"POST", [](StreamHTTPRequest& r) { r.setRequestMethod("POST"); }, false},
        {"PUT", [](StreamHTTPRequest& r) { r.setRequestMethod("PUT"); }, false},
        {"DELETE", [](StreamHTTPRequest& r) { r.setRequestMethod("DELETE"); }, true},
        {"body then DELETE",
         [](StreamHTTPRequest& r) {
             r.appendPostData({'x'});
             r.setRequestMethod("DELETE");
         },
         false},
    };
    for (const Case& c : cases) {
        auto request = StreamHTTPRequest::requestWithURL(server.url("/"));
        c.set(*request);
        EXPECT_EQ(request->shouldAttemptPersistentConnection(), c.reuse) << c.name;
    }
}

TEST_F(StreamRequestBuilding, AnUploadThroughNginxArrivesWhole)
{
    auto& peers = streamPeers();
    auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/echo/upload");
    std::vector<std::uint8_t> body(peers.bigFile.begin(), peers.bigFile.end());
    request->setPostBody(body);
    std::vector<std::uint64_t> sent;
    request->setBytesSentBlock([&sent](std::uint64_t amount, std::uint64_t) { sent.push_back(amount); });
    auto outcome = runRequest(request);
    ASSERT_EQ(outcome.completions, 1) << (outcome.error ? outcome.error->description() : "");
    EXPECT_EQ(tov::testing::text(request->responseData()),
              "method=POST target=/echo/upload length=1048576 md5=" +
                  sec::hexDigest(sec::DigestAlgorithm::MD5, std::string_view(peers.bigFile)));
    EXPECT_EQ(request->totalBytesSent(), body.size());
}
