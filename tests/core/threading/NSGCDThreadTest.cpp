// The dispatch helpers: where and when the block and its completion run.
#include "core/threading/NSGCDThread.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tov {
namespace {

using dispatch::RunLoop;

// Checks on which thread, and in what order, the dispatch helpers run a block and its completion,
// for callers on the main thread and off it. Blocks record themselves in a Trace, which keeps
// event names and thread ids in two vectors filled under one lock, so index i means the same event
// in both. Tests that leave work queued call dispatch::drain() before they read the results,
// because the blocks refer to locals of the test.
class Trace {
public:
    void add(std::string what)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(what));
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::thread::id threadOf(std::size_t i) const
    {
        std::lock_guard lock(mutex_);
        return threads_.at(i);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
};

TEST(NSGCDThread, AsyncOnMainReturnsFirstThenRunsBlockAndCompletionOnOneBackgroundThread)
{
    Trace trace;
    auto gate = dispatch::Semaphore::make(0);
    NSGCDThread::dispatchAsync(
        [&] {
            // Holds the block back until "returned" is recorded. If the helper ran the block
            // inline, the wait would run out after 20 and "block" would come first, so the test
            // would fail instead of hanging.
            gate->wait(20);
            trace.add("block");
        },
        [&] { trace.add("complete"); });
    trace.add("returned");
    gate->signal();
    dispatch::drain();
    ASSERT_EQ(trace.events(), (std::vector<std::string>{"returned", "block", "complete"}));
    EXPECT_EQ(trace.threadOf(1), trace.threadOf(2));
    EXPECT_NE(trace.threadOf(1), trace.threadOf(0));
}

TEST(NSGCDThread, SyncOnMainReturnsAfterBothRan)
{
    Trace trace;
    NSGCDThread::dispatchSync([&] { trace.add("block"); }, [&] { trace.add("complete"); });
    trace.add("returned");
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"block", "complete", "returned"}));
    NSGCDThread::dispatchSync([&] { trace.add("plain"); });
    EXPECT_EQ(trace.events().back(), "plain");
}

TEST(NSGCDThread, OffTheMainThreadBothRunAtOnceOnTheCaller)
{
    Trace trace;
    std::thread::id caller;
    // No drain is needed: both helpers run inline here, so the join alone guarantees that the
    // trace and caller are complete.
    std::thread([&] {
        caller = std::this_thread::get_id();
        NSGCDThread::dispatchAsync([&] { trace.add("async"); }, [&] { trace.add("async complete"); });
        NSGCDThread::dispatchSync([&] { trace.add("sync"); }, [&] { trace.add("sync complete"); });
        trace.add("returned");
    }).join();
    EXPECT_EQ(trace.events(),
              (std::vector<std::string>{"async", "async complete", "sync", "sync complete", "returned"}));
    EXPECT_EQ(trace.threadOf(0), caller);
    // Index 3 is "sync complete", so the first and the last of the four blocks are both tied to
    // the calling thread.
    EXPECT_EQ(trace.threadOf(3), caller);
}

TEST(NSGCDThread, EmptyBlockRunsNothingNotEvenTheCompletion)
{
    std::atomic<int> completions{0};
    NSGCDThread::dispatchAsync(nullptr, [&] { completions++; });
    NSGCDThread::dispatchSync(nullptr, [&] { completions++; });
    std::thread([&] { NSGCDThread::dispatchAsync(nullptr, [&] { completions++; }); }).join();
    // Gives a completion queued by mistake the chance to run before the count is read.
    dispatch::drain();
    EXPECT_EQ(completions.load(), 0);
}

TEST(NSGCDThread, MainThreadBlockRunsBeforeReturningElsewhereOnTheMainQueue)
{
    std::vector<std::string> order;
    NSGCDThread::dispatchAsyncInMailThread([&] { order.push_back("block"); });
    order.push_back("returned");
    EXPECT_EQ(order, (std::vector<std::string>{"block", "returned"}));

    std::atomic<bool> onMain{false};
    std::atomic<bool> ranBeforeMainLoop{false};
    // The main thread sits in join() meanwhile, so a block sent to the main queue cannot run until
    // the drain below. That makes the false in ranBeforeMainLoop certain and not a matter of
    // timing.
    std::thread([&] {
        NSGCDThread::dispatchAsyncInMailThread([&] { onMain = RunLoop::isMainThread(); });
        ranBeforeMainLoop = onMain.load();
    }).join();
    EXPECT_FALSE(ranBeforeMainLoop.load());
    dispatch::drain();
    EXPECT_TRUE(onMain.load());
}

} // namespace
} // namespace tov
