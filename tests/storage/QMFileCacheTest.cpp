// The file cache: local keys from running ids, URL keys, the memory tier kept
// in step with the disk and within its bounds, re-keying, self-healing index
// rows, atomic writes.
#include "storage/QMFileCache.h"

#include "storage/FileCacheKey.h"
#include "storage/QMFileCacheData.h"
#include "storage/VORDBHelper.h"

#include "support/TestHome.h"

#include "foundation/FileUtil.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Runs the file cache against a home directory of its own for each test and compares the three
// places an entry can be: the file under Documents/QMFileCache, the index row that rows() counts,
// and the object in the memory tier. Tests change entries through cache_ and then look at the disk
// directly through fileFor(), so the cache's getters are checked against something other than
// themselves. Running ids are expected to begin at 1, so a test must not see entries stored by
// another.
class FileCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Members are built before SetUp runs, so home_ is in place when this test first asks for
        // the shared cache.
        cache_ = QMFileCache::shareCache();
        // Lets SQLite go on without waiting for the disk. The rows stay readable at once; what is
        // given up is protection against a power loss, which no test here covers.
        VORDBHelper::shareDBHelper()->executeSQL("PRAGMA synchronous=OFF");
    }

    // Works out the path from the key's hash without asking the cache. It holds for the key an
    // entry was first stored under: after a forward the file still has the old key's name.
    std::filesystem::path fileFor(std::string_view key) const
    {
        return home_.path() / "Documents" / "QMFileCache" / FileCacheKey(key);
    }
    // The empty condition counts the whole table, so a row left under an unexpected key shows up
    // too.
    int rows() { return VORDBHelper::shareDBHelper()->rowCount(QMFileCacheData::staticClass(), OrmWhere()); }

    // Declared before cache_ so that it is destroyed after it: the test's reference to the cache
    // goes first, then the home directory.
    tov::testing::TestHome home_;
    fd::Ref<QMFileCache> cache_;
};

// The two contents differ in length on purpose: 11 bytes, then 6. A rewrite that failed to shorten
// the file would read back as "secondbytes".
const fd::Value kFirst = fd::Value::data(std::string_view("first bytes"));
const fd::Value kSecond = fd::Value::data(std::string_view("second"));

} // namespace

TEST(FileCacheKey, IsTheLowerCaseHexMD5OfTheUtf8Bytes)
{
    // The last key pins the encoding: its two characters are six bytes in UTF-8, and another
    // encoding would give another hash.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"fileCache-1", "aacdd4dcb68898169aa0a55319c22aca"},
        {"语音", "48df356faea42094796284f7913e865c"},
    };
    for (const auto& [key, md5] : cases)
        EXPECT_EQ(FileCacheKey(key), md5) << key;
}

TEST_F(FileCache, StoringDataHandsOutLocalKeysFromRunningIds)
{
    std::optional<std::string> first = cache_->storeFile(kFirst);
    // The same bytes again: entries are not merged by content, so this makes a second id, a second
    // file and a second row.
    std::optional<std::string> second = cache_->storeFile(kFirst);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, "fileCache-1");
    EXPECT_EQ(*second, "fileCache-2");
    EXPECT_EQ(fd::readFile(fileFor(*first)).value(), "first bytes");
    EXPECT_EQ(fd::readFile(fileFor(*second)).value(), "first bytes");
    EXPECT_EQ(cache_->filePathForKey(*first), fileFor(*first).string());
    EXPECT_EQ(cache_->getDataFromMemory(*first), kFirst);
    EXPECT_TRUE(cache_->fileCached(*first));
    EXPECT_EQ(rows(), 2);

    std::optional<std::string> diskOnly = cache_->storeFileToDisk(kSecond);
    ASSERT_TRUE(diskOnly);
    EXPECT_TRUE(cache_->getDataFromMemory(*diskOnly).isNil());
    // Memory has just answered nil, so this value can come only from the disk.
    EXPECT_EQ(cache_->getDataFromCache(*diskOnly), kSecond);
    // No temporary files are left behind by the atomic writes.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(home_.path() / "Documents" / "QMFileCache"))
        ++files;
    // Two files from storeFile and one from storeFileToDisk; a temporary file left behind would be
    // the fourth.
    EXPECT_EQ(files, 3u);
}

TEST_F(FileCache, BlankOrNullLikeUrlsAreRefused)
{
    // These keys are passed explicitly. They must be refused, not treated like a call without a
    // key, which would get a local "fileCache-" key.
    for (const char* key : {"", "null", "(null)", "   "})
        EXPECT_FALSE(cache_->storeFile(kFirst, key)) << key;
    // The refusal has to come before the index is touched, or a row without a usable key would
    // stay.
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(cache_->fileCached(""));
    EXPECT_TRUE(cache_->getDataFromDisk("").isNil());
    EXPECT_FALSE(cache_->filePathForKey("nothing"));
}

TEST_F(FileCache, StoringAUrlTwiceRewritesOneFileAndTheMemoryFollows)
{
    const std::string url = "http://example.com/voice.amr";
    ASSERT_TRUE(cache_->storeFile(kFirst, url));
    ASSERT_TRUE(cache_->storeFile(kSecond, url));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(fd::readFile(fileFor(url)).value(), "second");
    EXPECT_EQ(cache_->getDataFromMemory(url), kSecond);
    EXPECT_EQ(cache_->getDataFromCache(url), kSecond);

    // A disk-only rewrite drops the older memory copy.
    ASSERT_TRUE(cache_->storeFileToDisk(kFirst, url));
    EXPECT_TRUE(cache_->getDataFromMemory(url).isNil());
    // This read must not put the bytes back into memory: the storeFileToMemory that follows
    // expects to add, and it refuses a key that is already held.
    EXPECT_EQ(cache_->getDataFromCache(url), kFirst);

    // The memory tier itself only adds.
    EXPECT_TRUE(cache_->storeFileToMemory(kSecond, url));
    EXPECT_FALSE(cache_->storeFileToMemory(kFirst, url));
    EXPECT_FALSE(cache_->storeImageToMemory(fd::Value(), "x", 0));
    // Image and data getters look at the same memory entries, and the value comes back as it was
    // stored, not decoded. Getting kSecond also shows that the refused store changed nothing.
    EXPECT_EQ(cache_->getImageFromMemory(url), kSecond);
}

TEST_F(FileCache, ForwardingMovesTheEntryToTheNewKey)
{
    std::optional<std::string> local = cache_->storeFile(kFirst);
    ASSERT_TRUE(local);
    const std::string url = "http://example.com/picture.png";
    cache_->forwardDataFromKey(*local, url);
    EXPECT_EQ(cache_->getDataFromDisk(url), kFirst);
    EXPECT_TRUE(cache_->getDataFromDisk(*local).isNil());
    // Asks memory as well as disk: storeFile had put a copy in both, and neither may still answer
    // to the old key.
    EXPECT_TRUE(cache_->getDataFromCache(*local).isNil());
    // The file keeps the name made from the old key.
    EXPECT_EQ(cache_->filePathForKey(url), fileFor(*local).string());
    EXPECT_EQ(rows(), 1);
    // Forwarding an unknown key does nothing; in particular it makes no row for the new key.
    cache_->forwardDataFromKey("never stored", "anything");
    EXPECT_EQ(rows(), 1);
}

TEST_F(FileCache, MissingFilesHealTheIndex)
{
    std::optional<std::string> a = cache_->storeFileToDisk(kFirst);
    std::optional<std::string> b = cache_->storeFileToDisk(kSecond);
    ASSERT_TRUE(a && b);
    // Deleted behind the cache's back, so both index rows now point at nothing. Two entries are
    // used because each is healed through a different call: fileCached for the first,
    // getDataFromDisk for the second.
    std::filesystem::remove(fileFor(*a));
    std::filesystem::remove(fileFor(*b));
    EXPECT_FALSE(cache_->fileCached(*a));
    EXPECT_FALSE(cache_->filePathForKey(*a));
    EXPECT_TRUE(cache_->getDataFromDisk(*b).isNil());
    EXPECT_FALSE(cache_->filePathForKey(*b));
    EXPECT_EQ(rows(), 0);
}

TEST_F(FileCache, UnstoringRemovesFileRowAndMemory)
{
    std::optional<std::string> key = cache_->storeFile(kFirst);
    ASSERT_TRUE(key);
    cache_->unStoreDataForKey(*key);
    EXPECT_FALSE(std::filesystem::exists(fileFor(*key)));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(cache_->getDataFromCache(*key).isNil());
    // Removing an unknown key must simply return.
    cache_->unStoreDataForKey("never stored");
}

TEST_F(FileCache, TheMemoryTierStaysWithinItsBoundsAndTheDiskStaysTheTruth)
{
    const std::string first = "http://example.com/first.png";
    // Stored in both tiers before the flood, which makes it the oldest memory entry and one the
    // disk can still answer for.
    ASSERT_TRUE(cache_->storeFile(kFirst, first));
    // 10,000 files of 2 KiB: four times the byte bound, far over the count bound.
    const fd::Value bytes = fd::Value::data(std::string(2048, 'x'));
    // 10,000 times 2,048 is 20,480,000 bytes offered to the memory tier.
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(cache_->storeFileToMemory(bytes, "file-" + std::to_string(i)));
    std::size_t held = 0;
    std::size_t heldBytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        fd::Value object = cache_->getDataFromMemory("file-" + std::to_string(i));
        if (object.isNil())
            continue;
        ++held;
        heldBytes += object.bytes().size();
    }
    // Without this check a tier that kept nothing would pass both upper bounds.
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, QMFileCache::kMemoryCountLimit);
    EXPECT_LE(heldBytes, QMFileCache::kMemoryByteLimit);
    EXPECT_FALSE(cache_->getDataFromMemory("file-" + std::to_string(kFiles - 1)).isNil()) << "the newest stays";
    // The oldest went out of memory; the disk still serves it.
    EXPECT_TRUE(cache_->getDataFromMemory(first).isNil());
    EXPECT_EQ(cache_->getDataFromCache(first), kFirst);

    // Decoded pictures count by their pixel bytes: a tier of 3 MiB pictures holds one.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(cache_->storeImageToMemory(kSecond, "picture-" + std::to_string(i), 3u << 20));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(cache_->getImageFromMemory("picture-" + std::to_string(i)).isNil()) << i;
    EXPECT_FALSE(cache_->getImageFromMemory("picture-3").isNil());

    // The memory warning empties the tier; the disk tier is untouched.
    ASSERT_TRUE(cache_->storeFileToMemory(kSecond, first));
    // The checks follow without a wait, so the tier must be emptied before post() returns.
    fd::NotificationCenter::defaultCenter().post(fd::kCacheMemoryWarningNotification);
    EXPECT_TRUE(cache_->getDataFromMemory(first).isNil());
    EXPECT_TRUE(cache_->getDataFromMemory("file-" + std::to_string(kFiles - 1)).isNil());
    // Memory last held kSecond under this key while the file holds kFirst, so this answer proves
    // the read went to the disk.
    EXPECT_EQ(cache_->getDataFromCache(first), kFirst);
}
