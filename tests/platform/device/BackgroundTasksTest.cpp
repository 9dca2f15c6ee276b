// Background tasks: open until ended; expiry calls the handlers of open tasks only.
#include "device/BackgroundTasks.h"
#include "device/Device.h"

#include <gtest/gtest.h>

using namespace tov::device;

TEST(BackgroundTasks, ExpiryReachesOpenTasksOnly)
{
    std::vector<int> expired;
    auto first = BackgroundTasks::begin([&] { expired.push_back(1); });
    auto second = BackgroundTasks::begin([&] { expired.push_back(2); });
    auto silent = BackgroundTasks::begin(nullptr);
    EXPECT_NE(first, kInvalidBackgroundTask);
    EXPECT_NE(first, second);
    EXPECT_TRUE(BackgroundTasks::isOpen(second));
    BackgroundTasks::end(second);
    BackgroundTasks::end(second); // ending twice is harmless
    EXPECT_FALSE(BackgroundTasks::isOpen(second));
    BackgroundTasks::expireAll();
    EXPECT_EQ(expired, std::vector<int>{1});
    BackgroundTasks::end(first);
    BackgroundTasks::end(silent);
    EXPECT_TRUE(Device::isMultitaskingSupported());
}
