// The stream request core beside libcurl's easy interface with one reused
// handle: 100 MB to memory and to a file, 1,000 sequential 1 KB GETs on a
// kept connection (p50 and p99); inflating 10 MB in memory and file to file
// beside a plain zlib loop; and a download throttled to 14800 B/s for 10 s.
// All against one nginx on loopback, started once.
#include "support/MainLoopPump.h"
#include "../CurlEasy.h"
#include "../NginxPeer.h"

#include "foundation/FileUtil.h"
#include "http/stream/StreamDataCompressor.h"
#include "http/stream/StreamDataDecompressor.h"
#include "http/stream/StreamHTTPRequest.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace tov;

namespace {

constexpr std::size_t kBig = 100 << 20;
constexpr std::size_t kInflated = 10 << 20;

// The input the benchmarks share; gzippedFile holds the same bytes as gzipped.
struct Peer {
    std::string base;
    std::filesystem::path scratch;
    std::vector<std::uint8_t> gzipped; // kInflated bytes, compressed
    std::filesystem::path gzippedFile;
};

Peer& peer()
{
    // Built on the first call and kept for the whole process, so the compression and the file
    // writes are paid for once.
    static Peer* made = [] {
        auto* p = new Peer;
        const tov::bench::FileServer& files = tov::bench::fileServer(kBig);
        p->base = files.base;
        p->scratch = files.directory;
        std::string text;
        // Record 0 is 42 bytes long and later ones grow with their number. The loop stops at or
        // past the target, and the resize then cuts the text to exactly 10,485,760 bytes.
        for (int i = 0; text.size() < kInflated; ++i)
            text += "record " + std::to_string(i) + " of the voice list, name and time\n";
        text.resize(kInflated);
        p->gzipped = *StreamDataCompressor::compressData({text.begin(), text.end()});
        p->gzippedFile = p->scratch / "text.gz";
        (void)fd::writeFileAtomically(p->gzippedFile, std::span<const std::uint8_t>(p->gzipped));
        return p;
    }();
    return *made;
}

std::size_t ours(const std::string& url, const std::filesystem::path& file = {})
{
    auto request = StreamHTTPRequest::requestWithURL(url);
    // Compressed replies are declined, so the raw size is the file's own size and no inflating
    // enters the download figures.
    request->setAllowCompressedResponse(false);
    if (!file.empty())
        request->setDownloadDestinationPath(file);
    request->startSynchronous();
    // With a destination path the body goes to the file, so the count comes from the request's own
    // total.
    return file.empty() ? request->rawResponseData().size() : static_cast<std::size_t>(request->totalBytesRead());
}

void BM_StreamToMemory(benchmark::State& state)
{
    std::string url = peer().base + "/big.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(ours(url));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_CurlToMemory(benchmark::State& state)
{
    std::string url = peer().base + "/big.bin";
    // The handle is the shared one, so its connection and options carry over from benchmarks run
    // before. URL, callback and target are therefore set again in each pass.
    CURL* curl = bench::curlHandle();
    for (auto _ : state) {
        std::string body; // a new buffer per download, as each request has its own
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bench::curlToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(curl);
        benchmark::DoNotOptimize(body.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_StreamToFile(benchmark::State& state)
{
    std::string url = peer().base + "/big.bin";
    auto file = peer().scratch / "ours.bin";
    for (auto _ : state)
        benchmark::DoNotOptimize(ours(url, file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_CurlToFile(benchmark::State& state)
{
    std::string url = peer().base + "/big.bin";
    auto path = peer().scratch / "curl.bin";
    CURL* curl = bench::curlHandle();
    for (auto _ : state) {
        // Opening and closing are timed too: fclose writes out the last buffered bytes.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bench::curlToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
        curl_easy_perform(curl);
        std::fclose(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

// 1,000 GETs one after the other; per-request latency percentiles as counters.
template <class Get> void sequentialGets(benchmark::State& state, Get get)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        // Emptied for each iteration, so the percentiles describe the last pass of 1,000 requests,
        // not all passes together.
        latencies.clear();
        for (int i = 0; i < 1000; ++i) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(get());
            latencies.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // With 1,000 sorted samples, p50 is the element at index 500 and p99 the one at index 990,
    // which leaves nine samples after it.
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_StreamKeptConnectionGets(benchmark::State& state)
{
    std::string url = peer().base + "/small.bin";
    sequentialGets(state, [&] { return ours(url); });
}

void BM_CurlKeptConnectionGets(benchmark::State& state)
{
    std::string url = peer().base + "/small.bin";
    CURL* curl = bench::curlHandle();
    std::string body;
    sequentialGets(state, [&] {
        // The callback appends, so the old body has to go first. The string keeps its capacity, so
        // later GETs of the same size need no new allocation.
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bench::curlToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(curl);
        return body.size();
    });
}

void BM_StreamInflateInMemory(benchmark::State& state)
{
    const auto& gzipped = peer().gzipped;
    for (auto _ : state)
        benchmark::DoNotOptimize(StreamDataDecompressor::uncompressData(gzipped)->size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInflated));
}

void BM_ZlibInflateInMemory(benchmark::State& state)
{
    const auto& gzipped = peer().gzipped;
    for (auto _ : state) {
        // Starts at twice the compressed size and doubles when full: 1 MB of input would begin
        // with 2 MB and grow to 4, 8 and 16 MB to hold 10 MB of output.
        std::vector<std::uint8_t> out(gzipped.size() * 2);
        z_stream z{};
        // 47 is 15 for the largest window plus 32 for detecting a gzip or zlib header.
        inflateInit2(&z, 47);
        // next_in is not const in zlib's default declaration, though inflate only reads through
        // it.
        z.next_in = const_cast<Bytef*>(gzipped.data());
        z.avail_in = static_cast<uInt>(gzipped.size());
        int status = Z_OK;
        while (status == Z_OK) {
            // Calling inflate with no room for output would return Z_BUF_ERROR and end the loop
            // early, so a full buffer grows first.
            if (z.total_out == out.size())
                out.resize(out.size() * 2);
            // Recomputed in each pass, since the resize may have moved the buffer.
            z.next_out = out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            status = inflate(&z, Z_NO_FLUSH);
        }
        // Doubling leaves spare room at the end; total_out is the real length.
        out.resize(z.total_out);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInflated));
}

void BM_StreamInflateFileToFile(benchmark::State& state)
{
    auto out = peer().scratch / "ours.txt";
    for (auto _ : state)
        benchmark::DoNotOptimize(StreamDataDecompressor::uncompressDataFromFile(peer().gzippedFile, out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInflated));
}

void BM_ZlibInflateFileToFile(benchmark::State& state)
{
    auto outPath = peer().scratch / "zlib.txt";
    // Two 256 KiB buffers made outside the loop, so their allocation is not timed.
    std::vector<std::uint8_t> in(262144), out(262144);
    for (auto _ : state) {
        std::FILE* source = std::fopen(peer().gzippedFile.c_str(), "rb");
        std::FILE* destination = std::fopen(outPath.c_str(), "wb");
        z_stream z{};
        inflateInit2(&z, 47);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // A read of 0 bytes, as at the end of the file, stops the loop even if the stream has
            // not reached its end marker.
            z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), source));
            if (z.avail_in == 0)
                break;
            z.next_in = in.data();
            // A full output buffer may mean that more is waiting, so inflate runs again before the
            // next read. A chunk that expands to 600 KiB goes out as 256, 256 and 88 KiB.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                status = inflate(&z, Z_NO_FLUSH);
                // The size minus avail_out is what this call produced, so a partly filled buffer
                // is not written whole.
                std::fwrite(out.data(), 1, out.size() - z.avail_out, destination);
            } while (z.avail_out == 0 && status == Z_OK);
        }
        inflateEnd(&z);
        std::fclose(source);
        std::fclose(destination);
    }
    // Counted in inflated bytes, not in the smaller compressed input, as in the other inflate
    // benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInflated));
}

// Ten seconds of a download held to 14800 B/s; the counter is the rate reached.
void BM_StreamThrottled14800(benchmark::State& state)
{
    for (auto _ : state) {
        // The limit is set on the class, not on one request, so it is put back to 0 below;
        // otherwise it would still be set for requests made later.
        StreamHTTPRequest::setMaxBandwidthPerSecond(14800);
        // At 14,800 B/s the 104,857,600 bytes would take nearly two hours, so a throttled download
        // cannot run out of data within ten seconds.
        auto request = StreamHTTPRequest::requestWithURL(peer().base + "/big.bin");
        // The block shares ownership, so a late call would still write to a live counter.
        auto received = std::make_shared<std::uint64_t>(0);
        request->setBytesReceivedBlock([received](std::uint64_t amount, std::uint64_t) { *received += amount; });
        auto start = std::chrono::steady_clock::now();
        request->startAsynchronous();
        auto seconds = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        tov::testing::runMainLoopUntil([&] { return seconds() >= 10.0; }, std::chrono::seconds(12));
        // Taken before the cancel, so the wait for the request to end does not lower the rate.
        double elapsed = seconds();
        request->clearDelegatesAndCancel();
        request->waitUntilFinished(5);
        StreamHTTPRequest::setMaxBandwidthPerSecond(0);
        state.counters["bytes_per_second"] = static_cast<double>(*received) / elapsed;
        // 148,000 bytes in 10 s give 14,800 B/s and a ratio of 1.0.
        state.counters["ratio_to_limit"] = static_cast<double>(*received) / elapsed / 14800.0;
    }
}

} // namespace

BENCHMARK(BM_StreamToMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CurlToMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamToFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamKeptConnectionGets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlKeptConnectionGets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamInflateInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamInflateFileToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateFileToFile)->Unit(benchmark::kMillisecond);
// One pass already takes ten seconds, so it runs once.
BENCHMARK(BM_StreamThrottled14800)->Unit(benchmark::kSecond)->Iterations(1);
