// A set of connections to one database, checked out and back in under a lock
// queue; each checked-out connection is used by one thread at a time. The
// block forms run on the caller's thread.
#pragma once

#include "storage/SqlDatabase.h"
#include "storage/SqlDatabaseQueue.h"

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tov::dispatch {
class Queue;
}

namespace tov {

class SqlDatabasePool;

class SqlDatabasePoolDelegate {
public:
    virtual ~SqlDatabasePoolDelegate() = default;
    // Whether a newly checked-out connection may join the pool; false closes it.
    virtual bool databasePoolShouldAddDatabaseToPool(SqlDatabasePool&, SqlDatabase&) { return true; }
};

class SqlDatabasePool : public fd::Object {
    struct Token {};

public:
    static fd::Ref<SqlDatabasePool> databasePoolWithPath(std::optional<std::string> path);
    SqlDatabasePool(Token, std::optional<std::string> path);

    const std::optional<std::string>& path() const { return path_; }
    void setDelegate(fd::Weak<SqlDatabasePoolDelegate> delegate) { delegate_ = std::move(delegate); }
    // 0: no limit.
    unsigned maximumNumberOfDatabasesToCreate() const { return maximum_; }
    void setMaximumNumberOfDatabasesToCreate(unsigned maximum) { maximum_ = maximum; }

    // Checks a connection out (an idle one, else a new one); nullptr, logged,
    // at the maximum or when it cannot be opened.
    fd::Ref<SqlDatabase> db();
    // Returns a checked-out connection; one that is already idle is logged and ignored.
    void pushDatabaseBackInPool(const fd::Ref<SqlDatabase>& db);

    bool inDatabase(const SqlDatabaseQueue::Block& block);
    bool inTransaction(const SqlDatabaseQueue::TransactionBlock& block);
    bool inDeferredTransaction(const SqlDatabaseQueue::TransactionBlock& block);
    bool beginTransaction(SqlTransaction kind, const SqlDatabaseQueue::TransactionBlock& block);
    fd::ErrorOr<void> inSavePoint(const SqlDatabaseQueue::TransactionBlock& block);

    std::size_t countOfCheckedInDatabases();
    std::size_t countOfCheckedOutDatabases();
    std::size_t countOfOpenDatabases();
    // Forgets every connection; they close when released.
    void releaseAllDatabases();
    void executeLocked(const std::function<void()>& block);

    std::string className() const override { return "SqlDatabasePool"; }

private:
    // Checks out, runs the work with the connection, checks it back in.
    template <class Work> auto withDatabase(Work work);

    std::optional<std::string> path_;
    fd::Ref<dispatch::Queue> lockQueue_;
    std::vector<fd::Ref<SqlDatabase>> databaseInPool_;
    std::vector<fd::Ref<SqlDatabase>> databaseOutPool_;
    fd::Weak<SqlDatabasePoolDelegate> delegate_;
    unsigned maximum_ = 0;
};

} // namespace tov
