// A write the disk refuses for want of space or permission is told once,
// whatever SQLite answers for it; other failures are not told. A store whose
// file is damaged is moved aside at its opening and a new one takes its
// place; damage found later is told.
#include "storage/SqlDatabase.h"

#include "foundation/StorageTrouble.h"
#include "storage/SqlDamage.h"
#include "storage/SqliteHelper.h"
#include "storage/VORDBHelper.h"
#include "support/LogCapture.h"
#include "support/RefusingDiskVfs.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

using namespace tov;
using tov::testing::RefusingDiskVfs;
using tov::testing::TempDir;

namespace {

// What the installed handler was told, in order.
class ToldTroubles {
public:
    ToldTroubles()
    {
        fd::setStorageTroubleHandler([this](fd::StorageTrouble trouble) {
            std::lock_guard lock(mutex_);
            told_.push_back(trouble);
        });
    }
    ~ToldTroubles() { fd::setStorageTroubleHandler(nullptr); }
    std::vector<fd::StorageTrouble> told()
    {
        std::lock_guard lock(mutex_);
        return told_;
    }

private:
    std::mutex mutex_;
    std::vector<fd::StorageTrouble> told_;
};

struct RefusalCase {
    const char* name;
    int code;
    int systemErrno;
    std::optional<fd::StorageTrouble> told;
};

} // namespace

TEST(SqlStorageTrouble, ARefusedWriteIsToldOnceByItsCause)
{
    RefusingDiskVfs& disk = RefusingDiskVfs::install();
    const RefusalCase cases[] = {
        {"full", SQLITE_FULL, 0, fd::StorageTrouble::NoSpace},
        {"read-only", SQLITE_READONLY, 0, fd::StorageTrouble::NotWritable},
        {"write error, no space", SQLITE_IOERR_WRITE, ENOSPC, fd::StorageTrouble::NoSpace},
        {"write error, quota", SQLITE_IOERR_WRITE, EDQUOT, fd::StorageTrouble::NoSpace},
        {"write error, read-only file system", SQLITE_IOERR_WRITE, EROFS, fd::StorageTrouble::NotWritable},
        {"write error, no permission", SQLITE_IOERR_WRITE, EACCES, fd::StorageTrouble::NotWritable},
        // Where errno names nothing, SQLite's own code says it.
        {"write error, device", SQLITE_IOERR_WRITE, EIO, fd::StorageTrouble::NotWritable},
        {"a lock", SQLITE_BUSY, 0, std::nullopt},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto db = SqlDatabase::databaseWithPath((dir.path() / "t.db").string());
        ASSERT_TRUE(db->open());
        db->setLogsErrors(false);
        ASSERT_TRUE(db->executeUpdate("create table t (a)"));
        ToldTroubles troubles;

        const std::size_t refusedBefore = disk.refusedWrites();
        disk.refuse(c.code, c.systemErrno);
        EXPECT_FALSE(db->executeUpdate("insert into t values (1)"));
        EXPECT_FALSE(db->executeUpdate("insert into t values (2)"));
        disk.allow();
        EXPECT_GT(disk.refusedWrites(), refusedBefore) << "the shim is not under the connection";

        const std::vector<fd::StorageTrouble> told = troubles.told();
        if (c.told) {
            ASSERT_EQ(told.size(), 1u) << "told once, not at each refusal";
            EXPECT_EQ(told[0], *c.told);
        } else {
            EXPECT_TRUE(told.empty());
        }
        // The disk is back: the connection writes again.
        EXPECT_TRUE(db->executeUpdate("insert into t values (3)"));
        EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
    }
}

// A store that cannot be opened at all is told, whatever errno says of it.
TEST(SqlStorageTrouble, AStoreThatCannotBeOpenedIsTold)
{
    TempDir dir;
    // A folder in the file's place: EISDIR, which errno's table does not name.
    std::filesystem::create_directories(dir.path() / "Orm.db");
    ToldTroubles troubles;
    auto db = SqlDatabase::databaseWithPath((dir.path() / "Orm.db").string());
    EXPECT_FALSE(db->open());
    EXPECT_FALSE(db->open());
    EXPECT_EQ(troubles.told(), std::vector{fd::StorageTrouble::NotWritable});
}

namespace {

std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void overwrite(const std::filesystem::path& path, std::size_t at, const std::string& bytes)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A store file of one table with rows on pages of their own (4 KiB pages).
void makeStore(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    auto db = SqlDatabase::databaseWithPath(path.string());
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeUpdate("create table kept (a text)"));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(db->executeUpdate("insert into kept values (?)", {fd::Value(std::string(500, 'k'))}));
    db->close();
}

// The files beside the store that were set aside for it.
std::vector<std::filesystem::path> setAside(const std::filesystem::path& store)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(store.parent_path()))
        if (entry.path().filename().string().starts_with(store.filename().string() + ".damaged-"))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The two stores of the program, each opened by its first use.
struct StoreUse {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& home)> file;
    // Opens the store, then writes and reads a row: whether both worked.
    std::function<bool()> use;
};

const StoreUse kStores[] = {
    {"the mapper's store", [](const std::filesystem::path& home) { return home / "Documents" / "db" / "Orm.db"; },
     [] {
         auto mapper = VORDBHelper::shareDBHelper();
         return mapper->executeSQL("create table if not exists fresh (a)") && mapper->executeSQL("delete from fresh") &&
                mapper->executeSQL("insert into fresh values (1)") &&
                mapper->executeScalarWithSQL("select count(*) from fresh") == "1";
     }},
    {"the application store", [](const std::filesystem::path& home) { return home / "Documents" / "tov.sqlite"; },
     [] {
         SqliteHelper::creatDatabase();
         SqliteHelper::creatUnreadMessageTable();
         const bool used = SqliteHelper::ResetUnreadMessage(fd::Value(7), fd::Value(1)) &&
                           SqliteHelper::UpdateUnreadMessage(fd::Value(7), fd::Value(3), fd::Value(1)) &&
                           SqliteHelper::getUnreadMessageCounts(fd::Value(7), fd::Value(1)) == 3;
         SqliteHelper::database()->close();
         return used;
     }},
};

} // namespace

// Damage that keeps a store from being read at all: the file is kept aside,
// byte for byte with its log, and a new store works in its place; the person
// is told once.
TEST(SqlDamage, AStoreThatCannotBeReadIsKeptAsideAndANewOneTakesItsPlace)
{
    struct Damage {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool withLog;
    };
    const Damage damages[] = {
        {"its header",
         [](const std::filesystem::path& file) {
             makeStore(file);
             overwrite(file, 0, "this is no database header");
         },
         false},
        {"its schema page",
         [](const std::filesystem::path& file) {
             makeStore(file);
             overwrite(file, 100, std::string(8, '\xff'));
         },
         false},
        {"garbage with a log beside it",
         [](const std::filesystem::path& file) {
             std::filesystem::create_directories(file.parent_path());
             std::ofstream(file, std::ios::binary) << std::string(8192, 'g');
             std::ofstream(file.string() + "-wal", std::ios::binary) << std::string(4096, 'w');
         },
         true},
    };
    for (const StoreUse& store : kStores) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(store.name) + ", " + damage.name);
            tov::testing::TestHome home;
            const std::filesystem::path file = store.file(home.path());
            damage.make(file);
            const std::string damaged = bytesOf(file);
            ToldTroubles troubles;
            tov::testing::LogCapture log;

            EXPECT_TRUE(store.use()) << "the new store works";
            // The file, its log when it had one, and the log's index that reading it made.
            const std::vector<std::filesystem::path> aside = setAside(file);
            ASSERT_FALSE(aside.empty());
            EXPECT_EQ(bytesOf(aside[0]), damaged) << "kept as it was";
            for (std::size_t i = 1; i < aside.size(); ++i)
                EXPECT_TRUE(aside[i] == aside[0].string() + "-wal" || aside[i] == aside[0].string() + "-shm")
                    << aside[i];
            if (damage.withLog) {
                ASSERT_TRUE(std::filesystem::exists(aside[0].string() + "-wal"));
                EXPECT_EQ(bytesOf(aside[0].string() + "-wal"), std::string(4096, 'w'));
            }
            EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal") &&
                         bytesOf(file.string() + "-wal").starts_with("www"))
                << "the old log stays beside the new file";
            EXPECT_EQ(troubles.told(), std::vector{fd::StorageTrouble::DamagedSetAside});
            EXPECT_TRUE(log.hasPrefix("store: the database \"" + file.string() + "\" is damaged")) << file;

            // The next start finds the new store whole: nothing more is set aside.
            EXPECT_TRUE(store.use());
            EXPECT_EQ(setAside(file).size(), aside.size());
        }
    }
}

// A whole store, and one on a full or read-only disk, stay where they are:
// only damage moves a file.
TEST(SqlDamage, OnlyDamageMovesAStore)
{
    RefusingDiskVfs& disk = RefusingDiskVfs::install();
    struct Disk {
        const char* name;
        int refusal;
        std::optional<fd::StorageTrouble> told;
    };
    const Disk disks[] = {
        {"a whole store", SQLITE_OK, std::nullopt},
        {"a full disk", SQLITE_FULL, fd::StorageTrouble::NoSpace},
        {"a read-only disk", SQLITE_READONLY, fd::StorageTrouble::NotWritable},
    };
    for (const StoreUse& store : kStores) {
        for (const Disk& d : disks) {
            SCOPED_TRACE(std::string(store.name) + ", " + d.name);
            tov::testing::TestHome home;
            const std::filesystem::path file = store.file(home.path());
            makeStore(file);
            ToldTroubles troubles;
            if (d.refusal != SQLITE_OK)
                disk.refuse(d.refusal);
            EXPECT_EQ(store.use(), d.refusal == SQLITE_OK);
            disk.allow();
            EXPECT_TRUE(setAside(file).empty());
            EXPECT_FALSE(std::filesystem::exists(damageMarkOf(file.string())));
            if (d.told)
                EXPECT_EQ(troubles.told(), std::vector{*d.told});
            else
                EXPECT_TRUE(troubles.told().empty());
            auto db = SqlDatabase::databaseWithPath(file.string());
            ASSERT_TRUE(db->open());
            EXPECT_EQ(db->intForQuery("select count(*) from kept"), 40) << "the rows stayed";
        }
    }
    // A connection that is not open, and one of memory, have no file to move.
    ToldTroubles troubles;
    auto closed = SqlDatabase::databaseWithPath(std::nullopt);
    EXPECT_FALSE(setDamagedFileAside(*closed, kSqlOpenReadWrite | kSqlOpenCreate));
    ASSERT_TRUE(closed->open());
    EXPECT_FALSE(setDamagedFileAside(*closed, kSqlOpenReadWrite | kSqlOpenCreate));
    EXPECT_TRUE(troubles.told().empty());
}

// Damage past the schema shows only when its page is read: the store stays
// (its other rows may still be read), and the person is told once.
TEST(SqlDamage, DamageFoundLaterIsToldOnce)
{
    TempDir dir;
    const auto file = dir.path() / "t.db";
    makeStore(file);
    // A page of the table's rows, past the schema's.
    overwrite(file, 4096 * 3, std::string(4096, '\xee'));
    ToldTroubles troubles;
    auto db = SqlDatabase::databaseWithPath(file.string());
    ASSERT_TRUE(db->open());
    db->setLogsErrors(false);
    EXPECT_FALSE(setDamagedFileAside(*db, kSqlOpenReadWrite | kSqlOpenCreate)) << "the schema reads";
    EXPECT_TRUE(troubles.told().empty());
    EXPECT_EQ(db->stringForQuery("select count(a) from kept"), std::nullopt);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_CORRUPT);
    EXPECT_EQ(db->stringForQuery("select count(a) from kept"), std::nullopt);
    EXPECT_EQ(troubles.told(), std::vector{fd::StorageTrouble::Damaged});
    EXPECT_TRUE(setAside(file).empty());
}

// Damage met in a read past the schema marks the store, and its next opening
// sets it aside as one damaged at the schema is: its bytes kept, a new store
// in its place, the person told, the mark gone.
TEST(SqlDamage, DamageFoundLaterSetsTheStoreAsideAtTheNextOpening)
{
    TempDir dir;
    const auto file = dir.path() / "t.db";
    makeStore(file);
    overwrite(file, 4096 * 3, std::string(4096, '\xee'));
    const std::string damaged = bytesOf(file);
    {
        ToldTroubles troubles;
        auto db = SqlDatabase::databaseWithPath(file.string());
        ASSERT_TRUE(db->open());
        db->setLogsErrors(false);
        EXPECT_EQ(db->stringForQuery("select count(a) from kept"), std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(damageMarkOf(file.string()))) << "not marked";
    }
    ToldTroubles troubles;
    tov::testing::LogCapture log;
    auto db = SqlDatabase::databaseWithPath(file.string());
    ASSERT_TRUE(db->open());
    EXPECT_TRUE(setDamagedFileAside(*db, kSqlOpenReadWrite | kSqlOpenCreate));
    const std::vector<std::filesystem::path> aside = setAside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytesOf(aside[0]), damaged) << "kept as it was";
    EXPECT_FALSE(std::filesystem::exists(damageMarkOf(file.string())));
    EXPECT_EQ(troubles.told(), std::vector{fd::StorageTrouble::DamagedSetAside});
    EXPECT_TRUE(db->executeUpdate("create table fresh (a)"));
    EXPECT_TRUE(db->executeUpdate("insert into fresh values (1)"));
    // The new store is whole: its next opening moves nothing.
    db->close();
    ASSERT_TRUE(db->open());
    EXPECT_FALSE(setDamagedFileAside(*db, kSqlOpenReadWrite | kSqlOpenCreate));
    EXPECT_EQ(setAside(file).size(), 1u);
}

// A damaged store whose file cannot be moved (immutable) stays whole: its
// log, moved first, comes back beside it, and the person is told of damage.
TEST(SqlDamage, AFileThatCannotMoveKeepsItsLogBesideIt)
{
    TempDir dir;
    const auto file = dir.path() / "t.db";
    std::ofstream(file, std::ios::binary) << std::string(8192, 'g');
    std::ofstream(file.string() + "-wal", std::ios::binary) << std::string(4096, 'w');
    if (std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no immutable flag";
    struct Unfreeze {
        std::string path;
        ~Unfreeze() { (void)std::system(("chattr -i '" + path + "'").c_str()); }
    } unfreeze{file.string()};
    ToldTroubles troubles;
    auto db = SqlDatabase::databaseWithPath(file.string());
    (void)db->open();
    EXPECT_FALSE(setDamagedFileAside(*db, kSqlOpenReadWrite | kSqlOpenCreate));
    EXPECT_EQ(bytesOf(file.string() + "-wal"), std::string(4096, 'w')) << "the log left its file";
    EXPECT_TRUE(setAside(file).empty());
    EXPECT_EQ(troubles.told(), std::vector{fd::StorageTrouble::Damaged});
}
