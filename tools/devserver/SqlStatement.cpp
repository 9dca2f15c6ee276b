// Prepared statements.
#include "devserver/SqlStatement.h"

#include "devserver/Database.h"

#include <sqlite3.h>

#include <utility>

namespace tov::devserver {

SqlStatement::~SqlStatement()
{
    // Finalizing a null statement does nothing, so a moved-from object can be destroyed normally.
    sqlite3_finalize(statement_);
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr))
{
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept
{
    // Without this test, assigning an object to itself would finalize the very statement it is
    // meant to keep.
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
    // Placeholders count from 1, while result columns count from 0.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

fd::ErrorOr<bool> SqlStatement::step()
{
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return sqliteError(db_, "step");
}

fd::ErrorOr<void> SqlStatement::run()
{
    // One step carries out a statement that returns no rows. If there is a row, it is dropped.
    TOV_TRY(step());
    return {};
}

// An error ends the loop after earlier rows have already been passed to the callback.
fd::ErrorOr<void> SqlStatement::forEachRow(const std::function<void(const SqlStatement&)>& row)
{
    for (;;) {
        bool stepped = TOV_TRY(step());
        if (!stepped)
            return {};
        row(*this);
    }
}

void SqlStatement::reset()
{
    sqlite3_reset(statement_);
    // sqlite3_reset keeps the bound values; clearing them makes forgotten parameters NULL instead
    // of leftovers.
    sqlite3_clear_bindings(statement_);
}

std::int64_t SqlStatement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string SqlStatement::text(int column) const
{
    const unsigned char* p = sqlite3_column_text(statement_, column);
    // Asked after sqlite3_column_text, which may convert the value and so change its length. NULL
    // becomes an empty string; isNull() tells them apart.
    int n = sqlite3_column_bytes(statement_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

bool SqlStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

} // namespace tov::devserver
