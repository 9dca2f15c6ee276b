// One prepared statement of a connection, kept in the connection's statement
// cache under its SQL text and lent to at most one open result set at a time.
#pragma once

#include "foundation/Object.h"

#include <memory>
#include <string>

struct sqlite3_stmt;

namespace tov {

class SqlStatement : public fd::Object {
public:
    // `handleAlive` expires when the connection's handle closes; a statement
    // the close already finalized is then not finalized again.
    SqlStatement(sqlite3_stmt* statement, std::string query, std::weak_ptr<void> handleAlive);
    ~SqlStatement() override;

    sqlite3_stmt* statement() const { return statement_; }
    const std::string& query() const { return *query_; }
    // The text as shared with the result sets that run the statement.
    const std::shared_ptr<const std::string>& sharedQuery() const { return query_; }
    void setQuery(std::string query) { query_ = std::make_shared<const std::string>(std::move(query)); }
    long useCount() const { return useCount_; }
    void setUseCount(long count) { useCount_ = count; }
    bool inUse() const { return inUse_; }
    void setInUse(bool inUse) { inUse_ = inUse; }

    // Resets the prepared statement and clears the in-use mark; SQLite's result.
    int reset();
    // Finalizes the prepared statement and clears the in-use mark; SQLite's result.
    int close();

    std::string className() const override { return "SqlStatement"; }
    // "<SqlStatement: 0x...> 3 hit(s) for query select ...".
    std::string description() const override;

private:
    sqlite3_stmt* statement_;
    std::shared_ptr<const std::string> query_;
    std::weak_ptr<void> handleAlive_;
    long useCount_ = 0;
    bool inUse_ = false;
};

} // namespace tov
