// The server's SQLite database: one connection, safe to share between the
// request threads (opened in serialized mode).
#pragma once

#include "devserver/SqlStatement.h"
#include "foundation/Error.h"

#include <filesystem>
#include <memory>
#include <string_view>

struct sqlite3;

namespace tov::devserver {

class Database {
    struct Token {};

public:
    Database(Token, sqlite3* db) : db_(db) {}
    // Creates the file when it does not exist; ":memory:" gives a private in-memory database.
    static fd::ErrorOr<std::unique_ptr<Database>> open(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements that return no rows.
    fd::ErrorOr<void> exec(std::string_view sql);
    fd::ErrorOr<SqlStatement> prepare(std::string_view sql);
    std::int64_t lastInsertRowId() const;

private:
    sqlite3* db_;
};

// An Internal error carrying SQLite's message.
fd::Error sqliteError(sqlite3* db, std::string_view what);

} // namespace tov::devserver
