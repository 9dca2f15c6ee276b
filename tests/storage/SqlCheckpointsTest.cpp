// Commits that do not wait on the disk: the write-ahead log, its checkpoints
// off the committing thread, and what a killed process leaves.
#include "storage/OrmHelper.h"
#include "storage/SqlCheckpoints.h"
#include "storage/SqlDatabase.h"
#include "storage/SqliteHelper.h"

#include "dispatch/RunLoop.h"
#include "support/MainThreadSyncs.h"
#include "PeerProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

using namespace tov;
using tov::testing::mainThreadSyncs;

namespace {

// Where the main thread's flushes went, for a failure's message.
std::string syncedFiles(std::uint64_t since)
{
    std::string out;
    const std::vector<std::string> files = tov::testing::mainThreadSyncedFiles();
    for (std::size_t i = since; i < files.size(); ++i)
        out += "\n  " + files[i];
    return out;
}

off_t logSize(const std::string& file)
{
    struct stat st {};
    return ::stat((file + "-wal").c_str(), &st) == 0 ? st.st_size : 0;
}

fd::Ref<SqlDatabase> openFile(const std::string& file, SqlJournal journal)
{
    auto db = SqlDatabase::databaseWithPath(file);
    db->setJournal(journal);
    EXPECT_TRUE(db->open());
    return db;
}

} // namespace

// The interposed calls see the rollback journal's flushes; the log makes none.
TEST(SqlCheckpoints, OnlyTheRollbackJournalFlushesOnTheCommittingThread)
{
    struct Case {
        SqlJournal journal;
        const char* mode;
        bool flushes;
    };
    const Case cases[] = {{SqlJournal::Rollback, "delete", true}, {SqlJournal::WriteAhead, "wal", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        tov::testing::TempDir dir;
        const std::string file = (dir.path() / "store.sqlite").string();
        const std::uint64_t before = mainThreadSyncs();
        auto db = openFile(file, c.journal);
        ASSERT_TRUE(db->executeUpdate("create table t (a)"));
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {fd::Value(i)}));
        ASSERT_TRUE(db->runInTransaction(SqlTransaction::Exclusive, [&](bool*) {
            EXPECT_TRUE(db->executeUpdate("insert into t values (20)"));
        }));
        EXPECT_TRUE(db->close());
        EXPECT_EQ(mainThreadSyncs() > before, c.flushes) << syncedFiles(before);

        auto reopened = openFile(file, c.journal);
        EXPECT_EQ(reopened->stringForQuery("pragma journal_mode"), c.mode);
        EXPECT_EQ(reopened->intForQuery("select count(*) from t"), 21);
        dispatch::drain();
    }
}

// The application's two stores, as the program's main thread uses them.
TEST(SqlCheckpoints, TheApplicationStoresCommitWithoutFlushing)
{
    tov::testing::TestHome home;
    const std::uint64_t before = mainThreadSyncs();
    SqliteHelper::creatDatabase();
    SqliteHelper::creatUnreadMessageTable();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(SqliteHelper::UpdateUnreadMessage(fd::Value(7), fd::Value(1), fd::Value("notice")));
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(fd::Value(7), fd::Value("notice")), 5);
    const fd::Ref<OrmHelper> mapper = OrmHelper::initWithDBName("Orm");
    ASSERT_TRUE(mapper->executeSQL("create table if not exists kept (a)"));
    for (int i = 0; i < 5; ++i) {
        const fd::Value row[] = {fd::Value(i)};
        ASSERT_TRUE(mapper->executeSQL("insert into kept values (?)", row));
    }
    EXPECT_EQ(mainThreadSyncs(), before) << syncedFiles(before);
    EXPECT_EQ(mapper->executeScalarWithSQL("pragma journal_mode"), "wal");
    SqliteHelper::creatDatabase();
    dispatch::drain();
}

// Past the bound, the log is copied into the file on the checkpoint queue,
// emptied, and started again there: the next commit has nothing to flush.
TEST(SqlCheckpoints, AFullLogIsFoldedBackOffTheCommittingThread)
{
    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "store.sqlite").string();
    auto db = openFile(file, SqlJournal::WriteAhead);
    ASSERT_TRUE(db->executeUpdate("create table t (b)"));
    dispatch::drain();
    const std::uint64_t before = mainThreadSyncs();
    const int bytes = (SqlCheckpoints::kCheckpointPages + 100) * 4096;
    ASSERT_TRUE(db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(bytes)}));
    EXPECT_GT(logSize(file), bytes);
    dispatch::drain();
    EXPECT_LT(logSize(file), 16 * 4096) << "the log was folded back and emptied";
    ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    EXPECT_EQ(mainThreadSyncs(), before) << syncedFiles(before);

    // The file itself now holds the rows: another connection reads them without the log's help.
    auto other = openFile(file, SqlJournal::Rollback);
    EXPECT_EQ(other->intForQuery("select max(length(b)) from t"), bytes);
    EXPECT_EQ(other->intForQuery("select count(*) from t"), 2);
    EXPECT_EQ(other->stringForQuery("pragma integrity_check"), "ok");
}

// A commit that returned is there after the process is killed at once.
TEST(SqlCheckpoints, AKilledProcessKeepsEveryCommitThatReturned)
{
    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "tov.sqlite").string();
    int last = -1;
    {
        tov::testing::PeerProcess writer({"commits", file});
        ASSERT_TRUE(writer.started());
        for (int i = 0; i < 40; ++i) {
            const std::string line = writer.readLine();
            ASSERT_FALSE(line.empty()) << "the writer stopped after " << i << " commits";
            last = std::stoi(line);
        }
        writer.kill(SIGKILL);
    }
    auto db = openFile(file, SqlJournal::WriteAhead);
    EXPECT_EQ(db->stringForQuery("pragma integrity_check"), "ok");
    EXPECT_GE(db->intForQuery("select max(a) from t"), last);
    EXPECT_EQ(db->intForQuery("select count(*) from t where a <= ?", {fd::Value(last)}), last + 1);
    dispatch::drain();
}
