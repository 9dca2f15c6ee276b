// One prepared SQLite statement; finalized when it goes away.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace tov::devserver {

class Query {
public:
    Query(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    ~Query();
    Query(Query&& other) noexcept;
    Query& operator=(Query&& other) noexcept;
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Parameters count from 1, as in SQL.
    Query& bind(int index, std::int64_t value);
    Query& bind(int index, std::string_view text);
    // Binds the arguments to parameters 1, 2, ... in order.
    template <class... Args> Query& bindAll(const Args&... args)
    {
        int index = 1;
        (bindArgument(index++, args), ...);
        return *this;
    }
    // True while a row is available; false when done.
    fd::ErrorOr<bool> step();
    // Steps a statement that returns no rows.
    fd::ErrorOr<void> run();
    // Steps through every row, handing each to `row`.
    fd::ErrorOr<void> forEachRow(const std::function<void(const Query&)>& row);
    void reset();

    // Columns count from 0.
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    template <class T> void bindArgument(int index, const T& value)
    {
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            bind(index, static_cast<std::int64_t>(value));
        else
            bind(index, std::string_view(value));
    }

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

// Reads a row's columns in the order of the SELECT list into named fields,
// so no caller counts columns:
//     Columns c(row);
//     return PostRow{.id = c.integer(), .title = c.text()};
// (a braced list is evaluated in order).
class Columns {
public:
    explicit Columns(const Query& row) : row_(row) {}
    std::int64_t integer() { return row_.integer(next_++); }
    std::string text() { return row_.text(next_++); }
    bool flag() { return row_.integer(next_++) != 0; }

private:
    const Query& row_;
    int next_ = 0;
};

} // namespace tov::devserver
