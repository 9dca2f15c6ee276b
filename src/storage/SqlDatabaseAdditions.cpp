// Single-value query shortcuts, schema questions, SQL validation and copies
// between an in-memory connection and a file.
#include "storage/SqlBusyRetry.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"

#include "foundation/Log.h"
#include "foundation/Text.h"

#include <sqlite3.h>

namespace tov {

// Answers one-off questions over the connection by running a query, reading its cursor and closing
// it before returning. The typed shortcuts all go through firstValue and differ only in the column
// reader and the fallback they pass. The schema checks bind the table name as a value, while
// getSchema and getTableSchema hand the open cursor to the caller. Validation prepares a statement
// without running it. File copies use SQLite's backup interface with a second connection, and only
// for a connection without a path.
template <class T, class Read>
T SqlDatabase::firstValue(std::string_view sql, std::initializer_list<fd::Value> arguments, T fallback, Read read)
{
    fd::Ref<SqlResultSet> rs = executeQuery(sql, arguments);
    // A failed query and an empty result both end in the fallback, so the caller cannot tell them
    // apart.
    if (!rs || !rs->next())
        return fallback;
    // Read before the close, while the cursor still stands on its row; later rows are not stepped
    // to.
    T value = read(*rs);
    rs->close();
    return value;
}

std::optional<std::string> SqlDatabase::stringForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return firstValue<std::optional<std::string>>(sql, arguments, std::nullopt,
                                                  [](SqlResultSet& rs) { return rs.stringForColumnIndex(0); });
}

// A 0 can be a stored 0 or the fallback for no row or a failed query; where that matters, use
// executeQuery and test next().
int SqlDatabase::intForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return firstValue<int>(sql, arguments, 0, [](SqlResultSet& rs) { return rs.intForColumnIndex(0); });
}

std::int64_t SqlDatabase::longForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return firstValue<std::int64_t>(sql, arguments, 0, [](SqlResultSet& rs) { return rs.longForColumnIndex(0); });
}

bool SqlDatabase::boolForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return firstValue<bool>(sql, arguments, false, [](SqlResultSet& rs) { return rs.boolForColumnIndex(0); });
}

double SqlDatabase::doubleForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return firstValue<double>(sql, arguments, 0.0, [](SqlResultSet& rs) { return rs.doubleForColumnIndex(0); });
}

std::optional<std::vector<std::uint8_t>> SqlDatabase::dataForQuery(std::string_view sql,
                                                                   std::initializer_list<fd::Value> arguments)
{
    return firstValue<std::optional<std::vector<std::uint8_t>>>(
        sql, arguments, std::nullopt, [](SqlResultSet& rs) { return rs.dataForColumnIndex(0); });
}

std::optional<fd::Date> SqlDatabase::dateForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return firstValue<std::optional<fd::Date>>(sql, arguments, std::nullopt,
                                               [](SqlResultSet& rs) { return rs.dateForColumnIndex(0); });
}

// Looks in sqlite_master for type 'table' only, so views and temporary tables answer false, as
// does a failed query.
bool SqlDatabase::tableExists(std::string_view tableName)
{
    // SQLite's lower() folds ASCII only, so the name is folded the same way.
    fd::Ref<SqlResultSet> rs = executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
                                            {fd::Value(fd::text::asciiLowercase(tableName))});
    if (!rs)
        return false;
    bool found = rs->next();
    rs->close();
    return found;
}

fd::Ref<SqlResultSet> SqlDatabase::getSchema()
{
    // Temporary objects are included through sqlite_temp_master. The descending type order puts a
    // table's own row before those of its indexes, as "table" sorts after "index".
    return executeQuery("SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
                        "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' "
                        "ORDER BY tbl_name, type DESC, name");
}

fd::Ref<SqlResultSet> SqlDatabase::getTableSchema(std::string_view tableName)
{
    return executeQuery("select * from pragma_table_info(?)", {fd::Value(tableName)});
}

bool SqlDatabase::columnExists(std::string_view columnName, std::string_view tableName)
{
    std::string column = fd::text::lowercase(columnName);
    fd::Ref<SqlResultSet> rs = getTableSchema(fd::text::lowercase(tableName));
    if (!rs)
        return false;
    bool found = false;
    // Both sides are lowercased, so a wanted "ID" matches a column declared "Id". An unknown table
    // yields no rows and so ends as false.
    while (rs->next()) {
        std::optional<std::string> name = rs->stringForColumn("name");
        if (name && fd::text::lowercase(*name) == column) {
            found = true;
            break;
        }
    }
    rs->close();
    return found;
}

fd::ErrorOr<void> SqlDatabase::validateSQL(std::string_view sql)
{
    // Made once outside the loop, so the retry count and the time limit cover all attempts
    // together.
    SqlBusyRetry busy(busyRetryTimeout_, busyTimeout_);
    for (;;) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        // Finalized at once, as only the result code matters; a failed prepare leaves a null
        // statement, which sqlite3_finalize ignores. Empty text also prepares to a null statement
        // with SQLITE_OK and so counts as valid.
        sqlite3_finalize(statement);
        if (rc == SQLITE_OK)
            return {};
        // The wait is entered only for a busy or locked result; a syntax error goes straight to
        // the returned error.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && busy.waitForRetry())
            continue;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            logBusy("validateSQL", __LINE__);
        return fd::Error::withDescription("NSCocoaErrorDomain", lastErrorCode(), lastErrorMessage());
    }
}

namespace {

enum class CopyDirection { FileToMemory, MemoryToFile };

// Copies every page in one step between the connection and a second
// connection on the file; SQLite's result code at the destination.
int copyWithFile(sqlite3* memory, const std::string& filePath, CopyDirection direction)
{
    sqlite3* file = nullptr;
    int rc = sqlite3_open(filePath.c_str(), &file);
    if (rc == SQLITE_OK) {
        sqlite3* from = direction == CopyDirection::FileToMemory ? file : memory;
        sqlite3* to = direction == CopyDirection::FileToMemory ? memory : file;
        // A null backup means the copy could not start; SQLite leaves the reason on the
        // destination connection, where the errcode call below picks it up.
        if (sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main")) {
            // A page count of -1 asks for all remaining pages in one step, so there is no loop.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // Backup errors are recorded on the destination once finish has run. This must be read
        // before the close below, because when writing to a file the destination is that very
        // handle.
        rc = sqlite3_errcode(to);
    }
    // Closed after a failed open too, since sqlite3_open normally hands back a handle even then.
    sqlite3_close(file);
    return rc;
}

// Tests whether a path is present, not whether it has text: the empty path, a temporary database
// on disk, is refused too. Only a connection made with nullopt passes.
bool canCopy(const std::optional<std::string>& path, sqlite3* db)
{
    if (path) {
        fd::logWarning("Database is not an in-memory representation.");
        return false;
    }
    if (!db) {
        fd::logWarning("Invalid database connection.");
        return false;
    }
    return true;
}

} // namespace

bool SqlDatabase::readFromFile(const std::string& filePath)
{
    if (!canCopy(path_, db_))
        return false;
    // The copy replaces the schema without a prepare.
    schemaMayChange();
    return copyWithFile(db_, filePath, CopyDirection::FileToMemory) == SQLITE_OK;
}

bool SqlDatabase::writeToFile(const std::string& filePath)
{
    return canCopy(path_, db_) && copyWithFile(db_, filePath, CopyDirection::MemoryToFile) == SQLITE_OK;
}

} // namespace tov
