// The one body cap: every request path refuses a body past it, announced or
// not, plain or inflated, with the same URL error naming the cap.
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "http/operation/OpHTTPRequestOperation.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/BodyLimit.h"
#include "network/URLConnection.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLError.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

using namespace tov;
using tov::testing::LoopbackServer;

namespace bodycap_test {

constexpr std::uint64_t kCap = 64 * 1024;
constexpr auto kBound = std::chrono::seconds(20);

std::string gzipped(const std::string& text)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string chunked(const std::string& body)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + body + "\r\n0\r\n\r\n";
}

struct Ending : net::URLConnectionDelegate {
    std::promise<std::optional<fd::Error>> ended;
    void connectionDidFinishLoading(net::URLConnection&) override { ended.set_value(std::nullopt); }
    void didFailWithError(net::URLConnection&, const fd::Error& error) override { ended.set_value(error); }
};

using Path = std::function<std::optional<fd::Error>(const std::string& url)>;

std::optional<fd::Error> asynchronousLoad(const std::string& url)
{
    std::promise<std::optional<fd::Error>> done;
    auto future = done.get_future();
    net::URLConnection::sendAsynchronousRequest(net::URLRequest(url), dispatch::OperationQueue::make("cap"),
                                                [&done](const fd::ErrorOr<net::URLReply>& reply) {
                                                    done.set_value(reply ? std::nullopt
                                                                         : std::optional<fd::Error>(reply.error()));
                                                });
    if (future.wait_for(kBound) != std::future_status::ready)
        return fd::Error("test", 1, fd::Value("no answer"));
    return future.get();
}

std::optional<fd::Error> synchronousLoad(const std::string& url)
{
    auto reply = net::URLConnection::sendSynchronousRequest(net::URLRequest(url));
    return reply ? std::nullopt : std::optional<fd::Error>(reply.error());
}

std::optional<fd::Error> delegateLoad(const std::string& url)
{
    auto delegate = std::make_shared<Ending>();
    auto ended = delegate->ended.get_future();
    auto connection =
        net::URLConnection::connectionWithRequest(net::URLRequest(url), delegate, net::URLConnection::Start::Later);
    connection->setDelegateQueue(dispatch::Queue::serial("cap delegate"));
    connection->start();
    if (ended.wait_for(kBound) != std::future_status::ready)
        return fd::Error("test", 1, fd::Value("no answer"));
    return ended.get();
}

std::optional<fd::Error> operationLoad(const std::string& url)
{
    auto op = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(url));
    dispatch::OperationQueue::make("cap operations")->addOperation(op);
    op->waitUntilFinished();
    return op->error();
}

// A stream request keeps a gzip body as it came unless told to inflate as it
// reads; kept, it inflates on demand under the same cap.
std::optional<fd::Error> streamLoad(const std::string& url, bool asynchronous)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    request->setShouldWaitToInflateCompressedResponses(false);
    if (asynchronous) {
        auto queue = dispatch::OperationQueue::make("cap streams");
        queue->addOperation(request);
        request->waitUntilFinished();
    } else {
        request->startSynchronous();
    }
    return request->error();
}

} // namespace bodycap_test

TEST(BodyCap, EveryPathRefusesABodyPastTheCapWithTheSameError)
{
    using namespace bodycap_test;
    tov::testing::ScopedEnvironment environment;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
          "TOV_PROXY_HTTP", "TOV_PROXY_HTTPS", "TOV_PROXY_ALL", "TOV_PROXY_EXCEPTIONS", "TOV_PROXY_AUTOCONFIG"})
        environment.set(name, std::nullopt);
    net::setMaximumBodyLength(kCap);

    const std::string over(kCap + 1, 'x');
    const std::string fits(kCap, 'y');
    struct Reply {
        const char* name;
        std::string bytes;
        bool refused;
    };
    const Reply replies[] = {
        {"announced", LoopbackServer::keepAliveResponse(200, over), true},
        {"chunked", chunked(over), true},
        {"gzip", LoopbackServer::keepAliveResponse(200, gzipped(over), {{"Content-Encoding", "gzip"}}), true},
        {"at the cap", LoopbackServer::keepAliveResponse(200, fits), false},
    };
    struct Named {
        const char* name;
        Path load;
    };
    const Named paths[] = {
        {"asynchronous URL load (API client)", asynchronousLoad},
        {"synchronous URL load (API client, image cacher)", synchronousLoad},
        {"URL connection with a delegate (image loaders)", delegateLoad},
        {"operation client", operationLoad},
        {"synchronous stream request", [](const std::string& url) { return streamLoad(url, false); }},
        {"asynchronous stream request", [](const std::string& url) { return streamLoad(url, true); }},
    };

    for (const Reply& reply : replies) {
        LoopbackServer server;
        server.setHandler([&](const LoopbackServer::Received&) {
            return LoopbackServer::Script{LoopbackServer::Action::Reply, reply.bytes, false};
        });
        for (const Named& path : paths) {
            SCOPED_TRACE(std::string(reply.name) + " through the " + path.name);
            auto error = path.load(server.url("/body"));
            if (!reply.refused) {
                EXPECT_FALSE(error) << error->description();
                continue;
            }
            ASSERT_TRUE(error);
            EXPECT_TRUE(net::isURLError(*error, net::URLErrorCode::DataLengthExceedsMaximum)) << error->description();
            EXPECT_EQ(error->localizedDescription(), net::bodyTooLargeError(server.url("/body"), kCap).localizedDescription());
        }
    }
    net::setMaximumBodyLength(std::nullopt);
}
