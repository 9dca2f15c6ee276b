// Statement logs through SQLite's trace hook, and plans read on a connection of their own.
#include "support/QueryPlans.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace tov::testing {

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Connection openReadOnly(const std::filesystem::path& file)
{
    sqlite3* handle = nullptr;
    // Read-only without the create flag: a missing file is an error, not a new empty database.
    // SQLite usually gives a handle even then, which still has to be closed and from which eachRow
    // gets the error text.
    sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    return Connection(handle, &sqlite3_close);
}

// Runs the query and hands over each row's text columns.
std::string eachRow(sqlite3* db, const std::string& sql, const std::vector<std::string>& parameters,
                    const std::function<void(sqlite3_stmt*)>& row)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db);
    // Finalizes the statement before the caller's Connection closes, as sqlite3_close refuses
    // while a statement is left.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    // SQLite counts parameters from 1, so parameters[0] is bound to the first question mark.
    // SQLITE_TRANSIENT makes it copy the text.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        sqlite3_bind_text(raw, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(raw) == SQLITE_ROW)
        row(raw);
    return {};
}

std::string textColumn(sqlite3_stmt* statement, int column)
{
    // The pointer is null for an SQL NULL, from which no std::string may be made; it reads as
    // empty here.
    const auto* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

StatementLog::StatementLog(sqlite3* connection) : connection_(connection)
{
    // SQLite keeps `this` as the callback's context, so the log must stay at its address and the
    // connection must outlive it. A connection has one trace callback: a second log on it would
    // replace this one.
    sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT, &StatementLog::traced, this);
}

StatementLog::~StatementLog()
{
    sqlite3_trace_v2(connection_, 0, nullptr, nullptr);
}

int StatementLog::traced(unsigned, void* log, void* statement, void*)
{
    auto* self = static_cast<StatementLog*>(log);
    // The text as prepared, with its question marks, so runs that differ only in bound values make
    // one entry.
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (!text)
        return 0;
    std::lock_guard lock(self->mutex_);
    if (std::find(self->statements_.begin(), self->statements_.end(), text) == self->statements_.end())
        self->statements_.emplace_back(text);
    return 0;
}

std::vector<std::string> StatementLog::statements() const
{
    std::lock_guard lock(mutex_);
    return statements_;
}

std::vector<std::string> queryPlan(const std::filesystem::path& file, const std::string& sql)
{
    // Tracing belongs to a connection, so the EXPLAIN run on this one does not show up in a
    // StatementLog watching another.
    Connection db = openReadOnly(file);
    std::vector<std::string> plan;
    // The detail is the plan's fourth column.
    const std::string error = eachRow(db.get(), "EXPLAIN QUERY PLAN " + sql, {},
                                      [&](sqlite3_stmt* row) { plan.push_back(textColumn(row, 3)); });
    // Keeps a failed prepare apart from a plan without lines.
    if (!error.empty())
        plan.push_back("cannot prepare: " + error);
    return plan;
}

std::vector<std::string> scansOf(const std::vector<std::string>& plan, const std::string& table)
{
    std::vector<std::string> scans;
    for (const std::string& line : plan) {
        for (const std::string& name : {table, "\"" + table + "\""}) {
            const std::string scan = "SCAN " + name;
            // The name must end the line or be followed by a space: for table T, "SCAN T" and
            // "SCAN T USING INDEX I" match, "SCAN T2" does not.
            if (line == scan || line.starts_with(scan + " "))
                scans.push_back(line);
        }
    }
    return scans;
}

bool sortsInATempTree(const std::vector<std::string>& plan)
{
    return std::any_of(plan.begin(), plan.end(),
                       [](const std::string& line) { return line.starts_with("USE TEMP B-TREE"); });
}

std::vector<std::string> indexesOf(const std::filesystem::path& file, const std::string& table)
{
    Connection db = openReadOnly(file);
    std::vector<std::string> names;
    // Indexes SQLite makes itself for UNIQUE and PRIMARY KEY have a null sql, so only those made
    // by CREATE INDEX are listed.
    eachRow(db.get(),
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL ORDER BY name",
            {table}, [&](sqlite3_stmt* row) { names.push_back(textColumn(row, 0)); });
    return names;
}

} // namespace tov::testing
