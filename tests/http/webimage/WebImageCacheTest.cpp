// The web image cache: file names, what a store writes, the memory tier's
// cost limit, queries from memory, disk and read-only folders, cancelled
// queries, expiry and size-trim, sizes and the life-cycle notifications.
#include "http/webimage/WebImageCache.h"

#include "platform/graphics/ImageFixtures.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"

#include "dispatch/Operation.h"
#include "dispatch/Queue.h"
#include "foundation/Date.h"
#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "graphics/Image.h"
#include "graphics/ImageCodec.h"
#include "uikit/ApplicationNotifications.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tov;
namespace fs = std::filesystem;
using gfx::test::Bytes;

namespace {

constexpr double kNow = 1.8e9;

class ImageCache : public ::testing::Test {
protected:
    void SetUp() override { cache_ = WebImageCache::initWithNamespace("test"); }
    // The wall clock is global, so a fixed one would carry over into the next test.
    void TearDown() override { fd::setWallClock(nullptr); }

    // Waits for the writes and removals queued so far.
    void drainDisk()
    {
        // An empty block run synchronously returns only after the blocks queued before it, given
        // that the queue runs them in order. Answers sent on to the main queue are not waited for.
        cache_->ioQueue()->sync([] {});
    }
    Bytes fileBytes(std::string_view key) const
    {
        auto text = fd::readFile(cache_->defaultCachePathForKey(key));
        return text ? Bytes(text->begin(), text->end()) : Bytes();
    }
    // A file in the disk folder of `blocks` x 4096 bytes, last modified `age` seconds before kNow.
    fs::path writeAged(const std::string& name, std::uint32_t blocks, double age)
    {
        const fs::path path = cache_->diskCachePath() / name;
        EXPECT_TRUE(fd::createDirectories(cache_->diskCachePath()));
        // Varied bytes, so that a compressing file system still allocates them all.
        std::string bytes(std::size_t{blocks} * 4096, '\0');
        // A xorshift generator with a fixed seed, so each run writes the same bytes. The seed must
        // not be zero, since a zero state would stay zero.
        std::uint32_t state = 2463534242u;
        for (char& c : bytes) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            c = static_cast<char>(state);
        }
        EXPECT_TRUE(fd::writeFileAtomically(path, bytes));
        // Set after the write, which would otherwise leave the current time on the file.
        const auto when = static_cast<std::int64_t>(kNow - age);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    std::set<std::string> filesLeft() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(cache_->diskCachePath()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Declared before cache_ and so destroyed after it: the fixture lets go of the cache while the
    // home its files lie in still exists.
    tov::testing::TestHome home_;
    fd::Ref<WebImageCache> cache_;
};

fd::Ref<gfx::Image> opaqueImage()
{
    return gfx::Image::withBitmap(gfx::test::gradient(8, 6));
}

fd::Ref<gfx::Image> transparentImage()
{
    return gfx::Image::withBitmap(gfx::test::gradient(8, 6, 100));
}

fd::Ref<gfx::Image> animation()
{
    auto frame = std::make_shared<const gfx::Bitmap>(gfx::test::gradient(8, 6));
    return gfx::Image::animated({frame, frame}, 0.2);
}

} // namespace

TEST_F(ImageCache, NamesAreOneComponentInsideTheCachesFolder)
{
    EXPECT_EQ(cache_->diskCachePath(), fd::cachesDirectory() / "com.quillmoss.WebImageCache.test");
    EXPECT_EQ(WebImageCache::sharedImageCache()->diskCachePath().filename(), "com.quillmoss.WebImageCache.default");
    // Separators and dots in a namespace must not lead out of the caches folder, so the cache
    // folder's parent is compared and the name has to keep its prefix.
    for (const char* ns : {"../../etc", "a/b", "/", ".."}) {
        const fs::path folder = WebImageCache::initWithNamespace(ns)->diskCachePath();
        EXPECT_EQ(folder.parent_path(), fd::cachesDirectory()) << ns;
        EXPECT_TRUE(folder.filename().string().starts_with("com.quillmoss.WebImageCache.")) << ns;
    }
    // The name is the key's MD5 in lower-case hex, without an extension, and the empty key has one
    // too. Hex digits hold no slash or dot, which is why the keys below stay inside the folder.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& [key, name] : names)
        EXPECT_EQ(WebImageCache::cachedFileNameForKey(key), name);
    for (const char* key : {"../../x", "/etc/passwd", "a/b/c", ".."})
        EXPECT_EQ(cache_->defaultCachePathForKey(key).parent_path(), cache_->diskCachePath()) << key;
    EXPECT_NE(WebImageCache::cachedFileNameForKey("http://h/A.png"),
              WebImageCache::cachedFileNameForKey("http://h/a.png"));
}

TEST_F(ImageCache, AStoreWritesTheDataOrTheFormatTheImageNeeds)
{
    // Not an image of any kind, which shows that given data is written without being decoded.
    const Bytes given = {1, 2, 3, 4};
    struct Case {
        const char* key;
        fd::Ref<gfx::Image> image;
        Bytes data;
        gfx::ImageFormat written; // Unknown: exactly `data`; no file when `none`
        bool none = false;
    };
    // Given data wins over the image. Without data the alpha channel decides, PNG when it is
    // needed and JPEG otherwise, and an animation without data gets no file and is held in memory
    // only.
    const Case cases[] = {
        {"with-data", opaqueImage(), given, gfx::ImageFormat::Unknown},
        {"opaque", opaqueImage(), {}, gfx::ImageFormat::JPEG},
        {"transparent", transparentImage(), {}, gfx::ImageFormat::PNG},
        {"animated", animation(), {}, gfx::ImageFormat::Unknown, true},
    };
    for (const Case& c : cases)
        cache_->storeImage(c.image, c.data, c.key, true);
    cache_->storeImage(opaqueImage(), "memory-only", false);
    drainDisk();
    for (const Case& c : cases) {
        EXPECT_EQ(cache_->imageFromMemoryCacheForKey(c.key), c.image) << c.key;
        const Bytes bytes = fileBytes(c.key);
        // Asked before the format, because Unknown stands for both the verbatim case and the
        // animated one.
        if (c.none)
            EXPECT_FALSE(fd::fileExists(cache_->defaultCachePathForKey(c.key))) << c.key;
        else if (c.written == gfx::ImageFormat::Unknown)
            EXPECT_EQ(bytes, c.data) << c.key;
        else
            EXPECT_EQ(gfx::sniffImageFormat(bytes), c.written) << c.key;
    }
    EXPECT_NE(cache_->imageFromMemoryCacheForKey("memory-only"), nullptr);
    EXPECT_FALSE(fd::fileExists(cache_->defaultCachePathForKey("memory-only")));
    // No image or no key: nothing at all.
    cache_->storeImage(nullptr, given, "nothing", true);
    cache_->storeImage(opaqueImage(), given, "", true);
    drainDisk();
    EXPECT_EQ(cache_->imageFromMemoryCacheForKey("nothing"), nullptr);
    EXPECT_EQ(cache_->getDiskCount(), 3u);
}

TEST_F(ImageCache, WritesReplaceTheFileByRenameAndLeaveNoTemporaryFile)
{
    cache_->storeImage(opaqueImage(), Bytes{1, 1, 1}, "k", true);
    drainDisk();
    struct stat before {};
    ASSERT_EQ(::stat(cache_->defaultCachePathForKey("k").c_str(), &before), 0);
    cache_->storeImage(opaqueImage(), Bytes{2, 2}, "k", true);
    drainDisk();
    struct stat after {};
    ASSERT_EQ(::stat(cache_->defaultCachePathForKey("k").c_str(), &after), 0);
    // The inode numbers can be compared because the new file is made while the old one still
    // exists, so its number cannot be reused.
    EXPECT_NE(before.st_ino, after.st_ino); // a new file renamed over, not rewritten in place
    EXPECT_EQ(fileBytes("k"), (Bytes{2, 2}));
    EXPECT_EQ(filesLeft().size(), 1u);
}

TEST_F(ImageCache, TheMemoryTierKeepsToItsCostLimit)
{
    EXPECT_EQ(cache_->memCache().totalCostLimit(), WebImageCache::kDefaultMemoryCostLimit);
    // 8 x 6 at scale 1 costs 48; room for two.
    cache_->memCache().setTotalCostLimit(100);
    // The third image brings the total to 144, over 100, so the oldest goes and 96 stays.
    for (const char* key : {"a", "b", "c"})
        cache_->storeImage(opaqueImage(), key, false);
    EXPECT_EQ(cache_->imageFromMemoryCacheForKey("a"), nullptr);
    EXPECT_NE(cache_->imageFromMemoryCacheForKey("b"), nullptr);
    EXPECT_NE(cache_->imageFromMemoryCacheForKey("c"), nullptr);
    fd::NotificationCenter::defaultCenter().post(ui::kUIApplicationDidReceiveMemoryWarningNotification);
    EXPECT_EQ(cache_->imageFromMemoryCacheForKey("c"), nullptr);
}

TEST_F(ImageCache, QueriesAnswerFromMemoryAtOnceAndFromDiskOnTheMainQueue)
{
    std::vector<std::pair<fd::Ref<gfx::Image>, WebImageCacheType>> answers;
    const auto record = [&](const fd::Ref<gfx::Image>& image, WebImageCacheType type) {
        answers.emplace_back(image, type);
    };
    // Without a block there is nobody to answer, and an empty key is answered at once with None.
    // Both return no operation, as there is nothing to cancel.
    EXPECT_EQ(cache_->queryDiskCacheForKey("x", {}), nullptr);
    EXPECT_EQ(cache_->queryDiskCacheForKey("", record), nullptr);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_pair(fd::Ref<gfx::Image>(), WebImageCacheType::None));

    const auto inMemory = opaqueImage();
    cache_->storeImage(inMemory, "memory", false);
    EXPECT_EQ(cache_->queryDiskCacheForKey("memory", record), nullptr);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::make_pair(inMemory, WebImageCacheType::Memory));

    // On disk only (another cache wrote it): decoded, scaled by the key, force-decoded, kept in memory.
    const std::string key = "http://h/pic@2x.png";
    const Bytes png = gfx::test::writePng(gfx::test::gradient(8, 6, 100), {});
    ASSERT_TRUE(fd::createDirectories(cache_->diskCachePath()));
    ASSERT_TRUE(fd::writeFileAtomically(cache_->defaultCachePathForKey(key), std::span(png)));
    ASSERT_TRUE(fd::writeFileAtomically(cache_->defaultCachePathForKey("broken"), std::string_view("GIF89a?")));
    for (const std::string& k : {key, std::string("missing"), std::string("broken")})
        EXPECT_NE(cache_->queryDiskCacheForKey(k, record), nullptr);
    EXPECT_EQ(answers.size(), 2u); // nothing before the main queue runs
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answers.size() == 5; }));
    // The answers keep the order of the queries: index 2 is the picture, 3 the missing key and 4
    // the broken file.
    const auto& [found, type] = answers[2];
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(type, WebImageCacheType::Disk);
    EXPECT_EQ(found->scale(), 2.0);
    EXPECT_EQ(found->bitmap().alphaMode(), gfx::AlphaMode::Premultiplied);
    EXPECT_EQ(cache_->imageFromMemoryCacheForKey(key), found);
    // Disk here tells where the query ended, not that it found something; callers have to check
    // the image for null.
    EXPECT_EQ(answers[3], std::make_pair(fd::Ref<gfx::Image>(), WebImageCacheType::Disk));
    EXPECT_EQ(answers[4], std::make_pair(fd::Ref<gfx::Image>(), WebImageCacheType::Disk));
}

TEST_F(ImageCache, ACancelledQueryNeverAnswers)
{
    cache_->storeImage(opaqueImage(), Bytes{}, "k", true);
    drainDisk();
    // With the image still in memory the queries below would answer at once and return no
    // operation to cancel.
    cache_->clearMemory();
    int calls = 0;
    // Cancelled before the I/O queue reaches it, and after it read the disk.
    cache_->ioQueue()->suspend();
    // The suspended queue holds the query back, so the cancellation surely comes before the disk
    // is read.
    cache_->queryDiskCacheForKey("k", [&](auto&&, auto) { ++calls; })->cancel();
    cache_->ioQueue()->resume();
    const auto late = cache_->queryDiskCacheForKey("k", [&](auto&&, auto) { ++calls; });
    // Lets the disk read finish; its answer now waits for the main queue, which has not run yet,
    // so the cancellation comes in between.
    drainDisk();
    late->cancel();
    int control = 0;
    // Queued behind the cancelled ones: once this one has answered, an answer from them would have
    // come too, so zero calls is conclusive. The key has no file, but a miss answers as well.
    cache_->queryDiskCacheForKey("k2", [&](auto&&, auto) { ++control; });
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return control == 1; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(ImageCache, AReadOnlyFolderServesIntoMemoryNotOntoDisk)
{
    tov::testing::TempDir bundled;
    const Bytes png = gfx::test::writePng(gfx::test::gradient(4, 4), {});
    ASSERT_TRUE(fd::writeFileAtomically(WebImageCache::cachePathForKey("shipped", bundled.path()), std::span(png)));
    cache_->addReadOnlyCachePath(bundled.path());
    cache_->addReadOnlyCachePath(bundled.path());
    EXPECT_EQ(cache_->customPaths().size(), 1u);
    const auto image = cache_->imageFromDiskCacheForKey("shipped");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cache_->imageFromMemoryCacheForKey("shipped"), image);
    EXPECT_FALSE(fd::fileExists(cache_->defaultCachePathForKey("shipped")));
    // Cleaning leaves read-only folders alone.
    cache_->setMaxCacheAge(0);
    // With an age limit of 0 a file just written is already old enough to go, so only the folder
    // it lies in can save it.
    cache_->cleanDisk();
    drainDisk();
    EXPECT_TRUE(fd::fileExists(WebImageCache::cachePathForKey("shipped", bundled.path())));
}

TEST_F(ImageCache, CleaningDeletesFilesAWeekOldOrOlder)
{
    fd::setWallClock([] { return kNow; });
    // The limit is seven days, 7 x 86400 = 604800 s, and a file of exactly that age goes while one
    // second less stays. A modification time in the future counts as new.
    const std::pair<const char*, double> files[] = {
        {"week", 604800}, {"younger", 604799}, {"new", 0}, {"ancient", 1e7}, {"future", -50},
    };
    for (const auto& [name, age] : files)
        writeAged(name, 1, age);
    ASSERT_TRUE(fd::createDirectories(cache_->diskCachePath() / "folder"));
    cache_->cleanDisk();
    drainDisk();
    EXPECT_EQ(filesLeft(), (std::set<std::string>{"younger", "new", "future", "folder"}));
}

TEST_F(ImageCache, CleaningOverTheSizeLimitDeletesOldestUntilBelowHalf)
{
    fd::setWallClock([] { return kNow; });
    constexpr std::uint64_t kBlock = 4096;
    struct Case {
        std::vector<std::uint32_t> blocks; // oldest first
        std::uint64_t limitBlocks;         // 0: no limit
        std::set<std::string> left;
    };
    // Deletion stops only below half the limit. In the first row the total falls from 15 to 9, 5
    // and 2: 5 equals half of 10, so a third file goes and f3 stays. In the third row 4 falls to
    // 3, 2 and 1, the first value under 1.5.
    const Case cases[] = {
        {{6, 4, 3, 2}, 10, {"f3"}}, // 15 > 10: to below 5
        {{5, 5, 5}, 10, {}},        // 5 is not below 5
        {{1, 1, 1, 1}, 3, {"f3"}},  // 4 > 3: below 1.5
        {{2, 3}, 10, {"f0", "f1"}}, // within the limit
        {{9, 9}, 0, {"f0", "f1"}},  // no limit
    };
    for (const Case& c : cases) {
        (void)fd::removeItem(cache_->diskCachePath());
        // f0 is the oldest, each next file a second younger. All are far younger than a week, so
        // expiry removes none and only the size rule is tested.
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            writeAged("f" + std::to_string(i), c.blocks[i], 1000.0 - static_cast<double>(i));
        cache_->setMaxCacheSize(c.limitBlocks * kBlock);
        cache_->cleanDisk();
        drainDisk();
        EXPECT_EQ(filesLeft(), c.left) << c.blocks.size() << " files, limit " << c.limitBlocks;
    }
}

TEST_F(ImageCache, SizesCountTheDiskFolder)
{
    cache_->storeImage(opaqueImage(), Bytes(100, 1), "a", true);
    cache_->storeImage(opaqueImage(), Bytes(23, 1), "b", true);
    drainDisk();
    // The size is the sum of the file lengths, 100 + 23, and not of the disk blocks they take.
    EXPECT_EQ(cache_->getSize(), 123u);
    EXPECT_EQ(cache_->getDiskCount(), 2u);
    std::optional<std::pair<std::size_t, std::uint64_t>> reported;
    cache_->calculateSizeWithCompletionBlock(
        [&](std::size_t count, std::uint64_t size) { reported.emplace(count, size); });
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return reported.has_value(); }));
    EXPECT_EQ(*reported, std::make_pair(std::size_t{2}, std::uint64_t{123}));

    // With false only the memory entry goes; the call without it, further down, deletes the file
    // as well.
    cache_->removeImageForKey("a", false);
    drainDisk();
    EXPECT_EQ(cache_->imageFromMemoryCacheForKey("a"), nullptr);
    EXPECT_EQ(cache_->getDiskCount(), 2u);
    cache_->removeImageForKey("a");
    drainDisk();
    EXPECT_EQ(cache_->getDiskCount(), 1u);
    cache_->clearDisk();
    drainDisk();
    EXPECT_EQ(cache_->getDiskCount(), 0u);
    // Clearing empties the folder but leaves a folder in place.
    EXPECT_TRUE(fd::directoryExists(cache_->diskCachePath()));
}

TEST_F(ImageCache, TerminatingAndGoingToTheBackgroundClean)
{
    fd::setWallClock([] { return kNow; });
    const fs::path old = cache_->diskCachePath() / "old";
    writeAged("old", 1, 1e7);
    fd::NotificationCenter::defaultCenter().post(ui::kUIApplicationWillTerminateNotification);
    drainDisk(); // the cleaning was queued before the post returned
    EXPECT_FALSE(fd::fileExists(old));

    writeAged("old", 1, 1e7);
    fd::NotificationCenter::defaultCenter().post(ui::kUIApplicationDidEnterBackgroundNotification);
    // Queued from a global queue: wait for it to reach the I/O queue.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // One drain is not enough, as the cleaning may not be on the I/O queue yet. The loop reads the
    // steady clock, which the fixed wall clock does not touch, and gives up after 20 s; the check
    // below then fails.
    while (fd::fileExists(old) && std::chrono::steady_clock::now() < bound) {
        drainDisk();
        std::this_thread::yield();
    }
    EXPECT_FALSE(fd::fileExists(old));
}
