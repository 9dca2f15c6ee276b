// URL loads on our HTTP/1.1 client judged against libcurl as the oracle:
// the same hostile replies and nginx cases through both give the same
// verdict (loaded or failed, status, bytes); a gzip bomb fails clearly on
// every form of load within the inflate cap; proxy settings, the
// environment and a proxy script take loads through tinyproxy.
#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Thread.h"
#include "foundation/FileUtil.h"
#include "foundation/Zlib.h"
#include "network/BodyLimit.h"
#include "network/NetworkThread.h"
#include "network/URLConnection.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLError.h"
#include "security/Digest.h"
#include "support/ApacheServer.h"
#include "support/LoopbackServer.h"
#include "support/NginxServer.h"
#include "support/ProxyPeers.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

using namespace tov;
using net::URLErrorCode;
using net::URLRequest;
using tov::testing::LoopbackServer;

namespace urlengine_test {

constexpr auto kBound = std::chrono::seconds(20);

struct Verdict {
    bool loaded = false;
    long status = 0;
    std::string body;
    long error = 0; // ours: the URL error code; libcurl's: its result

    std::string describe() const
    {
        return loaded ? "loaded " + std::to_string(status) + " with " + std::to_string(body.size()) + " bytes"
                      : "failed (" + std::to_string(error) + ")";
    }
};

fd::ErrorOr<net::URLReply> load(const URLRequest& request)
{
    auto promise = std::make_shared<std::promise<fd::ErrorOr<net::URLReply>>>();
    auto future = promise->get_future();
    auto queue = dispatch::OperationQueue::make("load");
    auto connection = net::URLConnection::sendAsynchronousRequest(
        request, queue, [promise](const fd::ErrorOr<net::URLReply>& result) { promise->set_value(result); });
    if (future.wait_for(kBound) != std::future_status::ready)
        return fd::Error("test", 1, fd::Value("no completion within the bound"));
    return future.get();
}

Verdict ours(const std::string& url)
{
    auto reply = load(URLRequest(url));
    if (!reply)
        return {false, 0, {}, reply.error().code()};
    return {true, reply->response->statusCode(), std::string(reply->data.begin(), reply->data.end()), 0};
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Verdict theirs(const std::string& url, const std::string& proxy = {})
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    EXPECT_TRUE(initialised);
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return {false, 0, {}, static_cast<long>(code)};
    return {true, status, body, 0};
}

bool sameVerdict(const Verdict& a, const Verdict& b)
{
    return a.loaded == b.loaded && (!a.loaded || (a.status == b.status && a.body == b.body));
}

std::string gzipped(std::string_view text)
{
    std::string out;
    EXPECT_TRUE(
        fd::deflateData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        fd::appendingTo(out)));
    return out;
}

// Nothing of the machine's own proxy settings reaches a test.
void clearProxies(tov::testing::ScopedEnvironment& environment)
{
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
          "TOV_PROXY_HTTP", "TOV_PROXY_HTTPS", "TOV_PROXY_ALL", "TOV_PROXY_EXCEPTIONS", "TOV_PROXY_AUTOCONFIG"})
        environment.set(name, std::nullopt);
}

// Counts what a delegate hears, on its own queue.
struct Counter : net::URLConnectionDelegate {
    std::atomic<std::uint64_t> bytes{0};
    std::promise<std::optional<fd::Error>> ended;
    void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override { bytes += data.size(); }
    void connectionDidFinishLoading(net::URLConnection&) override { ended.set_value(std::nullopt); }
    void didFailWithError(net::URLConnection&, const fd::Error& error) override { ended.set_value(error); }
};

} // namespace urlengine_test

using urlengine_test::Verdict;

TEST(URLConnectionEngine, HostileRepliesGetLibcurlsVerdicts)
{
    tov::testing::ScopedEnvironment environment;
    urlengine_test::clearProxies(environment);
    const std::string gzipText = urlengine_test::gzipped("hello, hello, hello, compressed world");
    struct Case {
        const char* name;
        std::string reply;
        bool closeAfter;
    };
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false},
        {"to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", true},
        {"no fields at all", "HTTP/1.0 200 OK\r\n\r\nhello", true},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", false},
        {"interim head first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipText.size()) +
             "\r\n\r\n" + gzipText,
         false},
        {"broken gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!", false},
        {"chunk size 2^64-1", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab", false},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true},
        {"binary garbage", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", false},
        {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true},
        {"nothing", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Verdict verdicts[2];
        for (int side = 0; side < 2; ++side) {
            LoopbackServer server;
            if (c.reply.empty())
                server.push({LoopbackServer::Action::Close, {}});
            else
                server.push({LoopbackServer::Action::Reply, c.reply, c.closeAfter});
            verdicts[side] = side == 0 ? urlengine_test::ours(server.url("/hostile"))
                                       : urlengine_test::theirs(server.url("/hostile"));
        }
        EXPECT_TRUE(urlengine_test::sameVerdict(verdicts[0], verdicts[1]))
            << "ours " << verdicts[0].describe() << ", libcurl " << verdicts[1].describe();
        // Nothing here waits for a time-out: a reply that fails, fails at once.
        EXPECT_NE(verdicts[0].error, static_cast<long>(URLErrorCode::TimedOut));
        EXPECT_NE(verdicts[1].error, static_cast<long>(CURLE_OPERATION_TIMEDOUT));
    }
}

// nginx serving files (kept connections, gzip, a redirect, a missing file),
// directly and through tinyproxy.
TEST(URLConnectionEngine, NginxAndTinyproxyCasesGetLibcurlsVerdicts)
{
    ASSERT_TRUE(tov::testing::TinyproxyServer::available());
    tov::testing::NginxServer nginx(R"(
      server {
        listen 127.0.0.1:{{PORT0}};
        gzip on; gzip_min_length 1; gzip_types text/plain;
        location / { root {{DIR}}/www; default_type text/plain; }
        location = /moved { return 301 /www.txt; }
      }
    )",
                                    1, [](const std::filesystem::path& dir) {
                                        std::filesystem::create_directories(dir / "www");
                                        std::string text;
                                        for (int i = 0; i < 4000; ++i)
                                            text += "line " + std::to_string(i) + " of a plain text file\n";
                                        (void)fd::writeFileAtomically(dir / "www" / "www.txt", text);
                                        (void)fd::writeFileAtomically(dir / "www" / "empty.txt", std::string());
                                    });
    ASSERT_TRUE(nginx.isRunning()) << nginx.errorLog();
    tov::testing::TinyproxyServer tinyproxy;
    ASSERT_TRUE(tinyproxy.isRunning());
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port(0));
    const std::string proxy = "127.0.0.1:" + std::to_string(tinyproxy.port());
    tov::testing::ScopedEnvironment environment;
    urlengine_test::clearProxies(environment);
    for (bool proxied : {false, true}) {
        environment.set("TOV_PROXY_HTTP", proxied ? std::optional<std::string>(proxy) : std::nullopt);
        for (const char* path : {"/www.txt", "/empty.txt", "/moved", "/missing.txt"}) {
            SCOPED_TRACE(std::string(path) + (proxied ? " through tinyproxy" : ""));
            Verdict mine = urlengine_test::ours(base + path);
            Verdict oracle = urlengine_test::theirs(base + path, proxied ? proxy : std::string());
            EXPECT_TRUE(mine.loaded) << mine.describe();
            EXPECT_TRUE(urlengine_test::sameVerdict(mine, oracle))
                << "ours " << mine.describe() << ", libcurl " << oracle.describe();
        }
    }
    EXPECT_NE(tinyproxy.log().find("/www.txt"), std::string::npos) << tinyproxy.log();
}

// apache2 serving files and a Digest area: the URL's user and password
// (percent-escaped or not) answer its challenge as libcurl's do.
TEST(URLConnectionEngine, ApacheCasesGetLibcurlsVerdicts)
{
    tov::testing::ScopedEnvironment environment;
    urlengine_test::clearProxies(environment);
    tov::testing::ApacheServer apache(
        R"(
<Location "/digest/">
  AuthType Digest
  AuthName "TovDigest"
  AuthDigestDomain "/digest/"
  AuthDigestProvider file
  AuthUserFile "{{DIR}}/htdigest"
  Require valid-user
</Location>
)",
        [](const std::filesystem::path& dir) {
            const std::string ha1 = sec::hexDigest(sec::DigestAlgorithm::MD5, "pupil:TovDigest:les son@1");
            (void)fd::writeFileAtomically(dir / "htdigest", "pupil:TovDigest:" + ha1 + "\n");
            std::filesystem::create_directories(dir / "www" / "digest");
            (void)fd::writeFileAtomically(dir / "www" / "digest" / "a.txt", "digest page");
            (void)fd::writeFileAtomically(dir / "www" / "www.txt", std::string(70000, 'w'));
        });
    ASSERT_TRUE(apache.isRunning()) << apache.errorLog();
    const std::string port = std::to_string(apache.port());
    const std::string urls[] = {
        "http://127.0.0.1:" + port + "/www.txt",
        "http://127.0.0.1:" + port + "/missing.txt",
        "http://127.0.0.1:" + port + "/digest/a.txt",
        "http://pupil:les%20son%401@127.0.0.1:" + port + "/digest/a.txt",
        "http://p%75pil:les%20son%401@127.0.0.1:" + port + "/digest/a.txt",
        "http://pupil:wrong@127.0.0.1:" + port + "/digest/a.txt",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        Verdict mine = urlengine_test::ours(url);
        Verdict oracle = urlengine_test::theirs(url);
        EXPECT_TRUE(mine.loaded) << mine.describe();
        EXPECT_TRUE(urlengine_test::sameVerdict(mine, oracle))
            << "ours " << mine.describe() << ", libcurl " << oracle.describe();
    }
    EXPECT_EQ(urlengine_test::ours(urls[3]).body, "digest page");
}

// 64 MiB of zeros in 64 KiB of gzip against a 1 MiB cap: every form of load
// fails with the cap in its description, and a delegate never hears more
// than the cap.
TEST(URLConnectionEngine, AGzipBombFailsClearlyOnEveryForm)
{
    const std::string bomb = urlengine_test::gzipped(std::string(64u << 20, '\0'));
    ASSERT_LT(bomb.size(), 1u << 20);
    constexpr std::uint64_t kCap = 1u << 20;
    net::setMaximumBodyLength(kCap);
    tov::testing::ScopedEnvironment environment;
    urlengine_test::clearProxies(environment);
    LoopbackServer server;
    server.setHandler([&](const LoopbackServer::Received&) {
        return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                      LoopbackServer::keepAliveResponse(200, bomb, {{"Content-Encoding", "gzip"}}),
                                      false};
    });
    auto expectCapped = [&](const fd::Error& error) {
        EXPECT_TRUE(net::isURLError(error, URLErrorCode::DataLengthExceedsMaximum)) << error.description();
        EXPECT_NE(error.description().find(std::to_string(kCap)), std::string::npos) << error.description();
    };

    auto asynchronous = urlengine_test::load(URLRequest(server.url("/a")));
    ASSERT_FALSE(asynchronous.ok());
    expectCapped(asynchronous.error());

    auto synchronous = net::URLConnection::sendSynchronousRequest(URLRequest(server.url("/s")));
    ASSERT_FALSE(synchronous.ok());
    expectCapped(synchronous.error());

    auto counter = std::make_shared<urlengine_test::Counter>();
    auto ended = counter->ended.get_future();
    auto connection = net::URLConnection::connectionWithRequest(URLRequest(server.url("/d")), counter,
                                                                net::URLConnection::Start::Later);
    connection->setDelegateQueue(dispatch::Queue::serial("delegate"));
    connection->start();
    ASSERT_EQ(ended.wait_for(urlengine_test::kBound), std::future_status::ready);
    auto failure = ended.get();
    ASSERT_TRUE(failure);
    expectCapped(*failure);
    EXPECT_LE(counter->bytes.load(), kCap);
    net::setMaximumBodyLength(std::nullopt);
}

// The proxy of the program's settings, of the environment and of a proxy
// script: nginx sees the load come from tinyproxy's outgoing address, on the
// API client's form and on the image loaders' (a delegate).
TEST(URLConnectionEngine, ProxySettingsAndAScriptTakeLoadsThroughTinyproxy)
{
    ASSERT_TRUE(tov::testing::TinyproxyServer::available());
    tov::testing::NginxServer nginx(R"(
      server {
        listen 127.0.0.1:{{PORT0}};
        location / { default_type text/plain; return 200 "from=$remote_addr"; }
      }
    )",
                                    1);
    ASSERT_TRUE(nginx.isRunning()) << nginx.errorLog();
    tov::testing::TinyproxyServer tinyproxy(std::nullopt, "127.0.0.3");
    ASSERT_TRUE(tinyproxy.isRunning());
    tov::testing::TempDir dir;
    const std::string proxy = "127.0.0.1:" + std::to_string(tinyproxy.port());
    const auto script = dir.path() / "proxy.pac";
    (void)fd::writeFileAtomically(script, "function FindProxyForURL(url, host) { return 'PROXY " + proxy + "'; }\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port(0)) + "/avatar.png";

    struct Case {
        const char* name;
        const char* variable;
        std::string value;
        std::string from;
    };
    const Case cases[] = {
        {"direct", nullptr, "", "from=127.0.0.1"},
        {"setting", "TOV_PROXY_HTTP", proxy, "from=127.0.0.3"},
        {"environment", "http_proxy", "http://" + proxy, "from=127.0.0.3"},
        {"script", "TOV_PROXY_AUTOCONFIG", "file://" + script.string(), "from=127.0.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tov::testing::ScopedEnvironment environment;
        urlengine_test::clearProxies(environment);
        if (c.variable)
            environment.set(c.variable, c.value);
        EXPECT_EQ(urlengine_test::ours(url).body, c.from);

        struct Collector : urlengine_test::Counter {
            std::string body;
            void didReceiveData(net::URLConnection&, std::span<const std::uint8_t> data) override
            {
                body.append(data.begin(), data.end());
            }
        };
        auto collector = std::make_shared<Collector>();
        auto ended = collector->ended.get_future();
        auto connection =
            net::URLConnection::connectionWithRequest(URLRequest(url), collector, net::URLConnection::Start::Later);
        connection->setDelegateQueue(dispatch::Queue::serial("delegate"));
        connection->start();
        ASSERT_EQ(ended.wait_for(urlengine_test::kBound), std::future_status::ready);
        EXPECT_FALSE(ended.get());
        EXPECT_EQ(collector->body, c.from);
    }
}

// A server that answers a status line and then one header line whenever
// the test asks, never ending the head.
class HeadDribbler {
public:
    HeadDribbler()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 1);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~HeadDribbler()
    {
        ::close(client_);
        ::close(listen_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow-head"; }
    // Takes the connection and the request, and sends the status line.
    bool accept()
    {
        client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        return send("HTTP/1.1 200 OK\r\n");
    }
    bool sendLine() { return send("X-Line: " + std::to_string(++lines_) + "\r\n"); }

private:
    bool send(const std::string& text)
    {
        return ::send(client_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
    int lines_ = 0;
};

// Header lines are no progress: a head that never ends times out after the
// request's interval however often a line comes.
TEST(URLConnectionEngine, TheIdleTimeOutCountsNoHeaderLines)
{
    dispatch::VirtualClock clock;
    tov::testing::ScopedEnvironment environment;
    urlengine_test::clearProxies(environment);
    HeadDribbler server;
    auto promise = std::make_shared<std::promise<fd::ErrorOr<net::URLReply>>>();
    auto future = promise->get_future();
    auto connection = net::URLConnection::sendAsynchronousRequest(
        URLRequest(server.url(), net::URLRequestCachePolicy::UseProtocolCachePolicy, 20),
        dispatch::OperationQueue::make("load"),
        [promise](const fd::ErrorOr<net::URLReply>& result) { promise->set_value(result); });
    ASSERT_TRUE(server.accept());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(server.sendLine());
        clock.advance(6);
    }
    ASSERT_EQ(future.wait_for(urlengine_test::kBound), std::future_status::ready);
    auto reply = future.get();
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(net::isURLError(reply.error(), URLErrorCode::TimedOut)) << reply.error().description();
}

// The one network thread stops with the dispatch layer at once: nothing is
// left spinning for shutdown to give up on (quitting after a download took
// seconds and reported a busy thread).
TEST(URLConnectionEngineDeathTest, TheNetworkThreadEndsWithTheDispatchLayer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LoopbackServer server;
            auto reply = net::URLConnection::sendSynchronousRequest(URLRequest(server.url()));
            dispatch::shutdown();
            std::_Exit(reply.ok() && net::networkThread()->isFinished() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
