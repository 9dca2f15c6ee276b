// Busy handling: a database locked by another connection or another process
// makes calls fail once the retry limits pass, never hang.
#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"

#include "support/LogCapture.h"
#include "PeerProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tov;
using tov::testing::LogCapture;

namespace {

// Checks that a locked database makes calls fail within a time limit and that the same connection
// works again once the lock is gone. SetUp creates a file with an empty table t; each test then
// has a holder, either a second connection or a PeerProcess, take the lock while a connection from
// openWaiting() tries its calls. The holder must have its lock before the waiting calls begin, or
// they would succeed.
class SqlBusy : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = (dir_.path() / "busy.sqlite").string();
        auto setup = SqlDatabase::databaseWithPath(file_);
        ASSERT_TRUE(setup->open());
        ASSERT_TRUE(setup->executeUpdate("create table t (a)"));
    }

    fd::Ref<SqlDatabase> openWaiting(double timeout, int retries = 0)
    {
        auto db = SqlDatabase::databaseWithPath(file_);
        EXPECT_TRUE(db->open());
        db->setBusyTimeout(timeout);
        db->setBusyRetryTimeout(retries);
        return db;
    }

    // Every kind of call fails while the file is locked, each within `limit`.
    void expectCallsFail(SqlDatabase& db, std::chrono::milliseconds limit)
    {
        struct Call {
            const char* name;
            std::function<bool()> run;
        };
        const std::vector<Call> calls = {
            {"update", [&] { return db.executeUpdate("insert into t values (1)"); }},
            {"query", [&] {
                 // SQLite runs a statement at its first step, so the lock may be met only in
                 // next(); the query counts as successful only when a row comes back.
                 auto rs = db.executeQuery("select count(*) from t");
                 return rs && rs->next();
             }},
            {"validate", [&] { return db.validateSQL("select * from t").ok(); }},
            {"begin", [&] { return db.beginTransaction(); }},
        };
        // EXPECT rather than ASSERT, so one call that gets through does not hide the results of
        // the others.
        for (const Call& call : calls) {
            auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(call.run()) << call.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, limit) << call.name;
        }
    }

    tov::testing::TempDir dir_;
    std::string file_;
};

} // namespace

TEST_F(SqlBusy, ALockHeldByAnotherConnectionTimesOut)
{
    auto holder = openWaiting(1);
    // The lock must keep out readers too, since expectCallsFail also wants a plain select to fail.
    ASSERT_TRUE(holder->beginTransaction());
    ASSERT_TRUE(holder->executeUpdate("insert into t values (0)"));

    LogCapture log;
    auto waiting = openWaiting(0.05);
    expectCallsFail(*waiting, std::chrono::seconds(2));
    EXPECT_TRUE(log.has("Database busy"));
    EXPECT_TRUE(log.hasPrefix("executeUpdate:"));

    ASSERT_TRUE(holder->commit());
    EXPECT_TRUE(waiting->executeUpdate("insert into t values (1)"));
    // The holder's 0 and the 1 just inserted: the insert that failed earlier left no row.
    EXPECT_EQ(waiting->intForQuery("select count(*) from t"), 2);
}

TEST_F(SqlBusy, TheRetryCountAlsoEndsTheWait)
{
    auto holder = openWaiting(1);
    ASSERT_TRUE(holder->beginTransaction());
    // A count limit ends the wait long before the (large) time-out.
    auto waiting = openWaiting(600, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waiting->executeUpdate("insert into t values (1)"));
    // Five seconds against a time-out of 600, so passing shows that the count of 3 ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(holder->rollback());
}

TEST_F(SqlBusy, ALockHeldByAnotherProcessTimesOut)
{
    tov::testing::PeerProcess peer({"lock", file_});
    ASSERT_TRUE(peer.started());
    // Blocks until the peer says it holds the lock; without this the first calls could run before
    // it.
    ASSERT_EQ(peer.readLine(), "locked");

    auto waiting = openWaiting(0.05);
    expectCallsFail(*waiting, std::chrono::seconds(2));

    // Closing the peer's input ends it, and its lock goes with it, so the insert that follows can
    // succeed.
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_TRUE(waiting->executeUpdate("insert into t values (1)"));
    EXPECT_EQ(waiting->intForQuery("select count(*) from peer"), 1);
}
