// The shared operation queues: made once, with their limits.
#include "core/threading/NSOperationQueueGlobal.h"

#include "dispatch/Clock.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tov {
namespace {

using QueueGetter = const fd::Ref<dispatch::OperationQueue>& (*)();

// Runs the same checks over a table of shared operation queues, reached through plain getter
// pointers. The getters are raced from several threads to show that each gives one lasting object,
// and the queues are then filled past their limits to show how many operations start. These
// objects outlive a single test, so each test waits for its operations to finish before its local
// variables go.
struct SharedQueue {
    const char* name;
    QueueGetter get;
    long limit;
};

const SharedQueue kQueues[] = {
    {"uploadQueue", &NSOperationQueueGlobal::uploadQueue, 5},
    {"downLoadQueue", &NSOperationQueueGlobal::downLoadQueue, 5},
    {"operationQueue", &NSOperationQueueGlobal::operationQueue, 5},
    {"dboprationQueue", &NSOperationQueueGlobal::dboprationQueue, 3},
    {"otherQueue", &NSOperationQueueGlobal::otherQueue, 3},
};

TEST(NSOperationQueueGlobal, EachQueueIsMadeOnceEvenWhenThreadsRace)
{
    for (const auto& q : kQueues) {
        SCOPED_TRACE(q.name);
        // One slot per thread, so the writes need no lock; they are read after the joins.
        std::vector<dispatch::OperationQueue*> seen(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] { seen[i] = q.get().get(); });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(std::set<dispatch::OperationQueue*>(seen.begin(), seen.end()).size(), 1u);
        EXPECT_EQ(seen[0], q.get().get());
    }
    // Five distinct pointers show that no two getters share a queue.
    std::set<dispatch::OperationQueue*> all;
    for (const auto& q : kQueues)
        all.insert(q.get().get());
    EXPECT_EQ(all.size(), 5u);
}

TEST(NSOperationQueueGlobal, EachQueueRunsAtMostItsLimitAtOnce)
{
    for (const auto& q : kQueues) {
        SCOPED_TRACE(q.name);
        const auto& queue = q.get();
        EXPECT_EQ(queue->maxConcurrentOperationCount(), q.limit);
        // Starts at zero, so every operation that starts stays blocked and keeps its place in the
        // queue.
        auto gate = dispatch::Semaphore::make(0);
        std::atomic<int> started{0};
        for (int i = 0; i < 8; ++i) {
            queue->addOperation([&] {
                started++;
                gate->wait();
            });
        }
        dispatch::drain(); // the first `limit` operations block on the gate
        EXPECT_EQ(started.load(), q.limit);
        // One signal per operation, including those not yet started. With a limit of 5, five are
        // released and the other three find their signals already counted.
        for (int i = 0; i < 8; ++i)
            gate->signal();
        // Needed before the loop body ends, because the operations hold started and gate by
        // reference.
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(started.load(), 8);
    }
}

TEST(NSOperationQueueGlobal, CancellingTheDownloadQueueRetiresWaitingOperations)
{
    const auto& queue = NSOperationQueueGlobal::downLoadQueue();
    // Suspended before anything is added, so no operation can start ahead of the cancel.
    queue->setSuspended(true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i)
        queue->addOperation([&] { ran++; });
    queue->cancelAllOperations();
    // The queue is shared with the rest of the process, so the suspension has to be lifted again.
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue->operationCount(), 0u);
}

} // namespace
} // namespace tov
