// The SQL connection, its statement cache, binding, cursors, transactions,
// savepoints, user functions and copies between memory and a file.
#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"
#include "storage/SqlStatement.h"

#include "foundation/Runtime.h"

#include "foundation/RuntimeDefinition.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tov;
using tov::testing::LogCapture;

namespace {

// Gives most tests a fresh, private in-memory database that lasts as long as its handle. It uses
// EXPECT because ASSERT needs a function returning void; a failed open is recorded and the test
// goes on with the closed connection.
fd::Ref<SqlDatabase> openMemory()
{
    auto db = SqlDatabase::databaseWithPath(std::nullopt);
    EXPECT_TRUE(db->open());
    return db;
}

// Returns SQLite's storage class for the first row of t. The column is pasted into the SQL because
// a bound parameter would be a value, not a column name. The "?" fallback matches no storage
// class, so a failed query cannot pass a comparison.
std::string typeOf(SqlDatabase& db, std::string_view column)
{
    return db.stringForQuery("select typeof(" + std::string(column) + ") from t").value_or("?");
}

} // namespace

TEST(SqlDatabase, OpenTwiceKeepsTheHandleAndOpenWithFlagsReplacesIt)
{
    auto db = openMemory();
    // An in-memory database dies with its handle. An equal pointer and a surviving table therefore
    // both show that the second open() did nothing to the connection.
    sqlite3* first = db->sqliteHandle();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_TRUE(db->open());
    EXPECT_EQ(db->sqliteHandle(), first);
    EXPECT_TRUE(db->tableExists("t"));

    // A new in-memory handle is a new, empty database.
    EXPECT_TRUE(db->openWithFlags(kSqlOpenReadWrite | kSqlOpenCreate));
    EXPECT_TRUE(db->isOpen());
    EXPECT_FALSE(db->tableExists("t"));
}

TEST(SqlDatabase, PathsAndClosedConnection)
{
    // No path at all becomes ":memory:", while an empty path is passed on as it is; the two are
    // not treated alike.
    EXPECT_EQ(SqlDatabase::databaseWithPath(std::nullopt)->sqlitePath(), ":memory:");
    EXPECT_EQ(SqlDatabase::databaseWithPath("")->sqlitePath(), "");
    EXPECT_FALSE(SqlDatabase::sqliteLibVersion().empty());
    EXPECT_TRUE(SqlDatabase::isSQLiteThreadSafe());

    LogCapture log;
    auto db = SqlDatabase::databaseWithPath(std::nullopt);
    // Using a connection that was not opened gives null or false and a log line, while closing it
    // counts as success.
    EXPECT_EQ(db->executeQuery("select 1"), nullptr);
    EXPECT_FALSE(db->executeUpdate("select 1"));
    EXPECT_FALSE(db->goodConnection());
    EXPECT_TRUE(log.hasPrefix("The SqlDatabase <SqlDatabase: 0x"));
    EXPECT_TRUE(db->close());
}

TEST(SqlDatabase, OpenFailureLogsTheCode)
{
    tov::testing::TempDir dir;
    LogCapture log;
    // SQLite can create a missing file but not a missing directory, so the open fails with its
    // "cannot open" code, 14.
    auto db = SqlDatabase::databaseWithPath((dir.path() / "missing" / "x.sqlite").string());
    EXPECT_FALSE(db->open());
    EXPECT_TRUE(log.has("error opening!: 14"));
    EXPECT_FALSE(db->isOpen());
}

// Too few arguments are an error, since a placeholder would be left without a value. Surplus ones
// are dropped: of 1, 2 and 3 the query takes the first two.
TEST(SqlDatabase, BindCountMismatchFailsAndExtraArgumentsAreIgnored)
{
    auto db = openMemory();
    LogCapture log;
    EXPECT_EQ(db->executeQuery("select ?, ?", {fd::Value(1)}), nullptr);
    EXPECT_TRUE(log.has("Error: the bind count is not correct for the # of variables (executeQuery)"));

    auto rs = db->executeQuery("select ?, ?", {fd::Value(1), fd::Value(2), fd::Value(3)});
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 1);
    EXPECT_EQ(rs->intForColumnIndex(1), 2);
    EXPECT_EQ(rs->columnCount(), 2);

    // The insert runs if the create succeeded. The false result alone could come from either
    // statement; the logged message below shows it was the insert.
    EXPECT_FALSE(db->executeUpdate("create table t (a, b)") && db->executeUpdate("insert into t values (?, ?)",
                                                                                  {fd::Value(1)}));
    EXPECT_TRUE(log.has("Error: the bind count (1) is not correct for the # of variables in the query (2) "
                        "(insert into t values (?, ?)) (executeUpdate)"));
}

TEST(SqlDatabase, UpdateGivenASelectFailsWithTheRowCode)
{
    auto db = openMemory();
    LogCapture log;
    // A select steps to a row instead of finishing. executeUpdate treats the row code, 100, as a
    // failure and logs the statement's text.
    EXPECT_FALSE(db->executeUpdate("select 1"));
    EXPECT_TRUE(log.has("Unknown error calling sqlite3_step (100: another row available) eu"));
    EXPECT_TRUE(log.has("DB Query: select 1"));
}

TEST(SqlDatabase, PrepareFailureLogsAndFillsTheError)
{
    auto db = openMemory();
    LogCapture log;
    EXPECT_EQ(db->executeQuery("selec nothing"), nullptr);
    EXPECT_TRUE(log.has("DB Error: 1 \"near \"selec\": syntax error\""));
    EXPECT_TRUE(log.has("DB Query: selec nothing"));
    EXPECT_TRUE(log.has("DB Path: (null)"));

    // update() carries SQLite's code and message in its result, where executeUpdate answers with a
    // plain bool.
    fd::ErrorOr<void> result = db->update("insert into nowhere values (1)");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain(), kSqlDatabaseErrorDomain);
    EXPECT_EQ(result.error().code(), SQLITE_ERROR);
    EXPECT_EQ(result.error().localizedDescription(), "no such table: nowhere");

    // The missing table fails while the statement is prepared; a duplicate in a unique column
    // fails while it is stepped. Both routes have to fill the error.
    ASSERT_TRUE(db->executeUpdate("create table u (a unique)"));
    ASSERT_TRUE(db->update("insert into u values (1)").ok());
    fd::ErrorOr<void> duplicate = db->update("insert into u values (1)");
    ASSERT_FALSE(duplicate.ok());
    // This is the primary result code, 19, not the extended one for unique constraints, 2067.
    EXPECT_EQ(duplicate.error().code(), SQLITE_CONSTRAINT);

    EXPECT_TRUE(db->validateSQL("select 1").ok());
    // Invalid SQL found by validateSQL is reported under a different domain from the errors of
    // update(), so callers cannot test for one domain alone.
    fd::ErrorOr<void> invalid = db->validateSQL("select from");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().domain(), "NSCocoaErrorDomain");
}

// extractSQL replaces each supported specifier with "?" and moves its value to the argument list.
// A nil value becomes the literal NULL and adds no argument; "%c" with 65 yields the text "A";
// "%%" becomes a single percent sign. An unsupported specifier loses its percent sign and takes no
// value, so "%x" leaves "x".
TEST(SqlDatabase, FormatSpecifiersBecomePlaceholders)
{
    struct Case {
        const char* format;
        std::vector<fd::Value> values;
        const char* sql;
        std::vector<fd::Value> arguments;
    };
    // The expected arguments also fix the kind of number: the unsigned specifiers, such as %u and
    // %hu, turn a signed input into an unsigned value.
    const std::vector<Case> cases = {
        {"select * from t where a = %@ and b = %d", {fd::Value("x"), fd::Value(7)},
         "select * from t where a = ? and b = ?", {fd::Value("x"), fd::Value(7)}},
        {"a = %@", {fd::Value()}, "a = NULL", {}},
        {"%c%s", {fd::Value(65), fd::Value("text")}, "??", {fd::Value("A"), fd::Value("text")}},
        {"%u %f %g", {fd::Value(5), fd::Value(1.25), fd::Value(0.5)}, "? ? ?",
         {fd::Value(5u), fd::Value(1.25), fd::Value(0.5)}},
        {"%hi %hu %qi %qu", {fd::Value(-2), fd::Value(3), fd::Value(-4), fd::Value(5)}, "? ? ? ?",
         {fd::Value(-2), fd::Value(3u), fd::Value(-4), fd::Value(5u)}},
        {"%ld %lu %lld %llu", {fd::Value(1), fd::Value(2), fd::Value(3), fd::Value(4)}, "? ? ? ?",
         {fd::Value(1), fd::Value(2u), fd::Value(3), fd::Value(4u)}},
        {"100%% %x %h", {}, "100% x h", {}},
    };
    for (const Case& c : cases) {
        std::string sql;
        std::vector<fd::Value> arguments;
        SqlDatabase::extractSQL(c.format, c.values, sql, arguments);
        EXPECT_EQ(sql, c.sql) << c.format;
        EXPECT_EQ(arguments, c.arguments) << c.format;
    }

    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (a, b)"));
    // The value holds a quote and a second statement. It comes back character for character
    // because it was bound as an argument and not pasted into the SQL.
    ASSERT_TRUE(db->executeUpdateWithFormat("insert into t values (%@, %d)", {fd::Value("x'); drop table t; --"),
                                                                           fd::Value(3)}));
    auto rs = db->executeQueryWithFormat("select a from t where b = %d", {fd::Value(3)});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), "x'); drop table t; --");
}

TEST(SqlDatabase, ValuesBindByKind)
{
    auto db = openMemory();
    // The column has no declared type, so SQLite applies no conversion and typeof() reports the
    // kind that was really bound.
    ASSERT_TRUE(db->executeUpdate("create table t (v)"));
    struct Case {
        fd::Value value;
        const char* type;
        // Null means the text is not compared in the loop; the array's printed form is checked
        // after it.
        const char* text;
    };
    // SQLite integers are signed 64-bit, so the largest unsigned value is stored with the same
    // bits and reads back as -1. Empty data stays a blob and does not turn into null.
    const std::vector<Case> cases = {
        {fd::Value(true), "integer", "1"},
        {fd::Value(false), "integer", "0"},
        {fd::Value(1.5), "real", "1.5"},
        {fd::Value(std::uint64_t{0xFFFFFFFFFFFFFFFFull}), "integer", "-1"},
        {fd::Value(std::int64_t{-9000000000}), "integer", "-9000000000"},
        {fd::Value("text"), "text", "text"},
        {fd::Value::data(std::string_view("\x01\x02", 2)), "blob", "\x01\x02"},
        {fd::Value::data(std::string_view()), "blob", ""},
        {fd::Value::null(), "null", ""},
        {fd::Value(), "null", ""},
        {fd::Value::array({fd::Value(1)}), "text", nullptr},
    };
    for (const Case& c : cases) {
        // The table is emptied before each insert, so the single-row helpers read the value just
        // bound.
        ASSERT_TRUE(db->executeUpdate("delete from t"));
        ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {c.value}));
        EXPECT_EQ(typeOf(*db, "v"), c.type) << c.value.description();
        if (c.text) {
            // value_or makes null and empty text look the same here; the typeof check above is
            // what tells them apart.
            EXPECT_EQ(db->stringForQuery("select v from t").value_or(""), c.text) << c.value.description();
        }
    }
    // An array binds as its printed form.
    EXPECT_EQ(db->stringForQuery("select v from t"), fd::Value::array({fd::Value(1)}).description());
}

TEST(SqlDatabase, BoundTextAndBlobsAreCopied)
{
    auto db = openMemory();
    // The cursor steps after the argument values are gone; the bound bytes must not be.
    fd::Ref<SqlResultSet> rs;
    {
        // 300 characters are too many for a string's internal buffer, so the bytes live on the
        // heap and are really freed at the end of this scope.
        std::string longText(300, 'q');
        std::vector<fd::Value> arguments = {fd::Value(longText), fd::Value::data(longText)};
        rs = db->executeQuery("select ?, ?", std::span<const fd::Value>(arguments));
        // Overwrites the source after binding: a cursor that had kept a pointer to it would read
        // 'z'.
        longText.assign(300, 'z');
    }
    // Allocations of the same size are likely to reuse the freed memory, so a dangling pointer
    // would tend to read 'n' where 'q' is expected.
    std::vector<std::string> noise(64, std::string(300, 'n'));
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), std::string(300, 'q'));
    EXPECT_EQ(rs->dataForColumnIndex(1), std::vector<std::uint8_t>(300, 'q'));
}

TEST(SqlDatabase, ColumnsReadByIndexAndName)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (Num integer, Real real, Txt text, Bin blob, Absent)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?, ?, ?, ?)",
                                  {fd::Value(42), fd::Value(2.5), fd::Value("hello"), fd::Value::data("ab"),
                                   fd::Value::null()}));
    LogCapture log;
    auto rs = db->executeQuery("select * from t");
    ASSERT_TRUE(rs && rs->next());
    // Lookup by name ignores case. columnNameForIndex keeps the spelling from the table, while the
    // keys of the index map are lower case, so "Real" is found there as "real".
    EXPECT_EQ(rs->columnIndexForName("NUM"), 0);
    EXPECT_EQ(rs->columnNameForIndex(2), "Txt");
    EXPECT_EQ(rs->columnNameToIndexMap().count("real"), 1u);
    EXPECT_EQ(rs->intForColumn("num"), 42);
    EXPECT_EQ(rs->longForColumn("Num"), 42);
    EXPECT_EQ(rs->unsignedLongLongIntForColumn("Num"), 42u);
    EXPECT_TRUE(rs->boolForColumn("Num"));
    EXPECT_DOUBLE_EQ(rs->doubleForColumn("Real"), 2.5);
    EXPECT_EQ(rs->stringForColumn("Txt"), "hello");
    EXPECT_EQ(rs->stringForColumn("Num"), "42");
    EXPECT_STREQ(rs->UTF8StringForColumnName("Txt"), "hello");
    EXPECT_EQ(rs->dataForColumn("Bin"), (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(rs->dataNoCopyForColumn("Bin")->size(), 2u);
    EXPECT_TRUE(rs->columnIsNull("Absent"));
    // Readers with an optional result tell null apart; the number readers cannot and return 0.
    // Callers who care about the difference have to ask columnIsNull first.
    EXPECT_EQ(rs->stringForColumn("Absent"), std::nullopt);
    EXPECT_EQ(rs->dataForColumn("Absent"), std::nullopt);
    EXPECT_EQ(rs->dateForColumn("Absent"), std::nullopt);
    EXPECT_EQ(rs->intForColumn("Absent"), 0);

    EXPECT_EQ(rs->objectForColumnName("Num"), fd::Value(std::int64_t{42}));
    EXPECT_EQ(rs->objectForColumnName("Real"), fd::Value(2.5));
    EXPECT_EQ(rs->objectForColumnName("Txt"), fd::Value("hello"));
    EXPECT_EQ(rs->objectForColumnName("Bin"), fd::Value::data("ab"));
    EXPECT_TRUE(rs->objectForColumnName("Absent").isNull());
    EXPECT_EQ((*rs)[0], fd::Value(std::int64_t{42}));

    // A column that does not exist gives a null value and a warning, not an exception, so a
    // misspelt name looks like a null column to the caller.
    EXPECT_TRUE((*rs)["missing"].isNull());
    EXPECT_TRUE(log.has("Warning: I could not find the column named 'missing'."));
    EXPECT_EQ(rs->stringForColumn("Missing"), std::nullopt);

    // The two row dictionaries differ in their keys: resultDictionary keeps "Txt" as declared,
    // resultDict lowers it to "txt".
    fd::Value row = rs->resultDictionary();
    EXPECT_EQ(row["Txt"], fd::Value("hello"));
    EXPECT_TRUE(row["Absent"].isNull());
    EXPECT_EQ(rs->resultDict()["txt"], fd::Value("hello"));

    // The table has one row, so this step runs off the end. That also closes the cursor: the
    // connection counts no open result set although rs is still held.
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(rs->resultDictionary().isNil());
    EXPECT_TRUE(log.has("Warning: There seem to be no columns in this set."));
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST(SqlDatabase, ParameterDictionaryBindsByName)
{
    auto db = openMemory();
    LogCapture log;
    auto rs = db->executeQueryWithParameterDictionary(
        "select :a, :b", fd::Value::dictionary({{"b", fd::Value(2)}, {"a", fd::Value("one")}, {"c", fd::Value(3)}}));
    EXPECT_TRUE(log.has("Could not find index for c"));
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), "one");
    EXPECT_EQ(rs->intForColumnIndex(1), 2);

    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_TRUE(db->executeUpdateWithParameterDictionary("insert into t values (:a)",
                                                         fd::Value::dictionary({{"a", fd::Value(9)}})));
    // With :a left unbound the update is refused instead of storing null, so the 9 read below is
    // still the table's one row.
    EXPECT_FALSE(db->executeUpdateWithParameterDictionary("insert into t values (:a)", fd::Value::dictionary({})));
    EXPECT_EQ(db->intForQuery("select a from t"), 9);
}

TEST(SqlDatabase, ClosingTheConnectionClosesItsCursors)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2)"));
    auto rs = db->executeQuery("select a from t");
    ASSERT_TRUE(rs->next());
    EXPECT_TRUE(db->hasOpenResultSets());
    // Closes with a row still unread. The cursor must let go of its statement and its connection,
    // so a later next() returns false instead of stepping a finalized statement.
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(rs->next());
    EXPECT_EQ(rs->parentDatabase(), nullptr);
}

TEST(SqlDatabase, CursorsKeepTheirConnectionAlive)
{
    fd::Ref<SqlResultSet> rs;
    {
        auto db = openMemory();
        ASSERT_TRUE(db->executeUpdate("create table t (a)"));
        ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2)"));
        db->setShouldCacheStatements(true);
        // When db goes out of scope below, the cursor holds the last reference to the connection.
        // Without it the in-memory table would vanish before the first step.
        rs = db->executeQuery("select a from t");
    }
    ASSERT_TRUE(rs->next());
    EXPECT_TRUE(rs->next());
    EXPECT_FALSE(rs->next());
}

// Two open cursors on the same text need separate statements, because a statement has a single
// position and stepping one cursor would move the other. The cache therefore keeps a list for each
// text and lends out entries that are free.
TEST(SqlDatabase, StatementCacheLendsOneStatementPerOpenCursor)
{
    auto db = openMemory();
    db->setShouldCacheStatements(true);
    const std::string sql = "select 1 union all select 2";
    auto first = db->executeQuery(sql);
    auto second = db->executeQuery(sql);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(db->cachedStatements().at(sql).size(), 2u);
    EXPECT_NE(db->cachedStatements().at(sql)[0], db->cachedStatements().at(sql)[1]);
    // Both statements are on loan, so the lookup finds none although the list holds two.
    EXPECT_EQ(db->cachedStatementForQuery(sql), nullptr);
    ASSERT_TRUE(first->next() && second->next());
    EXPECT_EQ(first->intForColumnIndex(0), 1);
    EXPECT_EQ(second->intForColumnIndex(0), 1);
    first->close();
    second->close();

    // Closed cursors return their statements: the next queries reuse them.
    for (int i = 0; i < 3; ++i) {
        // Each cursor is dropped at the end of its pass without close() and with a row unread. Its
        // statement has to come back anyway: with two statements and three passes, the list would
        // otherwise have grown.
        auto rs = db->executeQuery(sql);
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->intForColumnIndex(0), 1);
    }
    EXPECT_EQ(db->cachedStatements().at(sql).size(), 2u);
    auto statement = db->cachedStatementForQuery(sql);
    ASSERT_NE(statement, nullptr);
    EXPECT_NE(statement->description().find("hit(s) for query " + sql), std::string::npos);

    // Updates are cached too and counted.
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {fd::Value(i)}));
    EXPECT_EQ(db->cachedStatements().at("insert into t values (?)").size(), 1u);
    // One statement served all three inserts, so its use count is 3.
    EXPECT_EQ(db->cachedStatements().at("insert into t values (?)")[0]->useCount(), 3);

    // Turning the cache off empties it at once, and updates go on working: rows 0, 1 and 2 plus
    // this 4 make the count of 4.
    db->setShouldCacheStatements(false);
    EXPECT_TRUE(db->cachedStatements().empty());
    EXPECT_TRUE(db->executeUpdate("insert into t values (?)", {fd::Value(4)}));
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 4);
}

TEST(SqlDatabase, NestedStatementCallsAreRefused)
{
    auto db = openMemory();
    LogCapture log;
    bool innerResult = true;
    // The function runs while the outer insert is being stepped. A call back into the same
    // connection is refused then: the update returns false and lastInsertRowId gives 0. The outer
    // insert is not harmed. Capturing by reference adds no counted reference from the connection
    // to itself.
    db->makeFunctionNamed("reenter", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        innerResult = db->executeUpdate("select 1");
        EXPECT_EQ(db->lastInsertRowId(), 0);
        sqlite3_result_int(context, 1);
    });
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_TRUE(db->executeUpdate("insert into t values (reenter())"));
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(log.hasPrefix("The SqlDatabase <SqlDatabase: 0x"));
}

TEST(SqlDatabase, LastInsertRowIdAndChanges)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    // One statement adds three rows, so the last id and the change count are both 3. The delete
    // then removes the rows 2 and 3, which makes 2 changes.
    ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2), (3)"));
    EXPECT_EQ(db->lastInsertRowId(), 3);
    EXPECT_EQ(db->changes(), 3);
    ASSERT_TRUE(db->executeUpdate("delete from t where a > 1"));
    EXPECT_EQ(db->changes(), 2);
}

TEST(SqlDatabase, UserFunctionsReceiveTheirArguments)
{
    auto db = openMemory();
    db->makeFunctionNamed("twice", 1, [](sqlite3_context* context, int argc, sqlite3_value** argv) {
        ASSERT_EQ(argc, 1);
        sqlite3_result_int64(context, sqlite3_value_int64(argv[0]) * 2);
    });
    EXPECT_EQ(db->intForQuery("select twice(?)", {fd::Value(21)}), 42);
}

// With no format set, a date is stored as a number of seconds. Once a format is set, the same bind
// call writes text, and reading parses with that format, so a format must match the data already
// in the table.
TEST(SqlDatabase, DatesBindAsSecondsOrAsFormattedText)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (d)"));
    // This is 2015-03-01 12:34:56 in UTC, so the text expected below also fixes the formatter's
    // time zone. It is a whole second, which lets it survive a format without fractions.
    const fd::Date date = fd::Date::fromSeconds(1425213296);
    ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {fd::Value(date)}));
    EXPECT_EQ(typeOf(*db, "d"), "real");
    EXPECT_EQ(db->dateForQuery("select d from t"), date);

    auto format = SqlDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss");
    ASSERT_NE(format, nullptr);
    db->setDateFormat(format);
    EXPECT_TRUE(db->hasDateFormatter());
    ASSERT_TRUE(db->executeUpdate("delete from t"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {fd::Value(date)}));
    EXPECT_EQ(db->stringForQuery("select d from t"), "2015-03-01 12:34:56");
    EXPECT_EQ(db->dateForQuery("select d from t"), date);
    EXPECT_EQ(db->stringFromDate(date), "2015-03-01 12:34:56");
}

TEST(SqlDatabase, SingleValueShortcuts)
{
    auto db = openMemory();
    // No row gives an empty optional, the same answer as for a null value.
    EXPECT_EQ(db->stringForQuery("select 'a' where 0"), std::nullopt);
    EXPECT_EQ(db->intForQuery("select 7"), 7);
    // Too large for 32 bits, so a reader that narrowed the value on the way would fail here.
    EXPECT_EQ(db->longForQuery("select 9000000000"), 9000000000);
    EXPECT_TRUE(db->boolForQuery("select 2"));
    EXPECT_DOUBLE_EQ(db->doubleForQuery("select 0.25"), 0.25);
    EXPECT_EQ(db->dataForQuery("select x'0102'"), (std::vector<std::uint8_t>{1, 2}));
    // The shortcuts open a cursor internally; none may remain, even when one row was read and the
    // query was not run to its end.
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST(SqlDatabase, SchemaQuestionsBindTheirNames)
{
    auto db = openMemory();
    // The quote in the table's name would break SQL assembled by pasting the name between single
    // quotes.
    ASSERT_TRUE(db->executeUpdate("create table \"Odd'Name\" (\"Col\" text, other)"));
    EXPECT_TRUE(db->tableExists("odd'name"));
    EXPECT_TRUE(db->tableExists("ODD'NAME"));
    EXPECT_FALSE(db->tableExists("other"));
    EXPECT_TRUE(db->columnExists("col", "Odd'Name"));
    EXPECT_TRUE(db->columnExists("OTHER", "odd'name"));
    EXPECT_FALSE(db->columnExists("missing", "Odd'Name"));
    // Pasted into a query, this text would close the call and add a row naming "col", which would
    // make the answer true. As a plain table name it matches nothing.
    EXPECT_FALSE(db->columnExists("col", "x') union select 1,'col',1,1,1,1 --"));

    auto schema = db->getSchema();
    ASSERT_TRUE(schema && schema->next());
    EXPECT_EQ(schema->stringForColumn("name"), "Odd'Name");
    schema->close();
    EXPECT_TRUE(db->goodConnection());
}

TEST(SqlDatabase, TransactionsCommitAndRollBack)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    ASSERT_TRUE(db->rollback());
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 0);

    ASSERT_TRUE(db->beginDeferredTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    ASSERT_TRUE(db->commit());
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
    // The transaction has already been committed, so there is none left to commit and the call
    // fails.
    EXPECT_FALSE(db->commit());
}

TEST(SqlDatabase, SavePointsRollBackWhenAsked)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    // The block signals through the flag, not through a return value. A rollback it asked for
    // still counts as ok.
    fd::ErrorOr<void> rolledBack = db->inSavePoint([&](bool* rollback) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
        *rollback = true;
    });
    EXPECT_TRUE(rolledBack.ok());
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 0);

    fd::ErrorOr<void> kept = db->inSavePoint([&](bool*) { EXPECT_TRUE(db->executeUpdate("insert into t values (2)")); });
    EXPECT_TRUE(kept.ok());
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);

    // Names are quoted as literals.
    EXPECT_TRUE(db->startSavePointWithName("it's").ok());
    // In SQLite, rolling back to a savepoint leaves it on the stack, so the release that follows
    // still finds it.
    EXPECT_TRUE(db->rollbackToSavePointWithName("it's").ok());
    EXPECT_TRUE(db->releaseSavePointWithName("it's").ok());
    fd::ErrorOr<void> missing = db->releaseSavePointWithName("nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().domain(), kSqlDatabaseErrorDomain);
}

TEST(SqlDatabase, CopiesBetweenMemoryAndAFile)
{
    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "copy.sqlite").string();
    auto memory = openMemory();
    ASSERT_TRUE(memory->executeUpdate("create table t (a)"));
    ASSERT_TRUE(memory->executeUpdate("insert into t values ('kept')"));
    // The copy is taken from one connection and read into a second, empty one, so the row found
    // there must have passed through the file.
    ASSERT_TRUE(memory->writeToFile(file));

    auto other = openMemory();
    ASSERT_TRUE(other->readFromFile(file));
    EXPECT_EQ(other->stringForQuery("select a from t"), "kept");

    LogCapture log;
    auto onDisk = SqlDatabase::databaseWithPath(file);
    ASSERT_TRUE(onDisk->open());
    // writeToFile accepts an in-memory database as its source; one opened on a file is refused
    // with a log line.
    EXPECT_FALSE(onDisk->writeToFile(file + "2"));
    EXPECT_TRUE(log.has("Database is not an in-memory representation."));
    auto closed = SqlDatabase::databaseWithPath(std::nullopt);
    // The connection was created but not opened, so there is no handle to copy into.
    EXPECT_FALSE(closed->readFromFile(file));
    EXPECT_TRUE(log.has("Invalid database connection."));
}

namespace tov::testing {

// The listed names are what kvcMagic matches against the columns of a row. nick starts with a
// value of its own so that the test can see whether a null column overwrites it.
class Person : public fd::Object {
public:
    std::string name;
    int age = 0;
    std::string nick = "unchanged";
    TOV_OBJECT(Person, fd::Object, prop("name", &Person::name), prop("age", &Person::age), prop("nick", &Person::nick))
};

TOV_DEFINE_OBJECT(Person);

} // namespace tov::testing

TEST(SqlDatabase, RowsFillObjectsByColumnName)
{
    auto db = openMemory();
    // The row mixes the cases: two columns with values, a null for a known property, and a column
    // no property answers to. The fill sets the first two, leaves nick alone, and logs instead of
    // failing.
    auto rs = db->executeQuery("select 'Ann' as name, 41 as age, null as nick, 1 as unknown");
    ASSERT_TRUE(rs && rs->next());
    tov::testing::Person person;
    LogCapture log;
    rs->kvcMagic(person);
    EXPECT_EQ(person.name, "Ann");
    EXPECT_EQ(person.age, 41);
    EXPECT_EQ(person.nick, "unchanged");
    EXPECT_TRUE(log.has("你有set方法没实现"));
}

TEST(SqlDatabase, EncryptionIsNotAvailable)
{
    auto db = openMemory();
    // Both calls answer false, so a caller can tell that no key was applied.
    EXPECT_FALSE(db->setKey("secret"));
    EXPECT_FALSE(db->rekey("secret"));
}

namespace {

// Statements prepared on the connection's handle and not yet finalized.
int preparedStatements(const SqlDatabase& db)
{
    int count = 0;
    // Passing null asks SQLite for the first statement on the handle, and null comes back after
    // the last. The walk sees every statement on the handle, whichever layer prepared it.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.sqliteHandle(), nullptr); s;
         s = sqlite3_next_stmt(db.sqliteHandle(), s))
        ++count;
    return count;
}

} // namespace

// Without the cache, an update's statement stays prepared for the next call
// of the same text; every call still answers as a freshly prepared one would.
TEST(SqlDatabase, UncachedUpdatesReuseTheirStatementAndAnswerAsFreshOnes)
{
    // The column is named, so the text fits both shapes of t used below: (a) and (z, a).
    const std::string insert = "insert into t (a) values (?)";
    struct Case {
        const char* name;
        // Runs between the first insert and the second, on the same connection.
        std::function<void(SqlDatabase&)> between;
        bool secondInserts;
        const char* logged; // a line the second insert logs, or nullptr
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SqlDatabase&) {}, true, nullptr},
        {"table made again wider",
         [](SqlDatabase& db) {
             // In the new table a is the second column instead of the first. A statement still
             // using the old layout would put the value in z, which the count of rows with a = 2
             // would catch.
             ASSERT_TRUE(db.executeUpdate("drop table t"));
             ASSERT_TRUE(db.executeUpdate("create table t (z, a)"));
         },
         true, nullptr},
        // The reused statement would fail at its step; a fresh one fails to prepare.
        {"table dropped", [](SqlDatabase& db) { ASSERT_TRUE(db.executeUpdate("drop table t")); }, false,
         "DB Error: 1 \"no such table: t\""},
        {"caching turned on and off",
         [](SqlDatabase& db) {
             db.setShouldCacheStatements(true);
             // Switching the cache on has to finalize the statement kept for reuse, so none is
             // left on the handle.
             EXPECT_EQ(preparedStatements(db), 0);
             db.setShouldCacheStatements(false);
         },
         true, nullptr},
        {"cache cleared", [](SqlDatabase& db) { db.clearCachedStatements(); }, true, nullptr},
        {"table dropped past the layer",
         [](SqlDatabase& db) {
             // Goes straight to SQLite, so the connection object does not see the drop and cannot
             // discard its statement beforehand. The second insert must still report the failure a
             // fresh prepare would give.
             ASSERT_EQ(sqlite3_exec(db.sqliteHandle(), "drop table t", nullptr, nullptr, nullptr), 0);
         },
         false, "DB Error: 1 \"no such table: t\""},
        {"function made",
         [](SqlDatabase& db) {
             db.makeFunctionNamed("twice", 1, [](sqlite3_context* context, int, sqlite3_value** argv) {
                 sqlite3_result_int(context, 2 * sqlite3_value_int(argv[0]));
             });
         },
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = openMemory();
        ASSERT_TRUE(db->executeUpdate("create table t (a)"));
        ASSERT_TRUE(db->executeUpdate(insert, {fd::Value(1)}));
        EXPECT_TRUE(db->cachedStatements().empty());
        // At least one and not exactly one, since the helper counts whatever is prepared on the
        // handle.
        EXPECT_GE(preparedStatements(*db), 1);
        c.between(*db);
        // Capture starts after the change between the inserts, so the messages checked below come
        // from the second insert and, further down, from close().
        LogCapture log;
        EXPECT_EQ(db->executeUpdate(insert, {fd::Value(2)}), c.secondInserts);
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged));
        } else {
            EXPECT_TRUE(log.messages().empty());
        }
        if (c.secondInserts) {
            EXPECT_EQ(db->intForQuery("select count(*) from t where a = 2"), 1);
        }
        EXPECT_TRUE(db->close());
        // The kept statement is known to the connection, so close() must finalize it itself and
        // not come across it as a leftover.
        EXPECT_FALSE(log.has("Closing leaked statement"));
    }
}

TEST(SqlDatabase, ReusedStatementsFollowSchemaChangesOfOtherConnections)
{
    tov::testing::TempDir dir;
    const std::string file = (dir.path() / "shared.sqlite").string();
    auto first = SqlDatabase::databaseWithPath(file);
    auto second = SqlDatabase::databaseWithPath(file);
    ASSERT_TRUE(first->open() && second->open());
    ASSERT_TRUE(first->executeUpdate("create table t (a)"));
    const std::string insert = "insert into t (a) values (?)";
    // Leaves a statement for the old table prepared on the first connection, which is not told of
    // the changes made through the second.
    ASSERT_TRUE(first->executeUpdate(insert, {fd::Value(1)}));

    ASSERT_TRUE(second->executeUpdate("drop table t"));
    // The default marks rows written with the new layout: z reads "new" if the value 2 went to a
    // and z was left out of the insert.
    ASSERT_TRUE(second->executeUpdate("create table t (z default 'new', a)"));
    ASSERT_TRUE(first->executeUpdate(insert, {fd::Value(2)}));
    EXPECT_EQ(second->stringForQuery("select z from t where a = 2"), "new");

    ASSERT_TRUE(second->executeUpdate("drop table t"));
    LogCapture log;
    // The table is gone, so reusing the statement must end in a reported failure, with false and a
    // log line.
    EXPECT_FALSE(first->executeUpdate(insert, {fd::Value(3)}));
    EXPECT_FALSE(log.messages().empty());
}

// Updates bind text and blobs in place, so a kept statement holds no copy of
// them; a large value that has to be copied (its printed text) is not kept.
TEST(SqlDatabase, KeptStatementsHoldNoCopiesOfLargeValues)
{
    auto db = openMemory();
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    const std::string insert = "insert into t (a) values (?)";
    std::vector<fd::Value> many;
    // The digits alone come to 10 + 180 + 2700 + 16000 = 18890 characters, so the printed array is
    // longer than the 16 KiB checked at the end.
    for (int i = 0; i < 5000; ++i)
        many.emplace_back(i);
    struct Case {
        fd::Value value;
        bool kept;
    };
    // The last, small value follows the array on purpose: it shows that statements are kept again
    // after one was discarded. The order also sets the rowids 1 to 5 used below.
    const std::vector<Case> cases = {
        {fd::Value("small"), true},
        {fd::Value::data(std::string(1 << 20, 'x')), true},
        {fd::Value(std::string(1 << 20, 'y')), true},
        {fd::Value::array(many), false},
        {fd::Value::data(std::string(16, 'z')), true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(db->executeUpdate(insert, {c.value}));
        // Asks the handle itself, with the cache off, whether the insert left a prepared statement
        // behind.
        sqlite3_stmt* kept = sqlite3_next_stmt(db->sqliteHandle(), nullptr);
        ASSERT_EQ(kept != nullptr, c.kept);
        if (kept) {
            // One kept statement at most: neither the create nor an earlier insert may still be on
            // the handle.
            EXPECT_EQ(sqlite3_next_stmt(db->sqliteHandle(), kept), nullptr);
            // The two large values are 1 MiB each, so a statement that still held a copy could not
            // stay under 64 KiB.
            EXPECT_LT(sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_MEMUSED, 0), 64 * 1024);
        }
    }
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 5);
    // Binding in place must not cost data: the large blob, the large text and the printed array
    // are all read back from the table.
    EXPECT_EQ(db->intForQuery("select length(a) from t where rowid = 2"), 1 << 20);
    EXPECT_EQ(db->stringForQuery("select substr(a, 1, 3) from t where rowid = 3"), "yyy");
    EXPECT_GT(db->intForQuery("select length(a) from t where rowid = 4"), 16 * 1024);
}

TEST(SqlDatabase, ACachedStatementDiscardedAfterABadBindIsPreparedAgain)
{
    auto db = openMemory();
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("create table t (a)"));
    const std::string insert = "insert into t values (?)";
    ASSERT_TRUE(db->executeUpdate(insert, {fd::Value(1)}));
    LogCapture log;
    // The argument is missing, so the bind count is wrong and the cached statement is thrown away.
    // The text keeps its entry with an empty list, which is why at() still works below.
    EXPECT_FALSE(db->executeUpdate(insert));
    EXPECT_TRUE(db->cachedStatements().at(insert).empty());
    ASSERT_TRUE(db->executeUpdate(insert, {fd::Value(2)}));
    ASSERT_EQ(db->cachedStatements().at(insert).size(), 1u);
    // A count of 1 shows a newly prepared statement; the discarded one had already been used.
    EXPECT_EQ(db->cachedStatements().at(insert)[0]->useCount(), 1);

    // The same for a query, and a cursor shares the statement's text.
    const std::string query = "select a from t where a > ?";
    auto rs = db->executeQuery(query, {fd::Value(0)});
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->query(), query);
    rs->close();
    // The earlier cursor was closed first, so its statement was back in the cache and is the one
    // this failed bind discards.
    EXPECT_EQ(db->executeQuery(query), nullptr);
    EXPECT_TRUE(db->cachedStatements().at(query).empty());
    // The table holds 1 and 2, as the failed insert added nothing, so a > 1 leaves the single row
    // 2.
    rs = db->executeQuery(query, {fd::Value(1)});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 2);
    EXPECT_EQ(rs->query(), query);
}
