// HTTP messages: request heads byte for byte, and the response parser over a
// table of heads and framings, fed whole and one byte at a time.
#include "network/HTTPMessage.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tov;
using namespace std::string_literals;
using net::HTTPFraming;
using net::HTTPMessage;
using net::HTTPResponseParser;

namespace {

fd::URL parsedURL(const char* text)
{
    return *fd::URL::parse(text);
}

struct Outcome {
    bool failed = false;
    int status = 0;
    HTTPFraming framing = HTTPFraming::None;
    std::string body;
    bool reusable = false;
};

// Feeds the bytes in pieces of `step` (0: all at once), then ends the connection when `close`.
Outcome parse(std::string_view bytes, std::size_t step, bool close, std::string_view method = "GET")
{
    HTTPResponseParser parser(method);
    Outcome out;
    std::string raw(bytes);
    std::size_t at = 0;
    while (at < raw.size() && parser.state() != HTTPResponseParser::State::Failed) {
        std::size_t take = step == 0 ? raw.size() - at : std::min(step, raw.size() - at);
        std::string piece = raw.substr(at, take);
        at += take;
        std::size_t used = 0;
        if (parser.state() == HTTPResponseParser::State::Head)
            used = parser.parseHead(piece);
        if (used < piece.size()) {
            std::string rest = piece.substr(used);
            std::size_t n = parser.decodeBody(reinterpret_cast<std::uint8_t*>(rest.data()), rest.size());
            out.body += rest.substr(0, n);
        }
    }
    if (close)
        parser.connectionClosed();
    out.failed = parser.state() == HTTPResponseParser::State::Failed;
    out.status = parser.response()->statusCode();
    out.framing = parser.framing();
    out.reusable = parser.isConnectionReusable();
    return out;
}

} // namespace

TEST(HTTPMessage, RequestHeadsAreWrittenByteForByte)
{
    auto get = HTTPMessage::request("GET", parsedURL("http://example.com:8080/a/b?x=1#frag"), net::HTTPVersion::V1_1);
    get->setHeaderField("User-Agent", "Tov 1.0");
    get->setHeaderField("Accept-Encoding", "gzip");
    get->setHeaderField("Host", "ignored.example");
    EXPECT_EQ(get->serializedHead(), "GET /a/b?x=1 HTTP/1.1\r\nHost: example.com:8080\r\nUser-Agent: Tov 1.0\r\n"
                                     "Accept-Encoding: gzip\r\n\r\n");

    auto old = HTTPMessage::request("POST", parsedURL("http://[::1]/"), net::HTTPVersion::V1_0);
    old->setHeaderField("Content-Length", "3");
    old->setHeaderField("X-Split", "a\r\nInjected: 1");
    EXPECT_EQ(old->serializedHead(), "POST / HTTP/1.0\r\nHost: [::1]\r\nContent-Length: 3\r\nX-Split: a  Injected: 1\r\n\r\n");

    auto bare = HTTPMessage::request("HEAD", parsedURL("https://h"), net::HTTPVersion::V1_1);
    EXPECT_EQ(bare->serializedHead(), "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(HTTPMessage, AProxysHeadNamesTheWholeURLAndAloneCarriesItsCredentials)
{
    auto get =
        HTTPMessage::request("GET", parsedURL("HTTP://user:pw@Example.com:8080/a?x=1#frag"), net::HTTPVersion::V1_1);
    get->setHeaderField("Proxy-Authorization", "Basic cDpx");
    get->setHeaderField("Accept", "*/*");
    EXPECT_EQ(get->serializedHead(net::HTTPHeadForm::Absolute),
              "GET http://Example.com:8080/a?x=1 HTTP/1.1\r\nHost: Example.com:8080\r\n"
              "Proxy-Authorization: Basic cDpx\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(get->serializedHead(net::HTTPHeadForm::Origin),
              "GET /a?x=1 HTTP/1.1\r\nHost: Example.com:8080\r\nAccept: */*\r\n\r\n");
}

TEST(HTTPMessage, RepeatedFieldsMergeForTheDictionaryView)
{
    HTTPResponseParser parser;
    parser.parseHead("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-A: 1\r\nset-cookie: b=2\r\nContent-Length: 0\r\n\r\n");
    auto merged = parser.response()->mergedHeaderFields();
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0], (net::HTTPHeaderField{"Set-Cookie", "a=1, b=2"}));
    EXPECT_EQ(parser.response()->allHeaderFields().size(), 4u);
    EXPECT_EQ(parser.response()->statusLine(), "HTTP/1.1 200 OK");
}

TEST(HTTPMessage, ResponsesAndTheirFraming)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool close; // the server ends the connection after the bytes
        Outcome expected;
        std::string_view method = "GET";
    };
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, {false, 200, HTTPFraming::Length, "hello", true}},
        {"chunked with extensions and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
         false, {false, 200, HTTPFraming::Chunked, "hello world", true}},
        {"body until close", "HTTP/1.1 200 OK\r\n\r\nto the end", true, {false, 200, HTTPFraming::Close, "to the end", false}},
        {"1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, {false, 200, HTTPFraming::Length, "ok", false}},
        {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", false,
         {false, 200, HTTPFraming::Length, "ok", true}},
        {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false,
         {false, 200, HTTPFraming::Length, "ok", false}},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, {false, 204, HTTPFraming::None, "", true}},
        {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, {false, 304, HTTPFraming::None, "", true}},
        {"head", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, {false, 200, HTTPFraming::None, "", true}, "HEAD"},
        {"interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", false,
         {false, 201, HTTPFraming::Length, "x", true}},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, {false, 200, HTTPFraming::Length, "ok", true}},
        {"folded field", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 0\r\n\r\n", false,
         {false, 200, HTTPFraming::Length, "", true}},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok", false, {false, 200, HTTPFraming::Length, "ok", true}},
        {"chunked beats length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, {false, 200, HTTPFraming::Chunked, "ok", true}},
        {"chunked as the last coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, {false, 200, HTTPFraming::Chunked, "ok", true}},
        {"chunked not the last coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\nraw", true,
         {false, 200, HTTPFraming::Close, "raw", false}},
        {"bytes past the end", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", false, {false, 200, HTTPFraming::Length, "ok", false}},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf", true, {true, 200, HTTPFraming::Length, "half", false}},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhalf", true, {true, 200, HTTPFraming::Chunked, "half", false}},
        {"closed before a head", "HTTP/1.1 200", true, {true, 0, HTTPFraming::None, "", false}},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            Outcome got = parse(c.bytes, step, c.close, c.method);
            SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
            EXPECT_EQ(got.failed, c.expected.failed);
            EXPECT_EQ(got.status, c.expected.status);
            EXPECT_EQ(got.framing, c.expected.framing);
            EXPECT_EQ(got.body, c.expected.body);
            EXPECT_EQ(got.reusable, c.expected.reusable);
        }
    }
}

TEST(HTTPMessage, BadHeadsFail)
{
    const std::pair<const char*, std::string> cases[] = {
        {"status 010", "HTTP/1.1 010 OK\r\n\r\n"},
        {"status 600", "HTTP/1.1 600 OK\r\n\r\n"},
        {"two digits", "HTTP/1.1 20 OK\r\n\r\n"},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n"},
        {"version 2", "HTTP/2.0 200 OK\r\n\r\n"},
        {"not HTTP", "FOO 200 OK\r\n\r\n"},
        {"line without colon", "HTTP/1.1 200 OK\r\nBad Header\r\n\r\n"},
        {"blank before colon", "HTTP/1.1 200 OK\r\nX-A : 1\r\n\r\n"},
        {"NUL in head", "HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n"s},
        {"control character", "HTTP/1.1 200 OK\r\nX-A: a\x01" "b\r\n\r\n"},
        {"length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
        {"hexadecimal length", "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n"},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n"},
        {"conflicting lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\n"},
        {"empty piece of a length", "HTTP/1.1 200 OK\r\nContent-Length: 2,\r\n\r\n"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n"},
        {"fold first", "HTTP/1.1 200 OK\r\n folded\r\n\r\n"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX0\r\n\r\n"},
        {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n12345678901234567\r\n"},
        {"chunk size 2^64-1", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n"},
        {"chunk size 2^63", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n"},
    };
    for (const auto& [name, bytes] : cases)
        for (std::size_t step : {std::size_t{0}, std::size_t{1}})
            EXPECT_TRUE(parse(bytes, step, false).failed) << name << " step " << step;
}

// Bytes that no response can start with fail as they arrive, not once a
// head's end (which may never come) or its size bound is reached.
TEST(HTTPMessage, GarbageFailsAtItsFirstBytes)
{
    const std::string cases[] = {"\x89PNG\x0d", "\x16\x03\x01", "SSH-2.0", "HTTP/2", "HTTQ/1.1", "<html>"};
    for (const std::string& bytes : cases) {
        HTTPResponseParser parser;
        parser.parseHead(bytes);
        EXPECT_EQ(parser.state(), HTTPResponseParser::State::Failed) << bytes;
    }
    HTTPResponseParser partial;
    partial.parseHead("HTTP/1");
    EXPECT_EQ(partial.state(), HTTPResponseParser::State::Head);
}

TEST(HTTPMessage, HeadsAreBounded)
{
    HTTPResponseParser::Limits limits;
    limits.maxHeadBytes = 256;
    limits.maxFields = 4;
    HTTPResponseParser big("GET", limits);
    big.parseHead("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300, 'a') + "\r\n\r\n");
    EXPECT_EQ(big.state(), HTTPResponseParser::State::Failed);

    HTTPResponseParser endless("GET", limits);
    for (int i = 0; i < 100 && endless.state() == HTTPResponseParser::State::Head; ++i)
        endless.parseHead("HTTP/1.1 200 OK\r\nX-A: 1\r\n");
    EXPECT_EQ(endless.state(), HTTPResponseParser::State::Failed);

    HTTPResponseParser many("GET", limits);
    many.parseHead("HTTP/1.1 200 OK\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\n\r\n");
    EXPECT_EQ(many.state(), HTTPResponseParser::State::Failed);

    HTTPResponseParser trailer("GET", limits);
    trailer.parseHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string body = "0\r\n" + std::string(20000, 'x');
    trailer.decodeBody(reinterpret_cast<std::uint8_t*>(body.data()), body.size());
    EXPECT_EQ(trailer.state(), HTTPResponseParser::State::Failed);
}

TEST(HTTPMessage, LengthFramingNeverReadsPastTheMessage)
{
    HTTPResponseParser parser;
    parser.parseHead("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(parser.rawReadLimit(4096), 10u);
    std::string part = "12345";
    EXPECT_EQ(parser.decodeBody(reinterpret_cast<std::uint8_t*>(part.data()), part.size()), 5u);
    EXPECT_EQ(parser.remainingLength(), 5u);
    EXPECT_EQ(parser.rawReadLimit(3), 3u);
}
