// Cursor stepping and typed column readers.
#include "storage/SqlResultSet.h"

#include "storage/OrmModel.h"
#include "storage/SqlBusyRetry.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlStatement.h"

#include "foundation/Log.h"
#include "foundation/Text.h"

#include <sqlite3.h>

namespace tov {

namespace {

std::string lowerCased(std::string_view name)
{
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return fd::text::lowercase(name);
    return fd::text::asciiLowercase(name);
}

} // namespace

fd::Ref<SqlResultSet> SqlResultSet::resultSetWithStatement(const fd::Ref<SqlStatement>& statement,
                                                           const fd::Ref<SqlDatabase>& parentDatabase)
{
    return fd::make<SqlResultSet>(statement, parentDatabase);
}

SqlResultSet::SqlResultSet(fd::Ref<SqlStatement> statement, fd::Ref<SqlDatabase> parentDatabase)
    : parentDB_(std::move(parentDatabase)), statement_(std::move(statement))
{
    if (statement_)
        statement_->setInUse(true);
}

SqlResultSet::~SqlResultSet()
{
    close();
}

void SqlResultSet::close()
{
    if (statement_) {
        statement_->reset();
        statement_ = nullptr;
    }
    fd::Ref<SqlDatabase> parent = std::move(parentDB_);
    parentDB_ = nullptr;
    if (parent && !detached_)
        parent->resultSetDidClose(this);
}

const std::string& SqlResultSet::query() const
{
    static const std::string none;
    return query_ ? *query_ : none;
}

bool SqlResultSet::next()
{
    if (!statement_ || !statement_->statement())
        return false;
    sqlite3_stmt* stmt = statement_->statement();
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        rc = stepWhileBusy(stmt, rc);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        reportSqliteTrouble(sqlite3_db_handle(stmt), rc);
    if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
        sqlite3* db = sqlite3_db_handle(stmt);
        fd::logError("Error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    } else if (rc != SQLITE_DONE && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
        sqlite3* db = sqlite3_db_handle(stmt);
        fd::logError("Unknown error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    }
    close();
    return false;
}

int SqlResultSet::stepWhileBusy(sqlite3_stmt* stmt, int rc)
{
    int retryLimit = parentDB_ ? parentDB_->busyRetryTimeout() : 0;
    double timeout = parentDB_ ? parentDB_->busyTimeout() : SqlDatabase::kDefaultBusyTimeout;
    SqlBusyRetry busy(retryLimit, timeout);
    while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (rc == SQLITE_LOCKED) {
            int reset = sqlite3_reset(stmt);
            if (reset != SQLITE_LOCKED)
                fd::logError("Unexpected result from sqlite3_reset (%d) rs", reset);
        }
        if (!busy.waitForRetry()) {
            fd::logWarning("%s:%d Database busy (%s)", "next", __LINE__,
                    parentDB_ ? parentDB_->sqlitePath().c_str() : "(null)");
            fd::logWarning("Database busy");
            break;
        }
        rc = sqlite3_step(stmt);
    }
    return rc;
}

bool SqlResultSet::hasAnotherRow() const
{
    return parentDB_ && parentDB_->lastErrorCode() == SQLITE_ROW;
}

int SqlResultSet::columnCount() const
{
    return statement_ ? sqlite3_column_count(statement_->statement()) : 0;
}

std::string SqlResultSet::columnNameForIndex(int index) const
{
    if (!statement_ || index < 0)
        return {};
    const char* name = sqlite3_column_name(statement_->statement(), index);
    return name ? std::string(name) : std::string();
}

const std::unordered_map<std::string, int>& SqlResultSet::columnNameToIndexMap()
{
    if (!mapBuilt_ && statement_) {
        int count = columnCount();
        columnNameToIndexMap_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            columnNameToIndexMap_.emplace(lowerCased(columnNameForIndex(i)), i);
        mapBuilt_ = true;
    }
    return columnNameToIndexMap_;
}

int SqlResultSet::columnIndexForName(std::string_view name)
{
    std::string key = lowerCased(name);
    const auto& map = columnNameToIndexMap();
    auto it = map.find(key);
    if (it != map.end())
        return it->second;
    fd::logWarning("Warning: I could not find the column named '%s'.", key.c_str());
    return -1;
}

bool SqlResultSet::valid(int index) const
{
    return statement_ && statement_->statement() && index >= 0;
}

int SqlResultSet::intForColumnIndex(int index) const
{
    return statement_ ? sqlite3_column_int(statement_->statement(), index) : 0;
}

std::int64_t SqlResultSet::longForColumnIndex(int index) const
{
    return statement_ ? sqlite3_column_int64(statement_->statement(), index) : 0;
}

long long SqlResultSet::longLongIntForColumnIndex(int index) const
{
    return longForColumnIndex(index);
}

unsigned long long SqlResultSet::unsignedLongLongIntForColumnIndex(int index) const
{
    return static_cast<unsigned long long>(longForColumnIndex(index));
}

bool SqlResultSet::boolForColumnIndex(int index) const
{
    return intForColumnIndex(index) != 0;
}

double SqlResultSet::doubleForColumnIndex(int index) const
{
    return statement_ ? sqlite3_column_double(statement_->statement(), index) : 0;
}

bool SqlResultSet::columnIndexIsNull(int index) const
{
    return !valid(index) || sqlite3_column_type(statement_->statement(), index) == SQLITE_NULL;
}

const char* SqlResultSet::UTF8StringForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(statement_->statement(), index));
}

std::optional<std::string> SqlResultSet::stringForColumnIndex(int index) const
{
    if (!valid(index))
        return std::nullopt;
    sqlite3_stmt* stmt = statement_->statement();
    const unsigned char* text = sqlite3_column_text(stmt, index);
    // No text is NULL, or an empty blob read as text.
    if (!text)
        return sqlite3_column_type(stmt, index) == SQLITE_NULL ? std::nullopt : std::optional<std::string>("");
    // Made in place: no temporary string to move and free.
    return std::optional<std::string>(std::in_place, reinterpret_cast<const char*>(text),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

std::optional<fd::Date> SqlResultSet::dateForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return std::nullopt;
    if (parentDB_ && parentDB_->hasDateFormatter()) {
        std::optional<std::string> text = stringForColumnIndex(index);
        return text ? parentDB_->dateFromString(*text) : std::nullopt;
    }
    return fd::Date::fromSeconds(doubleForColumnIndex(index));
}

std::optional<std::span<const std::uint8_t>> SqlResultSet::dataNoCopyForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return std::nullopt;
    sqlite3_stmt* stmt = statement_->statement();
    const void* bytes = sqlite3_column_blob(stmt, index);
    auto length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), bytes ? length : 0);
}

std::optional<std::vector<std::uint8_t>> SqlResultSet::dataForColumnIndex(int index) const
{
    auto bytes = dataNoCopyForColumnIndex(index);
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

fd::Value SqlResultSet::objectForColumnIndex(int index) const
{
    if (columnIndexIsNull(index))
        return fd::Value::null();
    sqlite3_stmt* stmt = statement_->statement();
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: return fd::Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT: return fd::Value(sqlite3_column_double(stmt, index));
    case SQLITE_BLOB: return fd::Value::data(*dataNoCopyForColumnIndex(index));
    default: break;
    }
    std::optional<std::string> text = stringForColumnIndex(index);
    return text ? fd::Value(*text) : fd::Value::null();
}

fd::Value SqlResultSet::rowDictionary(bool lowerCaseKeys) const
{
    if (!statement_ || sqlite3_data_count(statement_->statement()) <= 0) {
        fd::logWarning("Warning: There seem to be no columns in this set.");
        return {};
    }
    int count = columnCount();
    std::vector<std::pair<fd::Value, fd::Value>> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string name = columnNameForIndex(i);
        entries.emplace_back(fd::Value(lowerCaseKeys ? lowerCased(name) : name), objectForColumnIndex(i));
    }
    return fd::Value::dictionary(std::move(entries));
}

fd::Value SqlResultSet::resultDictionary() const
{
    return rowDictionary(false);
}

fd::Value SqlResultSet::resultDict() const
{
    return rowDictionary(true);
}

void SqlResultSet::kvcMagic(fd::Object& object) const
{
    int count = columnCount();
    for (int i = 0; i < count; ++i)
        if (std::optional<std::string> text = stringForColumnIndex(i))
            OrmModel::setValueForKey(object, columnNameForIndex(i), fd::Value(*text));
}

} // namespace tov
