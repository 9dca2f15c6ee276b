// The application store's tables, migration and fixed statements. Every value
// that comes from data (user ids, record fields, limits) is bound.
#include "storage/SqliteHelper.h"

#include "storage/OrmModel.h"
#include "storage/SqlDamage.h"
#include "storage/SqlResultSet.h"

#include "foundation/DateFormat.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Runtime.h"

#include <span>
#include <string_view>

namespace tov {

namespace {

constexpr const char* kAttenceClass = "PushMessageGetUserPushInfoResponseList";
constexpr const char* kPostClass = "PostListResponseList";

constexpr const char* kCreateAttence =
    "CREATE TABLE T_Attence (id integer primary key,P_DateTime text,P_Time text,P_PushDate text,P_PushMessage "
    "text,P_IsPush integer,P_IntSchoolId integer,P_IsPushSucess integer,P_TovUserId integer,P_Date "
    "integer,P_UserId integer,P_CardNo text,P_OrgMessage text,CreateOn text,PushMessageId integer)";
constexpr const char* kCreatePost =
    "CREATE TABLE T_Post (id integer primary key,P_Author text,P_SendDesc text,P_SendState integer,P_FaceUrl "
    "text,P_FeedBackType integer,rowid integer,PostID integer,DateModified text,P_IsDeleted integer,CreateOn "
    "text,P_Title text,P_Type integer,P_UserID integer,UO_UserID integer,P_PostContent text,UO_OrganizationID "
    "integer,U_CName text,P_Sort integer,P_ToOrganIDStr text,Add_Date text,L_UserID text)";
constexpr const char* kCreateUnread =
    "CREATE TABLE T_UnreadMessage (id integer primary key,userid integer,Counts integer,M_Type integer)";

// The indexes of the lists and the duplicate checks; the tables stay as they
// are. A descending column lists ties in stored order, as the sorted scan did.
struct Index {
    const char* table;
    // The column it needs that an older file may lack.
    const char* column;
    const char* sql;
};

constexpr Index kIndexes[] = {
    {"T_Attence", "P_UserId",
     "CREATE INDEX IF NOT EXISTS T_Attence_UserDateTime ON T_Attence (P_UserId, P_DateTime DESC)"},
    {"T_Attence", "P_UserId",
     "CREATE INDEX IF NOT EXISTS T_Attence_UserMessage ON T_Attence (P_UserId, PushMessageId)"},
    {"T_Post", "L_UserID", "CREATE INDEX IF NOT EXISTS T_Post_UserPost ON T_Post (L_UserID, PostID DESC)"},
};

// A record field stored under its own name; flags are bound as 0/1 and read as booleans.
struct Field {
    const char* name;
    bool flag = false;
};

constexpr Field kAttenceFields[] = {
    {"P_DateTime"},  {"P_Time"}, {"P_PushDate"}, {"P_PushMessage"}, {"P_IsPush", true},
    {"P_IntSchoolId"}, {"P_IsPushSucess", true}, {"P_TovUserId"}, {"P_Date"}, {"P_UserId"},
    {"P_CardNo"},    {"P_OrgMessage"}, {"CreateOn"}, {"PushMessageId"},
};

constexpr Field kPostFields[] = {
    {"P_Author"}, {"P_SendDesc"}, {"P_SendState", true}, {"P_FaceUrl"}, {"P_FeedBackType"},
    {"rowid"},    {"PostID"},     {"DateModified"},      {"P_IsDeleted", true}, {"CreateOn"},
    {"P_Title"},  {"P_Type"},     {"P_UserID"},          {"UO_UserID"},  {"P_PostContent"},
    {"UO_OrganizationID"}, {"U_CName"}, {"P_Sort"},      {"P_ToOrganIDStr"},
};

fd::Ref<SqlDatabase>& sharedStore()
{
    static fd::Ref<SqlDatabase> store;
    return store;
}

SqliteHelper::UserIdSource& userIdSource()
{
    static SqliteHelper::UserIdSource source;
    return source;
}

fd::Value currentUserId()
{
    const SqliteHelper::UserIdSource& source = userIdSource();
    return source ? source() : fd::Value();
}

// Made when the table has the column the index needs.
void createIndexes(SqlDatabase& db, std::string_view table)
{
    for (const Index& index : kIndexes) {
        if (index.table == table && db.columnExists(index.column, index.table))
            db.executeUpdate(index.sql);
    }
}

// The common prologue: the shared connection, open, caching its statements;
// nullptr (logged) when the store cannot be opened. A file opened gains the
// indexes its tables lack (one written by an earlier version).
SqlDatabase* openStore()
{
    if (!sharedStore())
        SqliteHelper::creatDatabase();
    SqlDatabase* db = sharedStore().get();
    const bool opening = !db->isOpen();
    if (!db->open()) {
        fd::logError("数据库打开失败");
        return nullptr;
    }
    db->setShouldCacheStatements(true);
    if (opening) {
        // A damaged file gives way to a new one before anything reads it.
        setDamagedFileAside(*db, kSqlOpenReadWrite | kSqlOpenCreate);
        createIndexes(*db, "T_Attence");
        createIndexes(*db, "T_Post");
    }
    return db;
}

std::string today()
{
    return fd::formatDate(fd::Date::now(), "yyyy-MM-dd");
}

bool isNullText(const fd::Value& value)
{
    if (value.isNilOrNull())
        return true;
    std::string text = value.stringValue();
    return text.empty() || text == "null" || text == "(null)";
}

std::vector<fd::Value> recordArguments(const fd::Object& record, std::span<const Field> fields)
{
    std::vector<fd::Value> arguments;
    arguments.reserve(fields.size() + 2);
    for (const Field& field : fields) {
        fd::Value value = OrmModel::valueForKey(record, field.name);
        arguments.push_back(field.flag ? fd::Value(value.boolValue()) : value);
    }
    return arguments;
}

SqliteHelper::Records readRecords(fd::Ref<SqlResultSet> rs, const char* className, std::span<const Field> fields)
{
    SqliteHelper::Records records;
    const fd::Class* cls = fd::Class::named(className);
    if (!rs)
        return records;
    if (!cls) {
        fd::logError("No record class %s is registered.", className);
        rs->close();
        return records;
    }
    while (rs->next()) {
        fd::Ref<fd::Object> record = cls->create();
        if (!record)
            continue;
        for (const Field& field : fields) {
            fd::Value value = field.flag ? fd::Value(rs->boolForColumn(field.name)) : rs->objectForColumnName(field.name);
            OrmModel::setValueForKey(*record, field.name, value);
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The "yyyy-MM-dd" day of the first usable date text in column CreateOn, else today.
std::string lastUpdateDay(fd::Ref<SqlResultSet> rs)
{
    while (rs && rs->next()) {
        fd::Value createOn = rs->objectForColumnName("CreateOn");
        if (isNullText(createOn))
            continue;
        rs->close();
        std::optional<fd::Date> date = fd::parseDate(createOn.stringValue(), "yyyy-MM-dd HH:mm:ss");
        return date ? fd::formatDate(*date, "yyyy-MM-dd") : today();
    }
    return today();
}

// Whether the query finds a row; the cursor is closed either way.
bool hasRow(fd::Ref<SqlResultSet> rs)
{
    if (!rs)
        return false;
    bool found = rs->next();
    rs->close();
    return found;
}

void ensureAttenceTable(SqlDatabase& db)
{
    if (!db.tableExists("T_Attence"))
        SqliteHelper::creatAttenceTable();
}

void ensurePostTable(SqlDatabase& db)
{
    if (db.tableExists("T_Post"))
        SqliteHelper::updateAnnouncementTable();
    else
        SqliteHelper::creatAnnouncementTable();
}

void ensureUnreadTable(SqlDatabase& db)
{
    if (!db.tableExists("T_UnreadMessage"))
        SqliteHelper::creatUnreadMessageTable();
}

void createTable(const char* name, const char* sql)
{
    SqlDatabase* db = openStore();
    if (!db)
        return;
    if (!db->tableExists(name)) {
        db->executeUpdate(sql);
        createIndexes(*db, name);
        fd::logDebug("创建完成");
    }
}

bool deleteAll(const char* table, const char* sql)
{
    SqlDatabase* db = openStore();
    if (!db || !db->tableExists(table))
        return false;
    return db->executeUpdate(sql);
}

// The unread row's count, or nullopt when the user has no row of that type.
std::optional<int> storedCount(SqlDatabase& db, const fd::Value& userId, const fd::Value& type)
{
    fd::Ref<SqlResultSet> rs =
        db.executeQuery("select * from T_UnreadMessage where userid = ? and M_Type = ?", {userId, type});
    if (!rs || !rs->next())
        return std::nullopt;
    int count = rs->intForColumn("Counts");
    rs->close();
    return count;
}

bool writeCount(SqlDatabase& db, const fd::Value& userId, const fd::Value& type, std::optional<int> stored,
                const fd::Value& newCount)
{
    if (stored)
        return db.executeUpdate("update T_UnreadMessage set Counts = ? where userid = ? and M_Type = ?",
                                {newCount, userId, type});
    return db.executeUpdate("INSERT INTO T_UnreadMessage (userid,Counts,M_Type) VALUES (?,?,?)",
                            {userId, newCount, type});
}

} // namespace

void SqliteHelper::setCurrentUserIdSource(UserIdSource source)
{
    userIdSource() = std::move(source);
}

std::string SqliteHelper::databaseFilePath()
{
    return (fd::documentsDirectory() / "tov.sqlite").string();
}

void SqliteHelper::creatDatabase()
{
    sharedStore() = SqlDatabase::databaseWithPath(databaseFilePath());
    // The main thread commits here: it must not wait on the disk.
    sharedStore()->setJournal(SqlJournal::WriteAhead);
}

fd::Ref<SqlDatabase> SqliteHelper::database()
{
    return sharedStore();
}

void SqliteHelper::creatAttenceTable()
{
    createTable("T_Attence", kCreateAttence);
}

void SqliteHelper::creatAnnouncementTable()
{
    createTable("T_Post", kCreatePost);
}

void SqliteHelper::creatUnreadMessageTable()
{
    createTable("T_UnreadMessage", kCreateUnread);
}

void SqliteHelper::updateAnnouncementTable()
{
    SqlDatabase* db = openStore();
    if (!db)
        return;
    if (!db->tableExists("T_Post")) {
        creatAnnouncementTable();
        return;
    }
    if (!db->columnExists("L_UserID", "T_Post")) {
        db->executeUpdate("alter table T_Post add L_UserID text");
        createIndexes(*db, "T_Post");
        fd::logDebug("修改完成");
    }
}

// ---- attendance records ------------------------------------------------------

bool SqliteHelper::insertAttence(const fd::Object& record)
{
    SqlDatabase* db = openStore();
    if (!db)
        return false;
    ensureAttenceTable(*db);
    fd::Value pushMessageId = OrmModel::valueForKey(record, "PushMessageId");
    fd::Value userId = OrmModel::valueForKey(record, "P_UserId");
    if (hasRow(db->executeQuery("select * from T_Attence where PushMessageId = ? and P_UserId = ? ",
                                {pushMessageId, userId})))
        return false;
    std::vector<fd::Value> arguments = recordArguments(record, kAttenceFields);
    return db->executeUpdate(
        "INSERT INTO T_Attence (P_DateTime,P_Time,P_PushDate ,P_PushMessage, P_IsPush, P_IntSchoolId, "
        "P_IsPushSucess, P_TovUserId, P_Date, P_UserId, P_CardNo, P_OrgMessage, CreateOn, PushMessageId) VALUES "
        "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        std::span<const fd::Value>(arguments));
}

std::optional<SqliteHelper::Records> SqliteHelper::getAllAttenceByPage(int page, int pageSize)
{
    SqlDatabase* db = openStore();
    if (!db)
        return std::nullopt;
    ensureAttenceTable(*db);
    // The window always starts at row 0 and grows with the page number.
    return readRecords(db->executeQuery("select * from T_Attence where P_UserId = ? order by P_DateTime desc "
                                        "limit 0,?",
                                        {currentUserId(), fd::Value(page * pageSize)}),
                       kAttenceClass, kAttenceFields);
}

std::optional<SqliteHelper::Records> SqliteHelper::getAllAttence()
{
    SqlDatabase* db = openStore();
    if (!db)
        return std::nullopt;
    ensureAttenceTable(*db);
    return readRecords(
        db->executeQuery("select * from T_Attence where P_UserId = ? order by P_DateTime desc", {currentUserId()}),
        kAttenceClass, kAttenceFields);
}

bool SqliteHelper::deleteAllAttence()
{
    return deleteAll("T_Attence", "delete from T_Attence");
}

std::string SqliteHelper::getLastAttenceUpdate()
{
    SqlDatabase* db = openStore();
    if (!db || !db->tableExists("T_Attence"))
        return today();
    return lastUpdateDay(
        db->executeQuery("select max(CreateOn) CreateOn from T_Attence where P_UserId = ? ", {currentUserId()}));
}

// ---- announcements -------------------------------------------------------------

bool SqliteHelper::insertAnnoucement(const fd::Object& record)
{
    SqlDatabase* db = openStore();
    if (!db)
        return false;
    ensurePostTable(*db);
    fd::Value userId = currentUserId();
    if (hasRow(db->executeQuery("select * from T_Post where PostID = ? and L_UserID = ? ",
                                {OrmModel::valueForKey(record, "PostID"), userId})))
        return false;
    std::vector<fd::Value> arguments = recordArguments(record, kPostFields);
    arguments.emplace_back(fd::formatDate(fd::Date::now(), "yyyy-MM-dd HH:mm:ss"));
    arguments.push_back(userId);
    return db->executeUpdate(
        "INSERT INTO T_Post (P_Author,P_SendDesc,P_SendState ,P_FaceUrl, P_FeedBackType, rowid, PostID, "
        "DateModified, P_IsDeleted, CreateOn, P_Title, P_Type, "
        "P_UserID,UO_UserID,P_PostContent,UO_OrganizationID,U_CName,P_Sort,P_ToOrganIDStr,Add_Date,L_UserID) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        std::span<const fd::Value>(arguments));
}

bool SqliteHelper::updateAnnoucement(const fd::Object& record)
{
    SqlDatabase* db = openStore();
    if (!db || !db->tableExists("T_Post"))
        return false;
    std::string sql = "UPDATE T_Post SET ";
    for (std::size_t i = 0; i < std::size(kPostFields); ++i)
        sql += std::string(i ? "," : "") + kPostFields[i].name + " = ?";
    sql += " WHERE PostID = ? and L_UserID = ?";
    std::vector<fd::Value> arguments = recordArguments(record, kPostFields);
    arguments.push_back(OrmModel::valueForKey(record, "PostID"));
    arguments.push_back(currentUserId());
    return db->executeUpdate(sql, std::span<const fd::Value>(arguments)) && db->changes() > 0;
}

bool SqliteHelper::deleteAnnoucementByPostId(const fd::Value& postId)
{
    SqlDatabase* db = openStore();
    if (!db || !db->tableExists("T_Post"))
        return false;
    bool ok = db->executeUpdate("delete from T_Post where PostID = ? and L_UserID = ? ", {postId, currentUserId()});
    // The next call of any operation opens the store again.
    db->close();
    return ok;
}

std::optional<SqliteHelper::Records> SqliteHelper::getAnnouncement(int page, int pageSize)
{
    SqlDatabase* db = openStore();
    if (!db)
        return std::nullopt;
    ensurePostTable(*db);
    return readRecords(db->executeQuery("select * from T_Post where L_UserID = ? order by PostID Desc limit 0,?",
                                        {currentUserId(), fd::Value(page * pageSize)}),
                       kPostClass, kPostFields);
}

std::optional<SqliteHelper::Records> SqliteHelper::getAllAnnouncement()
{
    SqlDatabase* db = openStore();
    if (!db)
        return std::nullopt;
    ensurePostTable(*db);
    // In stored order, as the scan without an index gave them.
    return readRecords(db->executeQuery("select * from T_Post where L_UserID = ? order by id", {currentUserId()}),
                       kPostClass, kPostFields);
}

bool SqliteHelper::deleteAllAnnouncement()
{
    return deleteAll("T_Post", "delete from T_Post");
}

std::string SqliteHelper::getLastAnnouncementUpdate()
{
    SqlDatabase* db = openStore();
    if (!db || !db->tableExists("T_Post"))
        return today();
    return lastUpdateDay(
        db->executeQuery("select max(Add_Date) CreateOn from T_Post where L_UserID = ?", {currentUserId()}));
}

// ---- unread counters -------------------------------------------------------------

bool SqliteHelper::UpdateUnreadMessage(const fd::Value& userId, const fd::Value& counts, const fd::Value& type)
{
    SqlDatabase* db = openStore();
    if (!db)
        return false;
    ensureUnreadTable(*db);
    std::optional<int> stored = storedCount(*db, userId, type);
    fd::Value newCount = stored ? fd::Value(*stored + counts.intValue()) : counts;
    return writeCount(*db, userId, type, stored, newCount);
}

int SqliteHelper::getUnreadMessageCounts(const fd::Value& userId, const fd::Value& type)
{
    SqlDatabase* db = openStore();
    if (!db)
        return 0;
    ensureUnreadTable(*db);
    return storedCount(*db, userId, type).value_or(0);
}

bool SqliteHelper::ResetUnreadMessage(const fd::Value& userId, const fd::Value& type)
{
    SqlDatabase* db = openStore();
    if (!db)
        return false;
    ensureUnreadTable(*db);
    return writeCount(*db, userId, type, storedCount(*db, userId, type), fd::Value(0));
}

} // namespace tov
