// Each programming error the layer catches fails the running test through the
// test environment every suite links (tests/support/ProgrammingErrors.cpp).
#include "dispatch/Group.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"
#include "dispatch/Timer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tov::dispatch {
namespace {

// Provokes a set of misuses of queues, groups, timers and run loops and checks that each yields
// exactly one nonfatal failure mentioning "programming error". The test walks a table of small
// functions and intercepts failures from all threads while one runs, so the expected failure does
// not count against the test itself. Functions whose error arises on another thread call drain()
// before returning, so the report lands while interception is still in place.
void overResume()
{
    Queue::serial("over-resume")->resume();
}

void overLeave()
{
    Group::make()->leave();
}

void syncOntoOwnSerialQueue()
{
    auto queue = Queue::serial("own");
    queue->sync([&] { queue->sync([] {}); });
}

void timerOnTwoLoops()
{
    auto timer = Timer::make(60, Repeats::No, [](Timer&) {});
    RunLoop::main()->addTimer(timer);
    auto other = Thread::make([] {}, "second loop");
    other->runLoop()->addTimer(timer);
    // The 60 s timer is still on the main loop here; invalidating it keeps it from outliving this
    // case.
    timer->invalidate();
}

void blockingIntoBlockedMain()
{
    auto queue = Queue::serial("waits-for-main");
    queue->async([] { RunLoop::main()->perform([] {}, Wait::Yes); });
    // The main thread now waits behind the block above, which itself waits for the main thread.
    queue->sync([] {});
    drain();
}

void mainOnlyEntryOffMain()
{
    Queue::global()->async([] { TOV_ASSERT_MAIN(); });
    drain();
}

TEST(ProgrammingError, EachFailsTheRunningTest)
{
    const std::vector<std::pair<const char*, std::function<void()>>> errors{
        {"over-resume", overResume},
        {"over-leave", overLeave},
        {"sync onto the caller's own serial queue", syncOntoOwnSerialQueue},
        {"a timer on two run loops", timerOnTwoLoops},
        {"a blocking call into a blocked main thread", blockingIntoBlockedMain},
        {"a main-only entry off the main thread", mainOnlyEntryOffMain},
    };
    for (const auto& [name, provoke] : errors) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            provoke();
        }
        // Fatal on mismatch, because the checks below read entry 0.
        ASSERT_EQ(results.size(), 1) << name;
        EXPECT_TRUE(results.GetTestPartResult(0).nonfatally_failed()) << name;
        EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("programming error"), std::string::npos)
            << name;
    }
}

} // namespace
} // namespace tov::dispatch
