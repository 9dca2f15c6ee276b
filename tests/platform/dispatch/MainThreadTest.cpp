// The one main-thread entry point: always queued, also from the main thread;
// and the main-only assertion.
#include "ReportedErrors.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::ReportedErrors;

TEST(MainThread, BlockPostedFromAMainBlockRunsAfterItReturns)
{
    std::vector<std::string> order;
    performOnMain([&] {
        order.push_back("outer begins");
        performOnMain([&] { order.push_back("inner"); });
        order.push_back("outer ends");
    });
    order.push_back("poster returns");
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"poster returns", "outer begins", "outer ends", "inner"}));
}

TEST(MainThread, PostsKeepTheirOrderWithTheMainQueue)
{
    std::vector<int> order;
    performOnMain([&] { order.push_back(1); });
    Queue::main()->async([&] { order.push_back(2); });
    performOnMain([&] { order.push_back(3); });
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainThread, PostFromAnotherThreadRunsOnTheMainThread)
{
    bool onMain = false;
    Queue::global()->async([&] { performOnMain([&] { onMain = RunLoop::isMainThread(); }); });
    drain();
    EXPECT_TRUE(onMain);
}

void mainOnlyEntry()
{
    TOV_ASSERT_MAIN();
}

TEST(MainThread, AssertionReportsOnlyOffTheMainThread)
{
    ReportedErrors errors;
    mainOnlyEntry();
    EXPECT_EQ(errors.count(), 0u);
    Queue::global()->async([] { mainOnlyEntry(); });
    drain();
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_NE(errors.messages()[0].find("mainOnlyEntry"), std::string::npos);
}

// A serial queue's block waits for the main thread while the main thread waits
// for that queue: whichever blocks second finds the other and the wait is
// given up, so both go on; the block still runs on the main thread later.
TEST(MainThread, BlockingCallIntoABlockedMainIsReportedInsteadOfDeadlocking)
{
    const std::vector<std::pair<const char*, std::function<void(Block)>>> calls{
        {"run loop perform", [](Block b) { RunLoop::main()->perform(std::move(b), Wait::Yes); }},
        {"main queue sync", [](Block b) { Queue::main()->sync(b); }},
    };
    for (const auto& [name, call] : calls) {
        ReportedErrors errors;
        auto queue = Queue::serial("waits-for-main");
        std::atomic<bool> callReturned{false};
        bool ranOnMain = false;
        queue->async([&, call = call] {
            call([&] { ranOnMain = RunLoop::isMainThread(); });
            callReturned = true;
        });
        queue->sync([] {});
        EXPECT_TRUE(callReturned.load()) << name;
        EXPECT_EQ(errors.count(), 1u) << name;
        drain();
        EXPECT_TRUE(ranOnMain) << name;
    }
}

// The waiter's block already runs on the main thread: a wait inside it is
// the main thread's own and reports nothing.
TEST(MainThread, WaitInsideABlockPerformedForAWaiterIsNotReported)
{
    ReportedErrors errors;
    auto queue = Queue::serial("free");
    std::atomic<bool> returned{false};
    Thread::detach([&] {
        RunLoop::main()->perform([&] { queue->sync([] {}); }, Wait::Yes);
        returned = true;
    });
    drain();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(errors.count(), 0u);
}

// A forked child's one thread is its first thread, whichever thread forked:
// the child answers from its own ids, not from those the parent remembered.
TEST(MainThread, AForkedChildsOnlyThreadIsItsMainThread)
{
    ASSERT_TRUE(RunLoop::isMainThread());
    const std::vector<std::pair<const char*, std::function<void(std::function<void()>)>>> forkers{
        {"main thread", [](std::function<void()> f) { f(); }},
        {"other thread", [](std::function<void()> f) { std::thread(f).join(); }},
    };
    for (const auto& [name, onThread] : forkers) {
        int status = -1;
        onThread([&] {
            const bool parentSide = RunLoop::isMainThread();
            const pid_t child = ::fork();
            if (child == 0)
                ::_exit(RunLoop::isMainThread() ? 0 : 1);
            if (child > 0)
                ::waitpid(child, &status, 0);
            EXPECT_EQ(parentSide, RunLoop::isMainThread()) << name;
        });
        ASSERT_TRUE(WIFEXITED(status)) << name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << name;
    }
    EXPECT_TRUE(RunLoop::isMainThread());
}

} // namespace
} // namespace tov::dispatch
