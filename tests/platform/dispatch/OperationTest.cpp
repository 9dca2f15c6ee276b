// Operations and operation queues: observable state, dependencies,
// priorities, limits, suspension, cancelling, asynchronous operations.
#include "ReportedErrors.h"
#include "dispatch/BlockOperation.h"
#include "dispatch/Clock.h"
#include "dispatch/OperationQueue.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::ReportedErrors;

// Checks operation state changes, dependencies, priorities, slot limits, cancelling and
// asynchronous operations by recording what happened and comparing it with what was expected.
// Blocks append to a mutex-guarded log or change atomics, and the test thread reads them after a
// drain, a wait, a direct start or a clock step. Two Operation subclasses, one finished by a
// delayed block and one by the test itself, represent work that outlives its start(). Most of the
// recorded state is local to a test, so its queues must settle before it returns.
class Log {
public:
    void add(std::string s)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> items() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

void observeAll(const fd::Ref<Operation>& op, Log& log)
{
    for (auto key : {Operation::kIsReady, Operation::kIsExecuting, Operation::kIsFinished, Operation::kIsCancelled}) {
        // The key is captured by value because it is a loop variable, while the log is captured by
        // reference and must outlive the notifications.
        op->addObserver(key, [&log, key](Operation& o) {
            // The observer receives only the operation, so the value is read back through the
            // getter that matches the key.
            bool value = key == Operation::kIsReady       ? o.isReady()
                         : key == Operation::kIsExecuting ? o.isExecuting()
                         : key == Operation::kIsFinished  ? o.isFinished()
                                                          : o.isCancelled();
            log.add(std::string(key) + "=" + (value ? "1" : "0"));
        });
    }
}

TEST(Operation, StateChangesAreObservableAndCompletionRunsOnceAfterwards)
{
    auto queue = OperationQueue::make("states");
    Log log;
    std::atomic<int> completions{0};
    auto op = BlockOperation::make([&] { log.add("main"); });
    observeAll(op, log);
    op->setCompletionBlock([&] {
        completions++;
        log.add("completion");
    });
    EXPECT_TRUE(op->isReady());
    queue->addOperation(op);
    drain();
    // There is no isReady entry because the operation had no dependencies and was ready before it
    // was added. Executing must drop before finished rises, and the completion block comes after
    // both.
    EXPECT_EQ(log.items(),
              (std::vector<std::string>{"isExecuting=1", "main", "isExecuting=0", "isFinished=1", "completion"}));
    EXPECT_EQ(completions.load(), 1);
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(Operation, AnOperationOnlyTheQueueHeldLivesUntilItsCompletionRan)
{
    auto queue = OperationQueue::make("unowned");
    std::atomic<int> alive{-1};
    {
        auto op = BlockOperation::make([] {});
        std::weak_ptr<Operation> weak = op;
        // A weak pointer is needed here: a strong one would make the operation keep itself alive
        // through its own completion block and the check would prove nothing. Once the inner scope
        // ends, lock() succeeds only if the queue side still holds a reference.
        op->setCompletionBlock([weak, &alive] { alive = weak.lock() ? 1 : 0; });
        queue->addOperation(op);
    }
    drain();
    EXPECT_EQ(alive.load(), 1);
}

TEST(Operation, CancelledOperationFinishesWithoutRunning)
{
    Log log;
    auto op = BlockOperation::make([&] { log.add("main"); });
    observeAll(op, log);
    op->cancel();
    op->start();
    // Neither "main" nor an isExecuting change may appear, yet isFinished must, since dependents
    // and waiters are released by finishing and not by running.
    EXPECT_EQ(log.items(), (std::vector<std::string>{"isCancelled=1", "isReady=1", "isFinished=1"}));
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(op->isFinished());
}

TEST(Operation, StartingTwiceOrBeforeReadyIsReported)
{
    ReportedErrors errors;
    auto dep = BlockOperation::make([] {});
    std::atomic<int> runs{0};
    auto op = BlockOperation::make([&] { runs++; });
    op->addDependency(dep);
    // Refused because dep is unfinished. The refusal must not use the operation up: the start
    // after dep has run takes runs from 0 to 1, and the third is reported and leaves it at 1.
    op->start();
    EXPECT_TRUE(errors.any("before it was ready"));
    dep->start();
    op->start();
    op->start();
    EXPECT_TRUE(errors.any("after it finished"));
    EXPECT_EQ(runs.load(), 1);
}

TEST(Operation, DependenciesOrderOperationsAcrossQueues)
{
    auto a = OperationQueue::make("a");
    auto b = OperationQueue::make("b");
    Log log;
    auto first = BlockOperation::make([&] { log.add("first"); });
    auto second = BlockOperation::make([&] { log.add("second"); });
    auto third = BlockOperation::make([&] { log.add("third"); });
    third->addDependency(second);
    second->addDependency(first);
    EXPECT_FALSE(second->isReady());
    EXPECT_EQ(third->dependencies().size(), 1u);
    // Added in the reverse of the expected order and spread over two queues, so only the
    // dependencies can produce first, second, third.
    b->addOperation(third);
    a->addOperation(second);
    // Suspending b holds back first, which is added next. Queue a stays active, but second still
    // waits for first, so the whole chain stands still and the log stays empty.
    b->setSuspended(true);
    b->addOperation(first);
    drain();
    EXPECT_TRUE(log.items().empty());
    b->setSuspended(false);
    drain();
    EXPECT_EQ(log.items(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(Operation, CancelledDependencyStillReleasesItsDependent)
{
    auto queue = OperationQueue::make("dep-cancel");
    Log log;
    auto dep = BlockOperation::make([&] { log.add("dep"); });
    auto op = BlockOperation::make([&] { log.add("op"); });
    op->addDependency(dep);
    dep->cancel();
    queue->addOperation(op);
    // The cancelled dependency is queued as well so that it gets finished without running its
    // block; that finish makes op ready.
    queue->addOperation(dep);
    drain();
    EXPECT_EQ(log.items(), (std::vector<std::string>{"op"}));
}

TEST(Operation, RemovingADependencyMakesTheOperationReady)
{
    auto dep = BlockOperation::make([] {});
    auto op = BlockOperation::make([] {});
    op->addDependency(dep);
    EXPECT_FALSE(op->isReady());
    // Readiness has to be worked out again on removal, since dep never starts and no finish will
    // trigger it.
    op->removeDependency(dep);
    EXPECT_TRUE(op->isReady());
}

TEST(OperationQueue, HigherPriorityStartsFirstThenOrderAdded)
{
    auto queue = OperationQueue::make("priorities");
    queue->setMaxConcurrentOperationCount(1);
    // Suspension lets all eight operations gather before the first is chosen; otherwise "low"
    // could start as soon as it was added. The limit of 1 then makes the log order equal the start
    // order.
    queue->setSuspended(true);
    Log log;
    struct Case {
        const char* name;
        OperationPriority priority;
    };
    // Ten and five are raw values between or beyond the named levels. High is 4, so five must run
    // before "high" but after "very-high", and ten before them all. The two normal entries tie and
    // keep the order in which they were added.
    const Case cases[] = {{"low", OperationPriority::Low},
                          {"normal-1", OperationPriority::Normal},
                          {"high", OperationPriority::High},
                          {"very-low", OperationPriority::VeryLow},
                          {"normal-2", OperationPriority::Normal},
                          {"very-high", OperationPriority::VeryHigh},
                          {"ten", static_cast<OperationPriority>(10)},
                          {"five", static_cast<OperationPriority>(5)}};
    for (const auto& c : cases) {
        auto op = BlockOperation::make([&log, name = c.name] { log.add(name); });
        op->setQueuePriority(c.priority);
        queue->addOperation(op);
    }
    EXPECT_EQ(queue->operationCount(), 8u);
    queue->setSuspended(false);
    drain();
    EXPECT_EQ(log.items(), (std::vector<std::string>{"ten", "very-high", "five", "high", "normal-1", "normal-2", "low",
                                                     "very-low"}));
}

TEST(OperationQueue, IntegerPrioritiesKeepTheirValue)
{
    auto op = BlockOperation::make([] {});
    // None of these may be clamped or rounded to a named level: -12 must come back as -12.
    for (const int value : {10, 4, -12, 0}) {
        op->setQueuePriority(value);
        EXPECT_EQ(op->queuePriorityValue(), value);
    }
    op->setQueuePriority(OperationPriority::High);
    EXPECT_EQ(op->queuePriorityValue(), 4);
}

TEST(OperationQueue, NeverRunsMoreThanTheLimitAtOnce)
{
    auto queue = OperationQueue::make("limit");
    queue->setMaxConcurrentOperationCount(3);
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 3);
    auto gate = Semaphore::make(0);
    std::atomic<int> started{0};
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 12; ++i) {
        queue->addOperation([&] {
            started++;
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            gate->wait();
            inside--;
        });
    }
    drain(); // three operations block on the gate; the rest wait for a slot
    EXPECT_EQ(started.load(), 3);
    // One signal for each of the 12 operations. Their gate waits have no time limit, so a missing
    // signal would leave the wait below blocked for good.
    for (int i = 0; i < 12; ++i)
        gate->signal();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(started.load(), 12);
    // Exactly 3 can be demanded because the first three operations were all held at the gate
    // together, each after counting itself in.
    EXPECT_EQ(most.load(), 3);
}

TEST(OperationQueue, CancelAllRetiresWaitingOperationsAndFlagsRunningOnes)
{
    auto queue = OperationQueue::make("cancel");
    queue->setMaxConcurrentOperationCount(1);
    auto gate = Semaphore::make(0);
    std::atomic<bool> sawCancel{false};
    std::atomic<int> ran{0};
    // Declared before it is assigned so that the block can ask its own operation for
    // isCancelled(). Capturing the variable by reference also keeps the operation from owning
    // itself through its block.
    fd::Ref<Operation> running;
    running = BlockOperation::make([&] {
        gate->wait();
        sawCancel = running->isCancelled();
    });
    queue->addOperation(running);
    std::vector<fd::Ref<Operation>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(BlockOperation::make([&] { ran++; }));
        queue->addOperation(waiting.back());
    }
    // Brings the first operation to the gate before cancelling. If it were cancelled before it
    // started, its block would never run and sawCancel would stay false.
    drain();
    queue->cancelAllOperations();
    // Opened only after the cancel, because the block reads the flag as soon as it passes the
    // gate.
    gate->signal();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel.load());
    EXPECT_EQ(ran.load(), 0);
    for (const auto& op : waiting) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
}

// An operation that finishes on its own, later, from another queue.
class LaterOperation : public Operation {
public:
    explicit LaterOperation(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    bool isAsynchronous() const override { return true; }
    void start() override
    {
        setExecuting(true);
        log_.add(name_ + " started");
        // This reference keeps the operation alive until the delayed block has run, even if
        // everyone else lets go of it. shared_from_this() requires the object to be owned by a
        // shared_ptr already, hence make_shared in the tests.
        auto self = std::static_pointer_cast<LaterOperation>(shared_from_this());
        Queue::global()->after(1, [self] {
            // Logged before finishing, since setFinished(true) frees the slot and the next
            // operation may log its start at once.
            self->log_.add(self->name_ + " done");
            self->setExecuting(false);
            self->setFinished(true);
        });
    }

private:
    // Held by reference and used again by the delayed block, so the log must live until that block
    // has run.
    Log& log_;
    std::string name_;
};

TEST(OperationQueue, AsynchronousOperationHoldsItsSlotUntilItFinishes)
{
    VirtualClock clock;
    auto queue = OperationQueue::make("async");
    queue->setMaxConcurrentOperationCount(1);
    Log log;
    auto first = std::make_shared<LaterOperation>(log, "first");
    auto second = std::make_shared<LaterOperation>(log, "second");
    std::atomic<int> completions{0};
    first->setCompletionBlock([&] { completions++; });
    queue->addOperation(first);
    queue->addOperation(second);
    // The first operation starts at time 0 and is due at 1, so at 0.5 it still holds the only
    // slot. The next half step finishes it and starts the second, which is due at 2; the last step
    // reaches that.
    clock.advance(0.5);
    EXPECT_EQ(log.items(), (std::vector<std::string>{"first started"}));
    EXPECT_TRUE(first->isExecuting());
    clock.advance(0.5);
    EXPECT_EQ(log.items(), (std::vector<std::string>{"first started", "first done", "second started"}));
    clock.advance(1);
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(first->waitUntilFinished(0), WaitResult::Done);
}

TEST(OperationQueue, WaitUntilFinishedTimesOutOnTheVirtualClock)
{
    VirtualClock clock;
    auto queue = OperationQueue::make("wait");
    Log log;
    auto op = std::make_shared<LaterOperation>(log, "slow");
    queue->addOperation(op);
    std::atomic<int> result{-1};
    // The operation is due at 1 and this wait ends at 0.5, so it times out first. The second wait
    // starts at 0.5 with a limit of 5, and the step to 1.5 passes the finish at 1, so it reports
    // Done.
    Queue::global()->async([&] { result = static_cast<int>(op->waitUntilFinished(0.5)); });
    clock.advance(0.5);
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::TimedOut));
    Queue::global()->async([&] { result = static_cast<int>(op->waitUntilFinished(5)); });
    clock.advance(1);
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Done));
}

TEST(OperationQueue, MainQueueRunsOperationsOnTheMainThreadOneAtATime)
{
    auto main = OperationQueue::mainQueue();
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    // On the main thread this holds even outside an operation, whereas a block on the global
    // dispatch queue gets null.
    EXPECT_EQ(OperationQueue::currentQueue(), main);
    std::atomic<int> onMain{0};
    std::atomic<int> inCurrent{0};
    for (int i = 0; i < 5; ++i) {
        main->addOperation([&] {
            if (RunLoop::isMainThread())
                onMain++;
            if (OperationQueue::currentQueue() == OperationQueue::mainQueue())
                inCurrent++;
        });
    }
    drain();
    EXPECT_EQ(onMain.load(), 5);
    EXPECT_EQ(inCurrent.load(), 5);
}

TEST(OperationQueue, CurrentQueueInsideAnOperation)
{
    auto queue = OperationQueue::make("current");
    fd::Ref<OperationQueue> seen;
    queue->addOperation([&] { seen = OperationQueue::currentQueue(); });
    // Besides letting the operation run, this wait orders its write to the plain variable seen
    // before the read below.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen, queue);
    std::atomic<bool> nullElsewhere{false};
    Queue::global()->async([&] { nullElsewhere = OperationQueue::currentQueue() == nullptr; });
    drain();
    EXPECT_TRUE(nullElsewhere.load());
}

TEST(OperationQueue, AddingAnOperationTwiceIsReported)
{
    ReportedErrors errors;
    auto queue = OperationQueue::make("twice");
    // Keeps the first addition waiting, so the second one meets an operation that is still queued
    // and has neither run nor finished.
    queue->setSuspended(true);
    auto op = BlockOperation::make([] {});
    queue->addOperation(op);
    queue->addOperation(op);
    EXPECT_EQ(queue->operationCount(), 1u);
    EXPECT_TRUE(errors.any("queued, running or finished"));
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    // The same operation is now finished, and a different queue must refuse it too. That makes the
    // second error.
    OperationQueue::make("again")->addOperation(op);
    EXPECT_EQ(errors.count(), 2u);
}

TEST(OperationQueue, AddOperationsCanWait)
{
    auto queue = OperationQueue::make("batch");
    std::atomic<int> ran{0};
    std::vector<fd::Ref<Operation>> ops;
    for (int i = 0; i < 8; ++i)
        ops.push_back(BlockOperation::make([&] { ran++; }));
    // No drain() follows: with Wait::Yes the call itself returns only after all eight blocks have
    // run.
    queue->addOperations(ops, Wait::Yes);
    EXPECT_EQ(ran.load(), 8);
}

// An asynchronous operation that notes where its start() ran and finishes
// when told; it may say that its start() only hands off.
class HandOffOperation : public Operation {
public:
    explicit HandOffOperation(bool handsOff) : handsOff_(handsOff) {}
    bool isAsynchronous() const override { return true; }
    bool startOnlyHandsOff() const override { return handsOff_; }
    void start() override
    {
        {
            // The inner scope gives the mutex back before setExecuting(true) notifies observers,
            // so an observer could call the getters below without deadlocking.
            std::lock_guard lock(mutex_);
            thread_ = std::this_thread::get_id();
            queue_ = OperationQueue::currentQueue();
        }
        setExecuting(true);
        // Signalled last, so whoever returns from waitStarted() finds the thread, the queue and
        // the executing state already set.
        started_->signal();
    }
    void finishNow()
    {
        setExecuting(false);
        setFinished(true);
    }
    // Each start() gives one signal and each call takes one, so a second call after a single start
    // would block.
    void waitStarted() { started_->wait(); }
    std::thread::id startThread() const
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    fd::Ref<OperationQueue> startQueue() const
    {
        std::lock_guard lock(mutex_);
        return queue_;
    }

private:
    const bool handsOff_;
    fd::Ref<Semaphore> started_ = Semaphore::make(0);
    mutable std::mutex mutex_;
    std::thread::id thread_;
    fd::Ref<OperationQueue> queue_;
};

TEST(OperationQueue, AnOperationThatOnlyHandsOffStartsOnTheAddingThreadWhenItIsNextAndASlotIsFree)
{
    enum class Setting { Free, OptedOut, Suspended, Full, Dependent };
    struct Case {
        const char* name;
        Setting setting;
        bool onAddingThread;
    };
    // Only the first case meets every condition for starting on the adding thread; each of the
    // others takes away a single one.
    const Case cases[] = {{"free slot", Setting::Free, true},
                          {"start that does more than hand off", Setting::OptedOut, false},
                          {"suspended queue", Setting::Suspended, false},
                          {"no free slot", Setting::Full, false},
                          {"unfinished dependency", Setting::Dependent, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = OperationQueue::make(c.name);
        queue->setMaxConcurrentOperationCount(1);
        // Serves two cases: it occupies the only slot under Full and is the unfinished dependency
        // under Dependent. In the other cases it is never started.
        auto before = std::make_shared<HandOffOperation>(true);
        if (c.setting == Setting::Full) {
            queue->addOperation(before);
            // The slot must really be taken before op is added, or op might find it free.
            before->waitStarted();
        }
        if (c.setting == Setting::Suspended)
            queue->setSuspended(true);
        auto op = std::make_shared<HandOffOperation>(c.setting != Setting::OptedOut);
        if (c.setting == Setting::Dependent)
            op->addDependency(before);
        // Added from a thread that is no queue's, kept alive until the start
        // was seen (a later thread may reuse the id of one that ended).
        auto added = Semaphore::make(0);
        auto release = Semaphore::make(0);
        // Starts as a non-null queue so that the null check below proves the adder overwrote it.
        // Null there means that running start() on the adding thread left no current queue behind.
        fd::Ref<OperationQueue> afterAdding = queue;
        std::thread adder([&] {
            queue->addOperation(op);
            afterAdding = OperationQueue::currentQueue();
            added->signal();
            release->wait();
        });
        added->wait();
        EXPECT_EQ(afterAdding, nullptr);
        if (c.setting == Setting::Suspended)
            queue->setSuspended(false);
        if (c.setting == Setting::Full)
            before->finishNow();
        // Here the dependency was never put on a queue, so the test starts and finishes it by hand
        // to make op ready.
        if (c.setting == Setting::Dependent) {
            before->start();
            before->finishNow();
        }
        op->waitStarted();
        // Compared before the join, because a joined std::thread no longer reports the id it had.
        EXPECT_EQ(op->startThread() == adder.get_id(), c.onAddingThread);
        // Must hold in every case: even on the borrowed adding thread, start() sees the
        // operation's queue as the current one.
        EXPECT_EQ(op->startQueue(), queue);
        release->signal();
        adder.join();
        // An asynchronous operation keeps its slot until told to finish, so without this the wait
        // on the next line would not return.
        op->finishNow();
        queue->waitUntilAllOperationsAreFinished();
    }
}

TEST(BlockOperation, RunsItsBlocksInOrder)
{
    Log log;
    auto op = BlockOperation::make([&] { log.add("a"); });
    op->addExecutionBlock([&] { log.add("b"); });
    // The block given to make() counts as the first, so one addition makes two.
    EXPECT_EQ(op->executionBlocks().size(), 2u);
    // Started without a queue, the blocks run on this thread before start() returns, so the log
    // can be read straight away.
    op->start();
    EXPECT_EQ(log.items(), (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace tov::dispatch
