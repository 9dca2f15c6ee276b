// SQLite connection.
#include "devserver/Database.h"

#include "devserver/ApiError.h"

#include <sqlite3.h>

namespace tov::devserver {

// Opens one SQLite connection, runs SQL text on it and turns a failed call into an Internal error
// that carries SQLite's own message. Single statements are prepared and handed back as a Query,
// while a transaction wraps a callback between BEGIN IMMEDIATE and COMMIT or ROLLBACK. The message
// is read from the connection, so it has to be fetched before another call there replaces it.
fd::Error sqliteError(sqlite3* db, std::string_view what)
{
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : "out of memory";
    return apiError(ApiErrorCode::Internal, message);
}

std::string likeContaining(std::string_view text)
{
    std::string pattern = "%";
    for (char c : text) {
        // LIKE treats these three characters specially, so 5%_a becomes %5\%\_a%.
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

fd::ErrorOr<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        fd::Error error = sqliteError(db, "open " + path.string());
        // SQLite can hand out a handle even when opening fails, so it is closed once its message
        // is read.
        sqlite3_close(db);
        return error;
    }
    sqlite3_busy_timeout(db, 5000);
    auto database = std::make_unique<Database>(Token{}, db);
    TOV_TRY(database->exec("PRAGMA foreign_keys = ON;"));
    return database;
}

Database::~Database()
{
    sqlite3_close(db_);
}

fd::ErrorOr<void> Database::exec(Sql sql)
{
    std::string text(sql.text());
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqliteError(db_, "exec");
    return {};
}

fd::ErrorOr<Query> Database::prepare(Sql sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.text().data(), static_cast<int>(sql.text().size()), &statement, nullptr) !=
        SQLITE_OK)
        return sqliteError(db_, "prepare");
    return Query(db_, statement);
}

fd::ErrorOr<void> Database::transaction(const std::function<fd::ErrorOr<void>()>& body)
{
    if (fd::ErrorOr<void> begun = exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    fd::ErrorOr<void> done = body();
    if (done)
        done = exec("COMMIT");
    // A failed COMMIT lands here too; done keeps that first error.
    if (!done)
        (void)exec("ROLLBACK");
    return done;
}

std::int64_t Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db_);
}

} // namespace tov::devserver
