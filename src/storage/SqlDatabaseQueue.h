// Serialises all use of one connection on a private serial dispatch queue, so
// that any thread may share a database file: each call runs its block on the
// queue with the connection and returns when the block is done.
//
// Calling the queue from inside one of its own blocks would wait on itself;
// such a nested call is refused (logged, the block is not run) instead.
#pragma once

#include "storage/SqlDatabase.h"

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <functional>
#include <optional>
#include <string>

namespace tov::dispatch {
class Queue;
}

namespace tov {

class SqlDatabaseQueue : public fd::Object {
    struct Token {};

public:
    using Block = std::function<void(SqlDatabase* db)>;
    using TransactionBlock = std::function<void(SqlDatabase* db, bool* rollback)>;

    // Opens the database (nullopt: in memory) with the journal, which a reopen
    // takes too; nullptr, logged, when it cannot be opened.
    static fd::Ref<SqlDatabaseQueue> databaseQueueWithPath(std::optional<std::string> path,
                                                           int flags = kSqlOpenReadWrite | kSqlOpenCreate,
                                                           SqlJournal journal = SqlJournal::Rollback);
    SqlDatabaseQueue(Token, std::optional<std::string> path, int flags, fd::Ref<SqlDatabase> db);
    ~SqlDatabaseQueue() override;

    const std::optional<std::string>& path() const { return path_; }
    int openFlags() const { return openFlags_; }
    const std::string& label() const;

    // Runs the block with the connection (nullptr when it cannot be reopened).
    // False, without running the block, for a nested call.
    bool inDatabase(const Block& block);
    // The block's writes are committed together, or rolled back when it sets
    // *rollback. False when the transaction could not begin (the block is
    // then not run), when its end failed, or for a nested call.
    bool inTransaction(const TransactionBlock& block);
    bool inDeferredTransaction(const TransactionBlock& block);
    bool beginTransaction(SqlTransaction kind, const TransactionBlock& block);
    // Runs the block inside a savepoint "savePoint<n>"; the last error of its steps.
    fd::ErrorOr<void> inSavePoint(const TransactionBlock& block);
    // Closes the connection; the next call opens it again.
    void close();

    std::string className() const override { return "SqlDatabaseQueue"; }

private:
    // The connection, reopened when closed; for use on the queue only.
    SqlDatabase* database();
    // Runs on the queue unless the caller is already inside this queue's block.
    bool perform(const std::function<void()>& work);

    std::optional<std::string> path_;
    fd::Ref<dispatch::Queue> queue_;
    fd::Ref<SqlDatabase> db_;
    int openFlags_;
    SqlJournal journal_;
};

// Shared by the queue and the pool: a transaction or a savepoint on a
// connection that may be missing (then false, or an error).
bool runSqlTransaction(SqlDatabase* db, SqlTransaction kind, const SqlDatabaseQueue::TransactionBlock& block);
fd::ErrorOr<void> runSqlSavePoint(SqlDatabase* db, const std::string& name,
                                  const SqlDatabaseQueue::TransactionBlock& block);

} // namespace tov
