// Proxy scripts run in their helper process: answers, the usual helper
// functions, and scripts that fail, loop or eat memory; and the bytes a
// proxy handshake sends and accepts.
#include "network/ProxyScript.h"
#include "network/HTTPProxyHandshake.h"
#include "network/HTTPReadStream.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tov::net {
namespace {

// Drives scripts and handshakes from tables of inputs, with no network proxy involved. Script
// tests go through run(), which evaluates one script against a URL and limits and hands back text
// or an error; the URL must parse, because its result is dereferenced directly. Handshake tests
// stand in for the socket: they take outgoing bytes from pending(), report them with sent(), pass
// the proxy's answer to feed() and look at the result. That order matters, since a SOCKS request
// only becomes pending once the greeting has been answered. Each table case builds its own
// handshake or evaluation, so cases share no state.
fd::ErrorOr<std::string> run(std::string_view script, const char* url = "http://www.example.org/a?b",
                             ProxyScriptLimits limits = {})
{
    return ProxyScript::evaluate(script, *fd::URL::parse(url), limits);
}

TEST(ProxyScript, AnswersWithTheScriptsHelpers)
{
    struct Case {
        const char* body; // of FindProxyForURL(url, host)
        const char* answer;
    };
    const Case cases[] = {
        {"return 'PROXY a:1; DIRECT';", "PROXY a:1; DIRECT"},
        {"return url + ' ' + host;", "http://www.example.org/a?b www.example.org"},
        {"return String(isPlainHostName(host)) + isPlainHostName('intranet');", "falsetrue"},
        {"return String(dnsDomainIs(host, '.example.org')) + dnsDomainIs(host, '.example.com');", "truefalse"},
        {"return String(localHostOrDomainIs('www', 'www.example.org')) + localHostOrDomainIs('w', 'www.example.org');",
         "truefalse"},
        {"return String(shExpMatch(url, 'http://*.example.org/*')) + shExpMatch(host, 'www.?xample.org') + "
         "shExpMatch('a.b', 'a?b') + shExpMatch('axb', 'a.b');",
         "truetruetruefalse"},
        {"return String(isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')) + isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0');",
         "truefalse"},
        {"return String(dnsDomainLevels(host)) + dnsDomainLevels('a');", "20"},
        {"return dnsResolve('127.0.0.1') + ' ' + isResolvable('127.0.0.1');", "127.0.0.1 true"},
        {"return String(weekdayRange('SUN', 'SAT')) + timeRange(0, 23) + dateRange(1, 31) + "
         "dateRange('JAN', 'DEC') + weekdayRange('XYZ');",
         "truetruetruetruefalse"},
        {"alert('ignored'); return typeof myIpAddress();", "string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = run(std::string("function FindProxyForURL(url, host) { ") + c.body + " }");
        // Stops before value() is read from a failed answer, and ends the whole test, so later
        // rows don't run.
        ASSERT_TRUE(answer) << answer.error().localizedDescription();
        EXPECT_EQ(answer.value(), c.answer);
    }
}

TEST(ProxyScript, FailuresAndOverrunsAreErrors)
{
    struct Case {
        const char* name;
        const char* script;
        long code;
        // Room for an instrumented helper to start on a loaded machine.
        double seconds = 10.0;
    };
    // A script can fail while it is parsed, while it loads or when the function is called, and all
    // of these give the same code; only running out of time has its own. The number 42 is not
    // converted to text but counts as a failure. The string that doubles from one character
    // reaches 8388608 characters after 23 rounds, so it is expected to hit the memory limit well
    // before its ten seconds are over.
    const Case cases[] = {
        {"syntax error", "function FindProxyForURL(url, host) { return ", kProxyScriptFailed},
        {"throws", "function FindProxyForURL(url, host) { throw new Error('no'); }", kProxyScriptFailed},
        {"no function", "var x = 1;", kProxyScriptFailed},
        {"answers no text", "function FindProxyForURL(url, host) { return 42; }", kProxyScriptFailed},
        {"no file access", "function FindProxyForURL(url, host) { return require('fs'); }", kProxyScriptFailed},
        {"endless loop", "function FindProxyForURL(url, host) { for (;;) {} }", kProxyScriptTimedOut, 2.0},
        {"eats memory", "var s = 'x'; for (;;) s = s + s;", kProxyScriptFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the call, so that starting the helper counts towards the measured time as
        // well.
        const auto started = std::chrono::steady_clock::now();
        const auto answer = run(c.script, "http://a/", {c.seconds, 8u << 20});
        // error() below may only be read when there is no answer, so an unexpected success ends
        // the test here.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().domain(), kProxyScriptErrorDomain);
        EXPECT_EQ(answer.error().code(), c.code);
        // The time limit holds, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(c.seconds + 4));
    }
}

TEST(ProxyScript, BytesThatAreNoUTF8AreReadAsLatin1)
{
    // 0xe9 opens a three-byte sequence in UTF-8, but 'b' can't continue one, so the input is
    // invalid as UTF-8. Read as Latin-1, 0xe9 is U+00E9, which becomes the two bytes c3 a9.
    const std::vector<std::uint8_t> latin1 = {'a', 0xe9, 'b'};
    // The expected text is split in two because a hex escape takes every hex digit that follows:
    // "\xa9b" would be read as one escape that is too large for a char.
    EXPECT_EQ(ProxyScript::decode(latin1), "a\xc3\xa9"
                                           "b");
    // The same character, already valid UTF-8, must come through unchanged and not be encoded a
    // second time.
    const std::vector<std::uint8_t> utf8 = {'a', 0xc3, 0xa9};
    EXPECT_EQ(ProxyScript::decode(utf8), "a\xc3\xa9");
}

using detail::ProxyHandshake;

// Takes ints so that values above 127 can be listed without a narrowing error. Zero bytes are
// kept, whereas a string built from a C literal would end at the first one.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Feeds the reply in one piece and answers the last result.
ProxyHandshake::Result feed(ProxyHandshake& handshake, const std::string& reply)
{
    return handshake.received(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
}

TEST(ProxyHandshake, SOCKSAsksForTheServerByNameOrAddress)
{
    struct Case {
        const char* host;
        std::string request;
    };
    // After version 5, command 1 and a reserved zero comes the address type: 3 is a name preceded
    // by its length (11 for example.org), 1 is four IPv4 bytes and 4 is sixteen IPv6 bytes. The
    // port follows with its high byte first: 0x01bb is 256 + 187 = 443.
    const Case cases[] = {
        {"example.org", bytes({5, 1, 0, 3, 11}) + "example.org" + bytes({0x01, 0xbb})},
        {"10.0.0.1", bytes({5, 1, 0, 1, 10, 0, 0, 1, 0x01, 0xbb})},
        {"::1", bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xbb})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The last argument holds proxy credentials, which belong to Connect. The exact
        // comparisons of pending() below would fail if they showed up in a SOCKS message.
        ProxyHandshake handshake(ProxyHandshake::Kind::SOCKS, c.host, 443, "never sent");
        EXPECT_EQ(handshake.pending(), bytes({5, 1, 0}));
        handshake.sent(3);
        EXPECT_EQ(handshake.wanted(), 2u);
        // Method 0 needs no login, so this reply moves the handshake on and puts the connect
        // request into pending().
        EXPECT_EQ(feed(handshake, bytes({5, 0})), ProxyHandshake::Result::NeedMore);
        EXPECT_EQ(handshake.pending(), c.request);
        handshake.sent(c.request.size());
        // A reply with an IPv4 address has ten bytes. Eight are fed here, so the handshake must
        // keep them and ask for just the two port bytes that are left.
        EXPECT_EQ(feed(handshake, bytes({5, 0, 0, 1, 127, 0, 0, 1})), ProxyHandshake::Result::NeedMore);
        EXPECT_EQ(handshake.wanted(), 2u);
        EXPECT_EQ(feed(handshake, bytes({0x1f, 0x90})), ProxyHandshake::Result::Done);
    }
}

TEST(ProxyHandshake, BadRepliesFail)
{
    struct Case {
        const char* name;
        ProxyHandshake::Kind kind;
        std::string greeting; // SOCKS: the reply to the greeting
        std::string reply;
        ProxyHandshake::Result result;
        long code;
    };
    const auto socks = ProxyHandshake::Kind::SOCKS;
    const auto connect = ProxyHandshake::Kind::Connect;
    // When a SOCKS proxy turns the request down, the second byte of its reply becomes the error
    // code, here 2 and 4; the other SOCKS failures carry 0. The reply by name has 4 + 1 + 1 + 2 =
    // 8 bytes, so its length follows from the name's length byte. Bytes after a complete reply are
    // a failure for both kinds. A 407 is Refused, not Failed, which keeps a request for
    // credentials apart from a broken proxy.
    const Case cases[] = {
        {"wants a password", socks, bytes({5, 2}), "", ProxyHandshake::Result::Failed, 0},
        {"no acceptable method", socks, bytes({5, 0xff}), "", ProxyHandshake::Result::Failed, 0},
        {"version 4", socks, bytes({4, 0}), "", ProxyHandshake::Result::Failed, 0},
        {"refused by the rules", socks, bytes({5, 0}), bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}),
         ProxyHandshake::Result::Failed, 2},
        {"host unreachable", socks, bytes({5, 0}), bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}),
         ProxyHandshake::Result::Failed, 4},
        {"unknown address type", socks, bytes({5, 0}), bytes({5, 0, 0, 9, 0}), ProxyHandshake::Result::Failed, 0},
        {"by name", socks, bytes({5, 0}), bytes({5, 0, 0, 3, 1, 'x', 0, 80}), ProxyHandshake::Result::Done, 0},
        {"extra bytes", socks, bytes({5, 0}), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 'x'}),
         ProxyHandshake::Result::Failed, 0},
        {"tunnel open", connect, "", "HTTP/1.0 200 Connection established\r\n\r\n", ProxyHandshake::Result::Done, 0},
        {"proxy wants credentials", connect, "",
         "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 2\r\n\r\nno", ProxyHandshake::Result::Refused,
         0},
        {"no HTTP", connect, "", "SSH-2.0-x\r\n\r\n", ProxyHandshake::Result::Failed, kHTTPParseFailure},
        {"bytes after 200", connect, "", "HTTP/1.1 200 OK\r\n\r\nxyz", ProxyHandshake::Result::Failed,
         kHTTPParseFailure},
        {"head still open", connect, "", "HTTP/1.1 200 OK\r\n", ProxyHandshake::Result::NeedMore, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHandshake handshake(c.kind, "example.org", 443, std::nullopt);
        // Reports the first message as sent in full: the greeting for SOCKS, the whole request for
        // Connect.
        handshake.sent(handshake.pending().size());
        if (c.kind == socks) {
            const auto result = feed(handshake, c.greeting);
            // An empty reply marks a row in which the greeting's answer alone must settle the
            // result.
            if (c.reply.empty()) {
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(handshake.error().code(), c.code);
                continue;
            }
            ASSERT_EQ(result, ProxyHandshake::Result::NeedMore);
            // pending() now holds the connect request, which must be reported as sent before its
            // reply is fed.
            handshake.sent(handshake.pending().size());
        }
        EXPECT_EQ(feed(handshake, c.reply), c.result);
        // The code is compared for failures only; in the other rows the 0 is just a filler.
        if (c.result == ProxyHandshake::Result::Failed) {
            EXPECT_EQ(handshake.error().code(), c.code);
        }
    }
}

TEST(ProxyHandshake, ConnectCarriesTheProxyCredentialsAlone)
{
    ProxyHandshake plain(ProxyHandshake::Kind::Connect, "example.org", 443, std::nullopt);
    EXPECT_EQ(plain.pending(), "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n");
    // An IPv6 host is put in brackets, in the request line and in Host, so that its colons can't
    // be confused with the one before the port.
    ProxyHandshake withCredentials(ProxyHandshake::Kind::Connect, "::1", 8443, "Basic dTpw");
    EXPECT_EQ(withCredentials.pending(),
              "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    // A line break inside the value would end the header and begin another. The check asks only
    // that the second header is absent, not what happens to the rest of the value.
    ProxyHandshake injected(ProxyHandshake::Kind::Connect, "example.org", 443, "Basic x\r\nX-Evil: 1");
    EXPECT_EQ(injected.pending().find("X-Evil"), std::string_view::npos);
}

} // namespace
} // namespace tov::net
