// The one main-thread entry point: always queued, also from the main thread;
// and the main-only assertion.
#include "ReportedErrors.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Thread.h"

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

} // namespace
} // namespace tov::dispatch
