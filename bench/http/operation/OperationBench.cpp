// HTTP operations on a queue of 4 beside libcurl's multi interface with 4
// transfers at a time: 1,000 small GETs, and one 100 MB download to memory.
// Both against one nginx on loopback, started once.
#include "../NginxPeer.h"

#include "dispatch/OperationQueue.h"
#include "foundation/FileUtil.h"
#include "http/operation/OpHTTPRequestOperation.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <random>

using namespace tov;

namespace {

constexpr std::size_t kBig = 100 << 20;
constexpr int kGets = 1000;
constexpr int kParallel = 4;

const tov::bench::FileServer& peer()
{
    return tov::bench::fileServer(kBig);
}

// Runs `count` GETs of the URL as operations on a queue of 4; the bytes read.
std::size_t operations(const std::string& url, int count)
{
    // A new queue per call, so its setup is part of the time, as the new multi handle is in
    // curlMulti().
    auto queue = dispatch::OperationQueue::make("bench");
    queue->setMaxConcurrentOperationCount(kParallel);
    // Keeps the operations alive, since their bodies are read after the queue has finished with
    // them.
    std::vector<fd::Ref<OpHTTPRequestOperation>> ops;
    ops.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ops.push_back(std::make_shared<OpHTTPRequestOperation>(net::URLRequest(url)));
        queue->addOperation(ops.back());
    }
    queue->waitUntilAllOperationsAreFinished();
    std::size_t bytes = 0;
    for (const auto& op : ops) {
        // The body is checked here because the next step dereferences it; either failure ends the
        // program rather than giving a short byte count.
        if (op->error() || !op->responseData())
            std::abort();
        bytes += op->responseData()->size();
    }
    return bytes;
}

std::size_t toString(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same with libcurl's multi interface: 4 easy handles reused, each body
// to its own buffer, handles refilled as transfers end.
std::size_t curlMulti(const std::string& url, int count)
{
    // A static initialiser, so the global setup runs once per process though this function is
    // called many times.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    // The multi handle keeps the connections, so each call opens its own and its transfers can
    // reuse them.
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kParallel));
    std::vector<CURL*> handles(kParallel);
    // Sized once and never grown: libcurl holds the address of a slot's string while its transfer
    // runs.
    std::vector<std::string> bodies(kParallel);
    int started = 0;
    std::size_t bytes = 0;
    // Starts the next GET on a slot. The slot's handle must not be attached to the multi handle at
    // this point, and its body is emptied so that size() counts one transfer.
    auto launch = [&](int slot) {
        bodies[slot].clear();
        curl_easy_setopt(handles[slot], CURLOPT_URL, url.c_str());
        curl_easy_setopt(handles[slot], CURLOPT_WRITEFUNCTION, toString);
        curl_easy_setopt(handles[slot], CURLOPT_WRITEDATA, &bodies[slot]);
        // The slot number travels as a pointer value and comes back through CURLINFO_PRIVATE,
        // which tells the loop whose buffer a finished handle filled.
        curl_easy_setopt(handles[slot], CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<std::intptr_t>(slot)));
        curl_multi_add_handle(multi, handles[slot]);
        ++started;
    };
    for (int slot = 0; slot < kParallel; ++slot) {
        // Every slot gets a handle even if it stays idle: with count 1, slot 0 is launched and the
        // other three are made only to be cleaned up.
        handles[slot] = curl_easy_init();
        if (started < count)
            launch(slot);
    }
    int running = 0;
    do {
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            if (message->data.result != CURLE_OK)
                std::abort();
            void* slotPointer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slotPointer);
            int slot = static_cast<int>(reinterpret_cast<std::intptr_t>(slotPointer));
            // Counted here because launch() clears the buffer for the slot's next GET.
            bytes += bodies[slot].size();
            // Removing the handle invalidates message, so the result and slot are read before it.
            // A handle still attached could not be added again by launch().
            curl_multi_remove_handle(multi, message->easy_handle);
            if (started < count)
                launch(slot);
        }
        // Waits for socket activity, 100 ms at most, instead of spinning on curl_multi_perform.
        if (running > 0 || started < count)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running > 0 || started < count);
    for (CURL* handle : handles)
        curl_easy_cleanup(handle);
    curl_multi_cleanup(multi);
    return bytes;
}

void BM_OperationSmallGets(benchmark::State& state)
{
    std::string url = peer().base + "/small.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(operations(url, kGets));
    state.SetItemsProcessed(state.iterations() * kGets);
}

void BM_CurlMultiSmallGets(benchmark::State& state)
{
    std::string url = peer().base + "/small.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(curlMulti(url, kGets));
    state.SetItemsProcessed(state.iterations() * kGets);
}

// With one operation the limit of 4 has no effect; this measures a single transfer.
void BM_OperationBigDownload(benchmark::State& state)
{
    std::string url = peer().base + "/big.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(operations(url, 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_CurlMultiBigDownload(benchmark::State& state)
{
    std::string url = peer().base + "/big.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(curlMulti(url, 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

} // namespace

BENCHMARK(BM_OperationSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlMultiSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OperationBigDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlMultiBigDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
