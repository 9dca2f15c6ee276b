// A write the disk refuses for want of space or permission is told once,
// whatever SQLite answers for it; other failures are not told.
#include "storage/SqlDatabase.h"

#include "foundation/StorageTrouble.h"
#include "support/RefusingDiskVfs.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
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
        {"write error, device", SQLITE_IOERR_WRITE, EIO, std::nullopt},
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
