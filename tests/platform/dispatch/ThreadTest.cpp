// Threads: naming, the current thread, the main thread, performing on a thread.
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"
#include "ReportedErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>

namespace tov::dispatch {
namespace {

// The test body itself runs on the process's first thread, so these checks hold only while no test
// in the same process has moved the main thread elsewhere.
TEST(Thread, MainThreadIsTheProcesssFirstThread)
{
    EXPECT_TRUE(Thread::isMainThread());
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(Thread::current(), Thread::mainThread());
    EXPECT_TRUE(Thread::current()->isMain());
    EXPECT_EQ(Thread::mainThread()->runLoop(), RunLoop::main());
    EXPECT_EQ(RunLoop::current(), RunLoop::main());
    // Starts as true so that the check below passes only if the other thread really ran and stored
    // false.
    std::atomic<bool> otherIsMain{true};
    std::thread([&] { otherIsMain = Thread::isMainThread() || Thread::current()->isMain(); }).join();
    EXPECT_FALSE(otherIsMain.load());
}

TEST(Thread, BodyRunsOnTheNewThreadWithItsNameAndLoop)
{
    std::atomic<bool> isCurrent{false};
    std::atomic<bool> loopIsOwn{false};
    std::string systemName;
    auto done = Semaphore::make(0);
    // Declared before make() so that the body can capture it by reference. The body runs only
    // after start(), when the assignment is complete.
    fd::Ref<Thread> thread;
    thread = Thread::make(
        [&] {
            isCurrent = Thread::current() == thread;
            loopIsOwn = RunLoop::current() == thread->runLoop() && thread->runLoop()->isCurrent();
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            systemName = buf;
            done->signal();
        },
        "a-rather-long-thread-name");
    EXPECT_FALSE(thread->isExecuting());
    EXPECT_EQ(thread->threadId(), 0);
    thread->start();
    EXPECT_EQ(done->wait(20), WaitResult::Done);
    // The semaphore is signalled from inside the body, while the thread is still executing, so
    // isFinished() may be checked only after this drain().
    drain();
    EXPECT_TRUE(isCurrent.load());
    EXPECT_TRUE(loopIsOwn.load());
    // Linux keeps at most 15 characters of a thread name plus the terminator, so the system sees a
    // cut name while name() returns the full one.
    EXPECT_EQ(systemName, "a-rather-long-t");
    EXPECT_EQ(thread->name(), "a-rather-long-thread-name");
    EXPECT_NE(thread->threadId(), 0);
    EXPECT_TRUE(thread->isFinished());
}

TEST(Thread, BlocksPostedBeforeStartRunOnceTheThreadRunsItsLoop)
{
    std::atomic<int> ran{0};
    // A single pass of the loop must run both blocks, which were queued before the thread existed.
    auto thread = Thread::make([] { RunLoop::current()->runOnce(); });
    thread->perform([&] { ran++; });
    thread->perform([&] { ran++; });
    thread->start();
    drain();
    EXPECT_EQ(ran.load(), 2);
}

TEST(Thread, StartingTwiceIsReported)
{
    testing::ReportedErrors errors;
    std::atomic<int> runs{0};
    auto thread = Thread::make([&] { runs++; });
    thread->start();
    thread->start();
    drain();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(errors.any("started twice"));
}

// Runs in a fresh process: naming another main thread changes the whole process.
TEST(ThreadDeathTest, SetMainThreadMovesTheMainLoopAndQueueToTheCaller)
{
    // The threadsafe style runs the test binary anew for the child, so the child does not inherit
    // threads or loops that earlier tests left behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto check = [] {
        bool ok = true;
        std::thread([&] {
            RunLoop::setMainThread();
            ok = ok && RunLoop::isMainThread() && Thread::isMainThread();
            ok = ok && RunLoop::current() == RunLoop::main() && RunLoop::main()->isCurrent();
            std::atomic<bool> ranHere{false};
            // Hops through a worker, so the block reaches the main queue from a thread that is not
            // main. It must then run on the thread that called setMainThread().
            Queue::global()->async([&] { Queue::main()->async([&] { ranHere = RunLoop::isMainThread(); }); });
            drain();
            ok = ok && ranHere.load();
        }).join();
        ok = ok && !RunLoop::isMainThread();
        // The exit code carries the result to the parent process.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// A thread not made by Thread::make() gets its object on first asking and the same one afterwards.
// The references outlive the thread, and the id stays readable after it has ended.
TEST(Thread, ForeignThreadsGetAThreadObjectOfTheirOwn)
{
    fd::Ref<Thread> first;
    fd::Ref<Thread> second;
    std::thread([&] {
        first = Thread::current();
        second = Thread::current();
    }).join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->isMain());
    EXPECT_NE(first->threadId(), 0);
}

} // namespace
} // namespace tov::dispatch
