// Checking connections out of the pool and back in.
#include "storage/SqlDatabasePool.h"

#include "dispatch/Queue.h"
#include "foundation/Log.h"

#include <algorithm>
#include <atomic>

namespace tov {

// Hands out open connections for one path and takes them back, keeping each in a checked-in or a
// checked-out list that is touched here only in blocks run on one serial queue. The block-running
// calls go through withDatabase, which takes a connection, runs the work outside that queue and
// then returns the connection, so work on different connections may overlap. A caller of db() must
// hand the connection back itself with pushDatabaseBackInPool, or it goes on counting toward the
// maximum.
fd::Ref<SqlDatabasePool> SqlDatabasePool::databasePoolWithPath(std::optional<std::string> path)
{
    return fd::make<SqlDatabasePool>(Token{}, std::move(path));
}

SqlDatabasePool::SqlDatabasePool(Token, std::optional<std::string> path) : path_(std::move(path))
{
    lockQueue_ = dispatch::Queue::serial("sqlkit." + description());
}

void SqlDatabasePool::executeLocked(const std::function<void()>& block)
{
    lockQueue_->sync(block);
}

fd::Ref<SqlDatabase> SqlDatabasePool::db()
{
    fd::Ref<SqlDatabase> db;
    executeLocked([&] {
        if (!databaseInPool_.empty()) {
            // The connection returned last goes out first. It moves to the checked-out list at
            // once, so the failure paths below must erase it again.
            db = databaseInPool_.back();
            databaseInPool_.pop_back();
            databaseOutPool_.push_back(db);
        } else {
            std::size_t total = databaseInPool_.size() + databaseOutPool_.size();
            // A maximum of 0 means no limit. With a maximum of 2 and two connections out, total is
            // 2, so a third call logs and returns nullptr.
            if (maximum_ > 0 && total >= maximum_) {
                fd::logWarning("Maximum number of databases (%ld) has already been reached!", static_cast<long>(total));
                return;
            }
            db = SqlDatabase::databaseWithPath(path_);
        }
        // Runs for reused connections too; open() returns true at once when the handle is already
        // open.
        if (!db->open()) {
            fd::logError("Could not open up the database at path %s", path_ ? path_->c_str() : "(null)");
            std::erase(databaseOutPool_, db);
            db = nullptr;
            return;
        }
        // The delegate is asked on every checkout, not only for new connections. A refusal closes
        // the connection and drops it from the pool, and the caller gets nullptr.
        if (auto delegate = delegate_.lock(); delegate && !delegate->databasePoolShouldAddDatabaseToPool(*this, *db)) {
            db->close();
            std::erase(databaseOutPool_, db);
            db = nullptr;
            return;
        }
        // A reused connection is already listed from above; a new one is listed only here, after
        // it opened and was accepted, so a failed one never counts.
        if (std::find(databaseOutPool_.begin(), databaseOutPool_.end(), db) == databaseOutPool_.end())
            databaseOutPool_.push_back(db);
    });
    return db;
}

void SqlDatabasePool::pushDatabaseBackInPool(const fd::Ref<SqlDatabase>& db)
{
    if (!db)
        return;
    executeLocked([&] {
        // Returning a connection twice would list it twice and let two callers hold it at once.
        if (std::find(databaseInPool_.begin(), databaseInPool_.end(), db) != databaseInPool_.end()) {
            fd::logWarning("Database already in pool: The SqlDatabase being put back into the pool is already present in "
                    "the pool");
            return;
        }
        databaseInPool_.push_back(db);
        std::erase(databaseOutPool_, db);
    });
}

template <class Work> auto SqlDatabasePool::withDatabase(Work work)
{
    fd::Ref<SqlDatabase> db = this->db();
    // The work also runs when no connection could be had, with a null pointer, so blocks must test
    // for it; the return below then does nothing.
    auto result = work(db.get());
    pushDatabaseBackInPool(db);
    return result;
}

bool SqlDatabasePool::inDatabase(const SqlDatabaseQueue::Block& block)
{
    return withDatabase([&](SqlDatabase* db) {
        block(db);
        return db != nullptr;
    });
}

bool SqlDatabasePool::beginTransaction(SqlTransaction kind, const SqlDatabaseQueue::TransactionBlock& block)
{
    return withDatabase([&](SqlDatabase* db) { return runSqlTransaction(db, kind, block); });
}

bool SqlDatabasePool::inTransaction(const SqlDatabaseQueue::TransactionBlock& block)
{
    return beginTransaction(SqlTransaction::Exclusive, block);
}

bool SqlDatabasePool::inDeferredTransaction(const SqlDatabaseQueue::TransactionBlock& block)
{
    return beginTransaction(SqlTransaction::Deferred, block);
}

fd::ErrorOr<void> SqlDatabasePool::inSavePoint(const SqlDatabaseQueue::TransactionBlock& block)
{
    // One counter serves all pools in the process, giving savePoint0, savePoint1 and so on; it is
    // atomic because pools do not share a lock queue.
    static std::atomic<long> counter{0};
    return withDatabase([&](SqlDatabase* db) {
        return runSqlSavePoint(db, "savePoint" + std::to_string(counter.fetch_add(1)), block);
    });
}

std::size_t SqlDatabasePool::countOfCheckedInDatabases()
{
    std::size_t count = 0;
    executeLocked([&] { count = databaseInPool_.size(); });
    return count;
}

std::size_t SqlDatabasePool::countOfCheckedOutDatabases()
{
    std::size_t count = 0;
    executeLocked([&] { count = databaseOutPool_.size(); });
    return count;
}

std::size_t SqlDatabasePool::countOfOpenDatabases()
{
    std::size_t count = 0;
    executeLocked([&] { count = databaseInPool_.size() + databaseOutPool_.size(); });
    return count;
}

void SqlDatabasePool::releaseAllDatabases()
{
    executeLocked([&] {
        // Drops only the pool's references: a connection still held by a caller lives on, and
        // pushing it back later adds it to the checked-in list again.
        databaseInPool_.clear();
        databaseOutPool_.clear();
    });
}

} // namespace tov
