// The regular-expression caches used from several threads at once.
#include "support/regex/RegexAdditions.h"
#include "support/regex/RxExpressionCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tov {
namespace {

using R = RegexAdditions;

TEST(RegexConcurrency, ThreadsMatchWhileCachesAreCleared)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    // ICU sets up its shared regular-expression data once, with atomics the
    // thread sanitizer does not see (ICU is not instrumented); let that
    // happen before the threads start.
    ASSERT_TRUE(R::isMatchedByRegex("warm", "w\\w+"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRounds; ++i) {
                std::string n = std::to_string(t) + std::to_string(1000 + i);
                std::string subject = "id=" + n + ";";
                // A few shared expressions and one of this thread's own.
                if (R::stringByMatching(subject, "id=(\\d+)", 1) != n)
                    ++wrong;
                if (R::componentsSeparatedByRegex(subject, "[=;]") != std::vector<std::string>{"id", n})
                    ++wrong;
                if (R::stringByReplacingOccurrencesOfRegex(subject, "\\d", "#").value_or("").size() != subject.size())
                    ++wrong;
                if (!R::isMatchedByRegex(subject, "^id=" + std::to_string(t)))
                    ++wrong;
            }
        });
    }
    std::thread clearer([&done] {
        while (!done.load())
            R::clearStringCache();
    });
    for (std::thread& t : threads)
        t.join();
    done = true;
    clearer.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RegexConcurrency, NoLockIsHeldWhileABlockRuns)
{
    // Another thread runs operations on the same expression while this one
    // sits inside an enumeration block; a lock held across matching would
    // keep it waiting for ever.
    bool answered = false;
    EXPECT_TRUE(R::enumerateStringsMatchedByRegex("a1", "\\d", [&](std::size_t, auto, auto, bool&) {
        auto other = std::async(std::launch::async, [] {
            return R::stringByMatching("b2", "\\d").value_or("") + R::stringByMatching("c3", "\\w\\d").value_or("");
        });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(other.get(), "2c3");
        answered = true;
    }));
    EXPECT_TRUE(answered);
}

TEST(RegexCacheAges, OldestEntryFollowsUse)
{
    struct Case {
        std::vector<int> touches;
        int oldest;
    };
    const Case cases[] = {
        {{}, 3},
        {{3}, 2},
        {{3, 2, 1}, 0},
        {{3, 2, 1, 0}, 3},
        {{0, 1, 2, 3, 0}, 1},
        {{1, 1, 1}, 3},
        {{3, 2, 1, 0, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        rx::RxAgeWord ages;
        for (int p : c.touches)
            ages.touch(p);
        EXPECT_EQ(ages.oldest(), c.oldest) << ::testing::PrintToString(c.touches);
    }
}

} // namespace
} // namespace tov
