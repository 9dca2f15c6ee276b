// The server's SQLite database: one connection, safe to share between the
// request threads (opened in serialized mode).
#pragma once

#include "devserver/Query.h"
#include "devserver/Sql.h"
#include "foundation/Error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    fd::ErrorOr<void> exec(Sql sql);
    fd::ErrorOr<Query> prepare(Sql sql);
    // Prepares `sql` with the arguments bound in order.
    template <class... Args> fd::ErrorOr<Query> query(Sql sql, const Args&... args)
    {
        fd::ErrorOr<Query> statement = prepare(sql);
        if (statement)
            statement->bindAll(args...);
        return statement;
    }
    // Runs one statement that returns no rows.
    template <class... Args> fd::ErrorOr<void> run(Sql sql, const Args&... args)
    {
        fd::ErrorOr<Query> statement = query(sql, args...);
        if (!statement)
            return statement.error();
        return statement->run();
    }
    // The statement standing on its first row; nullopt when there is none.
    template <class... Args>
    fd::ErrorOr<std::optional<Query>> row(Sql sql, const Args&... args)
    {
        fd::ErrorOr<Query> statement = query(sql, args...);
        if (!statement)
            return statement.error();
        fd::ErrorOr<bool> found = statement->step();
        if (!found)
            return found.error();
        if (!*found)
            return std::optional<Query>();
        return std::optional<Query>(std::move(*statement));
    }
    // The first column of the first row; 0 when there is no row.
    template <class... Args> fd::ErrorOr<std::int64_t> integer(Sql sql, const Args&... args)
    {
        fd::ErrorOr<Query> statement = query(sql, args...);
        if (!statement)
            return statement.error();
        fd::ErrorOr<bool> row = statement->step();
        if (!row)
            return row.error();
        return *row ? statement->integer(0) : 0;
    }
    // The first column of every row.
    template <class... Args> fd::ErrorOr<std::vector<std::int64_t>> integers(Sql sql, const Args&... args)
    {
        fd::ErrorOr<Query> statement = query(sql, args...);
        if (!statement)
            return statement.error();
        std::vector<std::int64_t> values;
        fd::ErrorOr<void> read = statement->forEachRow([&](const Query& r) { values.push_back(r.integer(0)); });
        if (!read)
            return read.error();
        return values;
    }
    // Runs `body` inside one write transaction: committed when it succeeds,
    // rolled back when it fails. Callers keep other threads off the
    // connection meanwhile (the server answers one call at a time).
    fd::ErrorOr<void> transaction(const std::function<fd::ErrorOr<void>()>& body);
    std::int64_t lastInsertRowId() const;

private:
    sqlite3* db_;
};

// A LIKE pattern (with ESCAPE '\\') that matches the texts containing `text`.
std::string likeContaining(std::string_view text);

// An Internal error carrying SQLite's message.
fd::Error sqliteError(sqlite3* db, std::string_view what);

} // namespace tov::devserver
