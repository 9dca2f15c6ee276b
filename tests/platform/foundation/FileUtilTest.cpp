// File utilities: atomic replacement, whole-file reads, folders and attributes.
#include "foundation/FileUtil.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

using namespace tov::fd;
namespace fs = std::filesystem;

namespace {

// Runs the file helpers against real files, with a fresh temporary folder in each test. State is
// mostly set up with the same atomic write that is under test, then read back from disk, and
// failures are compared with errno codes. Counting folder entries shows that a write left nothing
// beside its target. The last test ages files and takes a lock through system calls, since the
// clean-up goes by name, age and lock.
std::size_t entriesIn(const fs::path& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

} // namespace

TEST(FileUtil, WriteThenReadGivesTheBytesAndTheMode)
{
    tov::testing::TempDir dir;
    // The explicit length 11 keeps the NUL bytes at both ends of the binary case, which a plain
    // literal would cut at the first one.
    struct Case {
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"", 0600},
        {"hello", 0644},
        {std::string("\0\x01\xff binary\0", 11), 0600},
        {std::string(1 << 20, 'x'), 0640},
    };
    auto file = dir.path() / "f.bin";
    // One path serves all cases, so each case after the first replaces an existing file, and both
    // content and mode must become the new ones.
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileAtomically(file, c.bytes, c.mode).ok());
        auto back = readFile(file);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value(), c.bytes);
        EXPECT_EQ(fileAttributes(file)->permissions, c.mode);
        // No temporary file is left beside the target.
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    const std::uint8_t raw[] = {1, 2, 3};
    ASSERT_TRUE(writeFileAtomically(file, std::span<const std::uint8_t>(raw)).ok());
    EXPECT_EQ(readFile(file).value(), std::string("\x01\x02\x03"));
}

TEST(FileUtil, FailedWriteLeavesTheOldContentAndNoDebris)
{
    tov::testing::TempDir dir;
    // Missing folder.
    auto nowhere = writeFileAtomically(dir.path() / "missing" / "f", "x");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().domain(), kPOSIXErrorDomain);
    EXPECT_EQ(nowhere.error().code(), ENOENT);

    // The target is a folder: the rename fails, the folder and its content stay.
    auto target = dir.path() / "target";
    // A rename cannot put a file over a folder, so the second failure comes late, when the new
    // content has already been prepared.
    ASSERT_TRUE(createDirectories(target).ok());
    ASSERT_TRUE(writeFileAtomically(target / "inner", "old").ok());
    auto overFolder = writeFileAtomically(target, "new");
    ASSERT_FALSE(overFolder.ok());
    EXPECT_EQ(overFolder.error().code(), EISDIR);
    EXPECT_EQ(readFile(target / "inner").value(), "old");
    // Only "target" may be here: neither failed write left a temporary file, and the first did not
    // create "missing".
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(FileUtil, ReadersSeeEitherTheOldOrTheNewContent)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "shared";
    // The two contents differ in letter and in length, so a mixture, a cut-off read or an empty
    // file equals neither.
    const std::string a(256 * 1024, 'a');
    const std::string b(300 * 1024, 'b');
    ASSERT_TRUE(writeFileAtomically(file, a).ok());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto r = readFile(file);
            // A failed read counts as torn too, since the name must lead to a complete file at
            // every moment of a replacement.
            if (!r.ok() || (r.value() != a && r.value() != b))
                torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    // Even rounds write b and odd rounds a, so round 199 leaves a, which the final check expects.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(writeFileAtomically(file, i % 2 ? a : b).ok());
    // Let the reader finish at least one read after the last write.
    int seen = reads.load();
    // Two more reads are needed: the first to be counted may have begun before the last write, but
    // the second began after it.
    while (reads.load() < seen + 2)
        std::this_thread::yield();
    // The flag must be set before the join or the reader would loop on; after the join its
    // counters are final.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readFile(file).value(), a);
}

TEST(FileUtil, ReadFileErrors)
{
    tov::testing::TempDir dir;
    struct Case {
        fs::path path;
        int code;
    } cases[] = {
        {dir.path() / "none", ENOENT},
        {dir.path(), EISDIR},
        {dir.path() / "none" / "deeper", ENOENT},
    };
    for (const Case& c : cases) {
        auto r = readFile(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().domain(), kPOSIXErrorDomain);
        EXPECT_EQ(r.error().code(), c.code) << c.path;
        // The message must name the path, so that a reported error can be traced to its file.
        EXPECT_NE(r.error().localizedDescription().find(c.path.string()), std::string::npos);
    }
}

TEST(FileUtil, CreateDirectoriesMakesParentsWithTheMode)
{
    tov::testing::TempDir dir;
    auto deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(createDirectories(deep, 0700).ok());
    EXPECT_TRUE(directoryExists(deep));
    EXPECT_EQ(fileAttributes(deep)->permissions, 0700u);
    // The mode applies to the parents created on the way, not just to the last folder.
    EXPECT_EQ(fileAttributes(dir.path() / "a")->permissions, 0700u);
    EXPECT_EQ(fileAttributes(deep)->type, FileType::Directory);
    // Existing folders are fine.
    EXPECT_TRUE(createDirectories(deep).ok());

    // A plain file in the way gives ENOTDIR both as a parent and as the requested folder itself.
    ASSERT_TRUE(writeFileAtomically(dir.path() / "file", "x").ok());
    auto underFile = createDirectories(dir.path() / "file" / "sub");
    ASSERT_FALSE(underFile.ok());
    EXPECT_EQ(underFile.error().code(), ENOTDIR);
    auto overFile = createDirectories(dir.path() / "file");
    ASSERT_FALSE(overFile.ok());
    EXPECT_EQ(overFile.error().code(), ENOTDIR);
}

TEST(FileUtil, RemoveAndExistence)
{
    tov::testing::TempDir dir;
    auto tree = dir.path() / "tree";
    ASSERT_TRUE(createDirectories(tree / "x" / "y").ok());
    ASSERT_TRUE(writeFileAtomically(tree / "x" / "y" / "f", "data").ok());
    auto file = dir.path() / "single";
    ASSERT_TRUE(writeFileAtomically(file, "data").ok());

    EXPECT_TRUE(fileExists(file));
    EXPECT_FALSE(directoryExists(file));
    // fileExists answers true for folders as well; directoryExists is the one that tells them
    // apart.
    EXPECT_TRUE(fileExists(tree));
    EXPECT_TRUE(directoryExists(tree));

    EXPECT_TRUE(removeItem(file).ok());
    EXPECT_TRUE(removeItem(tree).ok());
    EXPECT_FALSE(fileExists(file));
    EXPECT_FALSE(fileExists(tree));
    // Removing something that is not there counts as success, so callers need no existence check
    // first.
    EXPECT_TRUE(removeItem(dir.path() / "never-was").ok());
}

TEST(FileUtil, ARenameWithoutReplacingNeverTakesATakenName)
{
    tov::testing::TempDir dir;
    const fs::path from = dir.path() / "from", taken = dir.path() / "taken", free = dir.path() / "free";
    ASSERT_TRUE(writeFileAtomically(from, "moved").ok());
    ASSERT_TRUE(writeFileAtomically(taken, "kept").ok());
    ASSERT_TRUE(createDirectories(dir.path() / "folder").ok());

    struct Case {
        fs::path to;
        long code; // 0: moved
    };
    // The free name comes last because its success uses up the source. The two refused moves must
    // leave "from" in place, or the third would fail with ENOENT.
    for (const Case& c : {Case{taken, EEXIST}, Case{dir.path() / "folder", EEXIST}, Case{free, 0}}) {
        SCOPED_TRACE(c.to.string());
        auto moved = renameWithoutReplacing(from, c.to);
        EXPECT_EQ(moved.ok() ? 0 : moved.error().code(), c.code);
    }
    EXPECT_EQ(*readFile(taken), "kept");
    EXPECT_EQ(*readFile(free), "moved");
    EXPECT_FALSE(fileExists(from));
    // A folder moves too, and a missing source says so.
    EXPECT_TRUE(renameWithoutReplacing(dir.path() / "folder", dir.path() / "folder2").ok());
    auto missing = renameWithoutReplacing(dir.path() / "never-was", dir.path() / "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(FileUtil, AttributesGiveSizeTypeAndModificationDate)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "f";
    ASSERT_TRUE(writeFileAtomically(file, std::string(1234, 'z')).ok());
    // The first entry is the access time, the second the modification time. 500000000 nanoseconds
    // are half a second, and 1704164645.5 is exact in a double, so it can be compared with plain
    // equality.
    struct timespec times[2] = {{1000, 0}, {1704164645, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    fs::create_symlink(file, dir.path() / "link");

    auto a = fileAttributes(file);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->type, FileType::Regular);
    EXPECT_EQ(a->size, 1234u);
    EXPECT_EQ(a->modificationDate.secondsSince1970, 1704164645.5);
    // The link itself is described, not the regular file it points to.
    EXPECT_EQ(fileAttributes(dir.path() / "link")->type, FileType::SymbolicLink);
    auto missing = fileAttributes(dir.path() / "none");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ENOENT);
}

// At a start the temporary files of saves a kill cut short go; other files,
// a file a live writer holds and one made a moment ago stay.
TEST(FileUtil, SaveLeftoversAreRemovedAndLiveWritesKept)
{
    tov::testing::TempDir dir;
    const fs::path config = dir.path() / "config";
    ASSERT_TRUE(createDirectories(config / "keychain"));
    ASSERT_TRUE(createDirectories(dir.path() / "elsewhere"));
    // The clean-up must not follow this link: the last case is an old leftover with a matching
    // name behind it, and it has to stay.
    fs::create_directory_symlink(dir.path() / "elsewhere", config / "linked");
    struct Case {
        fs::path path;
        bool old;
        bool removed;
    };
    const std::vector<Case> cases = {
        {config / ".defaults.plist.tmp-a1B2c3", true, true},
        {config / "keychain" / ".0f3e.item.tmp-ZZZZZZ", true, true},
        {config / ".defaults.plist.tmp-a1B2c", true, false}, // not mkostemp's six
        {config / "defaults.plist.tmp-a1B2c3", true, false}, // not hidden
        {config / ".defaults.plist.tmp-a1B2c3x", true, false},
        {config / ".tmp-a1B2c3", true, false},                // no name
        {config / ".settings.json.tmp-qwerty", false, false}, // being made
        {dir.path() / "elsewhere" / ".x.tmp-abcdef", true, false},
    };
    for (const Case& c : cases) {
        // The unnamed stream closes at the end of the statement, so the data is written before the
        // time is set; a later flush would make the file look new again.
        std::ofstream(c.path) << "partial";
        if (c.old) {
            // UTIME_OMIT leaves the access time alone, and the modification time goes back 3600
            // seconds.
            const struct timespec hourAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, c.path.c_str(), hourAgo, 0), 0);
        }
    }
    // An old one a live writer holds (its own open file, as another process's).
    const fs::path held = config / ".user.plist.tmp-Held00";
    std::ofstream(held) << "partial";
    const struct timespec hourAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), hourAgo, 0), 0);
    const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // flock ties the lock to this open file description, so another open of the file conflicts
    // with it even within the same process.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    removeSaveLeftovers(config);

    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::exists(held));
    ::close(writer);
    // Closing the only descriptor dropped the lock. Name and age are unchanged, so the lock alone
    // had kept the file in the first pass.
    removeSaveLeftovers(config);
    EXPECT_FALSE(fs::exists(held)) << "its writer is gone";
}
