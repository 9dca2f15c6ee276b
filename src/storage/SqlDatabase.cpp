// The SQLite connection: opening and closing, the statement cache, binding,
// the query and update cores, transactions and savepoints.
#include "storage/SqlDatabase.h"

#include "storage/SqlBusyRetry.h"
#include "storage/SqlDamage.h"
#include "storage/SqlResultSet.h"
#include "storage/SqlStatement.h"

#include "foundation/Log.h"
#include "foundation/StorageTrouble.h"
#include "foundation/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tov {

// The values for one statement, viewed and not owned, so they must outlive the core call that
// reads them. When `dictionary` is set, bindArguments binds by name and does not look at `array`;
// otherwise the array is bound by position.
struct SqlDatabase::Arguments {
    std::span<const fd::Value> array;
    const fd::Value* dictionary = nullptr;
};

namespace {

// Clears the connection's in-use mark when a statement call ends.
class ExecutingScope {
public:
    // Set on construction and cleared on destruction, so each early return of the cores clears the
    // mark too. The mark is a plain bool and not a count: nesting two scopes would clear it at the
    // end of the inner one, which is why callers test isExecutingStatement_ before making a scope.
    explicit ExecutingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~ExecutingScope() { flag_ = false; }
    ExecutingScope(const ExecutingScope&) = delete;
    ExecutingScope& operator=(const ExecutingScope&) = delete;

private:
    bool& flag_;
};

// Doubles single quotes, so that it's becomes it''s. The enclosing quotes are not added here;
// savePointStatement puts them around the result.
std::string quotedSavePointName(std::string_view name)
{
    return fd::text::replaceOccurrences(name, "'", "''");
}

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The bridge from SQLite's C callback to the stored function object. The user data is the pointer
// makeFunctionNamed registered, owned by openFunctions_, so that list has to outlive the handle
// that may still call it.
void callFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    auto* block = static_cast<SqlDatabase::Function*>(sqlite3_user_data(context));
    (*block)(context, argc, argv);
}

} // namespace

// A write refused for want of space or permission, and a file that is not
// what it should be, are the user's to know: reported once (the handler's
// program shows it), whatever else fails.
std::optional<fd::StorageTrouble> sqliteTroubleOf(sqlite3* db, int rc)
{
    // The low byte of an extended result code is its primary code: 1032 is 4 * 256 + 8, so it is
    // handled as SQLITE_READONLY (8). Codes outside the cases, such as busy or constraint
    // failures, are no storage trouble.
    switch (rc & 0xff) {
    case SQLITE_FULL: return fd::StorageTrouble::NoSpace;
    case SQLITE_READONLY:
    case SQLITE_PERM: return fd::StorageTrouble::NotWritable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return fd::StorageTrouble::Damaged;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
        // Out of memory is no trouble of the disk.
        if (rc == SQLITE_IOERR_NOMEM)
            return std::nullopt;
        // The system's own error number tells more than SQLite's code, so it is asked first; an
        // error number that maps to no trouble, or a missing handle, falls through to NotWritable.
        if (std::optional<fd::StorageTrouble> trouble = fd::storageTroubleOfErrno(db ? sqlite3_system_errno(db) : 0))
            return trouble;
        return fd::StorageTrouble::NotWritable;
    default: return std::nullopt;
    }
}

// Called with the code of a failed open, prepare or step. Only damage also leaves a mark on the
// file; a full or write-protected disk is reported and the file keeps its place at the next
// opening.
void reportSqliteTrouble(sqlite3* db, int rc)
{
    std::optional<fd::StorageTrouble> trouble = sqliteTroubleOf(db, rc);
    if (!trouble)
        return;
    if (*trouble == fd::StorageTrouble::Damaged)
        markDamageFound(db);
    fd::reportStorageTrouble(*trouble);
}

// Wraps a name in double quotes and doubles those inside it, so a"b becomes "a""b". The result is
// complete and goes into SQL text as it is; names cannot be bound as parameters, which is why they
// need this.
std::string sqlIdentifier(std::string_view name)
{
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    quoted += fd::text::replaceOccurrences(name, "\"", "\"\"");
    quoted += '"';
    return quoted;
}

// Connections must be owned through a shared reference, as made here: queryCore calls
// shared_from_this() to give each cursor its hold on the connection, and that throws for an object
// no shared pointer owns.
fd::Ref<SqlDatabase> SqlDatabase::databaseWithPath(std::optional<std::string> path)
{
    return fd::make<SqlDatabase>(std::move(path));
}

SqlDatabase::SqlDatabase(std::optional<std::string> path) : path_(std::move(path))
{
    if (!sqlite3_threadsafe()) {
        fd::logError("The SQLite library was built without thread safety; the connection cannot be used.");
        std::abort();
    }
}

SqlDatabase::~SqlDatabase()
{
    close();
}

std::string SqlDatabase::sqliteLibVersion()
{
    return sqlite3_libversion();
}

bool SqlDatabase::isSQLiteThreadSafe()
{
    return sqlite3_threadsafe() != 0;
}

// No path means a database in memory. An empty path is passed on as it is, and SQLite opens a
// private temporary database for it; openWithFlags treats both as having no file whose log could
// be watched.
std::string SqlDatabase::sqlitePath() const
{
    if (!path_)
        return ":memory:";
    return *path_;
}

// Does nothing when already open, unlike openWithFlags, which closes the present handle and opens
// again.
bool SqlDatabase::open()
{
    if (db_)
        return true;
    return openWithFlags(kSqlOpenReadWrite | kSqlOpenCreate);
}

bool SqlDatabase::openWithFlags(int flags)
{
    // A second open replaces the handle; the old one is closed, never leaked.
    if (db_ && !close())
        return false;
    sqlite3* handle = nullptr;
    // SQLite usually hands back a handle even when opening fails. It carries the error details
    // that reportSqliteTrouble reads, and it must still be closed, so the report comes before
    // sqlite3_close.
    int rc = sqlite3_open_v2(sqlitePath().c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        fd::logError("error opening!: %d", rc);
        reportSqliteTrouble(handle, rc);
        sqlite3_close(handle);
        return false;
    }
    db_ = handle;
    // A fresh token for this handle, passed to each statement prepared on it. Replacing or
    // dropping the token tells those wrappers that their SQLite statements are gone.
    handleAlive_ = std::make_shared<int>(0);
    // Installed before the first statement is prepared, so that no schema change made through this
    // handle escapes the count that statement reuse relies on. The callback gets `this`, and the
    // handle is closed by the destructor's close().
    sqlite3_set_authorizer(db_, watchPrepares, this);
    // The log is watched only for a write-ahead journal on a connection that may write to a named
    // file; in-memory, temporary and read-only connections have no use for it.
    if (journal_ == SqlJournal::WriteAhead && (flags & kSqlOpenReadWrite) && path_ && !path_->empty())
        logWatch_ = SqlCheckpoints::adopt(db_, *path_);
    return true;
}

// Statements go before the handle, because sqlite3_close answers SQLITE_BUSY while any of them is
// still unfinalized. False means the handle stayed open; the cached statements and cursors are
// closed even then. Closing a closed connection succeeds.
bool SqlDatabase::close()
{
    // The cursors hold the connection; keep it alive while they let go.
    fd::Ref<Object> keep = weak_from_this().lock();
    clearCachedStatements();
    closeOpenResultSets();
    if (!db_)
        return true;
    return closeHandle();
}

// Closes the handle, retrying while SQLite calls it busy. The first busy answer finalizes whatever
// statements are left on the connection, once, and later rounds only wait. When the retries run
// out, db_ keeps its value and the connection counts as open.
bool SqlDatabase::closeHandle()
{
    SqlBusyRetry busy(busyRetryTimeout_, busyTimeout_);
    bool finalizedLeaked = false;
    for (;;) {
        int rc = sqlite3_close(db_);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (!finalizedLeaked) {
                finalizedLeaked = true;
                // Passing nullptr asks for the connection's first remaining statement. Since each
                // one is finalized at once, asking again yields the next, until none is left.
                while (sqlite3_stmt* leaked = sqlite3_next_stmt(db_, nullptr)) {
                    fd::logWarning("Closing leaked statement");
                    sqlite3_finalize(leaked);
                }
                // Wrappers that still point at those statements must not finalize them again.
                handleAlive_ = std::make_shared<int>(0);
            }
            if (!busy.waitForRetry()) {
                fd::logWarning("%s:%d", "close", __LINE__);
                fd::logWarning("Database busy, unable to close");
                return false;
            }
            continue;
        }
        if (rc != SQLITE_OK)
            fd::logError("error closing!: %d", rc);
        break;
    }
    db_ = nullptr;
    handleAlive_.reset();
    logWatch_.reset();
    // Only after the handle is closed: until then SQLite holds raw pointers to these function
    // objects.
    openFunctions_.clear();
    inTransaction_ = false;
    return true;
}

int SqlDatabase::watchPrepares(void* db, int action, const char*, const char*, const char*, const char*)
{
    switch (action) {
    case SQLITE_DELETE:
    case SQLITE_INSERT:
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
    case SQLITE_UPDATE:
    case SQLITE_FUNCTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_RECURSIVE: break;
    default: static_cast<SqlDatabase*>(db)->schemaMayChange(); break;
    }
    return SQLITE_OK;
}

// ---- statement cache and cursors ---------------------------------------------

void SqlDatabase::setShouldCacheStatements(bool on)
{
    // The two ways of keeping statements exclude each other: with the cache on, statementFor does
    // not look at the recycled list, so that list is emptied at each switch. Turning the cache off
    // only drops its references; a statement that an open cursor still shares lives on until the
    // cursor lets go.
    shouldCacheStatements_ = on;
    dropRecycled();
    if (!on) {
        lastCached_ = nullptr;
        cachedStatements_.clear();
    }
}

// One text may have several cached statements, because a statement being read by an open cursor
// cannot serve a second one. Finds the first that is idle; nullptr when there is none, upon which
// statementFor prepares another that joins the same list.
fd::Ref<SqlStatement> SqlDatabase::cachedStatementForQuery(std::string_view query) const
{
    auto it = cachedStatements_.find(query);
    if (it == cachedStatements_.end())
        return nullptr;
    for (const fd::Ref<SqlStatement>& statement : it->second)
        if (!statement->inUse())
            return statement;
    return nullptr;
}

void SqlDatabase::setCachedStatement(const fd::Ref<SqlStatement>& statement, std::string_view query)
{
    lastCached_ = statement;
    // The statement's own text must equal its key in the map, since discardStatement finds the
    // entry again by that text.
    if (!sameText(statement->query(), query))
        statement->setQuery(std::string(query));
    auto it = cachedStatements_.find(query);
    if (it == cachedStatements_.end())
        it = cachedStatements_.emplace(std::string(query), std::vector<fd::Ref<SqlStatement>>{}).first;
    it->second.push_back(statement);
}

// Closes each statement, even one a cursor still shares, where setShouldCacheStatements only drops
// references. This is what lets the handle close afterwards.
void SqlDatabase::clearCachedStatements()
{
    lastCached_ = nullptr;
    dropRecycled();
    for (auto& [query, statements] : cachedStatements_)
        for (const fd::Ref<SqlStatement>& statement : statements)
            statement->close();
    cachedStatements_.clear();
}

void SqlDatabase::closeOpenResultSets()
{
    // The list is moved out and emptied first: a cursor that reports back through
    // resultSetDidClose while it closes then edits the empty member and not the vector being
    // walked.
    std::vector<SqlResultSet*> open = std::move(openResultSets_);
    openResultSets_.clear();
    for (SqlResultSet* resultSet : open) {
        resultSet->detachFromParent();
        resultSet->close();
    }
}

void SqlDatabase::resultSetDidClose(SqlResultSet* resultSet)
{
    std::erase(openResultSets_, resultSet);
}

// ---- state and errors --------------------------------------------------------

bool SqlDatabase::goodConnection()
{
    if (!db_)
        return false;
    fd::Ref<SqlResultSet> rs = executeQuery("select name from sqlite_master where type='table'");
    if (!rs)
        return false;
    rs->close();
    return true;
}

bool SqlDatabase::databaseExists() const
{
    if (db_)
        return true;
    fd::logError("The SqlDatabase %s is not open.", description().c_str());
    return false;
}

void SqlDatabase::warnInUse() const
{
    fd::logError("The SqlDatabase %s is currently in use.", description().c_str());
}

std::string SqlDatabase::lastErrorMessage() const
{
    return sqlite3_errmsg(db_);
}

// A closed connection answers SQLITE_MISUSE, so hadError() is true for it.
int SqlDatabase::lastErrorCode() const
{
    return db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
}

bool SqlDatabase::hadError() const
{
    int code = lastErrorCode();
    // Codes from 100 on are left out: SQLITE_ROW (100) and SQLITE_DONE (101) tell of progress, not
    // of failure.
    return code > SQLITE_OK && code < SQLITE_ROW;
}

fd::Error SqlDatabase::errorWithMessage(std::string_view message) const
{
    return fd::Error::withDescription(kSqlDatabaseErrorDomain, lastErrorCode(), message);
}

fd::Error SqlDatabase::lastError() const
{
    return errorWithMessage(lastErrorMessage());
}

// Reads a number from the handle under the same in-use rule as the statement cores. Zero stands
// for a closed or busy connection as well as for a true zero, so callers cannot tell these apart
// by the value. The callers name T because a lambda converts to the function pointer only when T
// is not deduced from it.
template <class T> T SqlDatabase::connectionFact(T (*read)(sqlite3*))
{
    if (isExecutingStatement_) {
        warnInUse();
        return 0;
    }
    if (!db_)
        return 0;
    ExecutingScope executing(isExecutingStatement_);
    return read(db_);
}

std::int64_t SqlDatabase::lastInsertRowId()
{
    return connectionFact<std::int64_t>([](sqlite3* db) -> std::int64_t { return sqlite3_last_insert_rowid(db); });
}

int SqlDatabase::changes()
{
    return connectionFact<int>([](sqlite3* db) { return sqlite3_changes(db); });
}

// The formatter works in UTC, so stored text does not depend on the machine's time zone. A pattern
// it cannot use gives nullptr.
std::shared_ptr<const fd::DateFormatter> SqlDatabase::storeableDateFormat(std::string_view pattern)
{
    auto formatter = fd::DateFormatter::shared(pattern, fd::kUtcTimeZone);
    return formatter ? formatter.value() : nullptr;
}

// Without a date format, dates are bound as seconds since 1970 and there is no text to parse,
// hence nullopt here and an empty string from stringFromDate.
std::optional<fd::Date> SqlDatabase::dateFromString(std::string_view text) const
{
    if (!dateFormat_)
        return std::nullopt;
    return dateFormat_->date(text);
}

std::string SqlDatabase::stringFromDate(fd::Date date) const
{
    return dateFormat_ ? dateFormat_->string(date) : std::string();
}

bool SqlDatabase::setKey(std::string_view key)
{
    return setKeyWithData({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

bool SqlDatabase::rekey(std::string_view key)
{
    return rekeyWithData({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
}

// Answers false whatever the bytes, and so do setKey, rekey and rekeyWithData: no key is applied
// to the connection.
bool SqlDatabase::setKeyWithData(std::span<const std::uint8_t>)
{
    return false;
}

bool SqlDatabase::rekeyWithData(std::span<const std::uint8_t>)
{
    return false;
}

void SqlDatabase::makeFunctionNamed(std::string_view name, int maximumArguments, Function block)
{
    if (!databaseExists())
        return;
    // Defining or replacing a function can invalidate statements compiled before it, so it counts
    // as a schema change and keeps the recycled ones from being reused.
    schemaMayChange();
    // Each function has its own allocation, so the address given to SQLite stays valid when the
    // vector grows. Replaced functions stay in the list until the handle closes.
    openFunctions_.push_back(std::make_unique<Function>(std::move(block)));
    sqlite3_create_function(db_, std::string(name).c_str(), maximumArguments, SQLITE_UTF8, openFunctions_.back().get(),
                            callFunction, nullptr, nullptr);
}

// ---- binding -----------------------------------------------------------------

inline void SqlDatabase::bindObject(const fd::Value& value, int index, sqlite3_stmt* statement, Binding binding)
{
    // The value's own bytes, bound in place or copied.
    const bool borrow = binding == Binding::Borrow;
    sqlite3_destructor_type lifetime = borrow ? SQLITE_STATIC : SQLITE_TRANSIENT;
    switch (value.kind()) {
    case fd::Kind::Nil:
    case fd::Kind::Null: sqlite3_bind_null(statement, index); return;
    case fd::Kind::Data: {
        // An empty blob needs a non-null pointer, or SQLite binds NULL.
        static const std::uint8_t empty = 0;
        auto bytes = value.bytes();
        boundLargeValue_ |= !borrow && bytes.size() > kLargeValue;
        sqlite3_bind_blob(statement, index, bytes.empty() ? &empty : bytes.data(), static_cast<int>(bytes.size()),
                          lifetime);
        return;
    }
    case fd::Kind::Date:
        if (dateFormat_) {
            std::string text = dateFormat_->string(value.asDate());
            // The text is a local of this block, so it is copied even when the caller asked to
            // borrow.
            sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return;
        }
        sqlite3_bind_double(statement, index, value.asDate().secondsSince1970);
        return;
    case fd::Kind::Bool: sqlite3_bind_int(statement, index, value.asBool() ? 1 : 0); return;
    case fd::Kind::Int: sqlite3_bind_int64(statement, index, value.asInt()); return;
    // SQLite integers are signed, so the bits are kept and the largest 64-bit unsigned value is
    // stored as -1.
    case fd::Kind::UInt: sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value.asUInt())); return;
    case fd::Kind::Double: sqlite3_bind_double(statement, index, value.asDouble()); return;
    case fd::Kind::Text: {
        std::string_view text = value.text();
        boundLargeValue_ |= !borrow && text.size() > kLargeValue;
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), lifetime);
        return;
    }
    default: break;
    }
    // Kinds without a form of their own in SQLite are stored as their description. This text is
    // local too, so it is copied in either mode and its size counts in either mode.
    std::string text = value.description();
    boundLargeValue_ |= text.size() > kLargeValue;
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Binds what it can and returns how many parameters that was; the callers compare this with the
// statement's own count and refuse to run on a difference. With :a and :b in the text, a
// dictionary holding only a gives 1 of 2 and is refused, while one holding a, b and c warns about
// c, gives 2 and runs.
int SqlDatabase::bindArguments(sqlite3_stmt* statement, const Arguments& arguments, Binding binding)
{
    boundLargeValue_ = false;
    int bound = 0;
    if (arguments.dictionary) {
        for (std::size_t i = 0; i < arguments.dictionary->size(); ++i) {
            const fd::DictEntry& entry = arguments.dictionary->entryAt(i);
            // Keys come without a prefix and match only parameters written with a colon: key id
            // fits :id, not @id or $id.
            std::string name(1, ':');
            name += entry.key.text();
            int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index <= 0) {
                fd::logWarning("Could not find index for %s", std::string(entry.key.text()).c_str());
                continue;
            }
            bindObject(entry.value, index, statement, binding);
            ++bound;
        }
        return bound;
    }
    // Surplus arguments are ignored; missing ones leave the count short.
    auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
    // Three values for two parameters are cut to the first two, and one value for two parameters
    // stays one, which the caller's count check then catches.
    std::span<const fd::Value> values = arguments.array.first(std::min(expected, arguments.array.size()));
    if (traceExecution_) {
        for (const fd::Value& value : values) {
            if (value.isData())
                fd::logDebug("data: %ld bytes", static_cast<long>(value.bytes().size()));
            else
                fd::logDebug("obj: %s", value.description().c_str());
        }
    }
    for (const fd::Value& value : values)
        bindObject(value, ++bound, statement, binding);
    return bound;
}

// ---- the two cores -------------------------------------------------------------

void SqlDatabase::logBusy(const char* operation, int line) const
{
    fd::logWarning("%s:%d Database busy (%s)", operation, line, path_ ? path_->c_str() : "(null)");
    fd::logWarning("Database busy");
}

// Takes an idle statement with exactly this text off the list, so that one run owns it alone until
// recycle() puts it back. nullptr sends statementFor on to prepare a fresh one.
fd::Ref<SqlStatement> SqlDatabase::takeRecycled(std::string_view sql)
{
    // After a schema change on this connection a reused statement would fail
    // at its step where a fresh one fails to prepare (other logs, no error
    // object): statements prepared before it are not reused.
    if (recycledSchemaChanges_ != schemaChanges_)
        dropRecycled();
    for (auto it = recycled_.begin(); it != recycled_.end(); ++it) {
        if (!sameText((*it)->query(), sql))
            continue;
        fd::Ref<SqlStatement> statement = std::move(*it);
        recycled_.erase(it);
        // Expired by SQLite itself (a function or collation changed).
        if (sqlite3_expired(statement->statement())) {
            statement->close();
            return nullptr;
        }
        return statement;
    }
    return nullptr;
}

// Keeps a reset statement for the next update with the same text. The latest goes to the front
// and, once kRecycledLimit is reached, the one at the back is closed, so the statement unused for
// longest goes first.
void SqlDatabase::recycle(fd::Ref<SqlStatement> statement)
{
    if (recycledSchemaChanges_ != schemaChanges_)
        dropRecycled();
    if (recycled_.size() >= kRecycledLimit) {
        recycled_.back()->close();
        recycled_.pop_back();
    }
    recycled_.insert(recycled_.begin(), std::move(statement));
}

void SqlDatabase::dropRecycled()
{
    for (const fd::Ref<SqlStatement>& statement : recycled_)
        statement->close();
    recycled_.clear();
    // The list is empty now, so it can take the present schema count as its own; what recycle()
    // adds from here on belongs to it.
    recycledSchemaChanges_ = schemaChanges_;
}

// Finds or prepares the statement for a text. The result tells its origin through `owned`: left
// empty, the statement belongs to the cache and lastCached_ refers to it; filled, the caller holds
// it and decides what becomes of it. `error` is filled only when a prepare fails for a reason
// other than a busy or locked database.
SqlStatement* SqlDatabase::statementFor(std::string_view sql, StatementUse use, fd::Error* error,
                                        fd::Ref<SqlStatement>& owned, bool& changesSchema)
{
    changesSchema = false;
    if (shouldCacheStatements_) {
        // Most calls repeat the text of the call before: compare before hashing.
        bool found = lastCached_ && !lastCached_->inUse() && sameText(lastCached_->query(), sql);
        if (!found) {
            if (fd::Ref<SqlStatement> cached = cachedStatementForQuery(sql)) {
                lastCached_ = std::move(cached);
                found = true;
            }
        }
        if (found) {
            // Statements go back to the cache reset; one that was left stepped is reset here.
            if (sqlite3_stmt_busy(lastCached_->statement()))
                lastCached_->reset();
            return lastCached_.get();
        }
    } else if (use == StatementUse::Update) {
        if ((owned = takeRecycled(sql)))
            return owned.get();
    }
    const char* operation = use == StatementUse::Query ? "executeQuery" : "executeUpdate";
    SqlBusyRetry busy(busyRetryTimeout_, busyTimeout_);
    sqlite3_stmt* statement = nullptr;
    // watchPrepares runs inside the prepare below, so a count that differs afterwards means that
    // this very statement may change the schema.
    std::uint64_t schemaChangesBefore = schemaChanges_;
    for (;;) {
        // The length is passed because a string_view need not end in a null character. Only the
        // first statement of the text is compiled; anything after it is not run.
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        if (rc == SQLITE_OK)
            break;
        sqlite3_finalize(statement);
        statement = nullptr;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (busy.waitForRetry())
                continue;
            logBusy(operation, __LINE__);
            return nullptr;
        }
        reportSqliteTrouble(db_, rc);
        if (logsErrors_) {
            fd::logError("DB Error: %d \"%s\"", lastErrorCode(), lastErrorMessage().c_str());
            fd::logError("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
            fd::logError("DB Path: %s", path_ ? path_->c_str() : "(null)");
        }
        if (error)
            *error = errorWithMessage(lastErrorMessage());
        return nullptr;
    }
    // A statement that changes the schema is never reused: each run of it
    // prepares again, and so marks the statements before it.
    changesSchema = schemaChanges_ != schemaChangesBefore;
    owned = fd::make<SqlStatement>(statement, std::string(sql), handleAlive_);
    return owned.get();
}

// Drops a statement whose arguments did not fit, from the cache too when it came from there, so
// the next call with this text starts from a fresh one.
void SqlDatabase::discardStatement(SqlStatement* statement, bool fromCache)
{
    // Closed first: dropping the cache's reference may release it.
    statement->close();
    if (!fromCache)
        return;
    // Looked up before any reference is dropped, because the key is the statement's own text and
    // the cache may hold the last reference to it. After the erase `statement` is only an address.
    auto it = cachedStatements_.find(statement->query());
    if (lastCached_.get() == statement)
        lastCached_ = nullptr;
    if (it != cachedStatements_.end())
        std::erase_if(it->second, [&](const fd::Ref<SqlStatement>& cached) { return cached.get() == statement; });
}

// The common gate of both cores: the connection must be open and no other statement call may be
// under way on it. An SQL function that calls back into the connection during a step is refused
// here, for example.
bool SqlDatabase::mayStartStatement(std::string_view sql, const char* operation) const
{
    if (!databaseExists())
        return false;
    if (isExecutingStatement_) {
        warnInUse();
        return false;
    }
    if (traceExecution_)
        fd::logDebug("%s %s: %.*s", description().c_str(), operation, static_cast<int>(sql.size()), sql.data());
    return true;
}

fd::Ref<SqlResultSet> SqlDatabase::queryCore(std::string_view sql, const Arguments& arguments)
{
    if (!mayStartStatement(sql, "executeQuery"))
        return nullptr;
    // The mark covers this call only and is cleared on return, so an open cursor does not keep
    // other statements from starting.
    ExecutingScope executing(isExecutingStatement_);

    fd::Ref<SqlStatement> owned;
    bool changesSchema = false;
    SqlStatement* statement = statementFor(sql, StatementUse::Query, nullptr, owned, changesSchema);
    if (!statement)
        return nullptr;
    bool fromCache = !owned;
    // The cursor steps after this call, when the arguments may be gone.
    int bound = bindArguments(statement->statement(), arguments, Binding::Copy);
    // SQLite would run an unbound parameter as NULL, and a reused statement would still carry its
    // values from the run before, so a short count ends the query here.
    if (bound != sqlite3_bind_parameter_count(statement->statement())) {
        fd::logError("Error: the bind count is not correct for the # of variables (executeQuery)");
        discardStatement(statement, fromCache);
        return nullptr;
    }
    // The cursor needs a shared hold on the statement. A cached one gets it from lastCached_,
    // which statementFor has just set to this statement; a new one is shared with the cache or,
    // with caching off, belongs to the cursor alone.
    if (fromCache)
        owned = lastCached_;
    else if (shouldCacheStatements_)
        setCachedStatement(owned, sql);

    // The cursor holds the connection strongly, so a connection with an open cursor outlives its
    // other owners.
    auto self = std::static_pointer_cast<SqlDatabase>(shared_from_this());
    fd::Ref<SqlResultSet> resultSet = SqlResultSet::resultSetWithStatement(owned, self);
    // The statement's text is the query's.
    resultSet->setQuery(statement->sharedQuery());
    // A raw pointer, so as not to keep the cursor alive from here. It has to leave the list
    // through resultSetDidClose or closeOpenResultSets before the cursor is gone.
    openResultSets_.push_back(resultSet.get());
    statement->setUseCount(statement->useCount() + 1);
    return resultSet;
}

// Prepares or reuses a statement, binds it, steps it to its end and then decides whether to keep
// it. Success means the step reached SQLITE_DONE: a statement that yields a row, such as a select,
// ends the loop at its first row and answers false.
bool SqlDatabase::updateCore(std::string_view sql, fd::Error* error, const Arguments& arguments)
{
    if (!mayStartStatement(sql, "executeUpdate"))
        return false;
    ExecutingScope executing(isExecutingStatement_);

    // A cached statement is borrowed from the cache; any other is owned here.
    fd::Ref<SqlStatement> owned;
    bool changesSchema = false;
    SqlStatement* statement = statementFor(sql, StatementUse::Update, error, owned, changesSchema);
    if (!statement)
        return false;
    bool fromCache = !owned;
    sqlite3_stmt* stmt = statement->statement();
    // The step runs within this call, while the caller's values live; the
    // statement is always bound afresh before it steps again.
    int bound = bindArguments(stmt, arguments, Binding::Borrow);
    int expected = sqlite3_bind_parameter_count(stmt);
    if (bound != expected) {
        fd::logError("Error: the bind count (%d) is not correct for the # of variables in the query (%d) (%.*s) "
                "(executeUpdate)",
                bound, expected, static_cast<int>(sql.size()), sql.data());
        discardStatement(statement, fromCache);
        return false;
    }

    SqlBusyRetry busy(busyRetryTimeout_, busyTimeout_);
    int rc = 0;
    for (;;) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (rc == SQLITE_LOCKED) {
                // After SQLITE_LOCKED the statement must be reset before it can be stepped again.
                // The reset repeats the code of the failed step, so SQLITE_LOCKED is the expected
                // answer, and it keeps the bindings, so nothing needs binding again.
                int reset = sqlite3_reset(stmt);
                if (reset != SQLITE_LOCKED)
                    fd::logError("Unexpected result from sqlite3_reset (%d) eu", reset);
            }
            if (busy.waitForRetry())
                continue;
            logBusy("executeUpdate", __LINE__);
            break;
        }
        if (rc == SQLITE_DONE)
            break;
        reportSqliteTrouble(db_, rc);
        if (logsErrors_) {
            if (rc == SQLITE_ERROR)
                fd::logError("Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, sqlite3_errmsg(db_));
            else if (rc == SQLITE_MISUSE)
                fd::logError("Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc, sqlite3_errmsg(db_));
            else
                fd::logError("Unknown error calling sqlite3_step (%d: %s) eu", rc, sqlite3_errmsg(db_));
            fd::logError("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
        }
        break;
    }

    if (!fromCache && shouldCacheStatements_) {
        // A new statement joins the cache even when its step failed; the reset below leaves it
        // ready for the next run.
        setCachedStatement(owned, sql);
        fromCache = true;
    }
    int closeRc = 0;
    if (fromCache) {
        statement->setUseCount(statement->useCount() + 1);
        closeRc = statement->reset();
    } else if (rc == SQLITE_DONE && !boundLargeValue_ && !changesSchema) {
        // Reset answers what finalize would: the result of the last step.
        // (A statement holding a large copied value is not kept, so the copy goes.)
        closeRc = statement->reset();
        recycle(std::move(owned));
    } else {
        closeRc = statement->close();
    }
    // After a failed step this repeats that step's error, so one failure can be logged twice. It
    // does not alter the result, which rests on the step alone.
    if (closeRc != SQLITE_OK && logsErrors_) {
        fd::logError("Unknown error finalizing or resetting statement (%d: %s)", closeRc, sqlite3_errmsg(db_));
        fd::logError("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
    }
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

// ---- the families --------------------------------------------------------------

fd::Ref<SqlResultSet> SqlDatabase::executeQuery(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return queryCore(sql, Arguments{std::span<const fd::Value>(arguments.begin(), arguments.size())});
}

fd::Ref<SqlResultSet> SqlDatabase::executeQuery(std::string_view sql, std::span<const fd::Value> arguments)
{
    return queryCore(sql, Arguments{arguments});
}

fd::Ref<SqlResultSet> SqlDatabase::executeQueryWithParameterDictionary(std::string_view sql,
                                                                       const fd::Value& parameters)
{
    return queryCore(sql, Arguments{{}, &parameters});
}

// Turns the format into SQL with ? marks and a list of values, so that the values are bound and
// not written into the text. The local list may go when this returns because queryCore copies what
// it binds.
fd::Ref<SqlResultSet> SqlDatabase::executeQueryWithFormat(std::string_view format,
                                                          std::initializer_list<fd::Value> values)
{
    std::string sql;
    std::vector<fd::Value> arguments;
    extractSQL(format, std::span<const fd::Value>(values.begin(), values.size()), sql, arguments);
    return executeQuery(sql, std::span<const fd::Value>(arguments));
}

bool SqlDatabase::executeUpdate(std::string_view sql, std::initializer_list<fd::Value> arguments)
{
    return updateCore(sql, nullptr, Arguments{std::span<const fd::Value>(arguments.begin(), arguments.size())});
}

bool SqlDatabase::executeUpdate(std::string_view sql, std::span<const fd::Value> arguments)
{
    return updateCore(sql, nullptr, Arguments{arguments});
}

bool SqlDatabase::executeUpdateWithParameterDictionary(std::string_view sql, const fd::Value& parameters)
{
    return updateCore(sql, nullptr, Arguments{{}, &parameters});
}

bool SqlDatabase::executeUpdateWithFormat(std::string_view format, std::initializer_list<fd::Value> values)
{
    std::string sql;
    std::vector<fd::Value> arguments;
    extractSQL(format, std::span<const fd::Value>(values.begin(), values.size()), sql, arguments);
    // updateCore borrows the values, which is enough here: the local vector lives until the step
    // is done.
    return executeUpdate(sql, std::span<const fd::Value>(arguments));
}

fd::ErrorOr<void> SqlDatabase::update(std::string_view sql, std::initializer_list<fd::Value> bindings)
{
    // A prepare failure fills `error`; a failed step is described by the connection.
    fd::Error error;
    if (updateCore(sql, &error, Arguments{std::span<const fd::Value>(bindings.begin(), bindings.size())}))
        return {};
    // An empty domain means that no prepare error was recorded: the step failed, the database
    // stayed busy or the call was refused at the gate. The connection's last error stands in for
    // these.
    if (!error.domain().empty())
        return error;
    return lastError();
}

// Rewrites a printf-like format into SQL with ? marks, collecting the converted values in order.
// From "a = %d and b = %@" with 5 and nil comes "a = ? and b = NULL" with the single argument 5. A
// nil object is written as NULL because no argument is stored for it, so marks and arguments stay
// equal in number.
void SqlDatabase::extractSQL(std::string_view format, std::span<const fd::Value> values, std::string& sql,
                             std::vector<fd::Value>& arguments)
{
    std::size_t next = 0;
    // When the values run out this yields nil, so a surplus %@ becomes NULL.
    auto take = [&]() -> fd::Value { return next < values.size() ? values[next++] : fd::Value(); };
    auto peek = [&](std::size_t i) -> char { return i < format.size() ? format[i] : '\0'; };

    sql.reserve(sql.size() + format.size());
    bool afterPercent = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (!afterPercent) {
            if (c == '%')
                afterPercent = true;
            else
                sql += c;
            continue;
        }
        afterPercent = false;
        fd::Value arg;
        bool nilObject = false;
        switch (c) {
        case '@':
            arg = take();
            nilObject = arg.isNil();
            break;
        case 'c': arg = fd::Value(std::string(1, static_cast<char>(take().intValue()))); break;
        case 's': arg = fd::Value(take().stringValue()); break;
        case 'd':
        case 'D':
        case 'i': arg = fd::Value(take().intValue()); break;
        case 'u':
        case 'U': arg = fd::Value(static_cast<unsigned>(take().unsignedLongLongValue())); break;
        case 'f': arg = fd::Value(take().doubleValue()); break;
        case 'g': arg = fd::Value(static_cast<float>(take().doubleValue())); break;
        case 'h':
            if (peek(i + 1) == 'i') {
                ++i;
                arg = fd::Value(static_cast<short>(take().intValue()));
            } else if (peek(i + 1) == 'u') {
                ++i;
                arg = fd::Value(static_cast<unsigned short>(take().intValue()));
            }
            break;
        case 'q':
            if (peek(i + 1) == 'i') {
                ++i;
                arg = fd::Value(take().longLongValue());
            } else if (peek(i + 1) == 'u') {
                ++i;
                arg = fd::Value(take().unsignedLongLongValue());
            }
            break;
        case 'l': {
            // Accepts one or two l's: in %lld, `i` is at the first l and `at` two further on, at
            // the d. `i` moves there only when a d or u is found, so the loop then goes on after
            // the whole specifier.
            std::size_t at = peek(i + 1) == 'l' ? i + 2 : i + 1;
            if (peek(at) == 'd') {
                i = at;
                arg = fd::Value(take().longLongValue());
            } else if (peek(at) == 'u') {
                i = at;
                arg = fd::Value(take().unsignedLongLongValue());
            }
            break;
        }
        default: break;
        }
        if (nilObject) {
            sql += "NULL";
        } else if (!arg.isNil()) {
            sql += '?';
            arguments.push_back(std::move(arg));
        } else {
            // No value was taken for this character, so it is kept and only the percent sign goes:
            // %% gives a single % and an unknown %x gives x. A percent sign at the very end of the
            // format is dropped.
            sql += c;
        }
    }
}

// ---- transactions and savepoints -----------------------------------------------

bool SqlDatabase::transactionStatement(std::string_view sql, bool inTransactionAfter)
{
    if (!executeUpdate(sql))
        return false;
    inTransaction_ = inTransactionAfter;
    return true;
}

// Exclusive takes the write lock at once, so contention shows at the begin and not halfway through
// the work. The deferred form takes no lock until its first read or write.
bool SqlDatabase::beginTransaction()
{
    return transactionStatement("begin exclusive transaction", true);
}

bool SqlDatabase::beginDeferredTransaction()
{
    return transactionStatement("begin deferred transaction", true);
}

bool SqlDatabase::commit()
{
    return transactionStatement("commit transaction", false);
}

bool SqlDatabase::rollback()
{
    return transactionStatement("rollback transaction", false);
}

// Builds and runs one savepoint statement, for example savepoint 'dbSavePoint0'; from the prefix
// "savepoint". The name is written into the text because SQLite takes no bound parameter there.
fd::ErrorOr<void> SqlDatabase::savePointStatement(std::string_view prefix, std::string_view name)
{
    std::string sql = std::string(prefix) + " '" + quotedSavePointName(name) + "';";
    if (executeUpdate(sql))
        return {};
    return lastError();
}

fd::ErrorOr<void> SqlDatabase::startSavePointWithName(std::string_view name)
{
    return savePointStatement("savepoint", name);
}

fd::ErrorOr<void> SqlDatabase::releaseSavePointWithName(std::string_view name)
{
    return savePointStatement("release savepoint", name);
}

fd::ErrorOr<void> SqlDatabase::rollbackToSavePointWithName(std::string_view name)
{
    return savePointStatement("rollback transaction to savepoint", name);
}

fd::ErrorOr<void> SqlDatabase::inSavePoint(const std::function<void(bool* rollback)>& block)
{
    // The counter is shared by all connections of the process, so nested calls get different names
    // and each release or rollback meets its own savepoint.
    static std::atomic<long> counter{0};
    return runInSavePoint("dbSavePoint" + std::to_string(counter.fetch_add(1)), block);
}

fd::ErrorOr<void> SqlDatabase::runInSavePoint(const std::string& name, const std::function<void(bool* rollback)>& block)
{
    // Outside a transaction the savepoint is one, ended by its release.
    bool outermost = db_ && sqlite3_get_autocommit(db_);
    fd::ErrorOr<void> result = startSavePointWithName(name);
    if (!result)
        return result;
    bool shouldRollback = false;
    if (block)
        block(&shouldRollback);
    // Rolling back to a savepoint undoes the work but leaves the savepoint standing, so the
    // release below runs in both cases. If both fail, the release's error is the one returned.
    if (shouldRollback) {
        fd::ErrorOr<void> rolledBack = rollbackToSavePointWithName(name);
        if (!rolledBack)
            result = rolledBack;
    }
    fd::ErrorOr<void> released = releaseSavePointWithName(name);
    if (!released) {
        result = released;
        // A release that could not commit leaves the transaction open; end it.
        if (outermost && db_ && !sqlite3_get_autocommit(db_))
            executeUpdate("rollback transaction");
    }
    return result;
}

// Runs the block in a transaction and commits unless the block sets its flag. True means that the
// transaction ended as asked: when the block wanted a rollback, it tells that the rollback worked,
// not that anything was stored. The block does not run when the begin fails.
bool SqlDatabase::runInTransaction(SqlTransaction kind, const std::function<void(bool* rollback)>& block)
{
    bool begun = kind == SqlTransaction::Deferred ? beginDeferredTransaction() : beginTransaction();
    if (!begun)
        return false;
    bool shouldRollback = false;
    if (block)
        block(&shouldRollback);
    if (shouldRollback)
        return rollback();
    if (commit())
        return true;
    // A commit that failed leaves the transaction open; end it so the connection stays usable.
    rollback();
    return false;
}

} // namespace tov
