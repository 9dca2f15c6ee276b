// Every request path of the program beside libcurl's easy interface with one
// reused handle: 2,000 sequential 1 KB GETs on a kept connection through the
// operation client, an asynchronous stream request and the API client's
// request path (an asynchronous URL load completing on an operation queue);
// 50 MB into memory and into a file through the operation client. Each
// benchmark pins the whole process (its threads and those it makes later) to
// one core; nginx, started once for the run, stays off it.
#include "../CurlEasy.h"
#include "../NginxPeer.h"
#include "BenchRatios.h"

#include "dispatch/OperationQueue.h"
#include "dispatch/Semaphore.h"
#include "http/operation/OpHTTPRequestOperation.h"
#include "http/stream/StreamHTTPRequest.h"
#include "network/URLConnection.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tov;

namespace {

// 50 * 1,048,576 = 52,428,800 bytes. The same figure sizes big.bin and feeds the throughput
// counters, so the two cannot drift apart.
constexpr std::size_t kBig = 50 << 20;
constexpr int kGets = 2000;

const tov::bench::FileServer& peer()
{
    return tov::bench::fileServer(kBig);
}

// Every thread of the process onto the last core it may use; threads made
// later inherit it from their makers.
void pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    // Each hit overwrites core, so the highest allowed number wins: with cores 0, 1 and 3 allowed
    // it ends at 3.
    int core = -1;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed))
            core = i;
    // With a single allowed core the process is confined to it already.
    if (core < 0 || CPU_COUNT(&allowed) == 1)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    // Each entry is named after a thread id, and sched_setaffinity moves just the one thread it is
    // given. Threads that exist by now, such as those a queue made before setUp() may have, would
    // otherwise keep the wide mask.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof one, &one);
}

const std::string& setUp()
{
    // A static initialiser, so the pinning happens once however many benchmarks ask for the URL.
    static const std::string url = [] {
        // This has to come before the pinning: a child process inherits its parent's mask, so an
        // nginx started afterwards would be confined to the very core the benchmark runs on.
        std::string base = peer().base;
        pinToOneCore();
        return base;
    }();
    return url;
}

// Returns the body's size, or 1 for a file, where the value only gives the caller something to
// keep in use. A failed transfer aborts the program instead of yielding a time.
std::size_t curlGet(const std::string& url, const std::filesystem::path& file = {})
{
    CURL* curl = bench::curlHandle();
    std::string body;
    std::FILE* out = file.empty() ? nullptr : std::fopen(file.c_str(), "wb");
    // The handle keeps its options between calls, so the target is set anew each time; the old
    // CURLOPT_WRITEDATA points at a string or FILE that is gone.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, out ? bench::curlToFile : bench::curlToString);
    // A FILE* and a string* share no common type, so the conditional needs both as void*.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out ? static_cast<void*>(out) : static_cast<void*>(&body));
    if (curl_easy_perform(curl) != CURLE_OK)
        std::abort();
    if (out) {
        // Closing writes out what stdio still buffers, so it belongs to the measured time.
        std::fclose(out);
        return 1;
    }
    return body.size();
}

// Queues one download and waits for it, so successive calls from one thread do not overlap.
std::size_t operationGet(const fd::Ref<dispatch::OperationQueue>& queue, const std::string& url,
                         const std::filesystem::path& file = {})
{
    auto op = std::make_shared<OpHTTPRequestOperation>(net::URLRequest(url));
    // Set before the operation is queued, as the queue may start it at once.
    if (!file.empty())
        op->setResponseFilePath(file.string());
    queue->addOperation(op);
    op->waitUntilFinished();
    if (op->error())
        std::abort();
    return file.empty() ? op->responseData()->size() : 1;
}

std::size_t streamGet(const fd::Ref<dispatch::OperationQueue>& queue, const std::string& url)
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    queue->addOperation(request);
    request->waitUntilFinished();
    if (request->error())
        std::abort();
    return request->rawResponseData().size();
}

// Turns the asynchronous load into a blocking one: the handler stores the size and signals, and
// the wait at the end lets the caller go on.
std::size_t urlLoadGet(const fd::Ref<dispatch::OperationQueue>& queue, const std::string& url)
{
    auto done = dispatch::Semaphore::make(0);
    std::size_t bytes = 0;
    // The handler captures locals by reference. They stay alive because this frame waits for the
    // signal, which therefore has to come after the write to bytes.
    net::URLConnection::sendAsynchronousRequest(net::URLRequest(url), queue,
                                                [&](const fd::ErrorOr<net::URLReply>& reply) {
                                                    if (!reply)
                                                        std::abort();
                                                    bytes = reply->data.size();
                                                    done->signal();
                                                });
    done->wait();
    return bytes;
}

// The URL is fetched before the loop, so starting nginx and pinning stay out of the measured time.
// One iteration is 2,000 GETs, so 3 iterations report 6,000 items.
template <class Get> void sequential(benchmark::State& state, Get get)
{
    const std::string url = setUp() + "/small.bin";
    for (auto _ : state)
        for (int i = 0; i < kGets; ++i)
            benchmark::DoNotOptimize(get(url));
    state.SetItemsProcessed(state.iterations() * kGets);
}

void BM_CurlSequentialGets(benchmark::State& state)
{
    sequential(state, [](const std::string& url) { return curlGet(url); });
}

void BM_OperationSequentialGets(benchmark::State& state)
{
    auto queue = dispatch::OperationQueue::make("bench");
    sequential(state, [&](const std::string& url) { return operationGet(queue, url); });
}

void BM_StreamAsyncSequentialGets(benchmark::State& state)
{
    auto queue = dispatch::OperationQueue::make("bench");
    sequential(state, [&](const std::string& url) { return streamGet(queue, url); });
}

void BM_APIPathSequentialGets(benchmark::State& state)
{
    auto queue = dispatch::OperationQueue::make("bench");
    sequential(state, [&](const std::string& url) { return urlLoadGet(queue, url); });
}

void BM_CurlToMemory(benchmark::State& state)
{
    const std::string url = setUp() + "/big.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(curlGet(url));
    // Throughput counts payload: 10 iterations report 524,288,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_OperationToMemory(benchmark::State& state)
{
    const std::string url = setUp() + "/big.bin";
    auto queue = dispatch::OperationQueue::make("bench");
    for (auto _ : state)
        benchmark::DoNotOptimize(operationGet(queue, url));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_APIPathToMemory(benchmark::State& state)
{
    const std::string url = setUp() + "/big.bin";
    auto queue = dispatch::OperationQueue::make("bench");
    for (auto _ : state)
        benchmark::DoNotOptimize(urlLoadGet(queue, url));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_CurlToFile(benchmark::State& state)
{
    const std::string url = setUp() + "/big.bin";
    const auto file = peer().directory / "curl.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(curlGet(url, file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_OperationToFile(benchmark::State& state)
{
    const std::string url = setUp() + "/big.bin";
    const auto file = peer().directory / "ours.bin";
    auto queue = dispatch::OperationQueue::make("bench");
    for (auto _ : state)
        benchmark::DoNotOptimize(operationGet(queue, url, file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

} // namespace

// Wall-clock time, because the default CPU time covers just the benchmark's own thread and misses
// work done on others while it waits.
BENCHMARK(BM_CurlSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OperationSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamAsyncSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_APIPathSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OperationToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_APIPathToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OperationToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// The pairs name benchmarks by string, so renaming a BM_ function means editing them too.
TOV_BENCH_COMPARE("BM_OperationSequentialGets", "BM_CurlSequentialGets");
TOV_BENCH_COMPARE("BM_StreamAsyncSequentialGets", "BM_CurlSequentialGets");
TOV_BENCH_COMPARE("BM_APIPathSequentialGets", "BM_CurlSequentialGets");
TOV_BENCH_COMPARE("BM_OperationToMemory", "BM_CurlToMemory");
TOV_BENCH_COMPARE("BM_APIPathToMemory", "BM_CurlToMemory");
TOV_BENCH_COMPARE("BM_OperationToFile", "BM_CurlToFile");
