// The database queue: one connection, one serial dispatch queue.
#include "storage/SqlDatabaseQueue.h"

#include "storage/SqlCheckpoints.h"

#include "dispatch/Queue.h"
#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <sqlite3.h>
#include <vector>

namespace tov {

namespace {

// The database queues whose blocks this thread is inside. Every block of a
// queue runs through perform(), which records it here on the thread that runs
// it (the caller's or a worker), so this alone tells a nested call.
thread_local std::vector<const SqlDatabaseQueue*> tRunning;

fd::Error noDatabaseError()
{
    return fd::Error::withDescription(kSqlDatabaseErrorDomain, SQLITE_MISUSE, "The database is not open.");
}

} // namespace

bool runSqlTransaction(SqlDatabase* db, SqlTransaction kind, const SqlDatabaseQueue::TransactionBlock& block)
{
    if (!db)
        return false;
    return db->runInTransaction(kind, [&](bool* rollback) {
        if (block)
            block(db, rollback);
    });
}

fd::ErrorOr<void> runSqlSavePoint(SqlDatabase* db, const std::string& name,
                                  const SqlDatabaseQueue::TransactionBlock& block)
{
    if (!db)
        return noDatabaseError();
    return db->runInSavePoint(name, [&](bool* rollback) {
        if (block)
            block(db, rollback);
    });
}

fd::Ref<SqlDatabaseQueue> SqlDatabaseQueue::databaseQueueWithPath(std::optional<std::string> path, int flags,
                                                                  SqlJournal journal)
{
    auto db = SqlDatabase::databaseWithPath(path);
    db->setJournal(journal);
    if (!db->openWithFlags(flags)) {
        fd::logError("Could not create database queue for path %s", path ? path->c_str() : "(null)");
        return nullptr;
    }
    return fd::make<SqlDatabaseQueue>(Token{}, std::move(path), flags, std::move(db));
}

SqlDatabaseQueue::SqlDatabaseQueue(Token, std::optional<std::string> path, int flags, fd::Ref<SqlDatabase> db)
    : path_(std::move(path)), db_(std::move(db)), openFlags_(flags), journal_(db_->journal())
{
    queue_ = dispatch::Queue::serial("sqlkit." + description());
}

SqlDatabaseQueue::~SqlDatabaseQueue()
{
    if (db_)
        db_->close();
}

const std::string& SqlDatabaseQueue::label() const
{
    return queue_->label();
}

SqlDatabase* SqlDatabaseQueue::database()
{
    if (db_)
        return db_.get();
    auto db = SqlDatabase::databaseWithPath(path_);
    db->setJournal(journal_);
    if (!db->openWithFlags(openFlags_)) {
        fd::logError("SqlDatabaseQueue could not reopen database for path %s", path_ ? path_->c_str() : "(null)");
        return nullptr;
    }
    db_ = std::move(db);
    return db_.get();
}

bool SqlDatabaseQueue::perform(const std::function<void()>& work)
{
    // Other threads wait for this queue: a commit that must wait for a
    // checkpoint waits once the queue is let go.
    SqlCheckpoints::SharedConnectionScope shared;
    if (std::find(tRunning.begin(), tRunning.end(), this) != tRunning.end()) {
        fd::logError("SqlDatabaseQueue %s is used from inside its own block; the call is refused.", description().c_str());
        return false;
    }
    queue_->sync([&] {
        tRunning.push_back(this);
        work();
        tRunning.pop_back();
    });
    return true;
}

bool SqlDatabaseQueue::inDatabase(const Block& block)
{
    return perform([&] {
        SqlDatabase* db = database();
        block(db);
        if (db && db->hasOpenResultSets())
            fd::logWarning("Warning: there is at least one open result set around after performing [SqlDatabaseQueue "
                    "inDatabase:]");
    });
}

bool SqlDatabaseQueue::beginTransaction(SqlTransaction kind, const TransactionBlock& block)
{
    bool ok = false;
    if (!perform([&] { ok = runSqlTransaction(database(), kind, block); }))
        return false;
    return ok;
}

bool SqlDatabaseQueue::inTransaction(const TransactionBlock& block)
{
    return beginTransaction(SqlTransaction::Exclusive, block);
}

bool SqlDatabaseQueue::inDeferredTransaction(const TransactionBlock& block)
{
    return beginTransaction(SqlTransaction::Deferred, block);
}

fd::ErrorOr<void> SqlDatabaseQueue::inSavePoint(const TransactionBlock& block)
{
    static std::atomic<long> counter{0};
    fd::ErrorOr<void> result = noDatabaseError();
    perform([&] { result = runSqlSavePoint(database(), "savePoint" + std::to_string(counter.fetch_add(1)), block); });
    return result;
}

void SqlDatabaseQueue::close()
{
    perform([&] {
        if (db_)
            db_->close();
        db_ = nullptr;
    });
}

} // namespace tov
