// One SQLite connection: the query and update families with values bound as
// objects, a statement cache, bounded busy handling, transactions, savepoints,
// user functions and copies between memory and a file.
//
// The layer never throws: a failure is a false/nullptr/0 result plus fixed log
// lines; error objects are made only where a call returns one. Values cross as
// fd::Value: numbers bind by kind (Bool as 0/1, UInt as its two's complement),
// Data as a blob, Date as seconds since 1970 (or the connection's date text),
// nil and null as NULL, everything else as its printed text. No argument has
// to outlive the call: updates bind text and blobs in place, as they step
// within the call; queries have SQLite copy them, as their cursors step later.
// Without the statement cache, the last few update statements stay prepared
// for the next call of the same text (never past a schema change).
//
// Busy handling: a busy or locked result is retried every 20 microseconds up
// to busyRetryTimeout() retries (0: no count limit) and never longer than
// busyTimeout() seconds, then the call fails. A connection is used by one
// thread at a time; share one through SqlDatabaseQueue.
#pragma once

#include "storage/SqlCheckpoints.h"

#include "foundation/Date.h"
#include "foundation/DateFormat.h"
#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/StorageTrouble.h"
#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;
struct sqlite3_stmt;

namespace tov {

class SqlResultSet;
class SqlStatement;

inline constexpr const char* kSqlDatabaseErrorDomain = "SqlDatabase";

// SQLite open flags the callers use (the values of SQLITE_OPEN_*).
inline constexpr int kSqlOpenReadOnly = 0x1;
inline constexpr int kSqlOpenReadWrite = 0x2;
inline constexpr int kSqlOpenCreate = 0x4;

enum class SqlTransaction { Exclusive, Deferred };

// How a file connection's commits reach the disk.
enum class SqlJournal {
    // SQLite's rollback journal: a commit returns once it is on disk.
    Rollback,
    // The write-ahead log of SqlCheckpoints.h: a commit returns without
    // waiting for the disk (but for the log's header, once a cycle of the
    // log), and survives the program's death at once.
    WriteAhead,
};

// A name as a quoted SQL identifier ("name", inner quotes doubled), for the
// table and column names that statements are built from.
std::string sqlIdentifier(std::string_view name);

class SqlDatabase : public fd::Object {
public:
    // Body of a user SQL function: (context, argument count, arguments).
    using Function = std::function<void(sqlite3_context*, int, sqlite3_value**)>;

    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using StatementCache =
        std::unordered_map<std::string, std::vector<fd::Ref<SqlStatement>>, StringHash, std::equal_to<>>;

    // nullopt: an in-memory database; "": a temporary database on disk.
    static fd::Ref<SqlDatabase> databaseWithPath(std::optional<std::string> path);
    explicit SqlDatabase(std::optional<std::string> path);
    ~SqlDatabase() override;

    static std::string sqliteLibVersion();
    static bool isSQLiteThreadSafe();

    const std::optional<std::string>& databasePath() const { return path_; }
    sqlite3* sqliteHandle() const { return db_; }
    // ":memory:" for no path, "" for the empty path, else the path.
    std::string sqlitePath() const;

    // Taken by the next open of a file for writing; Rollback until set.
    SqlJournal journal() const { return journal_; }
    void setJournal(SqlJournal journal) { journal_ = journal; }

    // Opens with read-write and create; true at once when already open.
    bool open();
    // Opens a new handle with the flags, without the already-open test.
    bool openWithFlags(int flags);
    // Closes cursors and cached statements, then the handle. False when the
    // handle stays busy past the busy limits (it is then still open).
    bool close();
    bool isOpen() const { return db_ != nullptr; }

    bool logsErrors() const { return logsErrors_; }
    void setLogsErrors(bool on) { logsErrors_ = on; }
    // Kept for callers that read it; it has no effect (nothing ever crashes on purpose).
    bool crashOnErrors() const { return crashOnErrors_; }
    void setCrashOnErrors(bool on) { crashOnErrors_ = on; }
    bool traceExecution() const { return traceExecution_; }
    void setTraceExecution(bool on) { traceExecution_ = on; }
    // A free mark for pools.
    bool checkedOut() const { return checkedOut_; }
    void setCheckedOut(bool on) { checkedOut_ = on; }
    // Retry count limit for busy or locked results; 0 means no count limit.
    int busyRetryTimeout() const { return busyRetryTimeout_; }
    void setBusyRetryTimeout(int retries) { busyRetryTimeout_ = retries; }
    // Longest time one call keeps retrying a busy or locked result, in seconds.
    double busyTimeout() const { return busyTimeout_; }
    void setBusyTimeout(double seconds) { busyTimeout_ = seconds; }
    static constexpr double kDefaultBusyTimeout = 5.0;

    bool shouldCacheStatements() const { return shouldCacheStatements_; }
    // On makes an empty cache when there is none; off drops the cache.
    void setShouldCacheStatements(bool on);
    const StatementCache& cachedStatements() const { return cachedStatements_; }
    // A cached statement for the text that no cursor holds, or nullptr.
    fd::Ref<SqlStatement> cachedStatementForQuery(std::string_view query) const;
    void setCachedStatement(const fd::Ref<SqlStatement>& statement, std::string_view query);
    void clearCachedStatements();

    bool hasOpenResultSets() const { return !openResultSets_.empty(); }
    void closeOpenResultSets();
    void resultSetDidClose(SqlResultSet* resultSet);

    // False when closed; else whether the schema query prepares.
    bool goodConnection();
    // True when open; else logs that the connection is not open.
    bool databaseExists() const;
    void warnInUse() const;

    std::string lastErrorMessage() const;
    int lastErrorCode() const;
    bool hadError() const;
    fd::Error errorWithMessage(std::string_view message) const;
    fd::Error lastError() const;

    // Refused (0, with the in-use warning) while a statement call runs.
    std::int64_t lastInsertRowId();
    int changes();

    // A formatter with the pattern in UTC; nullptr for a bad pattern.
    static std::shared_ptr<const fd::DateFormatter> storeableDateFormat(std::string_view pattern);
    // Dates then bind and read as text in this format; nullptr restores seconds.
    void setDateFormat(std::shared_ptr<const fd::DateFormatter> format) { dateFormat_ = std::move(format); }
    bool hasDateFormatter() const { return dateFormat_ != nullptr; }
    std::optional<fd::Date> dateFromString(std::string_view text) const;
    std::string stringFromDate(fd::Date date) const;

    // Encryption is not available; these always answer false.
    bool setKey(std::string_view key);
    bool rekey(std::string_view key);
    bool setKeyWithData(std::span<const std::uint8_t> key);
    bool rekeyWithData(std::span<const std::uint8_t> key);

    // Registers a UTF-8 SQL function; it stays while the connection is open.
    void makeFunctionNamed(std::string_view name, int maximumArguments, Function block);

    // ---- queries: a cursor, or nullptr on failure ---------------------------
    fd::Ref<SqlResultSet> executeQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    fd::Ref<SqlResultSet> executeQuery(std::string_view sql, std::span<const fd::Value> arguments);
    // ":name" parameters bound from a dictionary name -> value.
    fd::Ref<SqlResultSet> executeQueryWithParameterDictionary(std::string_view sql, const fd::Value& parameters);
    // printf-like: every specifier becomes a "?" bound to the next value (see extractSQL).
    fd::Ref<SqlResultSet> executeQueryWithFormat(std::string_view format, std::initializer_list<fd::Value> values);

    // ---- updates: true when the statement ran to its end --------------------
    bool executeUpdate(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    bool executeUpdate(std::string_view sql, std::span<const fd::Value> arguments);
    bool executeUpdateWithParameterDictionary(std::string_view sql, const fd::Value& parameters);
    bool executeUpdateWithFormat(std::string_view format, std::initializer_list<fd::Value> values);
    // An update that reports its failure as an error.
    fd::ErrorOr<void> update(std::string_view sql, std::initializer_list<fd::Value> bindings = {});

    // Turns a format into SQL with "?" placeholders and the values they bind:
    // %@ (a value; nil writes NULL into the text and binds nothing), %c, %s,
    // %d %D %i, %u %U, %f, %g, %hi %hu, %qi %qu, %ld %lu, %lld %llu. Each
    // specifier takes the next value, converted as the specifier says. Other
    // characters after "%" are copied as text.
    static void extractSQL(std::string_view format, std::span<const fd::Value> values, std::string& sql,
                           std::vector<fd::Value>& arguments);

    // ---- transactions and savepoints ---------------------------------------
    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const { return inTransaction_; }

    fd::ErrorOr<void> startSavePointWithName(std::string_view name);
    fd::ErrorOr<void> releaseSavePointWithName(std::string_view name);
    fd::ErrorOr<void> rollbackToSavePointWithName(std::string_view name);
    // Runs the block inside a savepoint named "dbSavePoint<n>"; the block sets
    // *rollback to undo its changes. The savepoint is always released.
    fd::ErrorOr<void> inSavePoint(const std::function<void(bool* rollback)>& block);
    // The same under a given name; the last error of its steps.
    fd::ErrorOr<void> runInSavePoint(const std::string& name, const std::function<void(bool* rollback)>& block);
    // Begins a transaction, runs the block, then rolls back when the block set
    // *rollback, else commits. False when the begin failed (the block is then
    // not run) or the end failed; a failed commit is rolled back.
    bool runInTransaction(SqlTransaction kind, const std::function<void(bool* rollback)>& block);

    // ---- single values and the schema --------------------------------------
    std::optional<std::string> stringForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    int intForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    std::int64_t longForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    bool boolForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    double doubleForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});
    std::optional<std::vector<std::uint8_t>> dataForQuery(std::string_view sql,
                                                          std::initializer_list<fd::Value> arguments = {});
    std::optional<fd::Date> dateForQuery(std::string_view sql, std::initializer_list<fd::Value> arguments = {});

    // Case-blind.
    bool tableExists(std::string_view tableName);
    fd::Ref<SqlResultSet> getSchema();
    // The table_info rows (cid, name, type, notnull, dflt_value, pk); the name is bound.
    fd::Ref<SqlResultSet> getTableSchema(std::string_view tableName);
    // Case-blind on both names.
    bool columnExists(std::string_view columnName, std::string_view tableName);
    // Whether the text prepares; the error carries SQLite's code and message.
    fd::ErrorOr<void> validateSQL(std::string_view sql);

    // ---- copies between an in-memory connection and a file -----------------
    bool readFromFile(const std::string& filePath);
    bool writeToFile(const std::string& filePath);

    std::string className() const override { return "SqlDatabase"; }

private:
    // Counts a prepared statement that may change the schema or the
    // connection's settings; reused statements prepared before it are dropped.
    void schemaMayChange() { ++schemaChanges_; }
    // The handle's authorizer: watches every prepare on it (ours, or
    // sqlite3_exec on the handle) for schema changes; allows everything.
    static int watchPrepares(void* db, int action, const char*, const char*, const char*, const char*);

    friend class SqlResultSet;
    struct Arguments;

    // Not open or already running a statement: logged, false. Traces the call.
    bool mayStartStatement(std::string_view sql, const char* operation) const;
    fd::Ref<SqlResultSet> queryCore(std::string_view sql, const Arguments& arguments);
    bool updateCore(std::string_view sql, fd::Error* error, const Arguments& arguments);
    enum class StatementUse { Query, Update };
    // A free cached statement (borrowed: the cache keeps it), else a recycled
    // (updates only) or newly prepared one, which `owned` then holds; nullptr
    // on failure. `changesSchema` tells a newly prepared schema change.
    SqlStatement* statementFor(std::string_view sql, StatementUse use, fd::Error* error, fd::Ref<SqlStatement>& owned,
                               bool& changesSchema);
    // A recycled statement for the text that can still run, taken out of the list.
    fd::Ref<SqlStatement> takeRecycled(std::string_view sql);
    // Keeps a reset statement for reuse, finalizing the oldest past the limit.
    void recycle(fd::Ref<SqlStatement> statement);
    void dropRecycled();
    // Text and blobs bound in place (the value outlives every step of the
    // statement before it is bound again) or copied.
    enum class Binding { Borrow, Copy };
    // The number of placeholders bound.
    int bindArguments(sqlite3_stmt* statement, const Arguments& arguments, Binding binding);
    void bindObject(const fd::Value& value, int index, sqlite3_stmt* statement, Binding binding);
    void discardStatement(SqlStatement* statement, bool fromCache);
    void logBusy(const char* operation, int line) const;
    bool closeHandle();
    // A value SQLite keeps per connection, refused while a statement call runs.
    template <class T> T connectionFact(T (*read)(sqlite3*));
    // Runs a transaction statement; on success the in-transaction mark takes the given state.
    bool transactionStatement(std::string_view sql, bool inTransactionAfter);
    fd::ErrorOr<void> savePointStatement(std::string_view prefix, std::string_view name);
    // Runs a query and reads its first row's column 0 with `read`.
    template <class T, class Read>
    T firstValue(std::string_view sql, std::initializer_list<fd::Value> arguments, T fallback, Read read);

    sqlite3* db_ = nullptr;
    std::optional<std::string> path_;
    bool logsErrors_ = true;
    bool crashOnErrors_ = false;
    bool traceExecution_ = false;
    bool checkedOut_ = false;
    bool shouldCacheStatements_ = false;
    bool isExecutingStatement_ = false;
    bool inTransaction_ = false;
    int busyRetryTimeout_ = 0;
    double busyTimeout_ = kDefaultBusyTimeout;
    StatementCache cachedStatements_;
    // The cached statement used last: repeated calls of one text skip the hash look-up.
    fd::Ref<SqlStatement> lastCached_;
    // Without the cache, the last update statements that ran to their end stay
    // prepared (reset) for the next call of the same text, so a caller's
    // repeated fixed SQL is not parsed again. Bounded, unlike the cache, as
    // callers also build texts with values written in.
    std::vector<fd::Ref<SqlStatement>> recycled_;
    static constexpr std::size_t kRecycledLimit = 8;
    std::uint64_t schemaChanges_ = 0;
    std::uint64_t recycledSchemaChanges_ = 0;
    // Set by copying a text or blob above kLargeValue bytes into a statement.
    bool boundLargeValue_ = false;
    static constexpr std::size_t kLargeValue = 16 * 1024;
    // Few cursors are open at once; a vector beats a hash set here.
    std::vector<SqlResultSet*> openResultSets_;
    std::vector<std::unique_ptr<Function>> openFunctions_;
    std::shared_ptr<const fd::DateFormatter> dateFormat_;
    // Lives while the handle is open; statements check it before finalizing.
    std::shared_ptr<void> handleAlive_;
    SqlJournal journal_ = SqlJournal::Rollback;
    // What the log's commit hook reads, kept until the handle is closed.
    SqlCheckpoints::LogHandle logWatch_;
};

// What a failed call's result code says of the disk or the file: the
// system's errno where it names a trouble, else SQLite's own code (a file
// that cannot be opened or written for a cause errno does not name, such as
// SQLite's read-only retry of a missing -shm, is not writable). Nothing for
// a lock (SQLITE_BUSY, SQLITE_LOCKED) or a fault of the caller.
std::optional<fd::StorageTrouble> sqliteTroubleOf(sqlite3* db, int rc);
// Tells that trouble once a kind (foundation/StorageTrouble.h); damage met
// in a read or a write is also marked for the next opening (SqlDamage.h).
void reportSqliteTrouble(sqlite3* db, int rc);

} // namespace tov
