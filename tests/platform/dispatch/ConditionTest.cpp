// The condition every wait of the layer sleeps on.
#include "dispatch/Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tov::dispatch::detail {
namespace {

// Two threads hand a turn back and forth many times: a notify lost between a
// waiter's look under the mutex and its sleep would hang the exchange.
TEST(Condition, NoNotifyIsLostBetweenTheLookAndTheSleep)
{
    constexpr int kTurns = 20000;
    std::mutex mutex;
    Condition changed;
    int turn = 0;
    auto player = [&](int parity) {
        for (int i = parity; i < kTurns; i += 2) {
            std::unique_lock lock(mutex);
            while (turn != i)
                changed.wait(lock);
            ++turn;
            // Alternately under the lock and after it, as the layer's wakers do.
            if (i % 4 < 2) {
                changed.notifyAll();
            } else {
                lock.unlock();
                changed.notifyOne();
            }
        }
    };
    std::thread odd(player, 1);
    player(0);
    odd.join();
    EXPECT_EQ(turn, kTurns);
}

TEST(Condition, NotifyAllWakesEveryWaiterAndNotifyOneEachInTurn)
{
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "notify all" : "notify one per token");
        constexpr int kWaiters = 6;
        std::mutex mutex;
        Condition changed;
        int tokens = 0;
        int asleep = 0;
        int done = 0;
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&] {
                std::unique_lock lock(mutex);
                ++asleep;
                while (tokens == 0)
                    changed.wait(lock);
                --tokens;
                ++done;
            });
        }
        for (int given = 0; given < kWaiters; ++given) {
            std::lock_guard lock(mutex);
            ++tokens;
            if (!all)
                changed.notifyOne();
        }
        if (all)
            changed.notifyAll();
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(done, kWaiters);
        EXPECT_EQ(tokens, 0);
        EXPECT_EQ(asleep, kWaiters);
    }
}

TEST(Condition, ATimedWaitEndsAtItsTimeWithoutANotify)
{
    std::mutex mutex;
    Condition never;
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    // A wake may be spurious; the wait that reports the time passed must be right.
    while (never.waitUntil(lock, until)) {}
    EXPECT_GE(std::chrono::steady_clock::now(), until);
    EXPECT_TRUE(lock.owns_lock());
    // A time already past returns at once, still holding the mutex.
    EXPECT_FALSE(never.waitUntil(lock, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
    EXPECT_TRUE(lock.owns_lock());
}

TEST(Condition, ATimedWaitWokenBeforeItsTimeSaysSo)
{
    std::mutex mutex;
    Condition changed;
    bool ready = false;
    std::thread waker([&] {
        std::lock_guard lock(mutex);
        ready = true;
        changed.notifyAll();
    });
    bool woken = true;
    {
        std::unique_lock lock(mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
        while (!ready && woken)
            woken = changed.waitUntil(lock, until);
    }
    waker.join();
    EXPECT_TRUE(ready);
    EXPECT_TRUE(woken);
}

} // namespace
} // namespace tov::dispatch::detail
