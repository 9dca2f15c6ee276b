// A forward cursor over the rows of one query. It holds its connection and
// its statement until next() runs out of rows, close() is called, the cursor
// is released or the connection closes.
#pragma once

#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

namespace tov {

class SqlDatabase;
class SqlStatement;

class SqlResultSet : public fd::Object {
public:
    static fd::Ref<SqlResultSet> resultSetWithStatement(const fd::Ref<SqlStatement>& statement,
                                                        const fd::Ref<SqlDatabase>& parentDatabase);
    SqlResultSet(fd::Ref<SqlStatement> statement, fd::Ref<SqlDatabase> parentDatabase);
    ~SqlResultSet() override;

    const std::string& query() const;
    void setQuery(std::string query) { query_ = std::make_shared<const std::string>(std::move(query)); }
    // Shares the text (the statement's own) instead of copying it.
    void setQuery(std::shared_ptr<const std::string> query) { query_ = std::move(query); }
    const fd::Ref<SqlDatabase>& parentDatabase() const { return parentDB_; }

    // The next row; false (and the cursor closed) at the end or on an error.
    bool next();
    // Whether the connection's last result is a row.
    bool hasAnotherRow() const;
    void close();
    // Forgets the connection without telling it (the connection is closing it).
    void detachFromParent() { detached_ = true; }

    int columnCount() const;
    std::string columnNameForIndex(int index) const;
    // Case-blind; -1 (with a warning) for a name the result does not have.
    int columnIndexForName(std::string_view name);
    // Lower-cased column name -> index.
    const std::unordered_map<std::string, int>& columnNameToIndexMap();

    int intForColumnIndex(int index) const;
    std::int64_t longForColumnIndex(int index) const;
    long long longLongIntForColumnIndex(int index) const;
    unsigned long long unsignedLongLongIntForColumnIndex(int index) const;
    bool boolForColumnIndex(int index) const;
    double doubleForColumnIndex(int index) const;
    // nullopt for NULL or a bad index.
    std::optional<std::string> stringForColumnIndex(int index) const;
    std::optional<fd::Date> dateForColumnIndex(int index) const;
    std::optional<std::vector<std::uint8_t>> dataForColumnIndex(int index) const;
    // SQLite's own buffer, valid until the cursor moves.
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int index) const;
    bool columnIndexIsNull(int index) const;
    const char* UTF8StringForColumnIndex(int index) const;
    // Integer -> Int, float -> Double, blob -> Data, else Text; null for NULL and bad indexes.
    fd::Value objectForColumnIndex(int index) const;

    int intForColumn(std::string_view name) { return intForColumnIndex(columnIndexForName(name)); }
    std::int64_t longForColumn(std::string_view name) { return longForColumnIndex(columnIndexForName(name)); }
    long long longLongIntForColumn(std::string_view name)
    {
        return longLongIntForColumnIndex(columnIndexForName(name));
    }
    unsigned long long unsignedLongLongIntForColumn(std::string_view name)
    {
        return unsignedLongLongIntForColumnIndex(columnIndexForName(name));
    }
    bool boolForColumn(std::string_view name) { return boolForColumnIndex(columnIndexForName(name)); }
    double doubleForColumn(std::string_view name) { return doubleForColumnIndex(columnIndexForName(name)); }
    std::optional<std::string> stringForColumn(std::string_view name)
    {
        return stringForColumnIndex(columnIndexForName(name));
    }
    std::optional<fd::Date> dateForColumn(std::string_view name)
    {
        return dateForColumnIndex(columnIndexForName(name));
    }
    std::optional<std::vector<std::uint8_t>> dataForColumn(std::string_view name)
    {
        return dataForColumnIndex(columnIndexForName(name));
    }
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(std::string_view name)
    {
        return dataNoCopyForColumnIndex(columnIndexForName(name));
    }
    bool columnIsNull(std::string_view name) { return columnIndexIsNull(columnIndexForName(name)); }
    const char* UTF8StringForColumnName(std::string_view name)
    {
        return UTF8StringForColumnIndex(columnIndexForName(name));
    }
    fd::Value objectForColumnName(std::string_view name) { return objectForColumnIndex(columnIndexForName(name)); }

    fd::Value operator[](int index) { return objectForColumnIndex(index); }
    fd::Value operator[](std::string_view name) { return objectForColumnName(name); }

    // The row keyed by the real column names; nil (with a warning) when the row has no data.
    fd::Value resultDictionary() const;
    // The same keyed by lower-cased names.
    fd::Value resultDict() const;
    // Sets each property named like a column to the column's text (NULL columns are skipped).
    void kvcMagic(fd::Object& object) const;

    std::string className() const override { return "SqlResultSet"; }

private:
    fd::Value rowDictionary(bool lowerCaseKeys) const;
    // Steps again while the result is busy or locked, within the connection's
    // busy limits; the last result.
    int stepWhileBusy(sqlite3_stmt* stmt, int rc);
    bool valid(int index) const;

    fd::Ref<SqlDatabase> parentDB_;
    fd::Ref<SqlStatement> statement_;
    std::shared_ptr<const std::string> query_;
    std::unordered_map<std::string, int> columnNameToIndexMap_;
    bool mapBuilt_ = false;
    bool detached_ = false;
};

} // namespace tov
