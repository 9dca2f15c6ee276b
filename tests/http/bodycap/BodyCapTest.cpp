// The one body cap: every request path refuses a body past it, announced or
// not, plain or inflated, with the same URL error naming the cap, and a
// refused body costs no more memory than the cap.
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "http/operation/OpHTTPRequestOperation.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/BodyLimit.h"
#include "network/URLConnection.h"
#include "network/URLConnectionDelegate.h"
#include "network/URLError.h"
#include "support/Command.h"
#include "support/LoopbackServer.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>

using namespace tov;
using tov::testing::LoopbackServer;

namespace bodycap_test {

constexpr std::uint64_t kCap = 64 * 1024;
constexpr auto kBound = std::chrono::seconds(20);
// Large enough that what a body costs stands out of the process's own
// noise, and no power of two: a buffer that doubles overshoots it.
constexpr std::uint64_t kBombCap = 48 << 20;
constexpr std::uint64_t kBombLength = std::uint64_t(256) << 20;
constexpr std::size_t kBombPrefix = 64 * 1024;
// The cap, the address sanitizer's shadow of it (a byte for every eight) and
// a few megabytes of the process's own (read buffers, queued pieces): every
// path peaks some 7 MiB over the cap here, while buffers that doubled went
// some 24 MiB over.
constexpr std::uint64_t kBombPeakBound = kBombCap + kBombCap / 8 + (8 << 20);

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

// A gzip body of kBombPrefix bytes that do not compress, then kBombLength
// zeros: about a megabyte. The reads over the prefix keep little, so the
// read that goes past the cap starts from almost nothing and inflates far
// at once, as a plain bomb's first read does.
std::string gzippedBomb()
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    auto feed = [&](const std::string& bytes, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        char piece[1 << 16];
        do {
            z.next_out = reinterpret_cast<Bytef*>(piece);
            z.avail_out = sizeof piece;
            deflate(&z, flush);
            out.append(piece, sizeof piece - z.avail_out);
        } while (z.avail_out == 0);
    };
    std::string noise(kBombPrefix, '\0');
    std::uint32_t state = 1;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    feed(noise, Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t fed = 0; fed < kBombLength; fed += zeros.size())
        feed(zeros, fed + zeros.size() >= kBombLength ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    return out;
}

// The process's resident size now, or at its peak since resetPeak(), in bytes.
std::uint64_t residentBytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// The peak falls back to the resident size now.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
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

enum class Run { Synchronously, Asynchronously };
enum class Inflate { AsItComes, AtTheEnd };
// Whether the caller asks the request for its body afterwards, failed or not.
enum class Body { Left, AskedFor };

// A stream request keeps a gzip body as it came unless told to inflate as it
// reads; kept, it is inflated at the end under the same cap.
std::optional<fd::Error> streamLoad(const std::string& url, Run run, Inflate inflate, Body body = Body::Left)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    request->setShouldWaitToInflateCompressedResponses(inflate == Inflate::AtTheEnd);
    if (run == Run::Asynchronously) {
        auto queue = dispatch::OperationQueue::make("cap streams");
        queue->addOperation(request);
        request->waitUntilFinished();
    } else {
        request->startSynchronous();
    }
    if (body == Body::AskedFor) {
        // A caller's copy, held beside whatever the request keeps.
        const auto data = request->responseData();
        if (request->error()) {
            EXPECT_TRUE(!data || data->empty()) << data->size() << " bytes of a refused body handed out";
        }
    }
    return request->error();
}

struct Named {
    const char* name;
    Path load;
};

// Every path a body takes into memory.
std::span<const Named> paths()
{
    static const Named all[] = {
        {"asynchronous URL load (API client)", asynchronousLoad},
        {"synchronous URL load (API client, image cacher)", synchronousLoad},
        {"URL connection with a delegate (image loaders)", delegateLoad},
        {"operation client", operationLoad},
        {"synchronous stream request",
         [](const std::string& url) { return streamLoad(url, Run::Synchronously, Inflate::AsItComes); }},
        {"asynchronous stream request",
         [](const std::string& url) { return streamLoad(url, Run::Asynchronously, Inflate::AsItComes); }},
        {"stream request inflating at the end (chat voice)",
         [](const std::string& url) { return streamLoad(url, Run::Asynchronously, Inflate::AtTheEnd); }},
        {"stream request inflating as it comes, its body asked for after",
         [](const std::string& url) {
             return streamLoad(url, Run::Asynchronously, Inflate::AsItComes, Body::AskedFor);
         }},
        {"stream request inflating at the end, its body asked for after",
         [](const std::string& url) {
             return streamLoad(url, Run::Asynchronously, Inflate::AtTheEnd, Body::AskedFor);
         }},
    };
    return all;
}

void clearProxies(tov::testing::ScopedEnvironment& environment)
{
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
          "TOV_PROXY_HTTP", "TOV_PROXY_HTTPS", "TOV_PROXY_ALL", "TOV_PROXY_EXCEPTIONS", "TOV_PROXY_AUTOCONFIG"})
        environment.set(name, std::nullopt);
}

// How a load ended, and the most resident memory it added.
struct Outcome {
    std::optional<fd::Error> error;
    std::uint64_t peak = 0;
};

// Runs one load in a process of its own (the child test below): its peak is
// then its own, and it runs without the address sanitizer's quarantine,
// which keeps every freed block resident for a while and so would count
// every copy a load ever made, freed or not. The child first loads
// `warmUrl` the same way, so that what a first load sets up is not counted.
std::optional<Outcome> loadInChild(std::size_t path, const std::string& url, const std::string& warmUrl,
                                   std::uint64_t cap)
{
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "ASAN_OPTIONS='" + std::string(sanitizer ? sanitizer : "") +
        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0' TOV_TEST_BODYCAP_PATH=" + std::to_string(path) +
        " TOV_TEST_BODYCAP_URL='" + url + "' TOV_TEST_BODYCAP_WARM_URL='" + warmUrl +
        "' TOV_TEST_BODYCAP_CAP=" + std::to_string(cap) + " '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_BodyCapChild.LoadsOnce";
    auto out = tov::testing::runCommand(command, "");
    if (!out)
        return std::nullopt;
    const auto begin = out->find("outcome<<");
    const auto end = out->rfind(">>");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return std::nullopt;
    // peak|domain|code|description
    std::istringstream fields(out->substr(begin + 9, end - begin - 9));
    std::string peak, domain, code, description;
    std::getline(fields, peak, '|');
    std::getline(fields, domain, '|');
    std::getline(fields, code, '|');
    std::getline(fields, description);
    Outcome outcome;
    outcome.peak = std::stoull(peak);
    if (!domain.empty())
        outcome.error = fd::Error::withDescription(domain, std::stol(code), description);
    return outcome;
}

} // namespace bodycap_test

// Run only as the child of the table below: one load, its outcome and its peak.
TEST(DISABLED_BodyCapChild, LoadsOnce)
{
    using namespace bodycap_test;
    const char* path = std::getenv("TOV_TEST_BODYCAP_PATH");
    const char* url = std::getenv("TOV_TEST_BODYCAP_URL");
    const char* warmUrl = std::getenv("TOV_TEST_BODYCAP_WARM_URL");
    const char* cap = std::getenv("TOV_TEST_BODYCAP_CAP");
    ASSERT_TRUE(path && url && warmUrl && cap);
    tov::testing::ScopedEnvironment environment;
    clearProxies(environment);
    net::setMaximumBodyLength(std::stoull(cap));
    const Named& named = paths()[std::stoul(path)];
    auto warm = named.load(warmUrl);
    ASSERT_FALSE(warm) << warm->description();
    const std::uint64_t before = residentBytes("VmRSS");
    ASSERT_TRUE(resetPeak());
    auto error = named.load(url);
    const std::uint64_t peak = residentBytes("VmHWM") - before;
    std::printf("outcome<<%llu|%s|%ld|%s>>\n", static_cast<unsigned long long>(peak),
                error ? error->domain().c_str() : "", error ? error->code() : 0L,
                error ? error->localizedDescription().c_str() : "");
}

TEST(BodyCap, EveryPathRefusesABodyPastTheCapWithTheSameError)
{
    using namespace bodycap_test;
    tov::testing::ScopedEnvironment environment;
    clearProxies(environment);
    const std::string over(kCap + 1, 'x');
    const std::string fits(kCap, 'y');
    struct Reply {
        const char* name;
        std::string bytes;
        bool refused;
        // Large, and its peak measured in a process of its own.
        bool bomb = false;
    };
    const Reply replies[] = {
        {"announced", LoopbackServer::keepAliveResponse(200, over), true},
        {"chunked", chunked(over), true},
        {"gzip", LoopbackServer::keepAliveResponse(200, gzipped(over), {{"Content-Encoding", "gzip"}}), true},
        {"at the cap", LoopbackServer::keepAliveResponse(200, fits), false},
        {"gzip at the cap", LoopbackServer::keepAliveResponse(200, gzipped(fits), {{"Content-Encoding", "gzip"}}),
         false},
        {"gzip bomb", LoopbackServer::keepAliveResponse(200, gzippedBomb(), {{"Content-Encoding", "gzip"}}), true,
         true},
    };

    const std::string warmReply =
        LoopbackServer::keepAliveResponse(200, gzipped("warm"), {{"Content-Encoding", "gzip"}});
    net::setMaximumBodyLength(kCap);
    for (const Reply& reply : replies) {
        LoopbackServer server;
        server.setHandler([&](const LoopbackServer::Received& request) {
            return LoopbackServer::Script{LoopbackServer::Action::Reply,
                                          request.target == "/warm" ? warmReply : reply.bytes, false};
        });
        const std::uint64_t cap = reply.bomb ? kBombCap : kCap;
        for (std::size_t i = 0; i < paths().size(); ++i) {
            const Named& path = paths()[i];
            SCOPED_TRACE(std::string(reply.name) + " through the " + path.name);
            std::optional<fd::Error> error;
            if (reply.bomb) {
                auto outcome = loadInChild(i, server.url("/body"), server.url("/warm"), cap);
                ASSERT_TRUE(outcome) << "the child load did not report";
                error = outcome->error;
                EXPECT_LE(outcome->peak, kBombPeakBound) << "a refused body cost more than its cap";
            } else {
                error = path.load(server.url("/body"));
            }
            if (!reply.refused) {
                EXPECT_FALSE(error) << error->description();
                continue;
            }
            EXPECT_TRUE(error) << "a body past the cap reported as done";
            if (!error)
                continue;
            EXPECT_TRUE(net::isURLError(*error, net::URLErrorCode::DataLengthExceedsMaximum)) << error->description();
            EXPECT_EQ(error->localizedDescription(),
                      net::bodyTooLargeError(server.url("/body"), cap).localizedDescription());
        }
    }
    net::setMaximumBodyLength(std::nullopt);
}
