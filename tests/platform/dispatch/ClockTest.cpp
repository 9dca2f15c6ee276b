// The program clock, the virtual clock and drain().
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
#include <mutex>
#include <vector>

namespace tov::dispatch {
namespace {

TEST(Clock, RealClockIsMonotonicAndWallTimeIsTheSystems)
{
    double a = Clock::now();
    double b = Clock::now();
    EXPECT_LE(a, b);
    EXPECT_FALSE(Clock::isVirtual());
    EXPECT_NEAR(Clock::wallNow().secondsSince1970, fd::Date::now().secondsSince1970, 1.0);
    EXPECT_EQ(Clock::deadlineAfter(kForever), kForever);
}

TEST(Clock, VirtualClockStandsStillAndDrivesFoundationsWallClock)
{
    fd::Date wallStart{1'400'000'000};
    {
        VirtualClock clock(wallStart);
        EXPECT_TRUE(Clock::isVirtual());
        double t0 = Clock::now();
        EXPECT_EQ(Clock::now(), t0);
        EXPECT_EQ(fd::Date::now(), wallStart);
        clock.advance(5);
        EXPECT_DOUBLE_EQ(Clock::now() - t0, 5);
        EXPECT_DOUBLE_EQ(fd::Date::now().secondsSince1970, 1'400'000'005);
        EXPECT_DOUBLE_EQ(Clock::monotonicFromWall(wallStart) - t0, 0);
        EXPECT_DOUBLE_EQ(Clock::wallFromMonotonic(t0 + 1).secondsSince1970, 1'400'000'001);
    }
    EXPECT_FALSE(Clock::isVirtual());
    EXPECT_GT(fd::Date::now().secondsSince1970, 1'600'000'000);
}

TEST(Clock, WaitsWakeAtTheirVirtualDeadline)
{
    VirtualClock clock;
    auto sem = Semaphore::make(0);
    auto group = Group::make();
    group->enter();
    std::atomic<int> semResult{-1};
    std::atomic<int> groupResult{-1};
    std::atomic<double> semWoke{0};
    double start = Clock::now();
    Queue::global()->async([&] {
        semResult = static_cast<int>(sem->wait(3));
        semWoke = Clock::now() - start;
    });
    Queue::global()->async([&] { groupResult = static_cast<int>(group->wait(5)); });
    clock.advance(2.5);
    EXPECT_EQ(semResult.load(), -1);
    clock.advance(0.5);
    EXPECT_EQ(semResult.load(), static_cast<int>(WaitResult::TimedOut));
    EXPECT_DOUBLE_EQ(semWoke.load(), 3);
    EXPECT_EQ(groupResult.load(), -1);
    clock.advance(10);
    EXPECT_EQ(groupResult.load(), static_cast<int>(WaitResult::TimedOut));
    group->leave();
}

TEST(Clock, AdvanceVisitsDeadlinesInTimeOrderAcrossLoopsAndQueues)
{
    VirtualClock clock;
    std::mutex m;
    std::vector<std::pair<double, std::string>> log;
    double start = Clock::now();
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        log.emplace_back(Clock::now() - start, std::move(what));
    };
    auto q = Queue::serial("later");
    q->after(3, [&] { note("queue 3"); });
    Queue::main()->after(1, [&] { note("main 1"); });
    auto timer = Timer::scheduled(2, Repeats::No, [&](Timer&) { note("timer 2"); });
    auto thread = Thread::detach([&] {
        RunLoop::current()->runUntil(Clock::now() + 2.5);
        note("thread 2.5");
    });
    clock.advance(4);
    std::vector<std::pair<double, std::string>> expected = {
        {1, "main 1"}, {2, "timer 2"}, {2.5, "thread 2.5"}, {3, "queue 3"}};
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
        seen = done.load();
    });
    waiter.join();
    EXPECT_EQ(seen.load(), 10);
}

} // namespace
} // namespace tov::dispatch
