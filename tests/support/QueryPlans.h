// What SQLite makes of the statements a program runs: the texts a connection
// runs while a log watches it, and each text's query plan on a database
// file, so that tests can check that a screen's queries find their rows
// through an index instead of reading and sorting a whole table.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace tov::testing {

class StatementLog {
public:
    // Watches the connection until the log goes (from any thread it runs on).
    explicit StatementLog(sqlite3* connection);
    ~StatementLog();
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // Each text run, as written (parameters unbound), once, in the order first run.
    std::vector<std::string> statements() const;

private:
    static int traced(unsigned kind, void* log, void* statement, void* unused);

    sqlite3* connection_;
    mutable std::mutex mutex_;
    std::vector<std::string> statements_;
};

// The detail lines of the statement's query plan on the file ("SCAN T",
// "SEARCH T USING INDEX I (a=?)", "USE TEMP B-TREE FOR ORDER BY", ...);
// one line naming the error when the statement cannot be prepared there.
std::vector<std::string> queryPlan(const std::filesystem::path& file, const std::string& sql);

// The plan's lines that read the whole table (a scan of it, through an index or not).
std::vector<std::string> scansOf(const std::vector<std::string>& plan, const std::string& table);
// Whether the plan sorts rows in a temporary tree.
bool sortsInATempTree(const std::vector<std::string>& plan);

// The names of the file's indexes on the table, sorted.
std::vector<std::string> indexesOf(const std::filesystem::path& file, const std::string& table);

} // namespace tov::testing
