// The memory cache: keys, limits, the memory warning and use from many threads.
#include "foundation/Cache.h"

#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tov::fd;

// Drives the cache through its public calls: storing and removing, eviction by count and by cost,
// emptying on a notification, and use from four threads at once. Within a test each step builds on
// the entries the earlier ones left, so the order of the calls matters.
TEST(Cache, StoresReplacesAndRemoves)
{
    Cache cache;
    EXPECT_TRUE(cache.objectForKey("http://a/1").isNil());
    cache.setObject(Value("one"), "http://a/1");
    cache.setObject(Value("two"), "http://a/2");
    EXPECT_EQ(cache.objectForKey("http://a/1").text(), "one");
    cache.setObject(Value("uno"), "http://a/1");
    EXPECT_EQ(cache.objectForKey("http://a/1").text(), "uno");
    EXPECT_EQ(cache.count(), 2u);
    // Storing nil removes the entry. If it were kept as a value, the count at the end would be 1.
    cache.setObject(Value(), "http://a/2");
    EXPECT_TRUE(cache.objectForKey("http://a/2").isNil());
    cache.removeObjectForKey("http://a/1");
    cache.removeObjectForKey("missing");
    EXPECT_EQ(cache.count(), 0u);
}

TEST(Cache, LimitsDropTheOldestFirst)
{
    Cache cache;
    EXPECT_EQ(cache.countLimit(), 0u);
    EXPECT_EQ(cache.totalCostLimit(), 0u);
    for (int i = 0; i < 5; ++i)
        cache.setObject(Value(i), "k" + std::to_string(i), 10);
    // Lowering the limit evicts at once, without waiting for the next store: k0 and k1 go.
    cache.setCountLimit(3);
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_TRUE(cache.objectForKey("k1").isNil());
    EXPECT_EQ(cache.objectForKey("k2").intValue(), 2);
    cache.setCountLimit(0);
    // Three entries of cost 10 make 30, so one has to go to get under 25.
    cache.setTotalCostLimit(25);
    EXPECT_EQ(cache.count(), 2u);
    // The total becomes 10 + 20 = 30, over 25 again. k3 now counts as the newest, so k4 is
    // dropped; had k3 kept its old place, the new value itself would go.
    cache.setObject(Value(9), "k3", 20); // replacing counts as new
    EXPECT_TRUE(cache.objectForKey("k4").isNil());
    EXPECT_EQ(cache.objectForKey("k3").intValue(), 9);
}

TEST(Cache, EmptiedOnMemoryWarning)
{
    auto cache = std::make_shared<Cache>();
    cache->setName("images");
    EXPECT_EQ(cache->name(), "images");
    cache->setObject(Value(1), "a");
    // The count is read right after this call, so the cache must be emptied before post() returns.
    NotificationCenter::defaultCenter().post(kCacheMemoryWarningNotification);
    EXPECT_EQ(cache->count(), 0u);
    cache.reset(); // the observer goes with it
    // An observer left registered would be called here on a destroyed cache.
    NotificationCenter::defaultCenter().post(kCacheMemoryWarningNotification);
}

TEST(Cache, SafeFromManyThreads)
{
    Cache cache;
    cache.setCountLimit(50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                // 7 and 100 share no factor, so every thread walks through all 100 keys, twice the
                // limit: the threads meet on the same keys and evictions keep happening.
                std::string key = std::to_string((i * 7 + t) % 100);
                cache.setObject(Value(i), key, 1);
                (void)cache.objectForKey(key);
                if (i % 97 == 0)
                    cache.removeAllObjects();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // How the threads interleave is not fixed, so only the limit can be checked.
    EXPECT_LE(cache.count(), 50u);
}
