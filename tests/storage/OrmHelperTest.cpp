// Mapper operations on real SQLite files: tables made and widened on demand,
// inserts, updates, deletes, searches and counts, hooks and nested calls,
// one mapper per file however many callers open it at once.
#include "storage/OrmHelper.h"
#include "storage/OrmModel.h"
#include "storage/OrmShortcuts.h"
#include "storage/SqlResultSet.h"

#include "HeldWriter.h"
#include "TestModels.h"
#include "support/LogCapture.h"
#include "support/TestHome.h"

#include "dispatch/Clock.h"
#include "dispatch/Semaphore.h"
#include "foundation/FileUtil.h"
#include "foundation/RuntimeDefinition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace tov;
using tov::testing::LogCapture;

namespace tov::testing {

// A class on the default key (the row id).
class Note : public fd::Object {
public:
    std::string title;
    int stars = 0;
    double weight = 0;
    TOV_OBJECT(Note, fd::Object, prop("title", &Note::title), prop("stars", &Note::stars),
               prop("weight", &Note::weight))
};

TOV_DEFINE_OBJECT(Note);

// The same table seen by a newer build that added a field.
class NoteV2 : public fd::Object {
public:
    std::string title;
    int stars = 0;
    double weight = 0;
    // Note has no tag or level, so a NoteV2 mapped to the Note table finds two columns missing, to
    // be added in this order.
    std::string tag;
    int level = 0;
    TOV_OBJECT(NoteV2, fd::Object, prop("title", &NoteV2::title), prop("stars", &NoteV2::stars),
               prop("weight", &NoteV2::weight), prop("tag", &NoteV2::tag), prop("level", &NoteV2::level))
};

TOV_DEFINE_OBJECT(NoteV2);

// A class with a text key and a reserved word as its table name.
class Entry : public fd::Object {
public:
    std::string key;
    std::string value;
    TOV_OBJECT(Entry, fd::Object, prop("key", &Entry::key), prop("value", &Entry::value))
};

TOV_DEFINE_OBJECT(Entry);

// A class that keeps a nested note through its own mapper.
class Holder : public fd::Object {
public:
    std::string label;
    // The column holds no copy of the note. It holds a short JSON text with the note's table,
    // class and row id, and the note itself is a row in its own table.
    fd::Ref<Note> note;
    TOV_OBJECT(Holder, fd::Object, prop("label", &Holder::label), prop("note", &Holder::note))
};

TOV_DEFINE_OBJECT(Holder);

// A class whose key may be an integer that SQLite assigns.
class Ticket : public fd::Object {
public:
    // When number is the primary key, 0 stands for "not set" and SQLite picks the value; when
    // another property is the key, 0 is stored as a plain number.
    int number = 0;
    std::string text;
    TOV_OBJECT(Ticket, fd::Object, prop("number", &Ticket::number), prop("text", &Ticket::text))
};

TOV_DEFINE_OBJECT(Ticket);

} // namespace tov::testing

using tov::testing::Entry;
using tov::testing::Holder;
using tov::testing::Note;
using tov::testing::NoteV2;
using tov::testing::Ticket;

namespace {

fd::Ref<Note> note(std::string title, int stars)
{
    auto n = fd::make<Note>();
    n->title = std::move(title);
    n->stars = stars;
    // A fixed nonzero weight lets a reader tell a loaded column (0.5) from one left at its default
    // (0).
    n->weight = 0.5;
    return n;
}

class Mapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Rules are set per class, not per mapper, and several tests replace them, so those of
        // Entry and NoteV2 are put back before each test. Note, Holder and Ticket are not reset
        // here; a test that changes Note's rules must restore them itself.
        OrmClassRules entry;
        entry.tableName = "Order";
        entry.primaryKey = "key";
        OrmModel::setClassRules(Entry::staticClass(), std::move(entry));
        OrmClassRules v2;
        v2.tableName = "Note";
        OrmModel::setClassRules(NoteV2::staticClass(), std::move(v2));

        helper_ = OrmHelper::initWithDBName("Mapper");
        ASSERT_NE(helper_, nullptr);
        // Without waiting for the disk, the many small commits run fast; durability after a power
        // cut does not matter here. SQLite keeps this setting per connection, so a mapper made
        // later by reopen() does not inherit it.
        helper_->executeDB([](SqlDatabase* db) { db->executeUpdate("PRAGMA synchronous=OFF"); });
    }

    // A new process: a new mapper that has not checked the table yet.
    void reopen()
    {
        // The path is copied before the reset because the mapper owns it. helper_ must hold the
        // last reference: while another one lives, initWithDBPath hands back the same mapper and
        // nothing is reopened.
        std::string path = helper_->dbPath();
        helper_.reset();
        helper_ = OrmHelper::initWithDBPath(path);
    }

    // The names of the table's indexes, sorted and joined by ",".
    std::string indexes(const std::string& table)
    {
        // The inner select sorts before the names are joined. group_concat over no rows gives
        // NULL, and the tests read that as an empty string. For a table with a text primary key,
        // SQLite's own automatic index would be listed too.
        return helper_
            ->executeScalarWithSQL("select group_concat(name) from (select name from sqlite_master where type='index'"
                                   " and tbl_name=? order by name)",
                                   std::vector{fd::Value(table)})
            .value_or("");
    }

    std::string schema(const std::string& table)
    {
        // The lookup goes by name alone, not by type, so it gives the create text of an index as
        // well as of a table.
        return helper_->executeScalarWithSQL("select sql from sqlite_master where name=?", std::vector{fd::Value(table)})
            .value_or("");
    }

    // Members are destroyed in reverse order, so the reference to the mapper goes before the home
    // folder its file lives in.
    tov::testing::TestHome home_;
    fd::Ref<OrmHelper> helper_;
};

} // namespace

TEST_F(Mapper, TheDatabaseLivesInTheDocumentsDbFolder)
{
    // The name "Mapper" was given without an extension and gets ".db"; "Orm.db" below already has
    // it and is not given a second one.
    EXPECT_EQ(helper_->dbPath(), (home_.path() / "Documents" / "db" / "Mapper.db").string());
    EXPECT_EQ(OrmHelper::getDBPathWithDBName("Orm.db"), (home_.path() / "Documents" / "db" / "Orm.db").string());
    // Opening a path that already has a live mapper returns that same object, while a path of
    // blanks gives null.
    EXPECT_EQ(OrmHelper::initWithDBPath(helper_->dbPath()), helper_);
    EXPECT_EQ(OrmHelper::initWithDBPath("  "), nullptr);
    // After the last reference goes, a new instance is made.
    std::string path = helper_->dbPath();
    helper_.reset();
    // This call looks a mapper up without making one. Null here shows that the lookup keeps no
    // reference of its own that would hold the mapper alive.
    EXPECT_EQ(OrmHelper::dbHelperWithPath(path), nullptr);
    helper_ = OrmHelper::initWithDBPath(path);
    EXPECT_NE(helper_, nullptr);
}

TEST_F(Mapper, ConcurrentOpensOfOneFileShareOneMapper)
{
    for (int round = 0; round < 8; ++round) {
        // A new file name per round means that the callers race for the first open every time, not
        // for a mapper left from the round before.
        const std::string path = OrmHelper::getDBPathWithDBName("Shared" + std::to_string(round));
        constexpr int kCallers = 6;
        std::vector<fd::Ref<OrmHelper>> opened(kCallers);
        // Used as a starting gate: each thread counts itself down and then spins until the count
        // is 0, so the six opens begin as close together as possible.
        std::atomic<int> waiting{kCallers};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                // Each thread writes its own element of a vector that is already at full size, so
                // no lock is needed; the joins below make the results visible to this thread.
                opened[i] = OrmHelper::initWithDBPath(path);
            });
        for (auto& caller : callers)
            caller.join();
        for (const auto& helper : opened) {
            ASSERT_NE(helper, nullptr);
            // References compare by identity, so this demands one shared object, not merely
            // mappers with equal paths.
            EXPECT_EQ(helper, opened[0]) << "round " << round;
        }
    }
}

TEST_F(Mapper, AFirstInsertMakesTheTableAndSetsTheRowId)
{
    auto a = note("first", 3);
    EXPECT_TRUE(helper_->insertToDB(a));
    // Columns follow the order of the properties, and a double is kept as text. Since Note names
    // no primary key, the table gets an autoincrement rowid column at the end.
    EXPECT_EQ(schema("Note"), "CREATE TABLE \"Note\"(\"title\" text,\"stars\" integer,\"weight\" text,\"rowid\" integer "
                              "primary key autoincrement)");
    // The insert writes the new row id back into the object passed in; later updates and deletes
    // of that object depend on it.
    EXPECT_EQ(OrmModel::rowid(*a), 1);
    auto b = note("second", 4);
    EXPECT_TRUE(helper_->insertToDB(b));
    EXPECT_EQ(OrmModel::rowid(*b), 2);

    // Updating and deleting go by the row id.
    a->stars = 9;
    // With an object, an empty condition means the row of that object. The forms that take a class
    // treat an empty condition as the whole table.
    EXPECT_TRUE(helper_->updateToDB(a, OrmWhere()));
    auto found = std::dynamic_pointer_cast<Note>(helper_->searchSingle(Note::staticClass(), "stars = 9", ""));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->title, "first");
    EXPECT_DOUBLE_EQ(found->weight, 0.5);
    EXPECT_EQ(OrmModel::rowid(*found), 1);
    EXPECT_EQ(OrmModel::db_tableName(*found), "Note");
    // found is another object than a, but it carries row id 1 from the search, so the first row
    // goes and only "second" is left.
    EXPECT_TRUE(helper_->deleteToDB(found));
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), OrmWhere()), 1);
    // Inserting an object that has a row id replaces its row.
    b->title = "second again";
    EXPECT_TRUE(helper_->insertToDB(b));
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), OrmWhere()), 1);
    EXPECT_TRUE(helper_->isExistsModel(b));
    // The row of b exists, so this call writes nothing and reports false.
    EXPECT_FALSE(helper_->insertWhenNotExists(b));
}

TEST_F(Mapper, TextKeysReplaceAndConditionOnBoundKeys)
{
    auto e = fd::make<Entry>();
    // The apostrophe would end a quoted literal early if the key were pasted into the SQL, so the
    // inserts, the lookup, the update and the delete work here only with a bound key.
    e->key = "it's";
    e->value = "one";
    EXPECT_TRUE(helper_->insertToDB(e));
    // With a declared key there is no added rowid column, and the table name stays quoted because
    // ORDER is a reserved word.
    EXPECT_EQ(schema("Order"), "CREATE TABLE \"Order\"(\"key\" text,\"value\" text,primary key(\"key\"))");
    e->value = "two";
    EXPECT_TRUE(helper_->insertToDB(e));
    EXPECT_EQ(helper_->rowCount(Entry::staticClass(), OrmWhere()), 1);

    // A fresh object that was never inserted or loaded: it can be matched to the stored row by its
    // key alone.
    auto byKey = fd::make<Entry>();
    byKey->key = "it's";
    byKey->value = "three";
    EXPECT_TRUE(helper_->isExistsModel(byKey));
    EXPECT_TRUE(helper_->updateToDB(byKey, OrmWhere()));
    // Asking for a single column gives an array of plain values instead of objects.
    EXPECT_EQ(helper_->search(Entry::staticClass(), fd::Value("value"), OrmWhere(), "", 0, 0),
              fd::Value::array({fd::Value("three")}));
    EXPECT_TRUE(helper_->deleteToDB(byKey));
    EXPECT_EQ(helper_->rowCount(Entry::staticClass(), OrmWhere()), 0);
}

TEST_F(Mapper, ANewPropertyAddsItsColumnToAnOldTable)
{
    ASSERT_TRUE(helper_->insertToDB(note("old", 1)));
    std::vector<std::string> added;
    // No count can be -1, so the value also shows whether the hook ran at all.
    int rowsSeenByHook = -1;
    OrmClassRules rules;
    rules.tableName = "Note";
    rules.dbDidAlterTable = [&](OrmHelper& helper, const std::string& table, const std::vector<OrmProperty>& columns) {
        EXPECT_EQ(table, "Note");
        // A nested call from inside the mapper's own database block runs at once.
        rowsSeenByHook = helper.rowCount(NoteV2::staticClass(), OrmWhere());
        for (const OrmProperty& column : columns)
            added.push_back(column.sqlColumnName());
    };
    OrmModel::setClassRules(NoteV2::staticClass(), std::move(rules));

    reopen();
    auto v2 = fd::make<NoteV2>();
    v2->title = "new";
    v2->tag = "t";
    v2->level = 2;
    EXPECT_TRUE(helper_->insertToDB(v2));
    EXPECT_EQ(added, (std::vector<std::string>{"tag", "level"}));
    // The count is 1, not 2: the hook runs after the table is widened but before the new row is
    // written.
    EXPECT_EQ(rowsSeenByHook, 1);
    auto rows = helper_->search(NoteV2::staticClass(), "title = 'old'", "", 0, 0);
    ASSERT_EQ(rows.size(), 1u);
    auto old = std::dynamic_pointer_cast<NoteV2>(rows.front());
    EXPECT_EQ(old->tag, "");
    EXPECT_EQ(old->level, 0);
    // quote() gives NULL for a null and '' for an empty text. It shows that the row from before
    // the change holds real defaults, 0 and an empty text, which reading through the object could
    // not tell from nulls.
    EXPECT_EQ(helper_->executeScalarWithSQL("select quote(level) from Note where title = 'old'"), "0");
    EXPECT_EQ(helper_->executeScalarWithSQL("select quote(tag) from Note where title = 'old'"), "''");
}

TEST_F(Mapper, AClassKeepsItsIndexesOnOldAndNewTables)
{
    // A file of an earlier build: the table without the indexes.
    ASSERT_TRUE(helper_->insertToDB(note("old", 1)));
    EXPECT_EQ(indexes("Note"), "");
    OrmClassRules rules;
    rules.tableName = "Note";
    // Each entry is a short name and a column list; the index is created as table name,
    // underscore, short name. byTag uses a column the old table lacks, so the columns have to be
    // added before the indexes are made.
    rules.indexes = std::vector<OrmIndex>{{"byStars", "stars DESC, title"}, {"byTag", "tag"}};
    OrmModel::setClassRules(NoteV2::staticClass(), std::move(rules));

    // The first insert checks the table, widens it and indexes it.
    reopen();
    auto v2 = fd::make<NoteV2>();
    v2->title = "new";
    v2->stars = 3;
    EXPECT_TRUE(helper_->insertToDB(v2));
    EXPECT_EQ(indexes("Note"), "Note_byStars,Note_byTag");
    EXPECT_EQ(schema("Note_byStars"), "CREATE INDEX \"Note_byStars\" ON \"Note\"(stars DESC, title)");
    EXPECT_EQ(helper_->rowCount(NoteV2::staticClass(), OrmWhere()), 2);
    // Checked again, nothing changes.
    EXPECT_TRUE(helper_->createTableWithModelClass(NoteV2::staticClass()));
    EXPECT_EQ(indexes("Note"), "Note_byStars,Note_byTag");

    // A table made now has them from the start.
    ASSERT_TRUE(helper_->dropTableWithClass(NoteV2::staticClass()));
    EXPECT_EQ(indexes("Note"), "");
    EXPECT_TRUE(helper_->createTableWithModelClass(NoteV2::staticClass()));
    EXPECT_EQ(indexes("Note"), "Note_byStars,Note_byTag");
}

TEST_F(Mapper, SearchWindowsColumnsAndConditions)
{
    // Row i has the title "n" plus i and i stars, so the counts below follow from the number
    // ranges alone.
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(helper_->insertToDB(note("n" + std::to_string(i), i)));
    struct Case {
        int offset;
        int count;
        std::size_t rows;
        const char* tail;
    };
    // A count of 0 means no limit. SQL takes an offset only after a limit, so offset 5 with count
    // 0 sends the largest 32-bit integer as the limit and gives 20 - 5 = 15 rows; with both 0 the
    // clause is left out. Offset 18 with count 5 finds just the 2 rows that remain.
    const Case cases[] = {
        {5, 0, 15, "order by stars limit 2147483647 offset 5"},
        {0, 10, 10, "order by stars limit 10 offset 0"},
        {0, 0, 20, "order by stars"},
        {18, 5, 2, "order by stars limit 5 offset 18"},
    };
    LogCapture log;
    // Inside the mapper's own block its reads run on the connection traced here.
    helper_->executeDB([&](SqlDatabase* db) {
        db->setTraceExecution(true);
        for (const Case& c : cases) {
            auto rows = helper_->search(Note::staticClass(), OrmWhere(), "stars", c.offset, c.count);
            EXPECT_EQ(rows.size(), c.rows) << c.tail;
            bool traced = false;
            // The log still holds the queries of earlier cases. Comparing the end of the message
            // keeps them apart: "order by stars" alone does not match a query that goes on with a
            // limit.
            for (const std::string& m : log.messages())
                traced = traced || m.ends_with(std::string("executeQuery: select rowid,* from \"Note\" ") + c.tail);
            EXPECT_TRUE(traced) << c.tail;
        }
        db->setTraceExecution(false);
    });

    EXPECT_EQ(helper_->search(Note::staticClass(), fd::Value("title"), "stars <= 2", "stars", 0, 0),
              fd::Value::array({fd::Value("n1"), fd::Value("n2")}));
    // Two or more columns in the list give objects with just those properties filled. Weight stays
    // 0 although 0.5 is stored, while the row id is set even though it was not asked for.
    fd::Value two = helper_->search(Note::staticClass(), fd::Value("title,stars"), "stars = 3", "", 0, 0);
    ASSERT_EQ(two.size(), 1u);
    auto partial = two[std::size_t{0}].objectAs<Note>();
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->title, "n3");
    EXPECT_EQ(partial->stars, 3);
    EXPECT_DOUBLE_EQ(partial->weight, 0);
    EXPECT_EQ(OrmModel::rowid(*partial), 3);

    // Dictionary conditions bind their values, arrays as in(...).
    fd::Value where = fd::Value::dictionary({{"stars", fd::Value::array({fd::Value(4), fd::Value(5)})},
                                             {"title", fd::Value("n5")}});
    // Stars may be 4 or 5 and the title must be n5, so the conditions joined by "and" leave row 5
    // alone.
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), where), 1);
    std::vector<fd::Value> values;
    EXPECT_EQ(OrmWhere::dictionaryToSqlWhere(where, values), " \"stars\" in(?,?) and \"title\"=?");
    // One value for each placeholder: 4, 5 and "n5". An array adds as many as it has elements.
    EXPECT_EQ(values.size(), 3u);
    // Text conditions with placeholders bind values that come from data.
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), OrmWhere("title = ?", {fd::Value("n1' or '1'='1")})), 0);
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), OrmWhere("title = ?", {fd::Value("n7")})), 1);
    // The mapper puts the class's table name in place of @t. Rows 19 and 20 match.
    EXPECT_EQ(helper_->searchWithSQL("select rowid,* from @t where stars > 18", Note::staticClass()).size(), 2u);

    // Rows 16 to 20 become 116 to 120. These five are then the ones above 100, and deleting them
    // leaves 15.
    EXPECT_TRUE(helper_->updateToDB(Note::staticClass(), "stars = stars + 100", "stars > 15"));
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), "stars > 100"), 5);
    EXPECT_TRUE(helper_->deleteWithClass(Note::staticClass(), OrmWhere("stars > ?", {fd::Value(100)})));
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), OrmWhere()), 15);
    // In the form that takes a class, an empty condition deletes every row of the table.
    EXPECT_TRUE(helper_->deleteWithClass(Note::staticClass(), OrmWhere()));
    EXPECT_EQ(helper_->rowCount(Note::staticClass(), OrmWhere()), 0);
}

TEST_F(Mapper, AFailedInsertKeepsTheRowId)
{
    OrmClassRules rules;
    rules.tableName = "Checked";
    // The hook may change a column before the table is created. Here it puts a check on title, so
    // that "ok" with 2 characters is accepted and "far too long" with 12 is refused by SQLite.
    rules.columnAttributeWithProperty = [](OrmProperty& column) {
        if (column.sqlColumnName() == "title")
            column.checkValue = "length(title) < 5";
    };
    OrmModel::setClassRules(NoteV2::staticClass(), std::move(rules));
    auto ok = fd::make<NoteV2>();
    ok->title = "ok";
    ASSERT_TRUE(helper_->insertToDB(ok));
    EXPECT_EQ(OrmModel::rowid(*ok), 1);

    auto bad = fd::make<NoteV2>();
    bad->title = "far too long";
    LogCapture log;
    EXPECT_FALSE(helper_->insertToDB(bad));
    // The object stays at 0, the mark of one that was not stored; any other id would make later
    // updates and deletes go to a row that is not its own.
    EXPECT_EQ(OrmModel::rowid(*bad), 0);
    ok->title = "also far too long";
    // This object already owns row 1, so the insert is a replacement. When it is refused, the id
    // must stay 1, because the old row is still there.
    EXPECT_FALSE(helper_->insertToDB(ok));
    EXPECT_EQ(OrmModel::rowid(*ok), 1);
}

TEST_F(Mapper, HooksMayCancelAndMayCallTheMapperAgain)
{
    int countInHook = -1;
    bool allow = false;
    OrmClassRules rules;
    rules.tableName = "Note";
    // Returning false cancels the insert before anything is written, and dbDidInserted is then not
    // called, which is why the count stays at -1.
    rules.dbWillInsert = [&](fd::Object&) { return allow; };
    // Runs once the row is stored. The nested count goes through the same mapper on the same
    // thread, so it must not block on the connection, and it already includes the new row.
    rules.dbDidInserted = [&](fd::Object&, bool) { countInHook = helper_->rowCount(NoteV2::staticClass(), OrmWhere()); };
    OrmModel::setClassRules(NoteV2::staticClass(), std::move(rules));

    auto v2 = fd::make<NoteV2>();
    EXPECT_FALSE(helper_->insertToDB(v2));
    EXPECT_EQ(countInHook, -1);
    allow = true;
    EXPECT_TRUE(helper_->insertToDB(v2));
    EXPECT_EQ(countInHook, 1);
}

TEST_F(Mapper, BackgroundFormsCallBack)
{
    // Starts at 0, so each wait below lasts until its callback has signalled. That keeps the
    // captured locals alive long enough and orders their writes before the checks. The callbacks
    // must not need this thread, as it is blocked meanwhile.
    auto done = dispatch::Semaphore::make(0);
    bool inserted = false;
    helper_->insertToDB(note("async", 1), [&](bool ok) {
        inserted = ok;
        done->signal();
    });
    done->wait();
    EXPECT_TRUE(inserted);
    int count = -1;
    helper_->rowCount(Note::staticClass(), OrmWhere(), [&](int n) {
        count = n;
        done->signal();
    });
    done->wait();
    EXPECT_EQ(count, 1);
    std::size_t found = 0;
    helper_->search(Note::staticClass(), OrmWhere(), "", 0, 0, [&](OrmHelper::Objects objects) {
        found = objects.size();
        done->signal();
    });
    done->wait();
    EXPECT_EQ(found, 1u);
}

TEST_F(Mapper, DroppingAllTablesStopsInsertsUntilTheTableIsMadeAgain)
{
    ASSERT_TRUE(helper_->insertToDB(note("a", 1)));
    helper_->dropAllTable();
    EXPECT_FALSE(helper_->getTableCreatedWithClass(Note::staticClass()));
    LogCapture log;
    // Unlike a first insert, this one does not make the table: after dropAllTable the mapper
    // refuses until createTableWithModelClass is called for the class.
    EXPECT_FALSE(helper_->insertToDB(note("b", 2)));
    EXPECT_TRUE(helper_->createTableWithModelClass(Note::staticClass()));
    EXPECT_TRUE(helper_->insertToDB(note("c", 3)));
    EXPECT_TRUE(helper_->dropTableWithClass(Note::staticClass()));
}

TEST_F(Mapper, NestedModelsAreStoredThroughTheirMapper)
{
    // The rule outlives this test's fixture, so it holds the mapper weakly; a strong reference
    // would keep the mapper and its file open after the fixture lets go.
    fd::Weak<OrmHelper> weak = helper_;
    OrmClassRules rules;
    rules.usingOrmHelper = [weak] { return weak.lock(); };
    OrmModel::setClassRules(Note::staticClass(), std::move(rules));

    auto holder = fd::make<Holder>();
    holder->label = "h";
    holder->note = note("inside", 7);
    // The nested note has to be inserted first, since the holder's column needs the row id that
    // the note receives.
    ASSERT_TRUE(helper_->insertToDB(holder));
    EXPECT_EQ(OrmModel::rowid(*holder->note), 1);
    EXPECT_EQ(helper_->executeScalarWithSQL("select note from Holder"),
              R"({"DB_Type":"DB_Type_Model","DB_TableName":"Note","DB_Class":"Note","DB_RowId":1})");

    // Loading the holder follows the table, class and row id in the column to fetch the note's
    // row, so the note comes back as a full object.
    auto back = std::dynamic_pointer_cast<Holder>(helper_->searchSingle(Holder::staticClass(), OrmWhere(), ""));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->note, nullptr);
    EXPECT_EQ(back->note->title, "inside");
    EXPECT_EQ(back->note->stars, 7);
    // SetUp does not touch Note's rules, so the defaults are put back here for the tests that
    // follow.
    OrmModel::setClassRules(Note::staticClass(), OrmClassRules{});
}

namespace {

TEST_F(Mapper, FileCleanUpKeepsOnlyTheFilesRowsName)
{
    fd::Weak<OrmHelper> weak = helper_;
    OrmClassRules rules;
    rules.tableName = "Order";
    rules.primaryKey = "key";
    // The clean-up calls take a class and no mapper, so they reach the database through this rule.
    // The table and key are repeated because setting rules replaces the earlier ones as a whole.
    rules.usingOrmHelper = [weak] { return weak.lock(); };
    OrmModel::setClassRules(Entry::staticClass(), std::move(rules));
    // The second row has an empty value and so names no file; it must not disturb the clean-up.
    for (auto [key, value] : {std::pair{"1", "kept.png"}, std::pair{"2", ""}, std::pair{"3", "also.png"}}) {
        auto entry = fd::make<Entry>();
        entry->key = key;
        entry->value = value;
        ASSERT_TRUE(helper_->insertToDB(entry));
    }
    // The name "x" serves only to build a path whose parent is the class's folder.
    const std::filesystem::path images = OrmModel::getDBImagePathWithName(Entry::staticClass(), "x").parent_path();
    const std::filesystem::path data = OrmModel::getDBDataPathWithName(Entry::staticClass(), "x").parent_path();
    std::filesystem::create_directories(images);
    std::filesystem::create_directories(data);
    // The same three names go in both folders, so that cleaning one can be seen to leave the other
    // alone.
    for (const char* name : {"kept.png", "also.png", "stray.png"}) {
        ASSERT_TRUE(fd::writeFileAtomically(images / name, "i"));
        ASSERT_TRUE(fd::writeFileAtomically(data / name, "d"));
    }

    OrmShortcuts::clearNoneImage(Entry::staticClass(), {"value"});
    // The checks on the folder have to come after the queued clean-up is done.
    dispatch::drain();
    EXPECT_TRUE(std::filesystem::exists(images / "kept.png"));
    EXPECT_TRUE(std::filesystem::exists(images / "also.png"));
    EXPECT_FALSE(std::filesystem::exists(images / "stray.png"));
    EXPECT_TRUE(std::filesystem::exists(data / "stray.png")) << "only the image folder";

    // A column that does not exist reads nothing, so nothing is deleted.
    OrmShortcuts::clearNoneData(Entry::staticClass(), {"nope"});
    dispatch::drain();
    // A failed read of the names must not pass for an empty list of names, or the whole folder
    // would be deleted.
    EXPECT_TRUE(std::filesystem::exists(data / "stray.png"));
    OrmShortcuts::clearNoneData(Entry::staticClass(), {"value"});
    dispatch::drain();
    EXPECT_FALSE(std::filesystem::exists(data / "stray.png"));
    EXPECT_TRUE(std::filesystem::exists(data / "kept.png"));

    OrmShortcuts::clearTableData(Entry::staticClass());
    EXPECT_EQ(helper_->rowCount(Entry::staticClass(), OrmWhere()), 0);
    // Without a mapper nothing is read and nothing deleted.
    OrmModel::setClassRules(Entry::staticClass(), OrmClassRules());
    OrmShortcuts::clearNoneData(Entry::staticClass(), {"value"});
    dispatch::drain();
    EXPECT_TRUE(std::filesystem::exists(data / "kept.png"));
}

} // namespace

// The insert text is made once per shape: with or without an integer key left
// to SQLite, and anew when the class's rules change its table or key.
TEST_F(Mapper, InsertTextsFollowTheKeyAndTheClassRules)
{
    struct Step {
        const char* table;
        const char* key;
        int number;
        const char* text;
        const char* storedNumber; // the row's number afterwards
    };
    // In Tickets, 0 becomes 1, 7 is kept, and the next 0 becomes 8, one above the largest.
    // Tickets2 counts from 1 on its own. In Tickets3 the key is text, so number is stored as 0.
    // The last step returns to Tickets and gets 9, which an insert text left over from another
    // table or key would not give.
    const std::vector<Step> steps = {
        {"Tickets", "number", 0, "a", "1"},  {"Tickets", "number", 7, "b", "7"},  {"Tickets", "number", 0, "c", "8"},
        {"Tickets2", "number", 0, "d", "1"}, {"Tickets2", "number", 5, "e", "5"}, {"Tickets3", "text", 0, "f", "0"},
        {"Tickets3", "text", 0, "g", "0"},   {"Tickets", "number", 0, "h", "9"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.table) + " " + step.text);
        // Rules are set only when the table or key changes, so steps in a row with the same shape
        // go through the insert text already made.
        if (OrmModel::getTableName(Ticket::staticClass()) != step.table ||
            OrmModel::getPrimaryKey(Ticket::staticClass()) != step.key) {
            OrmClassRules rules;
            rules.tableName = step.table;
            rules.primaryKey = step.key;
            OrmModel::setClassRules(Ticket::staticClass(), std::move(rules));
        }
        auto ticket = fd::make<Ticket>();
        ticket->number = step.number;
        ticket->text = step.text;
        ASSERT_TRUE(helper_->insertToDB(ticket));
        EXPECT_EQ(helper_->executeScalarWithSQL("select number from \"" + std::string(step.table) + "\" where text=?",
                                                std::vector{fd::Value(step.text)}),
                  step.storedNumber);
    }
    // The h at the end shows that the last step went back to the first table, and the four letters
    // that no insert replaced an earlier row.
    EXPECT_EQ(helper_->executeScalarWithSQL("select group_concat(text, '') from Tickets"), "abch");
    EXPECT_EQ(helper_->executeScalarWithSQL("select group_concat(text, '') from Tickets2"), "de");
    EXPECT_EQ(helper_->executeScalarWithSQL("select group_concat(text, '') from Tickets3"), "fg");
}

namespace {

// A mapper that tells whether the main thread waits for its connection.
class WatchedMapper : public OrmHelper {
public:
    WatchedMapper() : OrmHelper(Token{}) {}
    // The lock's state is exposed so that a test can wait for a thread to be really waiting
    // instead of sleeping for a guessed time.
    bool mainThreadWaits() { return threadLock().mainThreadWaits(); }
    bool othersHeld() { return threadLock().othersHeld(); }
};

} // namespace

// A writer that commits in a loop lets the connection go and asks for it
// again at once; a main-thread call that waits meanwhile goes first, so it
// waits for one commit, not for a run of them. The holder's nested calls
// still pass.
TEST_F(Mapper, AMainThreadCallGoesBeforeAWriterThatAsksAgain)
{
    auto mapper = fd::make<WatchedMapper>();
    mapper->setDBPath((std::filesystem::path(helper_->dbPath()).parent_path() / "Watched.db").string());
    ASSERT_TRUE(mapper->executeSQL("create table t (who)"));

    std::mutex mutex;
    std::condition_variable changed;
    bool inBlock = false;
    bool release = false;
    std::thread writer([&] {
        mapper->executeDB([&](SqlDatabase* db) {
            db->executeUpdate("insert into t values ('writer 1')");
            // Runs inside the block of the same thread, so it has to pass although the connection
            // is taken; if it queued like a call from outside, the writer would wait for itself.
            EXPECT_TRUE(mapper->executeSQL("insert into t values ('writer 1, nested')"));
            std::unique_lock lock(mutex);
            inBlock = true;
            changed.notify_all();
            // Waiting here gives up the mutex but not the connection, so the main thread can see
            // inBlock while its own call still has to wait.
            changed.wait(lock, [&] { return release; });
        });
        // Nineteen more commits without a pause, each asking for the connection as soon as the
        // last one let it go.
        for (int i = 2; i <= 20; ++i)
            EXPECT_TRUE(mapper->executeSQL("insert into t values ('writer " + std::to_string(i) + "')"));
    });
    {
        std::unique_lock lock(mutex);
        // The main thread asks only after the writer is inside its block; otherwise its row could
        // come first and the order below would prove nothing.
        changed.wait(lock, [&] { return inBlock; });
    }
    // Lets the writer go once this thread waits for the connection.
    std::thread releaser([&] {
        // If the writer were let go earlier, it might finish before the main thread asks. This
        // needs a thread of its own, since the main thread is blocked in its call by then.
        while (!mapper->mainThreadWaits())
            std::this_thread::yield();
        {
            // The flag changes under the mutex, so the writer cannot miss the wake-up between
            // testing the flag and going to sleep.
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    });
    EXPECT_TRUE(mapper->executeSQL("insert into t values ('main')"));
    writer.join();
    releaser.join();
    // Row ids follow the order of the inserts. The main row comes straight after the writer's
    // first block and before "writer 2", so it waited for that one block alone.
    EXPECT_EQ(mapper->executeScalarWithSQL("select group_concat(who, ',') from (select who from t order by rowid "
                                           "limit 4)"),
              "writer 1,writer 1, nested,main,writer 2");
    // 20 rows from the writer, 1 nested and 1 from the main thread.
    EXPECT_EQ(mapper->executeScalarWithSQL("select count(*) from t"), "22");
    EXPECT_FALSE(mapper->mainThreadWaits());
}

namespace {

// The process's descriptors open on the file or its log and index.
int descriptorsOpenOn(const std::string& file)
{
    int count = 0;
    // On Linux each entry here is a link to what the descriptor has open. The match is on the
    // exact path, so the file must be given as the system names it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between the listing and the reading of its link; such an
        // entry is skipped instead of throwing.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        count += !error && (target == file || target == file + "-wal" || target == file + "-shm");
    }
    return count;
}

} // namespace

// While the main thread reads beside the writer, another thread starts no
// block: a writer that asks for the connection during the read (here from a
// hook on the rows read) waits for the read to end, and writes after it.
TEST_F(Mapper, AWriterStartsNoBlockWhileTheMainThreadReadsBesideIt)
{
    auto mapper = fd::make<WatchedMapper>();
    mapper->setDBPath((std::filesystem::path(helper_->dbPath()).parent_path() / "Watched.db").string());
    ASSERT_TRUE(mapper->executeSQL("create table t (title text, stars integer, weight text)"));
    ASSERT_TRUE(mapper->executeSQL("insert into t values ('read', 1, '0')"));
    OrmClassRules rules;
    rules.tableName = "t";
    // Declared outside the hook so that it can be joined after the search. The table has one row,
    // so the hook starts one thread; assigning over a thread that is still joinable would end the
    // process.
    std::thread writer;
    std::atomic<bool> wrote{false};
    bool heldDuringTheRead = false;
    rules.dbDidSeleted = [&](fd::Object&) {
        writer = std::thread([&] {
            EXPECT_TRUE(mapper->executeSQL("insert into t values ('writer', 2, '0')"));
            wrote = true;
        });
        // Either the writer waits for the read, or it wrote during it.
        while (!mapper->othersHeld() && !wrote)
            std::this_thread::yield();
        // Taken inside the hook, while the read is still under way; once the search returns, the
        // writer is free to finish and the flag says nothing.
        heldDuringTheRead = !wrote;
    };
    OrmModel::setClassRules(NoteV2::staticClass(), std::move(rules));
    EXPECT_EQ(mapper->search(NoteV2::staticClass(), OrmWhere(), "", 0, 0).size(), 1u);
    writer.join();
    EXPECT_TRUE(heldDuringTheRead) << "the writer wrote while the main thread read";
    EXPECT_EQ(mapper->executeScalarWithSQL("select count(*) from t"), "2");
    EXPECT_FALSE(mapper->mainThreadWaits());
}

// A writer on another thread holds the connection inside a block, a write of
// its own begun and not committed: the main thread's reads answer beside it,
// from what was committed, and once it commits they see its row; so does a
// check of a table that is up to date. Inside its own block the main thread
// reads what that block wrote.
TEST_F(Mapper, MainThreadReadsAnswerBesideAWriterThatHoldsTheConnection)
{
    const fd::Class& cls = Note::staticClass();
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(helper_->insertToDB(note("n" + std::to_string(i), i)));
    // A class whose table a screen checks as it opens, made up to date once.
    OrmClassRules rules;
    rules.tableName = "Note";
    rules.indexes = std::vector<OrmIndex>{{"byTag", "tag"}};
    OrmModel::setClassRules(NoteV2::staticClass(), std::move(rules));
    // The tag and level columns and the index are added while no writer holds the connection. The
    // check made later beside the writer then has nothing to change and can be answered by
    // reading.
    ASSERT_TRUE(helper_->createTableWithModelClass(NoteV2::staticClass()));
    tov::testing::HeldWriter writer(*helper_, [](SqlDatabase* db, const std::function<void()>& hold) {
        EXPECT_TRUE(db->beginTransaction());
        EXPECT_TRUE(db->executeUpdate("insert into Note(title, stars, weight) values ('uncommitted', 9, '0')"));
        // The block stays here until release() is called, with the transaction open, so the reads
        // below run between the insert and its commit.
        hold();
        EXPECT_TRUE(db->commit());
    });
    EXPECT_EQ(helper_->rowCount(cls, OrmWhere()), 3);
    EXPECT_TRUE(helper_->isExistsClass(cls, OrmWhere("stars=?", {fd::Value(2)})));
    // The row with 9 stars is written but not committed, so a read beside the writer must not find
    // it.
    EXPECT_FALSE(helper_->isExistsClass(cls, OrmWhere("stars=?", {fd::Value(9)})));
    OrmHelper::Objects found = helper_->search(cls, OrmWhere(), "stars desc", 0, 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(std::static_pointer_cast<Note>(found[0])->title, "n3");
    EXPECT_TRUE(helper_->isExistsModel(found[1]));
    auto single = std::dynamic_pointer_cast<Note>(helper_->searchSingle(cls, OrmWhere("stars=?", {fd::Value(1)}), ""));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->title, "n1");
    EXPECT_EQ(helper_->search(cls, fd::Value("title"), OrmWhere(), "stars", 0, 0),
              fd::Value::array({fd::Value("n1"), fd::Value("n2"), fd::Value("n3")}));
    EXPECT_EQ(helper_->searchWithSQL("select rowid,* from @t where stars >= 2", cls).size(), 2u);
    EXPECT_EQ(helper_->executeScalarWithSQL("select group_concat(title) from (select title from Note order by stars)"),
              "n1,n2,n3");
    EXPECT_TRUE(helper_->getTableCreatedWithClass(cls));
    EXPECT_TRUE(helper_->createTableWithModelClass(NoteV2::staticClass()));
    EXPECT_TRUE(writer.release()) << "the main thread's reads waited for the writer";
    // The three notes from the start and the writer's row, now committed.
    EXPECT_EQ(helper_->rowCount(cls, OrmWhere()), 4);

    helper_->executeDB([&](SqlDatabase* db) {
        ASSERT_TRUE(db->beginTransaction());
        EXPECT_TRUE(helper_->insertToDB(note("n5", 5)));
        // The call runs in the main thread's own open transaction, so it counts the 4 committed
        // rows and the new one. Reading beside the block, as above, would give 4.
        EXPECT_EQ(helper_->rowCount(cls, OrmWhere()), 5);
        EXPECT_NE(helper_->searchSingle(cls, OrmWhere("stars=?", {fd::Value(5)}), ""), nullptr);
        EXPECT_TRUE(db->rollback());
    });
    // The rollback takes n5 away again, and reads outside the block are back at the committed
    // rows.
    EXPECT_EQ(helper_->rowCount(cls, OrmWhere()), 4);
}

// Beside a writer that holds the connection, a main-thread read sees every
// commit that returned before it, on any thread, in the file the mapper is on
// now; a move to another file closes every connection to the old one.
TEST_F(Mapper, MainThreadReadsSeeEveryCommitThatReturnedBeforeThem)
{
    const auto insert = [](OrmHelper& mapper, std::string title) {
        EXPECT_TRUE(mapper.insertToDB(note(std::move(title), 1)));
    };
    struct Case {
        const char* name;
        // Run before the writer is held; the mapper's file then holds `rows` notes.
        std::function<void(OrmHelper& mapper)> before;
        int rows;
    };
    const Case cases[] = {
        {"a file no write has made yet", [](OrmHelper&) {}, 0},
        {"a write on the main thread", [&](OrmHelper& mapper) { insert(mapper, "main"); }, 1},
        {"a write on another thread that returned",
         [&](OrmHelper& mapper) { std::thread([&] { insert(mapper, "other"); }).join(); }, 1},
        {"writes on both threads between reads",
         [&](OrmHelper& mapper) {
             insert(mapper, "main");
             // Reading between the writes matters: the count that follows each later write must
             // not come from the state this first read saw.
             EXPECT_EQ(mapper.rowCount(Note::staticClass(), OrmWhere()), 1);
             std::thread([&] { insert(mapper, "other"); }).join();
             EXPECT_EQ(mapper.rowCount(Note::staticClass(), OrmWhere()), 2);
             insert(mapper, "main again");
         },
         3},
        {"another file, moved to from another thread after a read",
         [&](OrmHelper& mapper) {
             insert(mapper, "old");
             // This read comes before the move so that connections used for reading the old file
             // are open and have to be closed as well.
             EXPECT_EQ(mapper.rowCount(Note::staticClass(), OrmWhere()), 1);
             const std::string old = mapper.dbPath();
             std::thread([&] { mapper.setDBPath(old + ".moved.db"); }).join();
             // Connections may be closed by queued work, so the descriptors are counted after the
             // queue has run.
             dispatch::drain();
             EXPECT_EQ(descriptorsOpenOn(old), 0);
             EXPECT_TRUE(mapper.createTableWithModelClass(Note::staticClass()));
             // Two notes here against one in the old file: a read that still went to the old file
             // would count 1 instead of 2.
             insert(mapper, "new 1");
             insert(mapper, "new 2");
         },
         2},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A file and a mapper for each case, so that no rows or open connections carry over from
        // the one before.
        auto mapper = OrmHelper::initWithDBPath(OrmHelper::getDBPathWithDBName("Visible" + std::to_string(i)));
        ASSERT_NE(mapper, nullptr);
        c.before(*mapper);
        // Taken after the case's own writes, which need the connection themselves; from here on
        // the reads have to be answered beside the held block.
        tov::testing::HeldWriter writer(*mapper);
        // A file without the table logs the failed count.
        LogCapture log;
        // In the case with no writes the table does not exist: the check says false and the count
        // below is 0, not an error value.
        EXPECT_EQ(mapper->getTableCreatedWithClass(Note::staticClass()), c.rows > 0);
        EXPECT_EQ(mapper->rowCount(Note::staticClass(), OrmWhere()), c.rows);
        EXPECT_TRUE(writer.release()) << "the main thread's reads waited for the writer";
    }
}
