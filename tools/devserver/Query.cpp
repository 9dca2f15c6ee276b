// Prepared statements.
#include "devserver/Query.h"

#include "devserver/Database.h"

#include <sqlite3.h>

#include <utility>

namespace tov::devserver {

Query::~Query()
{
    // Finalizing null does nothing, so destroying a moved-from Query is harmless.
    sqlite3_finalize(statement_);
}

// The source is left with a null statement, so that one object alone finalizes it.
Query::Query(Query&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr))
{
}

Query& Query::operator=(Query&& other) noexcept
{
    // Without this test, assigning a Query to itself would finalize its statement and then keep
    // the dead pointer.
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Query& Query::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Query& Query::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
    // away before step().
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

fd::ErrorOr<bool> Query::step()
{
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return sqliteError(db_, "step");
}

fd::ErrorOr<void> Query::run()
{
    // Steps once and passes on only an error; the row-or-done answer is dropped.
    TOV_TRY(step());
    return {};
}

// The callback gets this same Query, placed on the current row. It must copy what it needs, since
// the next step moves on. The first error ends the loop, after earlier rows have already been
// handed out.
fd::ErrorOr<void> Query::forEachRow(const std::function<void(const Query&)>& row)
{
    for (;;) {
        bool stepped = TOV_TRY(step());
        if (!stepped)
            return {};
        row(*this);
    }
}

void Query::reset()
{
    // Resetting alone keeps the old parameters; clearing them makes each one NULL until it is
    // bound again.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t Query::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string Query::text(int column) const
{
    // The text is fetched before its length because fetching may convert the value, and the length
    // must be that of the converted form. A NULL column gives an empty string, which isNull()
    // tells from a real empty text.
    const unsigned char* p = sqlite3_column_text(statement_, column);
    int n = sqlite3_column_bytes(statement_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

bool Query::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

} // namespace tov::devserver
