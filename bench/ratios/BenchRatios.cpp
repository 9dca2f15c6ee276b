/*
 * Prints the normal console results and then a table of ratios between paired benchmark families.
 * The pairs are collected by compare(), which can run during static initialisation, before main.
 * While the benchmarks run, the reporter files each usable result under its family name and a
 * pairing key; once they are over, it looks up both families of a pair and prints the keys they
 * share.
 */
#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tov::bench {
namespace {

struct Comparison {
    std::string ours;
    std::string theirs;
};

std::vector<Comparison>& comparisons()
{
    // A function-local static, because compare() may be called from another source's static
    // initialiser, before a namespace-scope vector here would be constructed.
    static std::vector<Comparison> list;
    return list;
}

// What pairs two runs: argument values without their names, thread count
// and the statistic (one of the aggregates, or the best plain repetition).
std::string pairingKey(const benchmark::BenchmarkReporter::Run& run, const std::string& statistic)
{
    // For arguments "qos:1/bytes:64" on one thread, the key of the best repetition is
    // "1/64/threads:1/best". Without arguments it is "threads:1/best".
    std::string key;
    const std::string& args = run.run_name.args;
    std::size_t start = 0;
    while (start <= args.size() && !args.empty()) {
        std::size_t end = args.find('/', start);
        if (end == std::string::npos)
            end = args.size();
        const std::string part = args.substr(start, end - start);
        const std::size_t colon = part.find(':');
        key += (colon == std::string::npos ? part : part.substr(colon + 1)) + "/";
        // After the last part end is args.size(), so start passes it and the loop ends.
        start = end + 1;
    }
    return key + "threads:" + std::to_string(run.threads) + "/" + statistic;
}

struct Kept {
    std::string name;
    double realSeconds = 0;
    double cpuSeconds = 0;
    std::map<std::string, double> counters;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string statistic = "best";
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median" && run.aggregate_name != "mean")
                    continue; // spreads do not divide meaningfully
                statistic = run.aggregate_name;
            }
            // Adjusted times are per iteration in the run's own unit. Dividing by units per second
            // gives seconds, so families with different units compare: 250 ns is 250 / 1e9 =
            // 2.5e-7 s.
            const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
            Kept kept{
                run.benchmark_name(), run.GetAdjustedRealTime() / perSecond, run.GetAdjustedCPUTime() / perSecond, {}};
            for (const auto& [name, counter] : run.counters)
                kept.counters[name] = counter.value;
            auto& slot = runs_[run.run_name.function_name][pairingKey(run, statistic)];
            // An aggregate is stored as it comes; among plain repetitions the one with the lowest
            // real time stays, together with its own counters. An empty name marks a slot just
            // created by the lookup.
            if (statistic != "best" || slot.name.empty() || kept.realSeconds < slot.realSeconds)
                slot = std::move(kept);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const Comparison& comparison : comparisons()) {
            const auto ours = runs_.find(comparison.ours);
            const auto theirs = runs_.find(comparison.theirs);
            // A family with no stored result, for example one left out by a filter, drops its
            // comparison without a message.
            if (ours == runs_.end() || theirs == runs_.end())
                continue;
            for (const auto& [key, mine] : ours->second) {
                const auto other = theirs->second.find(key);
                if (other == theirs->second.end())
                    continue;
                if (!header) {
                    std::printf("\nRatios, ours / theirs (below 1: ours is lower)\n");
                    header = true;
                }
                // The key ends with the statistic: "1/64/threads:1/median" gives "median".
                const std::string statistic = key.substr(key.rfind('/') + 1);
                std::printf("%s vs %s [%s]\n", mine.name.c_str(), other->second.name.c_str(), statistic.c_str());
                printRow("real_time", mine.realSeconds * 1e9, other->second.realSeconds * 1e9, " ns");
                printRow("cpu_time", mine.cpuSeconds * 1e9, other->second.cpuSeconds * 1e9, " ns");
                for (const auto& [name, value] : mine.counters) {
                    const auto theirsCounter = other->second.counters.find(name);
                    if (theirsCounter != other->second.counters.end())
                        printRow(name.c_str(), value, theirsCounter->second, "");
                }
            }
        }
        std::fflush(stdout);
    }

private:
    static void printRow(const char* metric, double ours, double theirs, const char* unit)
    {
        // A zero on their side has no ratio, so the row shows both values and a dash.
        if (theirs != 0)
            std::printf("  %-14s %14.4g%s %14.4g%s  %8.3fx\n", metric, ours, unit, theirs, unit, ours / theirs);
        else
            std::printf("  %-14s %14.4g%s %14.4g%s  %8s\n", metric, ours, unit, theirs, unit, "-");
    }

    // family -> pairing key -> run
    std::map<std::string, std::map<std::string, Kept>> runs_;
};

} // namespace

bool compare(const char* ours, const char* theirs)
{
    comparisons().push_back({ours, theirs});
    return true;
}

} // namespace tov::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tov::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
