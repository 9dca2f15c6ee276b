// Groups, semaphores and once.
#include "ReportedErrors.h"
#include "WaitLimit.h"
#include "dispatch/Clock.h"
#include "dispatch/Group.h"
#include "dispatch/Once.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::kLimit;

// Exercises group counting, semaphore counting and run-once behaviour by handing blocks to queues
// or raw threads and checking atomics afterwards. Background work is settled by a bounded wait, by
// drain(), by a thread join or by stepping a VirtualClock before a final result is read. The
// blocks capture locals by reference, so a test must let them finish before it returns.
TEST(Group, WaitReturnsOnceEveryBlockFinished)
{
    auto group = Group::make();
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        group->async(Queue::global(), [&] { done++; });
    EXPECT_EQ(group->wait(kLimit), WaitResult::Done);
    EXPECT_EQ(done.load(), 50);
}

TEST(Group, NotifyRunsAfterTheLastLeaveOnItsQueue)
{
    auto group = Group::make();
    std::atomic<int> done{0};
    // Starting at -1 tells a notify block that never ran from one that ran too early, which would
    // store 0 to 9.
    std::atomic<int> seenByNotify{-1};
    std::atomic<bool> notifyOnMain{false};
    // With a count of 0 the blocks stay inside the group until the signals below, so notify is
    // registered while blocks are outstanding. Otherwise the group could already be empty by then.
    auto gate = Semaphore::make(0);
    for (int i = 0; i < 10; ++i) {
        group->async(Queue::global(), [&] {
            gate->wait(kLimit);
            done++;
        });
    }
    group->notify(Queue::main(), [&] {
        seenByNotify = done.load();
        notifyOnMain = Queue::currentLabel() == Queue::main()->label();
    });
    for (int i = 0; i < 10; ++i)
        gate->signal();
    drain();
    EXPECT_EQ(seenByNotify.load(), 10);
    EXPECT_TRUE(notifyOnMain.load());
}

TEST(Group, NotifyOnAnEmptyGroupIsSubmittedAtOnce)
{
    auto group = Group::make();
    std::atomic<bool> ran{false};
    group->notify(Queue::global(), [&] { ran = true; });
    drain();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(group->wait(0), WaitResult::Done);
}

TEST(Group, WaitTimesOutOnTheVirtualClock)
{
    VirtualClock clock;
    auto group = Group::make();
    group->enter();
    EXPECT_EQ(group->wait(0), WaitResult::TimedOut);
    std::atomic<int> result{-1};
    // The wait sits on another thread because this one has to move the clock.
    Queue::global()->async([&] { result = static_cast<int>(group->wait(1)); });
    // Stops just short of the limit of 1, so the waiter must still be blocked; the next 0.001
    // completes it. Both results are read without drain(), so the test relies on advance() letting
    // the waiter settle.
    clock.advance(0.999);
    EXPECT_EQ(result.load(), -1);
    clock.advance(0.001);
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::TimedOut));
    group->leave();
    EXPECT_EQ(group->wait(0), WaitResult::Done);
}

TEST(Group, LeavingMoreThanEnteredIsReportedAndIgnored)
{
    testing::ReportedErrors errors;
    auto group = Group::make();
    group->enter();
    group->leave();
    group->leave();
    EXPECT_TRUE(errors.any("left more often than entered"));
    // Shows that the surplus leave did not push the count to -1: then this enter would only bring
    // it back to 0 and the wait would report Done.
    group->enter();
    EXPECT_EQ(group->wait(0), WaitResult::TimedOut);
    group->leave();
}

TEST(Semaphore, LimitsHowManyRunAtOnce)
{
    auto slots = Semaphore::make(3);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto group = Group::make();
    auto hold = Semaphore::make(0);
    for (int i = 0; i < 30; ++i) {
        group->async(Queue::global(), [&] {
            slots->wait();
            int now = ++inside;
            int seen = most.load();
            // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and
            // seen 1, another thread storing 2 makes it fail, and the loop retries with 3 > 2.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Hold the slot until the next block can try its luck.
            hold->wait(0);
            inside--;
            slots->signal();
        });
    }
    EXPECT_EQ(group->wait(kLimit), WaitResult::Done);
    EXPECT_LE(most.load(), 3);
    // Overlap depends on scheduling, so only one block inside is certain.
    EXPECT_GE(most.load(), 1);
}

TEST(Semaphore, CountsSignalsAndTimesOut)
{
    VirtualClock clock;
    auto sem = Semaphore::make(2);
    EXPECT_EQ(sem->wait(0), WaitResult::Done);
    EXPECT_EQ(sem->wait(0), WaitResult::Done);
    EXPECT_EQ(sem->wait(0), WaitResult::TimedOut);
    // False means that no waiter was woken; the signal is kept as a count of 1, which the next
    // wait takes.
    EXPECT_FALSE(sem->signal());
    EXPECT_EQ(sem->wait(0), WaitResult::Done);

    std::atomic<int> result{-1};
    Queue::global()->async([&] { result = static_cast<int>(sem->wait(10)); });
    clock.advance(1);
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(sem->signal());
    drain();
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Done));
}

TEST(Semaphore, SignalWakesAWaiterOnAnotherThread)
{
    auto sem = Semaphore::make(0);
    std::thread t([&] { sem->signal(); });
    EXPECT_EQ(sem->wait(kLimit), WaitResult::Done);
    t.join();
}

// The signalling thread wakes the waiter after letting go of the lock; the
// waiter may end the semaphore as soon as its wait returns (AddressSanitizer
// sees a signal that touches it after that).
TEST(Semaphore, AWaiterMayEndTheSemaphoreAsSoonAsItsWaitReturns)
{
    for (int i = 0; i < 500; ++i) {
        auto sem = std::make_unique<Semaphore>(0);
        Semaphore* raw = sem.get();
        std::thread t([raw] { raw->signal(); });
        ASSERT_EQ(sem->wait(kLimit), WaitResult::Done);
        // Destroys the semaphore before the join on purpose, while signal() may still be returning
        // on the other thread.
        sem.reset();
        t.join();
    }
}

TEST(Once, RunsTheBlockOnceAcrossThreads)
{
    OnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { once(flag, [&] { runs++; }); });
    for (auto& t : threads)
        t.join();
    once(flag, [&] { runs++; });
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
} // namespace tov::dispatch
