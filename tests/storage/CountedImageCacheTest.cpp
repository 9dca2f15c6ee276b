// The counted image cache: memory and disk hits with their status, the
// oldest name out past the limit, clearing, names from URLs, and folders and
// names that stay inside the temporary folder.
#include "storage/CountedImageCache.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Drives a two-level image cache through put, get and clear, then tries folder paths, image names
// and URLs on it. Short texts serve as image data. In the first test one cache object takes all
// the steps, so what a step leaves in memory and on disk is what the next one starts from.
fd::Value bytes(std::string_view text)
{
    return fd::Value::data(text);
}

} // namespace

TEST(CountedImageCache, AnswersFromMemoryThenDiskAndTrimsTheOldestName)
{
    tov::testing::TestHome home;
    auto cache = CountedImageCache::initWithCachePath("counted", 2);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->cachePath(), fd::temporaryDirectory() / "counted");
    cache->putImage(bytes("a"), "a.png");
    cache->putImage(bytes("b"), "b.png");
    // A nil value stores nothing: the name gets no memory key here and is a Miss below.
    cache->putImage(fd::Value(), "nil.png");
    EXPECT_EQ(cache->memoryCacheKeys(), (std::vector<std::string>{"a.png", "b.png"}));
    cache->putImage(bytes("c"), "c.png"); // a.png leaves memory, not the disk
    EXPECT_EQ(cache->memoryCacheKeys(), (std::vector<std::string>{"b.png", "c.png"}));
    struct Case {
        const char* name;
        const char* expected; // nullptr: nil
        int status;
    };
    // The rows run in order on one cache: the DiskHit brings a.png back into memory, so the same
    // name asked for again is a MemoryHit.
    const Case cases[] = {
        {"b.png", "b", CountedImageCache::MemoryHit},    {"a.png", "a", CountedImageCache::DiskHit},
        {"a.png", "a", CountedImageCache::MemoryHit},    {"nil.png", nullptr, CountedImageCache::Miss},
        {"../escape", nullptr, CountedImageCache::Miss},
    };
    for (const Case& c : cases) {
        auto found = cache->getImage(c.name);
        EXPECT_EQ(cache->lastCacheKitStatus(), c.status) << c.name;
        if (c.expected)
            EXPECT_EQ(found, bytes(c.expected)) << c.name;
        else
            EXPECT_TRUE(found.isNil()) << c.name;
    }
    cache->clear();
    EXPECT_TRUE(cache->memoryCacheKeys().empty());
    EXPECT_TRUE(std::filesystem::is_empty(cache->cachePath()));
    EXPECT_TRUE(cache->getImage("b.png").isNil());
}

TEST(CountedImageCache, FoldersAndNamesStayInsideTheTemporaryFolder)
{
    tov::testing::TestHome home;
    const auto temporary = fd::temporaryDirectory();
    auto standard = CountedImageCache::init();
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->cachePath(), temporary / "CountedImageCache");
    EXPECT_EQ(standard->maxMemoryCacheNumber(), 50);
    EXPECT_TRUE(CountedImageCache::initWithCachePath((temporary / "deep" / "er").string(), 3));
    // Refused are the empty path, paths that climb out once normalised (a/../../b becomes ../b)
    // and absolute paths elsewhere.
    for (std::string path : {std::string(), std::string(".."), std::string("a/../../b"), std::string("/etc"),
                             (temporary / ".." / "outside").string()})
        EXPECT_FALSE(CountedImageCache::initWithCachePath(path, 3)) << path;

    auto cache = CountedImageCache::init();
    // From the cache's own folder ../x.png would land in the temporary folder itself, so the file
    // is looked for there. sub/x.png is refused as well, though it would stay inside.
    cache->putImage(bytes("x"), "../x.png");
    cache->putImage(bytes("x"), "sub/x.png");
    EXPECT_TRUE(cache->memoryCacheKeys().empty());
    EXPECT_FALSE(fd::fileExists(temporary / "x.png"));

    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"http://school.example/img/a.jpg", "school.example-img-a.jpg.png"},
        {"https://school.example/b", "https-school.example-b.png"},
        {"", ".png"},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountedImageCache::parseUrlForCacheName(c.url), c.name) << c.url.value_or("nil");
}
