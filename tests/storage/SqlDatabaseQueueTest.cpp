// The database queue and pool: serialised blocks from many threads,
// transactions, savepoints, reopening, refused nesting and pool limits.
#include "storage/SqlDatabasePool.h"
#include "storage/SqlDatabaseQueue.h"
#include "storage/SqlResultSet.h"

#include "support/LogCapture.h"
#include "support/TestHome.h"

#include "dispatch/Semaphore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace tov;
using tov::testing::LogCapture;

namespace {

// Each test gets its own temporary directory, a queue on a file inside it and an empty one-column
// table t. Blocks handed to the queue receive the connection and change t, and the tests then look
// at the result through count(). That helper is itself a queued block, so it must not be called
// from inside another one. The pool tests at the end do without this fixture and build their own
// pool.
class DatabaseQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = (dir_.path() / "queue.sqlite").string();
        queue_ = SqlDatabaseQueue::databaseQueueWithPath(file_);
        ASSERT_NE(queue_, nullptr);
        // A failed ASSERT here returns from the lambda, not from SetUp. gtest still skips the test
        // body, because the fatal failure has been recorded.
        queue_->inDatabase([](SqlDatabase* db) { ASSERT_TRUE(db->executeUpdate("create table t (a)")); });
    }

    // Starts from -1, a value count(*) cannot give, so a block that did not run is not mistaken
    // for an empty table.
    int count()
    {
        int n = -1;
        queue_->inDatabase([&](SqlDatabase* db) { n = db->intForQuery("select count(*) from t"); });
        return n;
    }

    // Members are destroyed in reverse order, so the queue reference is dropped before the
    // directory that holds its file.
    tov::testing::TempDir dir_;
    std::string file_;
    fd::Ref<SqlDatabaseQueue> queue_;
};

} // namespace

// Forces the overlap instead of hoping for it: the first block stays inside the queue until the
// second thread is about to call. If blocks could interleave, "second runs" could land before
// "first ends".
TEST_F(DatabaseQueue, BlocksFromTwoThreadsRunOneAfterTheOther)
{
    std::mutex mutex;
    std::vector<std::string> events;
    // The vector is written from two threads. The mutex keeps it intact even if the queue let the
    // blocks overlap, so a broken queue shows up as a wrong order and not as a data race.
    auto record = [&](const char* e) {
        std::lock_guard lock(mutex);
        events.emplace_back(e);
    };
    auto firstInside = dispatch::Semaphore::make(0);
    auto secondCalling = dispatch::Semaphore::make(0);

    std::thread first([&] {
        queue_->inDatabase([&](SqlDatabase*) {
            record("first begins");
            firstInside->signal();
            secondCalling->wait();
            record("first ends");
        });
    });
    // The second thread starts after the first block is known to be inside; otherwise it could
    // reach the queue first and reverse the expected order.
    firstInside->wait();
    std::thread second([&] {
        // Signalled before the call, because inDatabase waits for its turn. Signalling from inside
        // the block would deadlock: the first block waits for the signal while holding the queue.
        secondCalling->signal();
        queue_->inDatabase([&](SqlDatabase*) { record("second runs"); });
    });
    first.join();
    second.join();
    EXPECT_EQ(events, (std::vector<std::string>{"first begins", "first ends", "second runs"}));
}

TEST_F(DatabaseQueue, ManyThreadsShareOneConnection)
{
    // Durability is not under test here; skip the disk flushes.
    queue_->inDatabase([](SqlDatabase* db) { ASSERT_TRUE(db->executeUpdate("PRAGMA synchronous=OFF")); });
    std::vector<std::thread> threads;
    // t is captured by value, since the loop variable changes while the threads run. The rest is
    // captured by reference and outlives them because of the joins below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                queue_->inDatabase(
                    [&](SqlDatabase* db) { EXPECT_TRUE(db->executeUpdate("insert into t values (?)", {fd::Value(t)})); });
        });
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads times 50 inserts; a lost or refused insert would give less than 400.
    EXPECT_EQ(count(), 400);
}

TEST_F(DatabaseQueue, TransactionsCommitTogetherOrRollBack)
{
    // A rollback the block asks for is not a failure: the call still returns true, and the two
    // rows are gone.
    EXPECT_TRUE(queue_->inTransaction([](SqlDatabase* db, bool* rollback) {
        db->executeUpdate("insert into t values (1)");
        db->executeUpdate("insert into t values (2)");
        *rollback = true;
    }));
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(queue_->inDeferredTransaction([](SqlDatabase* db, bool*) {
        db->executeUpdate("insert into t values (1)");
        db->executeUpdate("insert into t values (2)");
    }));
    EXPECT_EQ(count(), 2);

    // The savepoint behaves like the transaction above: row 3 is undone, the count stays at 2, and
    // the result is ok.
    fd::ErrorOr<void> savePoint = queue_->inSavePoint([](SqlDatabase* db, bool* rollback) {
        db->executeUpdate("insert into t values (3)");
        *rollback = true;
    });
    EXPECT_TRUE(savePoint.ok());
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseQueue, AFailedBeginSkipsTheBlock)
{
    // A transaction left open makes the next BEGIN fail.
    queue_->inDatabase([](SqlDatabase* db) { ASSERT_TRUE(db->beginTransaction()); });
    bool ran = false;
    LogCapture log;
    EXPECT_FALSE(queue_->inTransaction([&](SqlDatabase*, bool*) { ran = true; }));
    EXPECT_FALSE(ran);
    // Ends the transaction left open above, so that the failure in the next part can come from the
    // other connection's lock alone.
    queue_->inDatabase([](SqlDatabase* db) { ASSERT_TRUE(db->rollback()); });

    // Another connection holding the lock: BEGIN times out and the block is skipped.
    auto holder = SqlDatabase::databaseWithPath(file_);
    ASSERT_TRUE(holder->open());
    ASSERT_TRUE(holder->beginTransaction());
    // A short busy timeout keeps the refused BEGIN from holding up the test.
    queue_->inDatabase([](SqlDatabase* db) { db->setBusyTimeout(0.05); });
    EXPECT_FALSE(queue_->inTransaction([&](SqlDatabase*, bool*) { ran = true; }));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(holder->rollback());
    // The same call succeeds once the holder lets go, which ties the failure above to the lock.
    EXPECT_TRUE(queue_->inTransaction([&](SqlDatabase*, bool*) { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(DatabaseQueue, NestedUseFailsInsteadOfHanging)
{
    LogCapture log;
    bool nestedRan = false;
    // These two start as true, the opposite of what is expected, so the checks pass after the
    // refused calls have really stored false.
    bool nestedResult = true;
    bool nestedTransaction = true;
    fd::ErrorOr<void> nestedSavePoint;
    EXPECT_TRUE(queue_->inDatabase([&](SqlDatabase*) {
        nestedResult = queue_->inDatabase([&](SqlDatabase*) { nestedRan = true; });
        nestedTransaction = queue_->inTransaction([&](SqlDatabase*, bool*) { nestedRan = true; });
        nestedSavePoint = queue_->inSavePoint([&](SqlDatabase*, bool*) { nestedRan = true; });
    }));
    EXPECT_FALSE(nestedResult);
    EXPECT_FALSE(nestedTransaction);
    EXPECT_FALSE(nestedSavePoint.ok());
    EXPECT_FALSE(nestedRan);
    EXPECT_TRUE(log.hasPrefix("SqlDatabaseQueue <SqlDatabaseQueue: 0x"));

    // A nested call through a second queue is refused as well.
    auto other = SqlDatabaseQueue::databaseQueueWithPath(std::nullopt);
    // Set back to true so that the refusal has to be shown again.
    nestedResult = true;
    // The calls go queue_, other, queue_. At the innermost call the current queue is other, so
    // comparing with the current queue alone would miss the cycle and hang.
    queue_->inDatabase([&](SqlDatabase*) {
        other->inDatabase([&](SqlDatabase*) { nestedResult = queue_->inDatabase([](SqlDatabase*) {}); });
    });
    EXPECT_FALSE(nestedResult);
}

// The table survives close() because it lives in the file, so the insert works on the reopened
// connection without creating t again.
TEST_F(DatabaseQueue, CloseThenUseReopens)
{
    queue_->close();
    queue_->inDatabase([](SqlDatabase* db) {
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    });
    EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseQueue, OpenFailuresAreLogged)
{
    LogCapture log;
    const std::string missing = (dir_.path() / "missing" / "x.sqlite").string();
    EXPECT_EQ(SqlDatabaseQueue::databaseQueueWithPath(missing), nullptr);
    EXPECT_TRUE(log.has("Could not create database queue for path " + missing));

    // A file that opened once but cannot be reopened: the block gets no connection.
    auto readOnly = SqlDatabaseQueue::databaseQueueWithPath(file_, kSqlOpenReadOnly);
    ASSERT_NE(readOnly, nullptr);
    // Read-only flags do not create a file, so with the file removed below the next use cannot
    // reopen it.
    readOnly->close();
    std::filesystem::remove(file_);
    bool sawNull = false;
    // inDatabase still runs its block and passes null when reopening fails, so a block must be
    // ready for a null connection. inTransaction reports false instead.
    readOnly->inDatabase([&](SqlDatabase* db) { sawNull = db == nullptr; });
    EXPECT_TRUE(sawNull);
    EXPECT_TRUE(log.has("SqlDatabaseQueue could not reopen database for path " + file_));
    EXPECT_FALSE(readOnly->inTransaction([](SqlDatabase*, bool*) {}));
}

// Both queues use the same path, so the label has to come from something that differs between
// queue objects.
TEST_F(DatabaseQueue, QueuesOnOnePathHaveTheirOwnLabels)
{
    auto other = SqlDatabaseQueue::databaseQueueWithPath(file_);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(queue_->label(), other->label());
    EXPECT_TRUE(queue_->label().starts_with("sqlkit.<SqlDatabaseQueue: 0x"));
    // The second queue runs while the first is inside its block.
    bool otherRan = false;
    // Nesting is refused for a queue that is already in use further up, not for a different queue,
    // even one on the same file.
    queue_->inDatabase([&](SqlDatabase*) { otherRan = other->inDatabase([](SqlDatabase*) {}); });
    EXPECT_TRUE(otherRan);
}

TEST_F(DatabaseQueue, OpenCursorsAfterABlockAreReported)
{
    LogCapture log;
    fd::Ref<SqlResultSet> kept;
    // kept outlives the block, so its cursor is still open when the queue looks for open result
    // sets afterwards.
    queue_->inDatabase([&](SqlDatabase* db) { kept = db->executeQuery("select * from t"); });
    EXPECT_TRUE(log.has("Warning: there is at least one open result set around after performing [SqlDatabaseQueue "
                        "inDatabase:]"));
}

TEST(DatabasePool, ConnectionsAreCheckedOutUpToTheMaximum)
{
    tov::testing::TempDir dir;
    auto pool = SqlDatabasePool::databasePoolWithPath((dir.path() / "pool.sqlite").string());
    pool->setMaximumNumberOfDatabasesToCreate(1);
    LogCapture log;
    auto first = pool->db();
    ASSERT_NE(first, nullptr);
    // With a limit of 1 and that connection checked out, db() returns null at once instead of
    // waiting for it to come back.
    EXPECT_EQ(pool->db(), nullptr);
    EXPECT_TRUE(log.has("Maximum number of databases (1) has already been reached!"));
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 1u);
    pool->pushDatabaseBackInPool(first);
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 1u);
    // Returning the same connection twice is logged and adds nothing: one connection stays open,
    // and the next db() hands out that same one.
    pool->pushDatabaseBackInPool(first);
    EXPECT_TRUE(log.hasPrefix("Database already in pool"));
    EXPECT_EQ(pool->countOfOpenDatabases(), 1u);
    EXPECT_EQ(pool->db(), first);
    // The block calls below take a connection from the pool themselves. With the limit at 1 they
    // would get none if this one were still checked out.
    pool->pushDatabaseBackInPool(first);

    EXPECT_TRUE(pool->inTransaction([](SqlDatabase* db, bool*) { db->executeUpdate("create table t (a)"); }));
    EXPECT_TRUE(pool->inSavePoint([](SqlDatabase* db, bool* rollback) {
                        db->executeUpdate("insert into t values (1)");
                        *rollback = true;
                    })
                    .ok());
    // The -1 separates a block that did not run from the expected 0, which shows that the
    // savepoint's insert was undone.
    int n = -1;
    EXPECT_TRUE(pool->inDatabase([&](SqlDatabase* db) { n = db->intForQuery("select count(*) from t"); }));
    EXPECT_EQ(n, 0);
    pool->releaseAllDatabases();
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
}

// A refused connection is neither handed out nor counted as open, and a block call that needs one
// returns false.
TEST(DatabasePool, TheDelegateMayRefuseAConnection)
{
    struct Refusing : SqlDatabasePoolDelegate {
        bool databasePoolShouldAddDatabaseToPool(SqlDatabasePool&, SqlDatabase&) override { return false; }
    };
    // This local reference keeps the delegate alive for the whole test, whatever kind of reference
    // the pool holds.
    auto delegate = std::make_shared<Refusing>();
    auto pool = SqlDatabasePool::databasePoolWithPath(std::nullopt);
    pool->setDelegate(delegate);
    EXPECT_EQ(pool->db(), nullptr);
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
    EXPECT_FALSE(pool->inTransaction([](SqlDatabase*, bool*) {}));
}
