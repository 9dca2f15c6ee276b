// Commits that do not wait on the disk: the write-ahead log, its checkpoints
// off the committing thread, and what a killed process leaves.
#include "storage/SqlCheckpoints.h"
#include "storage/OrmHelper.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"
#include "storage/SqliteHelper.h"

#include "HeldWriter.h"
#include "PeerProcess.h"
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Semaphore.h"
#include "support/ForwardingVfs.h"
#include "support/MainThreadSyncs.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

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

// A burst of one-row commits of 3 KB, as a big chat sync makes them.
constexpr int kBurstCommits = 20000;
constexpr int kRowBytes = 3 * 1024;

// Bytes of the largest log seen after each commit of a burst.
off_t largestLogOfBurst(const std::string& file, const std::function<bool()>& commit)
{
    off_t largest = 0;
    for (int i = 0; i < kBurstCommits; ++i) {
        if (!commit())
            return -1;
        largest = std::max(largest, logSize(file));
    }
    return largest;
}

// The same burst with SQLite's own checkpoints, on the committing connection.
off_t largestLogOfSQLitesOwnCheckpoints(const std::string& file)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal; create table t (b)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into t values (randomblob(?))", -1, &insert, nullptr);
    const off_t largest = largestLogOfBurst(file, [&] {
        sqlite3_bind_int(insert, 1, kRowBytes);
        const bool done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return done;
    });
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return largest;
}

// SQLite's own figure, measured once for the binary.
off_t largestLogOfSQLitesOwnBurst()
{
    static const off_t largest = [] {
        tov::testing::TempDir dir;
        return largestLogOfSQLitesOwnCheckpoints((dir.path() / "own.sqlite").string());
    }();
    return largest;
}

// Frames in the file's log, as another connection finds it.
int framesInLog(const std::string& file)
{
    auto other = openFile(file, SqlJournal::Rollback);
    // Unflushed: the question is asked through a checkpoint.
    EXPECT_TRUE(other->executeUpdate("pragma synchronous=off"));
    fd::Ref<SqlResultSet> rs = other->executeQuery("pragma wal_checkpoint(passive)");
    return rs->next() ? rs->intForColumnIndex(1) : -1;
}

// A new store file in the log with a table t, its first flush done.
struct LogStore {
    LogStore()
    {
        EXPECT_TRUE(db->executeUpdate("create table t (b)"));
        dispatch::drain();
    }

    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "store.sqlite").string();
    const fd::Ref<SqlDatabase> db = openFile(file, SqlJournal::WriteAhead);
};

// Frames in the log once the connection has made no commit for
// kQuietSeconds and then one more: 2 or fewer when the log started again.
int framesAfterAQuietPause(dispatch::VirtualClock& clock, const LogStore& store)
{
    clock.advance(SqlCheckpoints::kQuietSeconds);
    EXPECT_TRUE(store.db->executeUpdate("insert into t values (1)"));
    return framesInLog(store.file);
}

int countLockWait(void* waits, int)
{
    ++*static_cast<int*>(waits);
    return 0;
}

// A file system over the default one that holds, while shut, each flush of
// one file made through it: connections opened after it (the background
// passes) wait at their flush of the log, its checkpoint lock taken. The
// wait is the dispatch layer's, so drain() counts it as idle.
class PassGate {
public:
    explicit PassGate(std::string name) : name_("/" + std::move(name))
    {
        current() = this;
        real_ = tov::testing::registerShimAsDefault(vfs_, "tov-pass-gate", this, &PassGate::open);
    }
    ~PassGate()
    {
        openGate();
        sqlite3_vfs_unregister(&vfs_);
        current() = nullptr;
    }
    PassGate(const PassGate&) = delete;
    PassGate& operator=(const PassGate&) = delete;

    void openGate()
    {
        std::lock_guard lock(mutex_);
        if (!shut_)
            return;
        shut_ = false;
        for (long i = 0; i < held_; ++i)
            opened_->signal();
    }
    // Flushes held so far.
    long held()
    {
        std::lock_guard lock(mutex_);
        return held_;
    }

private:
    static PassGate*& current()
    {
        static PassGate* gate = nullptr;
        return gate;
    }
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto& self = *static_cast<PassGate*>(vfs->pAppData);
        const int rc = tov::testing::openForwarded(self.real_, name, file, flags, outFlags);
        const std::string path = name ? name : "";
        if (file->pMethods && path.ends_with(self.name_))
            reinterpret_cast<tov::testing::ForwardedFile*>(file)->methods.xSync = &PassGate::sync;
        return rc;
    }
    static int sync(sqlite3_file* file, int flags)
    {
        current()->waitWhileShut();
        return tov::testing::realFile(file)->pMethods->xSync(tov::testing::realFile(file), flags);
    }
    void waitWhileShut()
    {
        {
            std::lock_guard lock(mutex_);
            if (!shut_)
                return;
            ++held_;
        }
        opened_->wait();
    }

    const std::string name_;
    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::mutex mutex_;
    bool shut_ = true;
    long held_ = 0;
    const fd::Ref<dispatch::Semaphore> opened_ = dispatch::Semaphore::make(0);
};

// The mapper, asked whether a thread is inside one of its database blocks.
class SharedMapper : public OrmHelper {
public:
    SharedMapper() : OrmHelper(Token{}) {}
    bool connectionHeld()
    {
        std::unique_lock lock(threadLock(), std::try_to_lock);
        return !lock.owns_lock();
    }
};

// A new file of the mapper with a table t, its first flush done.
struct MapperStore {
    MapperStore()
    {
        mapper->setDBPath(file);
        EXPECT_TRUE(mapper->executeSQL("create table t (b)"));
        dispatch::drain();
    }

    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "store.sqlite").string();
    const fd::Ref<SharedMapper> mapper = fd::make<SharedMapper>();
};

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

// Past the bound, the log is copied into the file on the checkpoint queue
// (a main-thread commit's once the thread has made no commit for
// kQuietSeconds); the next commit starts it again, and flushes only the
// log's new header (and the folder, at the connection's first flush of its log).
TEST(SqlCheckpoints, AFullLogIsFoldedBackOffTheCommittingThread)
{
    dispatch::VirtualClock clock;
    LogStore store;
    const std::uint64_t before = mainThreadSyncs();
    const int bytes = (SqlCheckpoints::kCheckpointPages + 100) * 4096;
    ASSERT_TRUE(store.db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(bytes)}));
    EXPECT_GT(logSize(store.file), bytes);
    EXPECT_EQ(mainThreadSyncs(), before) << syncedFiles(before);
    EXPECT_LE(framesAfterAQuietPause(clock, store), 2) << "the log was folded back and started again";
    EXPECT_LE(logSize(store.file), SqlCheckpoints::kLogLimitBytes);
    const std::vector<std::string> synced = tov::testing::mainThreadSyncedFiles();
    const std::vector<std::string> restart(synced.begin() + static_cast<std::ptrdiff_t>(before), synced.end());
    EXPECT_EQ(std::count(restart.begin(), restart.end(), store.file + "-wal"), 1) << syncedFiles(before);
    EXPECT_EQ(std::count(restart.begin(), restart.end(), store.dir.path().string()), 1) << syncedFiles(before);
    EXPECT_EQ(restart.size(), 2u) << syncedFiles(before);

    // The file itself now holds the rows: another connection reads them without the log's help.
    auto other = openFile(store.file, SqlJournal::Rollback);
    EXPECT_EQ(other->intForQuery("select max(length(b)) from t"), bytes);
    EXPECT_EQ(other->intForQuery("select count(*) from t"), 2);
    EXPECT_EQ(other->stringForQuery("pragma integrity_check"), "ok");
}

// After a burst the log starts again: the commits after the burst's other
// passes are copied by a last pass once the connection has made none for
// kQuietSeconds. Commits that never fill the log queue no pass: it goes on.
TEST(SqlCheckpoints, AfterABurstALastPassLetsTheLogStartAgain)
{
    enum class Burst { None, OnTheMainThread, OnAnotherThread };
    struct Case {
        const char* name;
        Burst burst;
    };
    const Case cases[] = {{"a few commits alone", Burst::None},
                          {"a burst on the main thread, then a few commits", Burst::OnTheMainThread},
                          {"a burst on another thread, then a few commits", Burst::OnAnotherThread}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch::VirtualClock clock;
        LogStore store;
        const auto fill = [&] {
            const int bytes = (SqlCheckpoints::kCheckpointPages + 100) * 4096;
            EXPECT_TRUE(store.db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(bytes)}));
        };
        if (c.burst == Burst::OnTheMainThread)
            fill();
        if (c.burst == Burst::OnAnotherThread)
            std::thread(fill).join();
        // The passes the burst queued have run.
        dispatch::drain();
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(store.db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(kRowBytes)}));
        const int frames = framesAfterAQuietPause(clock, store);
        if (c.burst == Burst::None)
            EXPECT_GT(frames, 10) << "the log goes on";
        else
            EXPECT_LE(frames, 2) << "the log started again";
        EXPECT_EQ(store.db->intForQuery("select count(*) from t"), c.burst == Burst::None ? 11 : 12);
        EXPECT_TRUE(store.db->close());
        dispatch::drain();
    }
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

// A burst keeps its log within four times what SQLite's own checkpoints
// keep, off the main thread (its commits wait for the passes) and on it (it
// copies the log itself past the bound); after the burst the log starts
// again, small.
TEST(SqlCheckpoints, ABurstKeepsTheLogWithinFourTimesSQLitesOwn)
{
    const off_t theirs = largestLogOfSQLitesOwnBurst();
    ASSERT_GT(theirs, 0);
    struct Case {
        const char* thread;
        bool onMain;
    };
    const Case cases[] = {{"another thread", false}, {"the main thread", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread);
        dispatch::VirtualClock clock;
        LogStore store;
        const std::uint64_t before = mainThreadSyncs();
        const std::uint64_t copiesBefore = SqlCheckpoints::mainThreadOverruns();
        const auto burst = [&] {
            return largestLogOfBurst(store.file, [&] {
                return store.db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(kRowBytes)});
            });
        };
        off_t ours = -1;
        if (c.onMain) {
            ours = burst();
        } else {
            std::thread writer([&] { ours = burst(); });
            writer.join();
        }
        const std::uint64_t syncs = mainThreadSyncs() - before;
        const std::uint64_t copies = SqlCheckpoints::mainThreadOverruns() - copiesBefore;
        const std::string thread = c.onMain ? "mainThread" : "otherThread";
        RecordProperty(thread + "LargestLogBytes", std::to_string(ours));
        RecordProperty(thread + "MainThreadSyncs", std::to_string(syncs));
        ASSERT_GT(ours, 0);
        EXPECT_LE(ours, 4 * theirs) << "SQLite's own checkpoints keep the log at " << theirs << " bytes";
        // What the bound costs the main thread: a copy flushes the log and the
        // file, the commit after it the new header; the folder once.
        EXPECT_EQ(copies > 0, c.onMain);
        EXPECT_LE(syncs, 3 * copies + 1) << syncedFiles(before);

        EXPECT_LE(framesAfterAQuietPause(clock, store), 2) << "the log started again";
        EXPECT_LE(logSize(store.file), SqlCheckpoints::kLogLimitBytes);
        EXPECT_EQ(store.db->intForQuery("select count(*) from t"), kBurstCommits + 1);
        EXPECT_TRUE(store.db->close());
        dispatch::drain();
    }
}

// The checkpoints take no lock a commit waits for: with a pass held at its
// flush of the log (its checkpoint lock taken, the copy to come), commits go
// on, and none asks for a lock. (A connection that only reads the log's
// header may still take its write lock for a moment, SQLite's own check of
// a header it read while a commit wrote it: a count of lock waits through a
// burst beside passes is not zero every time.)
TEST(SqlCheckpoints, NoCommitWaitsForACheckpointsLock)
{
    LogStore store;
    const int bytes = (SqlCheckpoints::kCheckpointPages + 100) * 4096;
    ASSERT_TRUE(store.db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(bytes)}));
    PassGate gate("store.sqlite-wal");
    SqlCheckpoints::checkpointInBackground(store.file);
    dispatch::drain();
    ASSERT_EQ(gate.held(), 1) << "the pass waits at its flush of the log";

    int waits = 0;
    sqlite3_busy_handler(store.db->sqliteHandle(), countLockWait, &waits);
    // A commit that found a lock taken fails at once.
    store.db->setBusyTimeout(0);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(store.db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(kRowBytes)}));
    EXPECT_EQ(waits, 0);
    gate.openGate();
    dispatch::drain();
    EXPECT_EQ(store.db->intForQuery("select count(*) from t"), 101);
    EXPECT_EQ(store.db->stringForQuery("pragma integrity_check"), "ok");
}

// A background commit past the bound waits for its pass after it let the
// mapper's connection go: a main-thread read meanwhile finds it free. The
// commit is a plain insert, or a transaction in a mapper block whose rows a
// nested block writes (as the chat stores several messages at once).
TEST(SqlCheckpoints, AWriterWaitsForItsPassWithoutHoldingTheSharedConnection)
{
    const fd::Value bytes[] = {fd::Value((SqlCheckpoints::kLogBoundPages + 100) * 4096)};
    const std::string insert = "insert into t values (randomblob(?))";
    struct Case {
        const char* name;
        std::function<bool(OrmHelper&)> commit;
        int rows;
    };
    const Case cases[] = {
        {"an insert", [&](OrmHelper& mapper) { return mapper.executeSQL(insert, bytes); }, 1},
        {"a transaction of a block",
         [&](OrmHelper& mapper) {
             bool done = false;
             mapper.executeDB([&](SqlDatabase* db) {
                 done = db && db->beginTransaction() && mapper.executeSQL(insert, bytes) &&
                        mapper.executeSQL("insert into t values (1)") && db->commit();
             });
             return done;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapperStore store;
        const fd::Ref<SharedMapper>& mapper = store.mapper;

        PassGate gate("store.sqlite-wal");
        bool committed = false;
        dispatch::Queue::global()->async([&] { committed = c.commit(*mapper); });
        // Returns once the writer waits for its pass, and the pass at the gate.
        dispatch::drain();
        const bool held = mapper->connectionHeld();
        EXPECT_FALSE(held) << "the writer waits for its pass holding the connection";
        if (!held) {
            EXPECT_EQ(mapper->executeScalarWithSQL("select count(*) from t"), std::to_string(c.rows));
        }
        gate.openGate();
        dispatch::drain();
        EXPECT_TRUE(committed);
    }
}

// The main thread reads beside a writer that filled the log and holds the
// connection: its reads end with their calls, and leave nothing that keeps
// the log from being copied and started again after the burst.
TEST(SqlCheckpoints, MainThreadReadsBesideABurstLetTheLogStartAgain)
{
    dispatch::VirtualClock clock;
    MapperStore store;
    const fd::Ref<SharedMapper>& mapper = store.mapper;
    const std::string& file = store.file;
    const fd::Value bytes[] = {fd::Value((SqlCheckpoints::kCheckpointPages + 100) * 4096)};
    {
        tov::testing::HeldWriter writer(*mapper, [&](SqlDatabase* db, const std::function<void()>& hold) {
            EXPECT_TRUE(db->executeUpdate("insert into t values (randomblob(?))", bytes));
            hold();
        });
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mapper->executeScalarWithSQL("select count(*) from t"), "1");
        EXPECT_GT(logSize(file), bytes[0].intValue());
        EXPECT_TRUE(writer.release()) << "the main thread's reads waited for the writer";
    }
    // The burst's passes, then its last one after a quiet pause.
    dispatch::drain();
    clock.advance(SqlCheckpoints::kQuietSeconds);
    ASSERT_TRUE(mapper->executeSQL("insert into t values (1)"));
    EXPECT_LE(framesInLog(file), 2) << "the log started again";
    EXPECT_LE(logSize(file), SqlCheckpoints::kLogLimitBytes);
    EXPECT_EQ(mapper->executeScalarWithSQL("select count(*) from t"), "2");
}
