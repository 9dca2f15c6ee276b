// Prepared statements of the SQL layer.
#include "storage/SqlStatement.h"

#include <sqlite3.h>

namespace tov {

SqlStatement::SqlStatement(sqlite3_stmt* statement, std::string query, std::weak_ptr<void> handleAlive)
    : statement_(statement), query_(std::make_shared<const std::string>(std::move(query))),
      handleAlive_(std::move(handleAlive))
{}

SqlStatement::~SqlStatement()
{
    close();
}

int SqlStatement::reset()
{
    inUse_ = false;
    return statement_ ? sqlite3_reset(statement_) : SQLITE_OK;
}

int SqlStatement::close()
{
    int rc = SQLITE_OK;
    if (statement_ && !handleAlive_.expired())
        rc = sqlite3_finalize(statement_);
    statement_ = nullptr;
    inUse_ = false;
    return rc;
}

std::string SqlStatement::description() const
{
    return Object::description() + " " + std::to_string(useCount_) + " hit(s) for query " + *query_;
}

} // namespace tov
