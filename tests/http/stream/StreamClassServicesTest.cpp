// Class-wide services: Content-Type parsing, Base64, RFC 1123 dates, the
// default User-Agent, MIME types of files, session cookies, the network
// activity indicator and background tasks.
#include "StreamPeers.h"

#include "support/MainLoopPump.h"

#include "device/BackgroundTasks.h"
#include "device/Device.h"
#include "device/NetworkActivityIndicator.h"
#include "dispatch/Clock.h"
#include "foundation/FileUtil.h"
#include "http/stream/StreamHeaderScans.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace tov;

// Both out-parameters start at marker values on each row, so the table shows what the parser
// writes and what it leaves untouched. With no header at all, the type stays "unset" and the
// encoding 0. With "text/plain" the type is written and the encoding stays 0.
TEST(StreamClassServices, ContentTypes)
{
    struct Case {
        std::optional<std::string_view> contentType;
        const char* mime;
        fd::StringEncoding encoding; // 0: left alone
    };
    // Blanks around the type are trimmed, the parameter name matches in any case, quotes around
    // the value are dropped and a later parameter such as q=1 is ignored. An empty or unknown
    // charset leaves the encoding alone but still yields the type. A header that begins with the
    // semicolon has no type before it and comes back whole.
    const Case cases[] = {
        {"text/html; charset=utf-8", "text/html", fd::kUTF8StringEncoding},
        {"text/html;charset=", "text/html", 0},
        {"text/plain", "text/plain", 0},
        {" text/xml ; Charset=\"GBK\"", "text/xml", fd::kGBKStringEncoding},
        {"application/json; CHARSET=gb2312; q=1", "application/json", fd::kGB2312StringEncoding},
        {"text/html; charset=x-unknown", "text/html", 0},
        {";charset=utf-8", ";charset=utf-8", 0},
        {std::nullopt, "unset", 0},
    };
    for (const Case& c : cases) {
        std::string mime = "unset";
        fd::StringEncoding encoding = 0;
        StreamHTTPRequest::parseMimeType(&mime, &encoding, c.contentType);
        EXPECT_EQ(mime, c.mime) << c.contentType.value_or("<none>");
        EXPECT_EQ(encoding, c.encoding) << c.contentType.value_or("<none>");
    }
}

// The Base64 rows cover each remainder modulo three: one byte left over gives two padding signs,
// two give one, none gives no padding.
TEST(StreamClassServices, Base64AndDates)
{
    const std::pair<const char*, const char*> base64[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : base64)
        EXPECT_EQ(StreamHTTPRequest::base64forData(StreamHTTPRequest::Data(in, in + std::strlen(in))), out);
    // The second date lacks both weekday and seconds, and the missing seconds count as zero:
    // 784111777 - 37 = 784111740. Text that is no date gives an empty result, so callers must test
    // it before dereferencing.
    EXPECT_EQ(StreamHTTPRequest::dateFromRFC1123String("Sun, 06 Nov 1994 08:49:37 GMT")->secondsSince1970, 784111777);
    EXPECT_EQ(StreamHTTPRequest::dateFromRFC1123String("06 Nov 1994 08:49 GMT")->secondsSince1970, 784111740);
    EXPECT_FALSE(StreamHTTPRequest::dateFromRFC1123String("yesterday"));
}

TEST(StreamClassServices, TheUserAgentNamesAppDeviceAndSystem)
{
    // The device settings are shared by the whole process, so the test changes a copy, installs it
    // and resets it once the table has run.
    auto settings = device::Device::settings();
    settings.model = "iPhone";
    settings.systemName = "iPhone OS";
    settings.systemVersion = "8.0";
    device::Device::setSettings(settings);
    // The value is copied because a later setenv may invalidate the pointer from getenv. After
    // that the pointer serves only to tell a variable that was unset from one that was empty.
    // LC_ALL and LC_MESSAGES outrank LANG, so they are removed to let LANG decide the locale in
    // the expected strings.
    const char* lang = std::getenv("LANG");
    std::string saved = lang ? lang : "";
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    struct Case {
        const char* name;
        const char* shortVersion;
        const char* version;
        std::optional<std::string> agent;
    };
    // The build number appears as "rv:12" only when it differs from the short version: 1.0 with 12
    // shows both, 1.0 with 1.0 shows one. If either of the two is empty, the other stands alone.
    // Without an app name there is no agent at all.
    const Case cases[] = {
        {"Tov", "1.0", "12", "Tov 1.0 rv:12 (iPhone; iPhone OS 8.0; zh_CN)"},
        {"Tov", "1.0", "1.0", "Tov 1.0 (iPhone; iPhone OS 8.0; zh_CN)"},
        {"Tov", "", "12", "Tov 12 (iPhone; iPhone OS 8.0; zh_CN)"},
        {"\xe5\xae\xb6\xe6\xa0\xa1", "2.1", "", "\xe5\xae\xb6\xe6\xa0\xa1 2.1 (iPhone; iPhone OS 8.0; zh_CN)"},
        {"", "1.0", "1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamHTTPRequest::userAgentString(c.name, c.shortVersion, c.version), c.agent) << c.name;
    if (lang)
        ::setenv("LANG", saved.c_str(), 1);
    else
        ::unsetenv("LANG");
    device::Device::resetSettings();

    // The default agent is class-wide, so the earlier value is put back for the tests that follow.
    auto previous = StreamHTTPRequest::defaultUserAgentString();
    StreamHTTPRequest::setDefaultUserAgentString(std::string("Custom/1"));
    EXPECT_EQ(StreamHTTPRequest::defaultUserAgentString(), "Custom/1");
    StreamHTTPRequest::setDefaultUserAgentString(previous);
}

TEST(StreamClassServices, MimeTypesOfFiles)
{
    tov::testing::TempDir dir;
    // The upper-case extension shows that the type lookup ignores case.
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "voice.AMR", "x"));
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "data.unknownext", "x"));
    EXPECT_EQ(StreamHTTPRequest::mimeTypeForFileAtPath(dir.path() / "voice.AMR"), "audio/amr");
    EXPECT_EQ(StreamHTTPRequest::mimeTypeForFileAtPath(dir.path() / "data.unknownext"), "application/octet-stream");
    // A familiar extension is not enough: the file must exist, otherwise the result is empty
    // rather than the octet-stream fallback.
    EXPECT_FALSE(StreamHTTPRequest::mimeTypeForFileAtPath(dir.path() / "missing.png"));
}

TEST(StreamClassServices, SessionCookiesAreKeptPerDomainPathAndName)
{
    // The session cookies are shared by the class, so the list is emptied both before and after
    // the test.
    StreamHTTPRequest::setSessionCookies({});
    auto make = [](const char* name, const char* path, const char* value) {
        net::HTTPCookie cookie;
        cookie.name = name;
        cookie.value = value;
        cookie.domain = "example.com";
        cookie.path = path;
        return cookie;
    };
    StreamHTTPRequest::addSessionCookie(make("a", "/", "1"));
    StreamHTTPRequest::addSessionCookie(make("a", "/docs", "2")); // another path: both stay
    StreamHTTPRequest::addSessionCookie(make("a", "/", "3"));     // same slot: replaced
    // Replacing a cookie removes the old entry and appends the new one. The list goes from 1, 2 to
    // 2, 3, which is why "/docs" now comes first.
    auto cookies = StreamHTTPRequest::sessionCookies();
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].value, "2");
    EXPECT_EQ(cookies[1].value, "3");
    StreamHTTPRequest::setSessionCookies({});
}

TEST(StreamClassServices, TheActivityIndicatorFollowsScheduledStreams)
{
    // The half second before the indicator hides runs on virtual time from
    // the start: on a busy machine real time could pass it before the checks.
    dispatch::VirtualClock clock;
    auto& peers = tov::testing::streamPeers();
    // Start from hidden, so that a visible state seen later comes from this request.
    device::NetworkActivityIndicator::setVisible(false);
    auto request = StreamHTTPRequest::requestWithURL(peers.plain + "/static/big.bin");
    bool seenVisible = false;
    // Visibility is sampled while bytes arrive, and one sighting is enough: the flag never falls
    // back to false.
    request->setBytesReceivedBlock([&seenVisible](std::uint64_t, std::uint64_t) {
        seenVisible = seenVisible || device::NetworkActivityIndicator::isVisible();
    });
    ASSERT_EQ(tov::testing::runRequest(request).completions, 1);
    EXPECT_TRUE(seenVisible);
    // The network counts as idle as soon as the request ends, while the indicator lingers. It is
    // still shown at 0.4 s and gone at 0.6 s, either side of the half second.
    EXPECT_FALSE(StreamHTTPRequest::isNetworkInUse());
    clock.advance(0.4);
    EXPECT_TRUE(device::NetworkActivityIndicator::isVisible());
    clock.advance(0.2);
    EXPECT_FALSE(device::NetworkActivityIndicator::isVisible()); // hidden half a second after the last stream

    // With updates switched off, a complete request leaves the indicator hidden. The switch is
    // class-wide and must be turned on again for later tests.
    StreamHTTPRequest::setShouldUpdateNetworkActivityIndicator(false);
    auto quiet = StreamHTTPRequest::requestWithURL(peers.plain + "/static/hello.txt");
    ASSERT_EQ(tov::testing::runRequest(quiet).completions, 1);
    EXPECT_FALSE(device::NetworkActivityIndicator::isVisible());
    StreamHTTPRequest::setShouldUpdateNetworkActivityIndicator(true);
}

// Only the last end counts: a hide still pending from an earlier stream (one
// of another suite, say) does not cut the half second short.
TEST(StreamClassServices, TheActivityIndicatorHidesHalfASecondAfterTheLastStreamEnds)
{
    // On the virtual clock the first hide would fall due at 0.5 s and the second at 0.3 + 0.5 =
    // 0.8 s. The check at 0.7 s lies between them, so it fails if the first hide still takes
    // effect.
    dispatch::VirtualClock clock;
    StreamHTTPRequest::showNetworkActivityIndicator();
    StreamHTTPRequest::hideNetworkActivityIndicatorAfterDelay(); // an earlier stream ended
    clock.advance(0.3);
    StreamHTTPRequest::hideNetworkActivityIndicatorAfterDelay(); // the last one ended
    clock.advance(0.4);
    EXPECT_TRUE(device::NetworkActivityIndicator::isVisible());
    clock.advance(0.1);
    EXPECT_FALSE(device::NetworkActivityIndicator::isVisible());
}

TEST(StreamClassServices, ABackgroundTaskThatExpiresCancelsItsRequest)
{
    tov::testing::LoopbackServer server;
    // The server takes the request but never answers, so the request cannot complete before the
    // expiry reaches it.
    server.push({tov::testing::LoopbackServer::Action::Hang, {}});
    auto request = StreamHTTPRequest::requestWithURL(server.url("/"));
    request->setShouldContinueWhenAppEntersBackground(true);
    // The block shares ownership of the counter, so the count stays valid however long the request
    // keeps the block.
    auto failures = std::make_shared<int>(0);
    request->setFailedBlock([failures] { ++*failures; });
    request->startAsynchronous();
    // Expire only once the server has seen the request, so that a running request is cancelled and
    // not one still starting.
    ASSERT_TRUE(server.waitForRequests(1));
    device::BackgroundTasks::expireAll();
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return *failures > 0 && request->isFinished(); }));
    EXPECT_EQ(request->error()->code(), kStreamRequestCancelledErrorType);
}

TEST(StreamClassServices, KeepAliveAndContentRangeScans)
{
    struct KeepAlive {
        const char* value;
        std::optional<long> timeout;
        std::optional<long> max;
    };
    // The two figures are read independently: names match in any case, the space after the comma
    // is optional, and a missing or non-numeric value leaves only its own figure empty.
    const KeepAlive keepAlive[] = {
        {"timeout=15, max=100", 15, 100}, {"Timeout=5,Max=5", 5, 5}, {"max=7", std::nullopt, 7},
        {"timeout=x, max=", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : keepAlive) {
        auto figures = scanKeepAlive(c.value);
        EXPECT_EQ(figures.timeout, c.timeout) << c.value;
        EXPECT_EQ(figures.max, c.max) << c.value;
    }
    // A start of 0 is a real result and differs from no result. An unknown total, written as an
    // asterisk, is accepted, but a header without a full first-last range or with a unit other
    // than bytes gives nothing.
    const std::pair<const char*, std::optional<std::uint64_t>> ranges[] = {
        {"bytes 8-19/20", 8}, {"BYTES 0-0/*", 0}, {"bytes */20", std::nullopt}, {"items 1-2/3", std::nullopt},
        {"bytes 8", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [value, start] : ranges)
        EXPECT_EQ(contentRangeStart(value), start) << value;
}
