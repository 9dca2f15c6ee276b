// Dispatch queues: ordering, concurrency, barriers, sync, specifics, targets.
#include "ReportedErrors.h"
#include "WaitLimit.h"
#include "dispatch/Clock.h"
#include "dispatch/Group.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::ReportedErrors;

using testing::kLimit;

// Exercises queues by submitting blocks that note what they saw in atomics, locals or a Recorder,
// then waiting for them and comparing on the test thread. Blocks capture the test's locals by
// reference, so a test has to drain, sync or join before it returns. ReportedErrors collects
// misuse reports where a test provokes them or wants to show there are none, and VirtualClock
// replaces real waiting for delayed blocks.
class Recorder {
public:
    void add(int v)
    {
        std::lock_guard lock(mutex_);
        values_.push_back(v);
    }
    std::vector<int> values() const
    {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> values_;
};

std::vector<int> iota(int n)
{
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

TEST(Queue, SerialQueueRunsBlocksInFifoOrderOneAtATime)
{
    auto q = Queue::serial("fifo");
    Recorder order;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    for (int i = 0; i < 500; ++i) {
        q->async([&, i] {
            // fetch_add returns the count before the add, so anything but 0 means another block is
            // between this line and the fetch_sub.
            if (inside.fetch_add(1) != 0)
                overlap++;
            order.add(i);
            inside.fetch_sub(1);
        });
    }
    drain();
    EXPECT_EQ(order.values(), iota(500));
    EXPECT_EQ(overlap.load(), 0);
}

TEST(Queue, FifoHoldsPerSubmittingThread)
{
    auto q = Queue::serial("per-thread");
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                q->async([&, t, i] {
                    std::lock_guard lock(m);
                    seen.emplace_back(t, i);
                });
        });
    }
    // Joining first ensures that all 800 blocks are submitted before drain() is called.
    for (auto& th : threads)
        th.join();
    drain();
    ASSERT_EQ(seen.size(), 800u);
    // Starting at -1 makes 0 the first index expected from each thread. Threads may interleave
    // freely: (0,0), (2,0), (0,1) passes, while (0,1) before (0,0) fails.
    int last[4] = {-1, -1, -1, -1};
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

TEST(Queue, ConcurrentQueueRunsBlocksSideBySide)
{
    auto q = Queue::concurrent("wide");
    // Each block waits for the other: only side-by-side execution lets both finish.
    auto a = Semaphore::make(0);
    auto b = Semaphore::make(0);
    std::atomic<int> met{0};
    q->async([&] {
        a->signal();
        // If the blocks ran one after the other, the first would time out here and the second
        // would find its signal already given, leaving met at 1.
        if (b->wait(kLimit) == WaitResult::Done)
            met++;
    });
    q->async([&] {
        b->signal();
        if (a->wait(kLimit) == WaitResult::Done)
            met++;
    });
    drain();
    EXPECT_EQ(met.load(), 2);
}

TEST(Queue, BarrierWaitsForEarlierBlocksAndHoldsBackLaterOnes)
{
    auto q = Queue::concurrent("barrier");
    std::atomic<int> active{0};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    std::atomic<bool> barrierAlone{true};
    // -1 cannot be a real count, so a barrier that did not run shows up as a failure rather than
    // as a plausible 0.
    std::atomic<int> beforeSeenByBarrier{-1};
    std::atomic<int> afterSeenByBarrier{-1};
    for (int i = 0; i < 50; ++i) {
        q->async([&] {
            active++;
            before++;
            active--;
        });
    }
    q->asyncBarrier([&] {
        // A nonzero count means that an ordinary block is still in its body while the barrier
        // runs.
        if (active.load() != 0)
            barrierAlone = false;
        beforeSeenByBarrier = before.load();
        afterSeenByBarrier = after.load();
    });
    for (int i = 0; i < 50; ++i) {
        q->async([&] {
            active++;
            after++;
            active--;
        });
    }
    drain();
    EXPECT_TRUE(barrierAlone.load());
    // All 50 blocks queued ahead of the barrier had finished and, by the next check, none of the
    // 50 queued behind it had started.
    EXPECT_EQ(beforeSeenByBarrier.load(), 50);
    EXPECT_EQ(afterSeenByBarrier.load(), 0);
    EXPECT_EQ(after.load(), 50);
}

TEST(Queue, ReadsOverlapButNeverABarrier)
{
    auto q = Queue::concurrent("rw");
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> violations{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                q->sync([&] {
                    readers++;
                    if (writers.load() != 0)
                        violations++;
                    reads++;
                    readers--;
                });
            }
        });
    }
    // Barriers are submitted while the reader threads are still calling sync, so the two kinds
    // compete for the queue.
    for (int i = 0; i < 30; ++i) {
        q->asyncBarrier([&] {
            if (readers.load() != 0 || writers.fetch_add(1) != 0)
                violations++;
            writers--;
        });
    }
    for (auto& th : threads)
        th.join();
    drain();
    // 6 threads with 50 reads each make 300; a lost or repeated block would change the total.
    EXPECT_EQ(reads.load(), 300);
    EXPECT_EQ(violations.load(), 0);
}

TEST(Queue, SyncRunsTheBlockBeforeReturningAfterEarlierWork)
{
    auto q = Queue::serial("sync");
    Recorder order;
    auto gate = Semaphore::make(0);
    q->async([&] {
        // Holds the first block back so that the sync below has earlier work to wait for.
        gate->wait(kLimit);
        order.add(1);
    });
    // The signal comes from a separate thread because this one is about to block in sync.
    std::thread releaser([&] { gate->signal(); });
    q->sync([&] { order.add(2); });
    // Recorded on the calling thread, so a sync that returned early could put 3 ahead of 2.
    order.add(3);
    releaser.join();
    EXPECT_EQ(order.values(), (std::vector<int>{1, 2, 3}));
}

TEST(Queue, SyncBarrierOnConcurrentQueueExcludesReaders)
{
    auto q = Queue::concurrent("sync-barrier");
    std::atomic<int> active{0};
    std::atomic<bool> alone{false};
    for (int i = 0; i < 20; ++i)
        q->async([&] {
            active++;
            active--;
        });
    // The barrier waits for the 20 blocks above and returns after its own block has run, so no
    // drain is needed before the locals go away.
    q->syncBarrier([&] { alone = active.load() == 0; });
    EXPECT_TRUE(alone.load());
}

// Each case: a sync that would wait for a queue the caller holds.
struct DeadlockCase {
    const char* name;
    // Sets ran from the innermost block. It has to return after that block has run, since the flag
    // is checked straight away; the async case drains for this reason.
    std::function<void(std::atomic<bool>& ran)> run;
};

TEST(Queue, SyncThatWouldWaitForItselfIsReportedAndRunsInline)
{
    std::vector<DeadlockCase> cases = {
        {"sync on the serial queue from its own block",
         [](std::atomic<bool>& ran) {
             auto q = Queue::serial("self");
             q->sync([&] { q->sync([&] { ran = true; }); });
         }},
        {"sync on a queue that targets the caller's serial queue",
         [](std::atomic<bool>& ran) {
             auto outer = Queue::serial("outer");
             auto inner = Queue::serial("inner");
             // Blocks of inner now run under outer, so a sync onto inner from a block on outer
             // needs the queue its caller already holds.
             inner->setTarget(outer);
             outer->sync([&] { inner->sync([&] { ran = true; }); });
         }},
        {"sync barrier on the concurrent queue from its own block",
         [](std::atomic<bool>& ran) {
             auto q = Queue::concurrent("wide-self");
             // The outer plain sync occupies the queue as an ordinary block, and the barrier would
             // have to wait for that block to end.
             q->sync([&] { q->syncBarrier([&] { ran = true; }); });
         }},
        {"sync on the main queue from the main thread",
         [](std::atomic<bool>& ran) { Queue::main()->sync([&] { ran = true; }); }},
        {"sync from an async block on the same queue",
         [](std::atomic<bool>& ran) {
             auto q = Queue::serial("async-self");
             q->async([&, q] { q->sync([&] { ran = true; }); });
             drain();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case keeps an earlier report from satisfying a later check.
        ReportedErrors errors;
        std::atomic<bool> ran{false};
        c.run(ran);
        // The block must run despite the report: the layer executes it inline instead of hanging
        // or dropping it.
        EXPECT_TRUE(ran.load());
        EXPECT_TRUE(errors.any("would wait for itself"));
    }
}

TEST(Queue, PlainSyncOnConcurrentQueueFromItsOwnBlockIsNoDeadlock)
{
    ReportedErrors errors;
    auto q = Queue::concurrent("nested-read");
    bool ran = false;
    // Both blocks are ordinary ones, which may overlap on a concurrent queue, so the inner one
    // need not wait for the outer.
    q->sync([&] { q->sync([&] { ran = true; }); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(errors.count(), 0u);
}

TEST(Queue, SyncFromAnotherQueueWaitsWithoutReport)
{
    ReportedErrors errors;
    auto a = Queue::serial("a");
    auto b = Queue::serial("b");
    std::atomic<int> value{0};
    // A block on one serial queue may wait for another queue as long as nothing there waits back;
    // here b is idle.
    a->async([&] { b->sync([&] { value = 7; }); });
    drain();
    EXPECT_EQ(value.load(), 7);
    EXPECT_EQ(errors.count(), 0u);
}

TEST(Queue, SpecificValuesFollowTheCurrentQueueAndItsTargets)
{
    // Keys are compared by address, so each needs an object of its own; the contents do not
    // matter.
    static int keyA;
    static int keyB;
    int valueA = 1;
    int valueB = 2;
    auto outer = Queue::serial("outer");
    auto inner = Queue::serial("inner");
    inner->setTarget(outer);
    outer->setSpecific(&keyA, &valueA);
    inner->setSpecific(&keyB, &valueB);

    EXPECT_EQ(outer->specific(&keyA), &valueA);
    EXPECT_EQ(outer->specific(&keyB), nullptr);
    // The test thread is not running a block of outer here, so the value set on it is out of
    // reach.
    EXPECT_EQ(Queue::currentSpecific(&keyA), nullptr);

    void* seenA = nullptr;
    void* seenB = nullptr;
    // Starts non-null so that the nullptr expected later proves the lookup took place and found
    // nothing.
    void* outerSeesB = &valueB;
    inner->sync([&] {
        // The lookup starts at inner and goes on to its target outer, which is where keyA is
        // found. It does not go the other way: a block on outer cannot see keyB.
        seenA = Queue::currentSpecific(&keyA);
        seenB = Queue::currentSpecific(&keyB);
    });
    outer->sync([&] { outerSeesB = Queue::currentSpecific(&keyB); });
    EXPECT_EQ(seenA, &valueA);
    EXPECT_EQ(seenB, &valueB);
    EXPECT_EQ(outerSeesB, nullptr);

    // Setting a null value removes the entry.
    inner->setSpecific(&keyB, nullptr);
    EXPECT_EQ(inner->specific(&keyB), nullptr);
}

// The confinement rule the socket and stream objects use: a call made on the
// object's queue runs inline, from elsewhere it goes through sync.
TEST(Queue, SpecificMarksTheQueueForTheInlineRule)
{
    static int marker;
    auto q = Queue::serial("confined");
    q->setSpecific(&marker, &marker);
    int direct = 0;
    int viaSync = 0;
    auto perform = [&](const std::function<void()>& block) {
        // The marker's own address serves as key and value, so a match means the caller is already
        // on q, where a further sync would be reported as waiting for itself.
        if (Queue::currentSpecific(&marker) == &marker) {
            direct++;
            block();
        } else {
            viaSync++;
            q->sync(block);
        }
    };
    std::atomic<int> calls{0};
    // The outer call comes from the test thread and goes through sync; the nested one finds the
    // marker and runs inline. That gives viaSync 1 and direct 1.
    perform([&] {
        calls++;
        perform([&] { calls++; });
    });
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(viaSync, 1);
    EXPECT_EQ(direct, 1);
}

TEST(Queue, SpecificSeenInAsyncBlocksOfATargetingQueue)
{
    static int key;
    int value = 5;
    auto base = Queue::concurrent("base");
    base->setSpecific(&key, &value);
    auto child = Queue::serial("child");
    child->setTarget(base);
    std::atomic<void*> seen{nullptr};
    child->async([&] { seen = Queue::currentSpecific(&key); });
    drain();
    EXPECT_EQ(seen.load(), &value);
}

TEST(Queue, QueueTargetingASerialQueueIsExclusiveWithIt)
{
    auto base = Queue::serial("base");
    auto a = Queue::concurrent("a");
    auto b = Queue::serial("b");
    // Although a is concurrent, its blocks pass through the serial base, so they may not overlap
    // each other either.
    a->setTarget(base);
    b->setTarget(base);
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    // One body shared by all three queues, so inside counts blocks across the whole group and not
    // per queue.
    auto body = [&] {
        if (inside.fetch_add(1) != 0)
            overlap++;
        inside.fetch_sub(1);
    };
    for (int i = 0; i < 100; ++i) {
        a->async(body);
        b->async(body);
        base->async(body);
    }
    drain();
    EXPECT_EQ(overlap.load(), 0);
}

TEST(Queue, TargetCycleIsRefused)
{
    ReportedErrors errors;
    auto a = Queue::serial("a");
    auto b = Queue::serial("b");
    b->setTarget(a);
    // Would close the loop a, b, a. The call is refused and a keeps the target it had, the default
    // global queue.
    a->setTarget(b);
    EXPECT_EQ(a->target(), Queue::global());
    EXPECT_TRUE(errors.any("cannot target itself"));
}

TEST(Queue, SuspendHoldsBlocksUntilResume)
{
    auto q = Queue::serial("held");
    std::atomic<int> ran{0};
    q->suspend();
    // Suspensions are counted: two of them need two resumes before a block may run.
    q->suspend();
    q->async([&] { ran++; });
    // Returns even though a block is still held, so drain() does not wait for the work of a
    // suspended queue.
    drain();
    EXPECT_EQ(ran.load(), 0);
    q->resume();
    drain();
    EXPECT_EQ(ran.load(), 0);
    q->resume();
    drain();
    EXPECT_EQ(ran.load(), 1);
}

TEST(Queue, ResumeWithoutSuspendIsReported)
{
    ReportedErrors errors;
    auto q = Queue::concurrent("balanced");
    q->resume();
    EXPECT_TRUE(errors.any("resumed more often than suspended"));
    // The surplus resume must leave the queue usable, neither stuck nor with its count thrown off.
    std::atomic<int> ran{0};
    q->async([&] { ran++; });
    drain();
    EXPECT_EQ(ran.load(), 1);
}

TEST(Queue, MainQueueRunsOnTheMainThreadThroughTheMainRunLoop)
{
    std::atomic<bool> onMain{false};
    // A plain bool is enough, as main-queue blocks run on this same thread during drain().
    bool ran = false;
    Queue::main()->async([&] { ran = true; });
    EXPECT_FALSE(ran); // nothing runs main-queue work until the main run loop turns
    Queue::global()->async([&] {
        Queue::main()->async([&] { onMain = RunLoop::isMainThread(); });
    });
    drain();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain.load());
}

TEST(Queue, MainQueueIsNotDrainedInACustomMode)
{
    bool ran = false;
    Queue::main()->async([&] { ran = true; });
    auto loop = RunLoop::main();
    // With a deadline of now the run ends at once instead of waiting for work the custom mode does
    // not serve.
    loop->runMode("custom", Clock::now(), ReturnAfter::Deadline);
    EXPECT_FALSE(ran);
    loop->runOnce(kDefaultMode);
    EXPECT_TRUE(ran);
}

TEST(Queue, SyncOntoTheMainQueueFromAnotherThreadRunsOnMain)
{
    std::atomic<bool> onMain{false};
    // The worker blocks inside sync until drain() turns the main run loop, which is what runs the
    // inner block.
    Queue::global()->async([&] { Queue::main()->sync([&] { onMain = RunLoop::isMainThread(); }); });
    drain();
    EXPECT_TRUE(onMain.load());
}

TEST(Queue, LabelsAndCurrentLabel)
{
    auto q = Queue::serial("com.example.label");
    std::string seen;
    q->sync([&] { seen = Queue::currentLabel(); });
    EXPECT_EQ(seen, "com.example.label");
    // Outside any block, the main thread reports the label of the main queue.
    EXPECT_EQ(Queue::currentLabel(), Queue::main()->label());
    EXPECT_EQ(Queue::main()->label(), "com.apple.main-thread");
    EXPECT_EQ(Queue::global(QueuePriority::Default)->label(), "com.apple.root.default-priority");
    EXPECT_EQ(Queue::global(QueuePriority::High)->label(), "com.apple.root.high-priority");
    EXPECT_EQ(Queue::global(QueuePriority::Low)->label(), "com.apple.root.low-priority");
    std::string globalSeen;
    Queue::global(QueuePriority::Background)->async([&] { globalSeen = Queue::currentLabel(); });
    drain();
    EXPECT_EQ(globalSeen, "com.apple.root.background-priority");
}

TEST(Queue, GlobalQueueRunsMoreBlocksAtOnceThanThePoolWidthWhenTheyBlock)
{
    // Every block waits for all the others: only a pool that grows past its
    // width while workers block lets them all meet.
    constexpr int kBlocks = 24;
    auto arrived = Semaphore::make(0);
    auto release = Semaphore::make(0);
    std::atomic<int> done{0};
    for (int i = 0; i < kBlocks; ++i) {
        Queue::global()->async([&] {
            arrived->signal();
            if (release->wait(kLimit) == WaitResult::Done)
                done++;
        });
    }
    // No release is signalled until this loop ends, so 24 arrivals mean that all 24 blocks are
    // waiting at the same time.
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(arrived->wait(kLimit), WaitResult::Done);
    // Each signal lets one waiter through, so there must be as many signals as blocks.
    for (int i = 0; i < kBlocks; ++i)
        release->signal();
    drain();
    EXPECT_EQ(done.load(), kBlocks);
}

TEST(Queue, AfterRunsOnTheQueueWhenTheVirtualClockReachesTheDelay)
{
    VirtualClock clock;
    auto q = Queue::serial("later");
    Recorder order;
    // The later block is submitted first, so the result shows that due time and not submission
    // order decides.
    q->after(2.0, [&] { order.add(2); });
    q->after(1.0, [&] { order.add(1); });
    clock.advance(0.5);
    EXPECT_TRUE(order.values().empty());
    // The clock stands at 1.0 now, which is exactly the delay of the second block: reaching the
    // time is enough. The next advance takes it to 6.0, past the other block's 2.0.
    clock.advance(0.5);
    EXPECT_EQ(order.values(), (std::vector<int>{1}));
    clock.advance(5);
    EXPECT_EQ(order.values(), (std::vector<int>{1, 2}));
}

TEST(Queue, EmptyBlocksAreSkipped)
{
    auto q = Queue::concurrent("empty");
    Recorder order;
    q->async(Block());
    q->sync(Block());
    q->asyncBarrier(Block());
    // Follows an empty barrier on purpose: skipping that one must not leave the queue closed to
    // later work.
    q->asyncBarrier([&] { order.add(1); });
    drain();
    EXPECT_EQ(order.values(), (std::vector<int>{1}));
}

} // namespace
} // namespace tov::dispatch
