// Asynchronous logging with 0, 1 and 2 file loggers, against spdlog's
// asynchronous logger with as many file sinks. Two loads: a burst of 100000
// messages (the queues fill, callers wait on the consumer: messages per
// second until everything is written), and paced bursts of 256 that never
// fill a queue (what a caller pays for one statement). Both sides write the
// same line ("date  text") to each file; spdlog's sink holds lines in its
// stdio buffer, ours writes each run of records the logging thread takes.
#include "BenchRatios.h"
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "support/log/FileLogger.h"
#include "support/log/LogCore.h"
#include "support/log/LogFileManagerDefault.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100000;
constexpr int kPacedBurst = 256;

// Both sides log from inside a block of a serial queue, as the system's only
// callers (the XMPP library on its queue "xmpp") do. The block runs on the
// benchmark's thread.
template <class Body> void onCallerQueue(Body body)
{
    static const auto queue = tov::dispatch::Queue::serial("xmpp");
    queue->sync([&] { body(); });
}

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tov-logbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Times each call of `logOne` and reports the percentiles, and the rate up to
// the end of `finish` (which waits until everything is written). With a pace,
// `settle` runs (untimed) after every `pace` messages.
template <class LogOne, class Settle, class Finish>
void measure(benchmark::State& state, int pace, LogOne logOne, Settle settle, Finish finish)
{
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(state.max_iterations));
    const Clock::time_point start = Clock::now();
    int i = 0;
    for (auto _ : state) {
        const Clock::time_point before = Clock::now();
        logOne(i++);
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
        if (pace > 0 && i % pace == 0) {
            state.PauseTiming();
            settle();
            state.ResumeTiming();
        }
    }
    finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return static_cast<double>(latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]);
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    if (pace == 0)
        state.counters["msgs_per_s"] = latencies.size() / seconds;
}

void BM_TovLogCore(benchmark::State& state)
{
    const int loggers = static_cast<int>(state.range(0));
    const int pace = static_cast<int>(state.range(1));
    ScratchDir dir;
    for (int n = 0; n < loggers; ++n) {
        auto manager = tov::fd::make<tov::LogFileManagerDefault>((dir.path() / std::to_string(n)).string());
        auto logger = tov::fd::make<tov::FileLogger>(manager);
        logger->setMaximumFileSize(0); // one growing file, as the plain file sink
        tov::LogCore::addLogger(logger);
    }
    onCallerQueue([&] {
        measure(
            state, pace,
            [](int i) {
                tov::LogCore::log(tov::LogDelivery::Asynchronous, 3, 2, 5222, __FILE__, __func__, __LINE__,
                                  tov::fd::Value(), "stream %d error: %s", i, "connection reset by peer");
            },
            [] { tov::LogCore::flushLog(); }, [] { tov::LogCore::flushLog(); });
    });
    tov::LogCore::removeAllLoggers();
    tov::LogCore::flushLog();
    tov::dispatch::drain();
}
BENCHMARK(BM_TovLogCore)
    ->ArgsProduct({{0, 1, 2}, {0, kPacedBurst}})
    ->ArgNames({"loggers", "pace"})
    ->Iterations(kMessages)
    ->UseRealTime();

void BM_SpdlogAsync(benchmark::State& state)
{
    const int sinkCount = static_cast<int>(state.range(0));
    const int pace = static_cast<int>(state.range(1));
    ScratchDir dir;
    std::vector<spdlog::sink_ptr> sinks;
    for (int n = 0; n < sinkCount; ++n)
        sinks.push_back(
            std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir.path() / (std::to_string(n) + ".txt")).string()));
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>("bench", sinks.begin(), sinks.end(), pool,
                                                         spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y/%m/%d %H:%M:%S:%e  %v"); // the file logger's default line
    onCallerQueue([&] {
        measure(
            state, pace, [&](int i) { logger->warn("stream {} error: {}", i, "connection reset by peer"); },
            [&] {
                while (pool->queue_size() > 0)
                    std::this_thread::yield();
            },
            [&] {
                // The pool's worker finishes the queue before it stops.
                logger.reset();
                pool.reset();
            });
    });
}
BENCHMARK(BM_SpdlogAsync)
    ->ArgsProduct({{0, 1, 2}, {0, kPacedBurst}})
    ->ArgNames({"sinks", "pace"})
    ->Iterations(kMessages)
    ->UseRealTime();

TOV_BENCH_COMPARE("BM_TovLogCore", "BM_SpdlogAsync");

} // namespace
