// The program clock, the virtual clock and drain().
#include "Seconds.h"
#include "dispatch/Clock.h"
#include "dispatch/Group.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"
#include "foundation/Date.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::operator""_s;

// Checks the conversions between seconds and nanoseconds, and how waits, timers, queues and run
// loops follow the program clock. A test in virtual time makes its VirtualClock first, then starts
// the timed work, then moves time with advance(). The expectations straight after advance() rely
// on the work due by then having run, on other threads too. Those threads report through atomics
// or under a mutex. Real time returns when the VirtualClock goes out of scope, and the drain()
// tests run without one.
TEST(Clock, SecondsConvertToTheFirstNanosecondAtOrAfterThemAndBack)
{
    const double inf = kForever;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double seconds;
        Nanos nanos;
    };
    // Rounding goes up to the first nanosecond that reads back as at least the given double. So
    // 1/3 s gives 333'333'334, and -1e-10 s gives 0, but 0.1, whose double lies slightly above a
    // tenth, still gives 100'000'000 because that count reads back as the same double. At
    // 1'400'000'000 s a count up to half a step of 238 ns below still rounds to the value, hence
    // the 119.
    const Case cases[] = {
        {0, 0},
        {1e-9, 1},
        {0.1, 100'000'000},
        {-0.1, -100'000'000},
        {2.5, 2'500'000'000},
        {1.0 / 3, 333'333'334},
        {1e-10, 1},
        {-1e-10, 0},
        {123456.789, 123'456'789'000'000},
        // Doubles are 238 ns apart there: the first nanosecond that reads as it.
        {1'400'000'000, 1'400'000'000 * kNanosPerSecond - 119},
        {inf, kForeverNanos},
        {nan, kForeverNanos},
        {1e300, kForeverNanos},
        {-inf, -kForeverNanos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(toNanos(c.seconds), c.nanos);
    }
    // A time later than now in seconds is later in nanoseconds: the double
    // just above a time read as seconds does not fall back onto that time.
    for (Nanos n : {Nanos{250} * kNanosPerSecond + 123'456'789, Nanos{3'000'000} * kNanosPerSecond + 1}) {
        // Near 3'000'000 s neighbouring doubles are about 0.47 ns apart, so rounding to the
        // nearest nanosecond would give n again; only rounding up passes.
        const double above = std::nextafter(toSeconds(n), kForever);
        EXPECT_GT(toNanos(above), n);
        EXPECT_GE(toSeconds(toNanos(above)), above);
    }
    EXPECT_EQ(toSeconds(kForeverNanos), kForever);
    EXPECT_EQ(toSeconds(-kForeverNanos), -kForever);
    // Below 2^22 s a nanosecond count survives the trip through seconds.
    for (Nanos n : {Nanos{1}, 777'777'777'777 + Nanos{1}, (Nanos{1} << 22) * kNanosPerSecond - 1})
        EXPECT_EQ(toNanos(toSeconds(n)), n);
    // Sums stop at the two forever values instead of overflowing or passing them.
    EXPECT_EQ(addNanos(kForeverNanos - 1, 5), kForeverNanos);
    EXPECT_EQ(addNanos(-kForeverNanos + 1, -5), -kForeverNanos);
    EXPECT_EQ(addNanos(5, -7), -2);
}

// Steps that have no exact binary form add up to the exact total, so a
// deadline of "now + 1" is met after ten steps of 0.1 s.
TEST(Clock, VirtualTimeAddsUpExactly)
{
    VirtualClock clock;
    const Nanos start = Clock::nowNanos();
    auto sem = Semaphore::make(0);
    std::atomic<int> result{-1};
    // Nothing signals the semaphore, so only the timeout can end this wait. Its deadline is 1 s
    // from the start only if the wait begins before time first moves; after the first step it
    // would be 1.1 s.
    Queue::global()->async([&] { result = static_cast<int>(sem->wait(1)); });
    for (int i = 0; i < 9; ++i)
        clock.advance(0.1);
    EXPECT_EQ(result.load(), -1);
    // The tenth step makes exactly 1'000'000'000 ns. Ten additions of 0.1 as doubles would stop at
    // 0.9999999999999999, short of the deadline.
    clock.advance(0.1);
    EXPECT_EQ(Clock::nowNanos() - start, 1_s);
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::TimedOut));
}

// A wall date moved by whole seconds from Date::now() is that many seconds
// away on the program clock, from any virtual time.
TEST(Clock, WallDatesConvertExactlyFromAnyVirtualTime)
{
    for (double lead : {0.0, 0.1, 1.0 / 3, 4321.987654321}) {
        SCOPED_TRACE(lead);
        VirtualClock clock;
        clock.advance(lead);
        const Nanos start = Clock::nowNanos();
        std::vector<Nanos> fired;
        // The first delay of 100 s lies beyond the 10 s advanced below, so a firing at 7 s can
        // only come from setFireDate().
        auto timer = Timer::scheduled(100, Repeats::No, [&](Timer&) { fired.push_back(Clock::nowNanos() - start); });
        timer->setFireDate(fd::Date::now().addingSeconds(7));
        // A date in the past gives a time before now; it is not raised to now.
        EXPECT_EQ(Clock::monotonicNanosFromWall(fd::Date::now().addingSeconds(-3)) - start, -3_s);
        clock.advance(10);
        EXPECT_EQ(fired, (std::vector<Nanos>{7_s}));
    }
}

TEST(Clock, RealClockIsMonotonicAndWallTimeIsTheSystems)
{
    double a = Clock::now();
    double b = Clock::now();
    EXPECT_LE(a, b);
    EXPECT_FALSE(Clock::isVirtual());
    // The two clocks are read one after the other, so a small difference is allowed.
    EXPECT_NEAR(Clock::wallNow().secondsSince1970, fd::Date::now().secondsSince1970, 1.0);
    EXPECT_EQ(Clock::deadlineAfter(kForever), kForever);
}

TEST(Clock, VirtualClockStandsStillAndDrivesFoundationsWallClock)
{
    fd::Date wallStart{1'400'000'000};
    {
        VirtualClock clock(wallStart);
        EXPECT_TRUE(Clock::isVirtual());
        const Nanos t0 = Clock::nowNanos();
        EXPECT_EQ(Clock::nowNanos(), t0);
        EXPECT_EQ(fd::Date::now(), wallStart);
        clock.advance(5);
        EXPECT_EQ(Clock::nowNanos() - t0, 5_s);
        EXPECT_DOUBLE_EQ(fd::Date::now().secondsSince1970, 1'400'000'005);
        // The start date still maps to t0 after the advance: the wall and program clocks move
        // together.
        EXPECT_EQ(Clock::monotonicNanosFromWall(wallStart), t0);
        EXPECT_DOUBLE_EQ(Clock::wallFromMonotonicNanos(t0 + 1_s).secondsSince1970, 1'400'000'001);
    }
    EXPECT_FALSE(Clock::isVirtual());
    // The bound lies well above the virtual dates near 1'400'000'000, so a wall clock still on
    // virtual time would fail.
    EXPECT_GT(fd::Date::now().secondsSince1970, 1'600'000'000);
}

TEST(Clock, WaitsWakeAtTheirVirtualDeadline)
{
    VirtualClock clock;
    auto sem = Semaphore::make(0);
    auto group = Group::make();
    // Keeps the group busy, so its wait can end only by timeout; leave() balances this at the end.
    group->enter();
    std::atomic<int> semResult{-1};
    std::atomic<int> groupResult{-1};
    std::atomic<Nanos> semWoke{0};
    const Nanos start = Clock::nowNanos();
    Queue::global()->async([&] {
        semResult = static_cast<int>(sem->wait(3));
        semWoke = Clock::nowNanos() - start;
    });
    Queue::global()->async([&] { groupResult = static_cast<int>(group->wait(5)); });
    clock.advance(2.5);
    EXPECT_EQ(semResult.load(), -1);
    clock.advance(0.5);
    EXPECT_EQ(semResult.load(), static_cast<int>(WaitResult::TimedOut));
    EXPECT_EQ(semWoke.load(), 3_s);
    EXPECT_EQ(groupResult.load(), -1);
    clock.advance(10);
    EXPECT_EQ(groupResult.load(), static_cast<int>(WaitResult::TimedOut));
    group->leave();
}

TEST(Clock, AdvanceVisitsDeadlinesInTimeOrderAcrossLoopsAndQueues)
{
    VirtualClock clock;
    std::mutex m;
    std::vector<std::pair<Nanos, std::string>> log;
    const Nanos start = Clock::nowNanos();
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        log.emplace_back(Clock::nowNanos() - start, std::move(what));
    };
    // The work is set up out of time order, so the log cannot come out right by order of creation.
    auto q = Queue::serial("later");
    q->after(3, [&] { note("queue 3"); });
    Queue::main()->after(1, [&] { note("main 1"); });
    auto timer = Timer::scheduled(2, Repeats::No, [&](Timer&) { note("timer 2"); });
    auto thread = Thread::detach([&] {
        RunLoop::current()->runUntil(Clock::now() + 2.5);
        note("thread 2.5");
    });
    // One advance has to stop at each deadline on the way. A jump straight to 4 s would stamp each
    // note with 4 s.
    clock.advance(4);
    std::vector<std::pair<Nanos, std::string>> expected = {
        {1_s, "main 1"}, {2_s, "timer 2"}, {2.5_s, "thread 2.5"}, {3_s, "queue 3"}};
    EXPECT_EQ(log, expected);
}

TEST(Clock, DrainWaitsForWorkThatHopsBetweenQueuesAndThreads)
{
    std::atomic<int> hops{0};
    auto serial = Queue::serial("hop");
    Queue::global()->async([&] {
        hops++;
        serial->async([&] {
            hops++;
            Queue::main()->async([&] {
                hops++;
                Thread::detach([&] {
                    hops++;
                    Queue::global(QueuePriority::Low)->async([&] { hops++; });
                });
            });
        });
    });
    // Each hop is queued only by the one before, so finding one queue empty is not enough to stop.
    // The blocks also use this test's locals by reference, so they must be over before it returns.
    drain();
    EXPECT_EQ(hops.load(), 5);
}

TEST(Clock, DrainFromAnotherThreadWaitsForQueues)
{
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i)
        Queue::global()->async([&] { done++; });
    std::atomic<int> seen{-1};
    std::thread waiter([&] {
        drain();
        // Copied right after drain() returns, so a block finishing later would show as a count
        // below 10.
        seen = done.load();
    });
    waiter.join();
    EXPECT_EQ(seen.load(), 10);
}

} // namespace
} // namespace tov::dispatch
