// The web image cache used from several threads at once, as the image
// manager's queues use it: stores, memory and disk reads, queries and
// cleaning side by side.
#include "http/webimage/WebImageCache.h"

#include "platform/graphics/ImageFixtures.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"

#include "dispatch/Queue.h"
#include "graphics/Image.h"

#include <gtest/gtest.h>

using namespace tov;

// Four threads share one cache and a key set of their own, so each key has one writer while
// clears, queries and reads overlap. Each stores an image under a key, empties memory at every
// fifth key, queries the key just stored and reads the one before it directly; key 1 reads itself.
// A miss still counts as answered and is not an error, while an image of another width raises the
// wrong count. The threads are joined before the main loop is pumped, because the answers to the
// queries are awaited there. Then the cache's own queue is drained, so that the file count of 4 x
// 25 = 100 includes every store, and one thread's keys are read back with memory emptied before
// each.
TEST(ImageCacheThreads, StoresAndQueriesFromManyThreadsAgree)
{
    tov::testing::TestHome home;
    auto cache = WebImageCache::initWithNamespace("threads");
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    // Each key's image is as wide as its number, so any mix-up shows.
    const auto keyOf = [](int t, int k) { return "http://h/" + std::to_string(t) + "/" + std::to_string(k) + ".png"; };
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 1; k <= kKeys; ++k) {
                const auto image = gfx::Image::withBitmap(gfx::test::gradient(static_cast<std::uint32_t>(k), 3));
                cache->storeImage(image, keyOf(t, k), true);
                if (k % 5 == 0)
                    cache->clearMemory();
                cache->queryDiskCacheForKey(keyOf(t, k), [&, k](const fd::Ref<gfx::Image>& found, WebImageCacheType) {
                    if (found && found->bitmap().width() != static_cast<std::uint32_t>(k))
                        ++wrong;
                    ++answered;
                });
                if (const auto read = cache->imageFromDiskCacheForKey(keyOf(t, k > 1 ? k - 1 : k)))
                    wrong += read->bitmap().width() != static_cast<std::uint32_t>(k > 1 ? k - 1 : k);
            }
        });
    }
    cache->cleanDisk();
    std::optional<std::size_t> counted;
    cache->calculateSizeWithCompletionBlock([&](std::size_t count, std::uint64_t) { counted = count; });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answered == kThreads * kKeys && counted; }));
    EXPECT_EQ(wrong, 0);
    cache->ioQueue()->sync([] {});
    EXPECT_EQ(cache->getDiskCount(), std::size_t{kThreads * kKeys});
    for (int k = 1; k <= kKeys; ++k) {
        cache->clearMemory();
        const auto read = cache->imageFromDiskCacheForKey(keyOf(kThreads - 1, k));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->bitmap().width(), static_cast<std::uint32_t>(k));
    }
}
