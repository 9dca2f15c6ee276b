// Side-by-side ratios for benchmarks that compare our code with another
// library: each run of our family is paired with the other family's run that
// has the same argument values (their names may differ), and after all runs a
// table prints real time, CPU time and every shared counter, ours / theirs.
#pragma once

namespace tov::bench {

// Registers one comparison; returns true so that it can initialise a static.
bool compare(const char* ours, const char* theirs);

} // namespace tov::bench

#define TOV_BENCH_CONCAT_INNER(a, b) a##b
#define TOV_BENCH_CONCAT(a, b) TOV_BENCH_CONCAT_INNER(a, b)
#define TOV_BENCH_COMPARE(ours, theirs)                                                                                \
    [[maybe_unused]] static const bool TOV_BENCH_CONCAT(tovBenchCompare, __COUNTER__) =                                \
        ::tov::bench::compare(ours, theirs)
