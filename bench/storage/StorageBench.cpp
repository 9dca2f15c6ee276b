// The SQL layer against the raw sqlite3 C API and SQLiteCpp, side by side:
// single-row inserts through a cached statement (each its own transaction,
// and many in one transaction) and a 20-row page query; and the mapper
// storing chat-message-shaped records, against the same rows written through
// a cached raw statement. All on files in a temporary folder with
// synchronous=OFF for every contender, so the disk's flush time does not drown
// the code under test. The ratios of ours to theirs print after the runs.
// Last, the largest write-ahead log of a burst of 20,000 one-row commits of
// 3 KB: ours (off the main thread and on it) beside SQLite's own checkpoints;
// and the longest main-thread read through the mapper during such a burst.
#include "storage/OrmHelper.h"
#include "storage/OrmModel.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlCheckpoints.h"
#include "storage/SqlResultSet.h"
#include "storage/VORDBHelper.h"

#include "foundation/Date.h"
#include "foundation/Runtime.h"
#include "foundation/RuntimeDefinition.h"

#include "BenchRatios.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace tov;

// In the transaction runs, each contender commits after this many rows and opens the next
// transaction at once, so the cost of a commit is spread over 1000 inserts.
constexpr int kBatch = 1000;
// Has to equal the limit written out in kPage. The page runs keep their start below kTableRows -
// kPageRows, that is at 9979 or less, and with a running from 0 to 9999 even that last start (rows
// 9979 to 9998) still fills a page of twenty.
constexpr int kPageRows = 20;
constexpr int kTableRows = 10000;
// Two statements in one string, so it must go through a call that runs them all, as sqlite3_exec
// and SQLiteCpp's exec do; a single prepare would compile only the first. The index on a lets
// kPage seek to its start and read in order without a sort.
const char* kCreate = "create table if not exists t (id integer primary key, a integer, b text, c real);"
                      "create index if not exists t_a on t (a)";
const char* kInsert = "insert into t (a, b, c) values (?, ?, ?)";
const char* kPage = "select id, a, b, c from t where a >= ? order by a limit 20";
const std::string kText = "a message of some fifty characters, as chats send";

// A fresh database file per benchmark run (the name may hold folders).
class TempFile {
public:
    // Makes a folder of its own for each object, then any folders that the name holds:
    // "Documents/db/raw.db" gets Documents/db below the new folder. Failure to make the folder
    // ends the program, since no figure would mean anything without it.
    explicit TempFile(const char* name)
    {
        // A std::string and not a literal, because mkdtemp writes the chosen name over the X's in
        // place.
        std::string dir = (std::filesystem::temp_directory_path() / "tov-storage-bench-XXXXXX").string();
        if (!mkdtemp(dir.data()))
            std::abort();
        dir_ = dir;
        path_ = (dir_ / name).string();
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    }
    ~TempFile()
    {
        // The error_code form keeps remove_all from throwing out of a destructor. The whole folder
        // goes, so a -wal or journal file beside the database goes too. Declare a TempFile before
        // the database opened on it, so that the database is destroyed first.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// ---- the SQL layer -------------------------------------------------------------------

fd::Ref<SqlDatabase> openTov(const std::string& path)
{
    auto db = SqlDatabase::databaseWithPath(path);
    if (!db->open())
        std::abort();
    // Lets repeated calls with the same SQL reuse the compiled statement, to match the other two
    // contenders, which prepare theirs once before the timed loop.
    db->setShouldCacheStatements(true);
    // SQLite keeps this setting per connection, not in the file, so each opener here sets it
    // again. It also has to run outside a transaction, hence before any caller begins one.
    sqlite3_exec(db->sqliteHandle(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db->sqliteHandle(), kCreate, nullptr, nullptr, nullptr);
    return db;
}

// One operation per call on each side, kept out of line so that a profiler
// (callgrind) can count each side's instructions per operation.
[[gnu::noinline]] bool tovInsert(SqlDatabase& db, int i)
{
    // The argument list and its values are built anew on each call, so their cost counts as part
    // of the layer's own.
    return db.executeUpdate(kInsert, {fd::Value(i), fd::Value(kText), fd::Value(i * 0.5)});
}

// With inTransaction a transaction is open whenever the loop body starts: one is begun before the
// loop, and each commit inside is followed by a new begin. Without it, each insert commits by
// itself. The commits at i = 1000, 2000 and so on fall inside the timed loop, as they do for the
// other contenders.
void TovInsert(benchmark::State& state, bool inTransaction)
{
    TempFile file("tov.sqlite");
    auto db = openTov(file.path());
    int i = 0;
    if (inTransaction)
        db->beginTransaction();
    for (auto _ : state) {
        if (!tovInsert(*db, i))
            state.SkipWithError("insert failed");
        if (inTransaction && ++i % kBatch == 0) {
            db->commit();
            db->beginTransaction();
        }
    }
    // Takes in the last, partly filled batch: after 2500 rows the loop has committed twice and 500
    // rows are still pending. The transaction may also be empty, when the count is a multiple of
    // kBatch.
    if (inTransaction)
        db->commit();
    state.SetItemsProcessed(state.iterations());
}

// Reads all four columns of each row and folds them into one number, so that no column's
// conversion can be left out. The text counts by its length. rawPage and CppPage build the same
// sum.
[[gnu::noinline]] std::int64_t tovPage(SqlDatabase& db, int from)
{
    std::int64_t sum = 0;
    fd::Ref<SqlResultSet> rs = db.executeQuery(kPage, {fd::Value(from)});
    while (rs->next()) {
        sum += rs->longForColumnIndex(0) + rs->intForColumnIndex(1);
        sum += static_cast<std::int64_t>(rs->stringForColumnIndex(2)->size());
        sum += static_cast<std::int64_t>(rs->doubleForColumnIndex(3));
    }
    return sum;
}

void TovPage(benchmark::State& state)
{
    TempFile file("tov.sqlite");
    auto db = openTov(file.path());
    // One transaction around the fill spares 10,000 separate commits. The fill comes before the
    // loop over state, so it isn't timed.
    db->beginTransaction();
    for (int i = 0; i < kTableRows; ++i)
        db->executeUpdate(kInsert, {fd::Value(i), fd::Value(kText), fd::Value(i * 0.5)});
    db->commit();
    int from = 0;
    std::int64_t sum = 0;
    for (auto _ : state) {
        sum += tovPage(*db, from);
        // Moves the start about the table so that successive queries don't ask for the same rows:
        // 0, 97, and so on to 9894, then 9991 % 9980 = 11. As 97 and 9980 share no factor, each
        // start from 0 to 9979 comes up once before any repeats.
        from = (from + 97) % (kTableRows - kPageRows);
    }
    // Gives the sum a use the optimizer must respect; otherwise it could drop the reads that feed
    // it.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// ---- raw sqlite3 --------------------------------------------------------------------------

struct Raw {
    // Owned by this struct: opened in the constructor, closed in the destructor.
    sqlite3* db = nullptr;
    explicit Raw(const std::string& path)
    {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still unfinalized, so whoever
    // calls prepare must finalize the statement before the Raw goes out of scope.
    ~Raw() { sqlite3_close(db); }
    // The -1 tells SQLite to read the text up to its terminating zero. The caller owns the
    // statement; it is null if the SQL didn't compile, for instance because its table doesn't
    // exist yet.
    sqlite3_stmt* prepare(const char* sql) const
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        return statement;
    }
};

[[gnu::noinline]] bool rawInsert(sqlite3_stmt* insert, int i)
{
    // Bind positions count from 1, while the column positions in rawPage count from 0.
    sqlite3_bind_int64(insert, 1, i);
    // SQLITE_TRANSIENT has SQLite take its own copy of the text during the call, so the copy is
    // part of the measured insert.
    sqlite3_bind_text(insert, 2, kText.data(), static_cast<int>(kText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, i * 0.5);
    bool ok = sqlite3_step(insert) == SQLITE_DONE;
    // A statement that has been stepped must be reset before it takes new bindings; without this
    // the binds of the next call would fail with SQLITE_MISUSE.
    sqlite3_reset(insert);
    return ok;
}

// Runs the same steps as TovInsert with the statement held in a local variable, which makes it the
// floor that the layers above SQLite are measured against.
void RawInsert(benchmark::State& state, bool inTransaction)
{
    TempFile file("raw.sqlite");
    Raw raw(file.path());
    sqlite3_stmt* insert = raw.prepare(kInsert);
    int i = 0;
    if (inTransaction)
        sqlite3_exec(raw.db, "begin exclusive transaction", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        if (!rawInsert(insert, i))
            state.SkipWithError("insert failed");
        if (inTransaction && ++i % kBatch == 0) {
            sqlite3_exec(raw.db, "commit transaction", nullptr, nullptr, nullptr);
            sqlite3_exec(raw.db, "begin exclusive transaction", nullptr, nullptr, nullptr);
        }
    }
    if (inTransaction)
        sqlite3_exec(raw.db, "commit transaction", nullptr, nullptr, nullptr);
    // Has to come before raw is destroyed, or its sqlite3_close would be refused.
    sqlite3_finalize(insert);
    state.SetItemsProcessed(state.iterations());
}

[[gnu::noinline]] std::int64_t rawPage(sqlite3_stmt* page, int from)
{
    std::int64_t sum = 0;
    sqlite3_bind_int64(page, 1, from);
    while (sqlite3_step(page) == SQLITE_ROW) {
        sum += sqlite3_column_int64(page, 0) + sqlite3_column_int(page, 1);
        // Fetched in a statement of its own, ahead of sqlite3_column_bytes, so that the byte count
        // belongs to this UTF-8 text; within one argument list C++ wouldn't fix the order of the
        // two calls. The pointer holds only until the next step or reset.
        const unsigned char* text = sqlite3_column_text(page, 2);
        // Builds a string just to take its size, so that the raw side pays for a copy of the text
        // as SQLiteCpp's getString does.
        sum += static_cast<std::int64_t>(
            std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(page, 2)))
                .size());
        sum += static_cast<std::int64_t>(sqlite3_column_double(page, 3));
    }
    // Ends the read and frees the statement for the next start value.
    sqlite3_reset(page);
    return sum;
}

void RawPage(benchmark::State& state)
{
    TempFile file("raw.sqlite");
    Raw raw(file.path());
    sqlite3_stmt* insert = raw.prepare(kInsert);
    sqlite3_exec(raw.db, "begin", nullptr, nullptr, nullptr);
    for (int i = 0; i < kTableRows; ++i)
        rawInsert(insert, i);
    sqlite3_exec(raw.db, "commit", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_stmt* page = raw.prepare(kPage);
    int from = 0;
    std::int64_t sum = 0;
    for (auto _ : state) {
        sum += rawPage(page, from);
        from = (from + 97) % (kTableRows - kPageRows);
    }
    sqlite3_finalize(page);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// ---- SQLiteCpp ------------------------------------------------------------------------------

std::unique_ptr<SQLite::Database> openCpp(const std::string& path)
{
    // SQLiteCpp opens read-only unless told otherwise, and the file doesn't exist yet, so both
    // flags are needed. Its calls throw on failure, which is why the SQLiteCpp runs check no
    // results.
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA synchronous=OFF");
    db->exec(kCreate);
    return db;
}

void cppInsert(SQLite::Statement& insert, int i)
{
    insert.bind(1, i);
    insert.bind(2, kText);
    insert.bind(3, i * 0.5);
    insert.exec();
    // Needed before the next row can be bound, as in rawInsert; the compiled statement itself is
    // kept.
    insert.reset();
}

void CppInsert(benchmark::State& state, bool inTransaction)
{
    TempFile file("cpp.sqlite");
    auto db = openCpp(file.path());
    // Declared after db, so it is finalized before the connection closes.
    SQLite::Statement insert(*db, kInsert);
    int i = 0;
    // Held by pointer because a SQLite::Transaction covers one begin and one commit; each batch
    // needs a new object. It stays null when each insert commits by itself.
    auto transaction = inTransaction ? std::make_unique<SQLite::Transaction>(*db) : nullptr;
    for (auto _ : state) {
        cppInsert(insert, i);
        if (inTransaction && ++i % kBatch == 0) {
            // Must precede the next line: the new Transaction issues its begin before the
            // assignment destroys the old one, and SQLite refuses a begin inside an open
            // transaction.
            transaction->commit();
            transaction = std::make_unique<SQLite::Transaction>(*db);
        }
    }
    if (transaction)
        transaction->commit();
    state.SetItemsProcessed(state.iterations());
}

void CppPage(benchmark::State& state)
{
    TempFile file("cpp.sqlite");
    auto db = openCpp(file.path());
    {
        SQLite::Transaction transaction(*db);
        SQLite::Statement insert(*db, kInsert);
        for (int i = 0; i < kTableRows; ++i)
            cppInsert(insert, i);
        // A Transaction destroyed without commit rolls back, which would leave the page query an
        // empty table. The braces finish the fill and its statement before the query is prepared.
        transaction.commit();
    }
    SQLite::Statement page(*db, kPage);
    int from = 0;
    std::int64_t sum = 0;
    for (auto _ : state) {
        page.bind(1, from);
        // False once the rows run out, after twenty at most. The reset below then allows the next
        // start to be bound.
        while (page.executeStep()) {
            sum += page.getColumn(0).getInt64() + page.getColumn(1).getInt();
            sum += static_cast<std::int64_t>(page.getColumn(2).getString().size());
            sum += static_cast<std::int64_t>(page.getColumn(3).getDouble());
        }
        page.reset();
        from = (from + 97) % (kTableRows - kPageRows);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// The wrappers give each contender and mode a name of its own. BENCHMARK registers the function's
// name, and the comparisons below look runs up by it, so a rename has to be made in all three
// places.
void BM_Insert_Raw(benchmark::State& s) { RawInsert(s, false); }
void BM_Insert_SQLiteCpp(benchmark::State& s) { CppInsert(s, false); }
void BM_Insert_Tov(benchmark::State& s) { TovInsert(s, false); }
void BM_InsertInTransaction_Raw(benchmark::State& s) { RawInsert(s, true); }
void BM_InsertInTransaction_SQLiteCpp(benchmark::State& s) { CppInsert(s, true); }
void BM_InsertInTransaction_Tov(benchmark::State& s) { TovInsert(s, true); }
void BM_Page20_Raw(benchmark::State& s) { RawPage(s); }
void BM_Page20_SQLiteCpp(benchmark::State& s) { CppPage(s); }
void BM_Page20_Tov(benchmark::State& s) { TovPage(s); }

BENCHMARK(BM_Insert_Raw);
BENCHMARK(BM_Insert_SQLiteCpp);
BENCHMARK(BM_Insert_Tov);
BENCHMARK(BM_InsertInTransaction_Raw);
BENCHMARK(BM_InsertInTransaction_SQLiteCpp);
BENCHMARK(BM_InsertInTransaction_Tov);
BENCHMARK(BM_Page20_Raw);
BENCHMARK(BM_Page20_SQLiteCpp);
BENCHMARK(BM_Page20_Tov);

// Ours comes first and the contender second; both strings must match registered names exactly.
TOV_BENCH_COMPARE("BM_Insert_Tov", "BM_Insert_Raw");
TOV_BENCH_COMPARE("BM_Insert_Tov", "BM_Insert_SQLiteCpp");
TOV_BENCH_COMPARE("BM_InsertInTransaction_Tov", "BM_InsertInTransaction_Raw");
TOV_BENCH_COMPARE("BM_InsertInTransaction_Tov", "BM_InsertInTransaction_SQLiteCpp");
TOV_BENCH_COMPARE("BM_Page20_Tov", "BM_Page20_Raw");
TOV_BENCH_COMPARE("BM_Page20_Tov", "BM_Page20_SQLiteCpp");

} // namespace

// ---- the mapper ----------------------------------------------------------------------------

namespace tov::bench {

// Shaped like a chat message record.
class TalkRecord : public fd::Object {
public:
    // The initial values matter for the rows written: talk() leaves state, isRead, local and
    // objectId as they stand here.
    unsigned talkId = 0;
    std::string friendId;
    std::string loginId;
    std::string content;
    fd::Date sendTime;
    int msgType = 0;
    int state = 0;
    bool isRead = false;
    bool local = false;
    std::string objectId;
    // Names ten members, the same ten as the columns of the raw TalkRecord table further down.
    // Change both lists together, along with the binds in rawTalkInsert, or the ratio will compare
    // rows of different shape.
    TOV_OBJECT(TalkRecord, fd::Object, prop("talkId", &TalkRecord::talkId), prop("friendId", &TalkRecord::friendId),
               prop("loginId", &TalkRecord::loginId), prop("content", &TalkRecord::content),
               prop("sendTime", &TalkRecord::sendTime), prop("msgType", &TalkRecord::msgType),
               prop("state", &TalkRecord::state), prop("isRead", &TalkRecord::isRead),
               prop("local", &TalkRecord::local), prop("objectId", &TalkRecord::objectId))
};

TOV_DEFINE_OBJECT(TalkRecord);

} // namespace tov::bench

namespace {

// Builds a new record per call, inside the timed loop of the mapper runs and the raw run alike, so
// its cost weighs on both sides. The send time moves on a second per id: id 1 gives 1425213297, id
// 2 gives 1425213298.
fd::Ref<tov::bench::TalkRecord> talk(unsigned id)
{
    auto record = fd::make<tov::bench::TalkRecord>();
    record->talkId = id;
    record->friendId = "friend@chat.school.example";
    record->loginId = "me@chat.school.example";
    record->content = kText;
    record->sendTime = fd::Date::fromSeconds(1425213296 + id);
    record->msgType = 1;
    return record;
}

// With runningIds each row first asks the mapper for its id; otherwise a local counter supplies 1,
// 2, 3 and so on. The gap between the two runs is thus the price of newIdforTable.
void MapperInserts(benchmark::State& state, bool runningIds)
{
    TempFile file("Orm.db");
    OrmClassRules rules;
    rules.primaryKey = "talkId";
    // Registered before the table is created from the class below, so the key is already named by
    // then.
    OrmModel::setClassRules(tov::bench::TalkRecord::staticClass(), std::move(rules));
    // The shared mapper lives in the documents folder, here the temporary one.
    setenv("TOV_HOME", std::filesystem::path(file.path()).parent_path().c_str(), 1);
    fd::Ref<VORDBHelper> mapper = VORDBHelper::shareDBHelper();
    mapper->executeSQL("PRAGMA synchronous=OFF");
    mapper->createTableWithModelClass(tov::bench::TalkRecord::staticClass());
    unsigned id = 0;
    for (auto _ : state) {
        unsigned talkId = runningIds ? static_cast<unsigned>(mapper->newIdforTable("TalkRecord")) : ++id;
        if (!mapper->insertToDB(talk(talkId)))
            state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The mapper's text of a date: local time, "yyyy-MM-dd HH:mm:ss".
std::string localDateText(double secondsSince1970)
{
    // The cast drops any fraction of a second, which the text has no place for.
    std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The text takes 19 characters for a four-digit year, so 32 leaves room. strftime returns the
    // length without the terminating zero.
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// Formats the date on each call, so the raw side does the same conversion work as the mapper. The
// bind positions 1 to 10 follow the column list of the prepared statement, not that of the table;
// the two booleans go in as 0 or 1.
[[gnu::noinline]] bool rawTalkInsert(sqlite3_stmt* insert, const tov::bench::TalkRecord& record)
{
    std::string when = localDateText(record.sendTime.secondsSince1970);
    sqlite3_bind_int64(insert, 1, record.talkId);
    sqlite3_bind_text(insert, 2, record.friendId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, record.loginId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, record.content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 6, record.msgType);
    sqlite3_bind_int(insert, 7, record.state);
    sqlite3_bind_int(insert, 8, record.isRead);
    sqlite3_bind_int(insert, 9, record.local);
    sqlite3_bind_text(insert, 10, record.objectId.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return ok;
}

// The same rows through a cached raw statement, for the mapper's ratio.
void RawTalkInserts(benchmark::State& state)
{
    // As deep as the mapper's file, so that path look-ups cost both the same.
    TempFile file("Documents/db/raw.db");
    Raw raw(file.path());
    sqlite3_exec(raw.db,
                 "create table TalkRecord (talkId integer primary key autoincrement, friendId text, loginId text, "
                 "content text, sendTime text, msgType integer, state integer, isRead integer, local integer, "
                 "objectId text)",
                 nullptr, nullptr, nullptr);
    // Prepared only after the table exists, as SQLite checks the names when compiling. The ids
    // rise from 1 in a new file, so replace never meets an existing key and acts as a plain
    // insert.
    sqlite3_stmt* insert = raw.prepare("replace into TalkRecord (talkId, friendId, loginId, content, sendTime, "
                                       "msgType, state, isRead, local, objectId) values (?,?,?,?,?,?,?,?,?,?)");
    unsigned id = 0;
    for (auto _ : state) {
        if (!rawTalkInsert(insert, *talk(++id)))
            state.SkipWithError("insert failed");
    }
    sqlite3_finalize(insert);
    state.SetItemsProcessed(state.iterations());
}

void BM_Mapper10000Inserts_Raw(benchmark::State& s) { RawTalkInserts(s); }
void BM_Mapper10000Inserts_Tov(benchmark::State& s) { MapperInserts(s, false); }
void BM_Mapper10000InsertsWithRunningIds_Tov(benchmark::State& s) { MapperInserts(s, true); }

// The count is fixed because the inserts make the table grow: 10,000 rows on each side keep the
// index depths alike, where a count chosen by running time would give the faster side a larger
// table.
BENCHMARK(BM_Mapper10000Inserts_Raw)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mapper10000Inserts_Tov)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mapper10000InsertsWithRunningIds_Tov)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// Only the run with its own counter has a raw partner, since the raw side numbers its rows the
// same way.
TOV_BENCH_COMPARE("BM_Mapper10000Inserts_Tov", "BM_Mapper10000Inserts_Raw");

} // namespace

// ---- the log of a burst ----------------------------------------------------------------

namespace {

// At 3072 bytes a row the burst writes 61,440,000 bytes of blobs, so a log that was never
// checkpointed and reused would pass 61 MB. That is the yardstick for the reported figure.
constexpr int kBurstCommits = 20000;
constexpr int kBurstRowBytes = 3 * 1024;

// Bytes of the largest log seen after each commit.
struct LargestLog {
    std::string log;
    double bytes = 0;
    // Keeps the maximum because the file can shrink or vanish between calls. If stat fails, for
    // example while there is no log yet, the earlier value stands.
    void see()
    {
        struct stat st {};
        if (::stat(log.c_str(), &st) == 0)
            bytes = std::max(bytes, static_cast<double>(st.st_size));
    }
};

void reportLog(benchmark::State& state, const LargestLog& largest)
{
    // Decimal megabytes: 61,440,000 bytes show as 61.44.
    state.counters["largest_log_MB"] = largest.bytes / 1e6;
}

// Through SqlDatabase with the write-ahead log, as the stores commit: off the
// main thread, as the chat's writes are, or on it, as the application store's.
enum class Committing { OffTheMainThread, OnTheMainThread };

// Opens a new database, commits the whole burst and looks at the log after each commit. Setup and
// close lie inside the loop over state, so the time shown includes them; the figure that counts
// here is the log counter.
void LogOfABurst(benchmark::State& state, Committing committing)
{
    for (auto _ : state) {
        TempFile file("tov.sqlite");
        // SQLite names the log after the database file with "-wal" added.
        LargestLog largest{file.path() + "-wal"};
        auto db = SqlDatabase::databaseWithPath(file.path());
        db->setJournal(SqlJournal::WriteAhead);
        if (!db->open() || !db->executeUpdate("create table t (b)"))
            std::abort();
        // Captures db and largest by reference, so it must finish before either goes away; the
        // thread below is joined at once for that reason, and no two threads touch them together.
        const auto burst = [&] {
            for (int i = 0; i < kBurstCommits; ++i) {
                // No transaction is open, so each call commits a row of its own. SQLite makes the
                // blob itself from the bound size, which spares passing 3 KB through the layer.
                if (!db->executeUpdate("insert into t values (randomblob(?))", {fd::Value(kBurstRowBytes)}))
                    std::abort();
                largest.see();
            }
        };
        if (committing == Committing::OnTheMainThread)
            burst();
        else
            std::thread(burst).join();
        // By now the largest size is already in memory, so it doesn't matter what closing does to
        // the log file.
        db->close();
        reportLog(state, largest);
    }
    state.SetItemsProcessed(state.iterations() * kBurstCommits);
}

void BM_LogOfABurst_Tov(benchmark::State& state)
{
    LogOfABurst(state, Committing::OffTheMainThread);
}
void BM_LogOfAMainThreadBurst_Tov(benchmark::State& state)
{
    LogOfABurst(state, Committing::OnTheMainThread);
}

// SQLite's own checkpoints, on the committing connection.
void BM_LogOfABurst_SQLite(benchmark::State& state)
{
    for (auto _ : state) {
        TempFile file("raw.sqlite");
        LargestLog largest{file.path() + "-wal"};
        sqlite3* db = nullptr;
        sqlite3_open(file.path().c_str(), &db);
        // In this mode SQLite by default checkpoints once the log reaches 1000 pages, within the
        // commit that gets it there. With synchronous=normal it flushes at checkpoints rather than
        // at each commit.
        sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=normal; create table t (b)", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "insert into t values (randomblob(?))", -1, &insert, nullptr);
        for (int i = 0; i < kBurstCommits; ++i) {
            sqlite3_bind_int(insert, 1, kBurstRowBytes);
            if (sqlite3_step(insert) != SQLITE_DONE)
                std::abort();
            sqlite3_reset(insert);
            // The step has committed by the time it returns SQLITE_DONE, so the size seen here
            // includes the row just written.
            largest.see();
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
        reportLog(state, largest);
    }
    state.SetItemsProcessed(state.iterations() * kBurstCommits);
}

// One iteration is already 20,000 commits. Real time is used because the first run commits on
// another thread, whose work the main thread's CPU time would leave out.
BENCHMARK(BM_LogOfABurst_Tov)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogOfAMainThreadBurst_Tov)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogOfABurst_SQLite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Main-thread reads through the mapper every 4 ms while another thread
// commits a burst through it: the longest read (it reads beside the commits,
// on a connection of its own).
void BM_MainThreadReadsDuringABurst_Tov(benchmark::State& state)
{
    for (auto _ : state) {
        TempFile file("Orm.db");
        const fd::Ref<OrmHelper> mapper = OrmHelper::initWithDBPath(file.path());
        if (!mapper->executeSQL("create table t (b)"))
            std::abort();
        // Set by the writer after its last commit and polled by the read loop. A failed insert
        // aborts the program, so the loop can't be left waiting for a flag that never comes.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // One argument array serves all the inserts; each row differs only in the random bytes
            // that SQLite makes.
            const fd::Value row[] = {fd::Value(kBurstRowBytes)};
            for (int i = 0; i < kBurstCommits; ++i)
                if (!mapper->executeSQL("insert into t values (randomblob(?))", row))
                    std::abort();
            done = true;
        });
        double longest = 0;
        int reads = 0;
        while (!done) {
            // The clock covers the whole call through the mapper, with any wait for a lock, but
            // not the pause that follows.
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(mapper->executeScalarWithSQL("select max(rowid) from t"));
            const std::chrono::duration<double, std::milli> read = std::chrono::steady_clock::now() - start;
            // The longest read is kept, not the mean, since a single stall would vanish among many
            // quick reads.
            longest = std::max(longest, read.count());
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        // Has to come before the end of the scope: the thread uses mapper and done by reference,
        // and destroying a thread that is still joinable ends the program.
        writer.join();
        state.counters["longest_read_ms"] = longest;
        state.counters["reads"] = reads;
    }
}

BENCHMARK(BM_MainThreadReadsDuringABurst_Tov)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
