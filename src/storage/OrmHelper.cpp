// Mapper operations: tables from class descriptions, and model objects
// inserted, updated, deleted, searched and counted with bound values.
#include "storage/OrmHelper.h"

#include "storage/OrmModel.h"
#include "storage/OrmUtils.h"
#include "storage/SqlCheckpoints.h"
#include "storage/SqlDamage.h"
#include "storage/SqlResultSet.h"

#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <sqlite3.h>

#include <algorithm>

namespace tov {

namespace {

// The mappers alive in the process. The list holds weak references, so it keeps no mapper open;
// entries whose mapper is gone are removed during a look-up. Where both locks are needed, the
// creation lock is taken first.
struct Registry {
    std::mutex mutex;
    std::vector<fd::Weak<OrmHelper>> helpers;
    // Held from the look-up to the registration, so that two callers opening
    // the same file at once get the same instance.
    std::mutex creation;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Counts the row objects under construction on this thread. A count, not a flag, because an
// initialiser may itself run a search that builds objects.
thread_local int tBuildingObjects = 0;

// The mappers whose database blocks this thread is inside: its reads there
// must see the block's own writes, which only the writer's connection holds.
thread_local std::vector<const OrmHelper*> tMapperBlocks;

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const std::string& part : parts) {
        // The separator goes in only once there is text before it, so an empty first part leaves
        // no leading separator.
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// " order by ..." and " limit c offset o" (an offset alone limits to the largest int).
void appendOrderAndLimit(std::string& sql, std::string_view orderBy, int offset, int count)
{
    // Offset 20 with count 10 gives " limit 10 offset 20"; offset 20 with count 0 needs the large
    // limit, as SQLite takes no offset without a limit. A negative count means no limit, like 0.
    if (!OrmUtils::isBlank(orderBy))
        sql += " order by " + std::string(orderBy);
    if (count > 0)
        sql += " limit " + std::to_string(count) + " offset " + std::to_string(offset);
    else if (offset > 0)
        sql += " limit 2147483647 offset " + std::to_string(offset);
}

// Every " @t " (any case) becomes the quoted table name.
std::string withTable(std::string sql, const std::string& tableName)
{
    // The search below wants a blank on both sides, which a table mark at the very end would not
    // have.
    if (sql.ends_with(" @t"))
        sql += ' ';
    // The mark is looked for in the lowered copy and the pieces are cut from the original.
    // Lowering ASCII letters keeps the byte positions, so the rest of the statement, literals
    // included, keeps its case.
    std::string lowered = fd::text::asciiLowercase(sql);
    std::string replacement = " " + sqlIdentifier(tableName) + " ";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lowered.find(" @t "); at != std::string::npos; at = lowered.find(" @t ", from)) {
        out.append(sql, from, at - from);
        out += replacement;
        // Steps over the four bytes of " @t "; the replacement brings its own two blanks.
        from = at + 4;
    }
    out.append(sql, from, std::string::npos);
    return out;
}

using WillHook = std::function<bool(fd::Object&)> OrmClassRules::*;

// The rules of a model that may be written: a runtime object with a table
// whose "will" hook (when set) agrees; nullptr otherwise.
std::shared_ptr<const OrmClassRules> writableModel(const fd::Ref<fd::Object>& model, std::string& tableName,
                                                   WillHook will)
{
    // The hook comes last, so it is asked only about models that have a class and a table. The
    // table name is handed back through the parameter, and a hook that answers false ends the
    // write before any SQL runs.
    if (!model || !model->objectClass())
        return nullptr;
    tableName = OrmModel::db_tableName(*model);
    if (OrmUtils::isBlank(tableName))
        return nullptr;
    std::shared_ptr<const OrmClassRules> rules = OrmModel::rules(*model->objectClass());
    // The caller names the hook by member pointer, so insert, update and delete share these
    // checks.
    const auto& hook = (*rules).*will;
    if (hook && !hook(*model))
        return nullptr;
    return rules;
}

} // namespace

// ---- creation and registry ---------------------------------------------------------

std::string OrmHelper::getDBPathWithDBName(std::string_view name)
{
    std::string file(name);
    // "chat" and "chat.db" lead to the same file.
    if (!file.ends_with(".db"))
        file += ".db";
    return OrmUtils::getPathForDocuments(file, "db").string();
}

fd::Ref<OrmHelper> OrmHelper::initWithDBName(std::string_view name)
{
    return initWithDBPath(getDBPathWithDBName(name));
}

fd::Ref<OrmHelper> OrmHelper::dbHelperWithPath(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Expired entries met before the match are erased on the way; erase() already gives the next
    // position, so only the live branch steps forward.
    for (auto it = r.helpers.begin(); it != r.helpers.end();) {
        fd::Ref<OrmHelper> helper = it->lock();
        if (!helper) {
            it = r.helpers.erase(it);
            continue;
        }
        // Paths are compared as text, so callers have to spell a file's path the same way to share
        // its mapper.
        if (helper->dbPath() == path)
            return helper;
        ++it;
    }
    return nullptr;
}

void OrmHelper::registerHelper(const fd::Ref<OrmHelper>& helper)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Does not look for a duplicate. initWithDBPath() does so first and holds the creation lock
    // across both steps.
    r.helpers.push_back(helper);
}

fd::Ref<OrmHelper> OrmHelper::initWithDBPath(const std::string& path)
{
    if (OrmUtils::isBlank(path))
        return nullptr;
    std::lock_guard creating(registry().creation);
    if (fd::Ref<OrmHelper> existing = dbHelperWithPath(path))
        return existing;
    auto helper = fd::make<OrmHelper>(Token{});
    // Opened before it is registered, so a look-up from another thread does not find a mapper that
    // has no database yet.
    helper->setDBPath(path);
    registerHelper(helper);
    return helper;
}

OrmHelper::OrmHelper(Token) {}

// The queue closes its connection when it goes (without dispatching, so a
// mapper released at exit does not need the dispatch layer any more).
OrmHelper::~OrmHelper() = default;

std::string OrmHelper::dbPath() const
{
    // The path has a lock of its own, so it can be read while another thread is inside a long
    // database block.
    std::lock_guard lock(pathMutex_);
    return dbPath_;
}

void OrmHelper::setDBName(std::string_view name)
{
    setDBPath(getDBPathWithDBName(name));
}

void OrmHelper::setDBPath(const std::string& path)
{
    std::lock_guard lock(threadLock_);
    // Setting the same path again keeps the open connection. If no queue could be made earlier,
    // the same path is tried again.
    if (bindingQueue_ && dbPath() == path)
        return;
    openPath(path);
}

bool OrmHelper::wasSetAside() const
{
    return setAside_;
}

bool OrmHelper::reopenWhenUnwritable()
{
    // The lock is recursive, so a set usingdb_ below means that this very thread is inside a
    // block. Reopening would close the connection that block is using.
    std::lock_guard lock(threadLock_);
    // Not from inside a block of its own connection.
    if (usingdb_)
        return false;
    // Stays true when there is no queue, so a mapper that never got one is opened again too.
    bool unwritable = true;
    if (bindingQueue_)
        bindingQueue_->inDatabase([&](SqlDatabase* db) {
            // SQLite answers 0 for writable, 1 for read-only and -1 for an unknown database name;
            // everything but 0 counts as unwritable.
            unwritable = !db || !db->sqliteHandle() || sqlite3_db_readonly(db->sqliteHandle(), "main") != 0;
        });
    const std::string path = dbPath();
    if (!unwritable || path.empty())
        return false;
    openPath(path);
    return true;
}

void OrmHelper::openPath(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A path without a slash names no folder to make. A folder that cannot be made is only logged,
    // and the open below is still tried.
    if (path.find('/') != std::string::npos && !fd::directoryExists(folder)) {
        fd::ErrorOr<void> made = fd::createDirectories(folder);
        if (!made)
            fd::logError("create dir error: %s", made.error().description().c_str());
    }
    {
        std::lock_guard pathLock(pathMutex_);
        dbPath_ = path;
    }
    // Closed here, or by the main thread's read that still uses it.
    fd::Ref<SqlDatabase> oldReader;
    {
        std::lock_guard readerLock(readerMutex_);
        // Cleared together with the reader, so the main thread opens no new reader until
        // openWriter() has found the new file fit for one. The old reader is moved out and let go
        // after the lock, so closing it does not hold up readerMutex_.
        readablePath_.clear();
        oldReader = std::move(reader_);
    }
    if (bindingQueue_)
        bindingQueue_->close();
    openWriter(path);
}

void OrmHelper::openWriter(const std::string& path)
{
    // Callers on the main thread commit through the queue: no commit waits on the disk.
    bindingQueue_ =
        SqlDatabaseQueue::databaseQueueWithPath(path, kSqlOpenReadWrite | kSqlOpenCreate, SqlJournal::WriteAhead);
    // Without a queue the mapper stays usable: executeDB() tries to open again at its next call.
    if (!bindingQueue_)
        return;
    // A file left in its rollback journal (another process holds it) has no
    // room for a reader beside the writer: every read stays on the writer.
    bool logged = false;
    bindingQueue_->inDatabase([&](SqlDatabase* db) {
        if (!db)
            return;
        // A damaged file gives way to a new one before anything reads it.
        if (setDamagedFileAside(*db, kSqlOpenReadWrite | kSqlOpenCreate))
            setAside_ = true;
        logged = db->stringForQuery("pragma journal_mode") == "wal";
    });
    if (!logged)
        return;
    std::lock_guard readerLock(readerMutex_);
    // A path here is the permission to open a reader; mainThreadReader() uses the writer as long
    // as it is empty.
    readablePath_ = path;
}

void OrmHelper::forgetCreatedTables()
{
    // Afterwards the next insert into a table checks it again, and creates it or adds its missing
    // columns and indexes.
    std::lock_guard lock(tablesMutex_);
    createdTableNames_.clear();
}

bool OrmHelper::tableIsKnown(const std::string& tableName)
{
    std::lock_guard lock(tablesMutex_);
    return std::find(createdTableNames_.begin(), createdTableNames_.end(), tableName) != createdTableNames_.end();
}

void OrmHelper::rememberTable(const std::string& tableName)
{
    std::lock_guard lock(tablesMutex_);
    // Kept free of duplicates, since an explicit creation may meet a name an insert has already
    // stored.
    if (std::find(createdTableNames_.begin(), createdTableNames_.end(), tableName) == createdTableNames_.end())
        createdTableNames_.push_back(tableName);
}

bool OrmHelper::isBuildingObjectsFromRows()
{
    return tBuildingObjects > 0;
}

// ---- execution ------------------------------------------------------------------------

void OrmHelper::executeDB(const std::function<void(SqlDatabase* db)>& block)
{
    // Ends after the lock: a commit that must wait for a checkpoint waits
    // once the main thread's calls may have the connection again.
    SqlCheckpoints::SharedConnectionScope shared;
    // Taken before usingdb_ is looked at: whoever holds the lock and finds it set is the thread
    // that set it. A nested call then runs straight on the same connection and does not enter the
    // queue a second time.
    std::lock_guard lock(threadLock_);
    if (usingdb_) {
        block(usingdb_);
        return;
    }
    // An earlier open may have failed, for instance for want of a folder, so it is tried once
    // more. If that fails too, the block still runs, with null, and each block has to check for
    // it.
    if (!bindingQueue_)
        openWriter(dbPath());
    if (!bindingQueue_) {
        block(nullptr);
        return;
    }
    bindingQueue_->inDatabase([&](SqlDatabase* db) {
        // Both marks live exactly as long as the block. usingdb_ serves nested calls to
        // executeDB(), and the thread's own list keeps readDB() from choosing the reader, which
        // would not see what the block has not committed.
        usingdb_ = db;
        tMapperBlocks.push_back(this);
        block(db);
        tMapperBlocks.pop_back();
        usingdb_ = nullptr;
    });
}

fd::Ref<SqlDatabase> OrmHelper::mainThreadReader()
{
    // Only the main thread has a reader, and not while it is inside a block of this mapper. In the
    // other cases null sends the caller to the writer.
    if (!dispatch::isMainThread() || std::find(tMapperBlocks.begin(), tMapperBlocks.end(), this) != tMapperBlocks.end())
        return nullptr;
    std::lock_guard lock(readerMutex_);
    // The reader is opened at the first read and then kept. With no reader and an empty path this
    // returns null.
    if (reader_ || readablePath_.empty())
        return reader_;
    auto reader = SqlDatabase::databaseWithPath(readablePath_);
    // Opened read-only, it is never taken for a writer: it commits nothing,
    // copies no log and flushes nothing.
    if (!reader->openWithFlags(kSqlOpenReadOnly)) {
        // The writer's connection serves until the file changes.
        readablePath_.clear();
        return nullptr;
    }
    reader_ = std::move(reader);
    return reader_;
}

void OrmHelper::readDB(const std::function<void(SqlDatabase* db)>& block)
{
    // The reference held here keeps the connection alive until the block ends, even if openPath()
    // takes the reader away meanwhile.
    if (fd::Ref<SqlDatabase> reader = mainThreadReader()) {
        // Holds back new turns of other threads during the read without waiting for the one in
        // progress. The main thread does not own the lock here, so the block must not write
        // through this connection.
        MainFirstRecursiveMutex::MainThreadReads reading(threadLock_);
        block(reader.get());
        return;
    }
    executeDB(block);
}

bool OrmHelper::executeSQL(std::string_view sql, std::span<const fd::Value> arguments)
{
    // Stays false when the block gets no database, so a failed open and a failed statement look
    // alike to the caller.
    bool ok = false;
    executeDB([&](SqlDatabase* db) {
        if (db)
            ok = arguments.empty() ? db->executeUpdate(sql) : db->executeUpdate(sql, arguments);
    });
    return ok;
}

std::optional<std::string> OrmHelper::executeScalarWithSQL(std::string_view sql, std::span<const fd::Value> arguments)
{
    std::optional<std::string> result;
    readDB([&](SqlDatabase* db) {
        if (!db)
            return;
        fd::Ref<SqlResultSet> rs = arguments.empty() ? db->executeQuery(sql) : db->executeQuery(sql, arguments);
        // Only the first column of the first row counts. A failed query and an empty result both
        // leave the result without a value.
        if (rs && rs->columnCount() > 0 && rs->next())
            result = rs->stringForColumnIndex(0);
        if (rs)
            rs->close();
    });
    return result;
}

void OrmHelper::asyncBlock(std::function<void()> block)
{
    dispatch::Queue::global(dispatch::QueuePriority::Default)->async(std::move(block));
}

template <class R> void OrmHelper::runAsync(std::function<R()> work, std::function<void(R)> callback)
{
    // The work passed in holds a bare pointer to the mapper; this reference keeps it valid until
    // work and callback are done. The callback runs on the background queue's thread, not on the
    // caller's.
    auto self = std::static_pointer_cast<OrmHelper>(shared_from_this());
    asyncBlock([self, work = std::move(work), callback = std::move(callback)] {
        R result = work();
        if (callback)
            callback(std::move(result));
    });
}

// ---- tables ------------------------------------------------------------------------------

bool OrmHelper::getTableCreatedWithClass(const fd::Class& cls)
{
    return getTableCreatedWithTableName(OrmModel::getTableName(cls));
}

bool OrmHelper::getTableCreatedWithTableName(const std::string& tableName)
{
    fd::Value name(tableName);
    std::optional<std::string> count = executeScalarWithSQL(
        "select count(name) from sqlite_master where type='table' and name=?", std::span<const fd::Value>(&name, 1));
    // The name is compared exactly, letter case included, because it is bound as a value against
    // the catalogue's text.
    return count && fd::Value(*count).intValue() > 0;
}

std::string OrmHelper::columnDefinition(const fd::Class& cls, const OrmProperty& column, bool forCreate)
{
    // The hook may set attributes on its own copy of the column.
    OrmProperty attributed = column;
    if (auto rules = OrmModel::rules(cls); rules->columnAttributeWithProperty)
        rules->columnAttributeWithProperty(attributed);
    const std::string& type = attributed.sqlColumnType();
    // A double column is declared text in a new table but double when it is added to an existing
    // one, so the two ways give different declarations.
    std::string definition =
        sqlIdentifier(attributed.sqlColumnName()) + " " + (forCreate && type == "double" ? "text" : type);
    // A text column "name" of length 20 that must not be null becomes name text(20) NOT NULL.
    // SQLite does not enforce the length.
    if (type == "text" && attributed.length > 0)
        definition += "(" + std::to_string(attributed.length) + ")";
    if (attributed.isNotNull)
        definition += " NOT NULL";
    // Left out when a column is added later, because SQLite cannot add a UNIQUE column to an
    // existing table.
    if (forCreate && attributed.isUnique)
        definition += " UNIQUE";
    // Check and default go in as SQL text, so a text default has to bring its own quotes.
    if (attributed.checkValue)
        definition += " CHECK(" + *attributed.checkValue + ")";
    if (attributed.defaultValue)
        definition += " DEFAULT " + *attributed.defaultValue;
    return definition;
}

bool OrmHelper::createTableWithModelClass(const fd::Class& cls)
{
    return createTableWithModelClass(cls, OrmModel::getTableName(cls));
}

bool OrmHelper::createTableWithModelClass(const fd::Class& cls, const std::string& tableName)
{
    // The class must have a table name of its own even when another name is passed in.
    if (OrmUtils::isBlank(OrmModel::getTableName(cls)))
        return false;
    // An existing table is brought up to date instead: missing columns first, then indexes, since
    // an index may name a column that has just been added. The creation hook does not run.
    if (getTableCreatedWithTableName(tableName)) {
        rememberTable(tableName);
        fixSqlColumnsWithClass(cls, tableName);
        createIndexes(cls, tableName);
        return true;
    }
    std::shared_ptr<const OrmModelInfos> infos = OrmModel::getModelInfos(cls);
    const std::vector<std::string>& keys = infos->primaryKeys();
    const OrmProperty* singleKey = OrmModel::singlePrimaryKeyProperty(*infos);
    // SQLite allows autoincrement only on a single integer key declared with its column. Other
    // keys go into a clause behind the columns: keys a and b give ",primary key(a,b)".
    bool singleIntegerKey = singleKey && singleKey->sqlColumnType() == "integer";

    std::vector<std::string> definitions;
    for (std::size_t i = 0; i < infos->count(); ++i) {
        const OrmProperty* column = infos->objectWithIndex(i);
        std::string definition = columnDefinition(cls, *column, true);
        if (singleIntegerKey && column == singleKey)
            definition += " primary key autoincrement";
        definitions.push_back(std::move(definition));
    }
    std::string keyClause;
    if (!singleIntegerKey && !keys.empty()) {
        std::vector<std::string> quoted;
        for (const std::string& key : keys)
            quoted.push_back(sqlIdentifier(key));
        keyClause = ",primary key(" + joined(quoted, ",") + ")";
    }
    std::string sql =
        "CREATE TABLE IF NOT EXISTS " + sqlIdentifier(tableName) + "(" + joined(definitions, ",") + keyClause + ")";
    bool ok = executeSQL(sql);
    if (ok) {
        // Remembered before the hook runs, so a hook that inserts first rows does not start the
        // creation again.
        rememberTable(tableName);
        createIndexes(cls, tableName);
        if (auto rules = OrmModel::rules(cls); rules->dbDidCreateTable)
            rules->dbDidCreateTable(*this, tableName);
    }
    return ok;
}

void OrmHelper::createIndexes(const fd::Class& cls, const std::string& tableName)
{
    std::shared_ptr<const OrmClassRules> rules = OrmModel::rules(cls);
    if (!rules->indexes)
        return;
    // Looked for beside the writer: a table checked again mostly has them all.
    std::vector<std::string> existing;
    readDB([&](SqlDatabase* db) {
        fd::Ref<SqlResultSet> rs =
            db ? db->executeQuery("select name from sqlite_master where type='index' and tbl_name=?",
                                  {fd::Value(tableName)})
               : nullptr;
        // The result set is null when there is no database or the query fails; the list then stays
        // empty and each index is tried, which "IF NOT EXISTS" makes harmless.
        while (rs && rs->next())
            existing.push_back(rs->stringForColumnIndex(0).value_or(""));
    });
    for (const OrmIndex& index : *rules->indexes) {
        // SQLite keeps index names unique across the whole database, hence the table in front:
        // index "time" of table "msg" becomes "msg_time". Only the name is compared, so new
        // columns need a new index name to take effect.
        const std::string name = tableName + "_" + index.name;
        if (std::find(existing.begin(), existing.end(), name) == existing.end())
            executeSQL("CREATE INDEX IF NOT EXISTS " + sqlIdentifier(name) + " ON " + sqlIdentifier(tableName) + "(" +
                       index.columns + ")");
    }
}

std::vector<const OrmProperty*> OrmHelper::columnsLacking(const OrmModelInfos& infos, SqlDatabase& db,
                                                          const std::string& tableName)
{
    std::vector<const OrmProperty*> lacking;
    // "limit 0" reads no row but still reports the table's columns.
    fd::Ref<SqlResultSet> rs = db.executeQuery("select * from " + sqlIdentifier(tableName) + " limit 0");
    if (!rs)
        return lacking;
    std::vector<std::string> existing;
    for (const auto& [name, index] : rs->columnNameToIndexMap())
        existing.push_back(name);
    rs->close();
    for (std::size_t i = 0; i < infos.count(); ++i) {
        const OrmProperty* column = infos.objectWithIndex(i);
        std::string lowered = fd::text::lowercase(column->sqlColumnName());
        // Names are compared in lower case because SQLite ignores case in column names. "rowid" is
        // left out: SQLite supplies it without a declaration.
        if (lowered != "rowid" && std::find(existing.begin(), existing.end(), lowered) == existing.end())
            lacking.push_back(column);
    }
    return lacking;
}

void OrmHelper::fixSqlColumnsWithClass(const fd::Class& cls, const std::string& tableName)
{
    std::shared_ptr<const OrmModelInfos> infos = OrmModel::getModelInfos(cls);
    // Looked for beside the writer first: a table checked again mostly lacks none.
    bool lacks = false;
    // A query that fails here reports nothing lacking, and the table is left as it is.
    readDB([&](SqlDatabase* db) { lacks = db && !columnsLacking(*infos, *db, tableName).empty(); });
    if (!lacks)
        return;
    executeDB([&](SqlDatabase* db) {
        if (!db)
            return;
        std::vector<OrmProperty> added;
        // Looked up again on the writer's connection, since another thread may have added columns
        // after the first look. The whole change runs in one block, so no other thread writes
        // through this mapper between its steps.
        for (const OrmProperty* column : columnsLacking(*infos, *db, tableName)) {
            std::string quoted = sqlIdentifier(column->sqlColumnName());
            // A column that cannot be added is passed over; the others still follow, and the hook
            // hears only of those that were added.
            if (!db->executeUpdate("alter table " + sqlIdentifier(tableName) + " add column " +
                                   columnDefinition(cls, *column, false)))
                continue;
            // Rows stored before the column existed hold the empty text or 0 instead of NULL.
            db->executeUpdate("update " + sqlIdentifier(tableName) + " set " + quoted + "=" +
                              (column->sqlColumnType() == "text" ? "''" : "0"));
            added.push_back(*column);
        }
        if (added.empty())
            return;
        if (auto rules = OrmModel::rules(cls); rules->dbDidAlterTable)
            rules->dbDidAlterTable(*this, tableName, added);
    });
}

bool OrmHelper::dropTableWithClass(const fd::Class& cls)
{
    std::string tableName = OrmModel::getTableName(cls);
    if (OrmUtils::isBlank(tableName))
        return false;
    // Dropping a table that does not exist is an error in SQLite, so the answer is then false.
    return executeSQL("drop table " + sqlIdentifier(tableName));
}

void OrmHelper::dropAllTable()
{
    executeDB([&](SqlDatabase* db) {
        if (!db)
            return;
        // The names are gathered and the result set released before the first drop, because SQLite
        // refuses to drop a table while a statement is still reading. A drop that fails does not
        // stop the others.
        std::vector<std::string> tables;
        if (fd::Ref<SqlResultSet> rs = db->executeQuery("select name from sqlite_master where type='table'")) {
            while (rs->next())
                tables.push_back(rs->stringForColumnIndex(0).value_or(""));
        }
        for (const std::string& table : tables)
            db->executeUpdate("drop table " + sqlIdentifier(table));
    });
}

// ---- where conditions ----------------------------------------------------------------------

fd::Value OrmHelper::modelValueWithProperty(const OrmProperty& property, const fd::Object& model)
{
    fd::Value value = property.isUserCalculate() ? OrmModel::userGetValueForModel(model, property)
                                                 : OrmModel::modelGetValue(model, property);
    // A missing value is written as the empty text, so inserts and updates made from a model bind
    // no nil.
    return value.isNil() ? fd::Value("") : value;
}

std::string OrmHelper::primaryKeyWhereSQL(const fd::Object& model, std::vector<fd::Value>& values)
{
    const fd::Class* cls = model.objectClass();
    if (!cls)
        return {};
    std::shared_ptr<const OrmModelInfos> infos = OrmModel::getModelInfos(*cls);
    std::string sql;
    for (const std::string& key : infos->primaryKeys()) {
        // A key that no column of the class carries is passed over.
        const OrmProperty* column = OrmUtils::isBlank(key) ? nullptr : infos->objectWithSqlColumnName(key);
        if (!column)
            continue;
        fd::Value value = column->isUserCalculate() ? OrmModel::userGetValueForModel(model, *column)
                                                    : OrmModel::modelGetValue(model, *column);
        if (value.isNil())
            continue;
        if (!sql.empty())
            sql += "and";
        // The blanks belong to each part and "and" has none: keys a and b give " a=? and b=? ".
        // Values are added in the same order as their question marks.
        sql += " " + sqlIdentifier(key) + "=? ";
        values.push_back(std::move(value));
    }
    return sql;
}

std::optional<OrmWhere> OrmHelper::rowCondition(const fd::Object& model)
{
    // The row id names one row directly and wins over the key values. It is 0 or less for a model
    // that has not been stored or read.
    int rowid = OrmModel::rowid(model);
    if (rowid > 0)
        return OrmWhere("rowid=?", {fd::Value(rowid)});
    std::vector<fd::Value> values;
    std::string sql = primaryKeyWhereSQL(model, values);
    // No row id and no key value means no condition. Callers must stop then: an update or delete
    // without a condition would touch the whole table.
    if (sql.empty())
        return std::nullopt;
    return OrmWhere(std::move(sql), std::move(values));
}

// ---- reading ------------------------------------------------------------------------------------

int OrmHelper::rowCount(const fd::Class& cls, const OrmWhere& where)
{
    std::string sql = "select count(rowid) from " + sqlIdentifier(OrmModel::getTableName(cls));
    std::vector<fd::Value> arguments;
    where.appendTo(sql, arguments);
    std::optional<std::string> count = executeScalarWithSQL(sql, arguments);
    // A failed query counts as 0 rows, the same as an empty table.
    return count ? fd::Value(*count).intValue() : 0;
}

void OrmHelper::rowCount(const fd::Class& cls, const OrmWhere& where, std::function<void(int)> callback)
{
    // The condition is copied into the work but the class is held by reference, so the class
    // description must outlive the call. The same goes for the other asynchronous calls that take
    // a class.
    runAsync<int>([this, &cls, where] { return rowCount(cls, where); }, std::move(callback));
}

OrmHelper::Objects OrmHelper::search(const fd::Class& cls, const OrmWhere& where, std::string_view orderBy, int offset,
                                     int count)
{
    Objects objects;
    // An empty column value asks for all columns, which makes searchBase() build objects rather
    // than plain values.
    fd::Value found = searchBase(cls, fd::Value(), where, orderBy, offset, count);
    for (const fd::Value& item : found.items())
        if (fd::Ref<fd::Object> object = item.object())
            objects.push_back(std::move(object));
    return objects;
}

void OrmHelper::search(const fd::Class& cls, const OrmWhere& where, std::string orderBy, int offset, int count,
                       std::function<void(Objects)> callback)
{
    runAsync<Objects>(
        [this, &cls, where, orderBy, offset, count] { return search(cls, where, orderBy, offset, count); },
        std::move(callback));
}

fd::Value OrmHelper::search(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where,
                            std::string_view orderBy, int offset, int count)
{
    return searchBase(cls, columns, where, orderBy, offset, count);
}

fd::Ref<fd::Object> OrmHelper::searchSingle(const fd::Class& cls, const OrmWhere& where, std::string_view orderBy)
{
    Objects found = search(cls, where, orderBy, 0, 1);
    return found.empty() ? nullptr : found.front();
}

fd::Value OrmHelper::searchBase(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where,
                                std::string_view orderBy, int offset, int count)
{
    std::string list;
    std::size_t columnCount = 0;
    // Columns come as an array of names or as one text with commas; anything else, and a blank
    // text, selects all. The number of names decides the shape of the result.
    if (columns.isArray() && !columns.empty()) {
        std::vector<std::string> names;
        for (const fd::Value& column : columns.items())
            names.push_back(column.stringValue());
        list = joined(names, ",");
        columnCount = names.size();
    } else if (columns.isText() && !OrmUtils::isBlank(columns.text())) {
        list = std::string(columns.text());
        columnCount = fd::text::split(list, ",").size();
    }
    // "name" alone selects just that and gives plain values; "name,age" becomes "rowid,name,age"
    // and gives objects, whose row id lets them be updated or deleted later.
    std::string selected = columnCount == 0 ? "rowid,*" : columnCount == 1 ? list : "rowid," + list;

    std::string sql = "select " + selected + " from @t";
    std::vector<fd::Value> arguments;
    where.appendTo(sql, arguments);
    appendOrderAndLimit(sql, orderBy, offset, count);
    std::string tableName = OrmModel::getTableName(cls);
    // Done after the condition and the order are in place, so a sub-select in either may use the
    // table mark too.
    sql = withTable(std::move(sql), tableName);

    // Starts as an empty array, so a failed query gives the caller no rows rather than nil.
    fd::Value result = fd::Value::array({});
    readDB([&](SqlDatabase* db) {
        if (!db)
            return;
        fd::Ref<SqlResultSet> rs = arguments.empty() ? db->executeQuery(sql) : db->executeQuery(sql, arguments);
        if (!rs)
            return;
        if (columnCount == 1) {
            result = executeOneColumnResult(*rs);
        } else {
            fd::ArrayBuilder objects;
            for (fd::Ref<fd::Object>& object : executeResult(*rs, cls, tableName))
                objects.add(fd::Value(std::move(object)));
            result = objects.build();
        }
        rs->close();
    });
    return result;
}

OrmHelper::Objects OrmHelper::searchWithSQL(std::string_view sql, const fd::Class& cls)
{
    std::string text = withTable(std::string(sql), OrmModel::getTableName(cls));
    Objects objects;
    readDB([&](SqlDatabase* db) {
        if (!db)
            return;
        fd::Ref<SqlResultSet> rs = db->executeQuery(text);
        if (!rs)
            return;
        // Free SQL may read a join or another table, so no table name is passed and the objects
        // are given an empty one.
        objects = executeResult(*rs, cls, std::nullopt);
        rs->close();
    });
    return objects;
}

fd::Value OrmHelper::executeOneColumnResult(SqlResultSet& rs)
{
    fd::ArrayBuilder values;
    while (rs.next()) {
        // A value that is not readable as text is tried as raw data. A row that gives neither adds
        // nothing, so the array can be shorter than the number of rows.
        if (std::optional<std::string> text = rs.stringForColumnIndex(0))
            values.add(fd::Value(*text));
        else if (std::optional<std::vector<std::uint8_t>> data = rs.dataForColumnIndex(0))
            values.add(fd::Value::data(*data));
    }
    return values.build();
}

OrmHelper::Objects OrmHelper::executeResult(SqlResultSet& rs, const fd::Class& cls,
                                            const std::optional<std::string>& tableName)
{
    std::shared_ptr<const OrmModelInfos> infos = OrmModel::getModelInfos(cls);
    std::shared_ptr<const OrmClassRules> rules = OrmModel::rules(cls);
    int columns = rs.columnCount();
    // The names are the same for each row, so they are fetched once before the loop.
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i)
        names.push_back(rs.columnNameForIndex(i));

    Objects objects;
    while (rs.next()) {
        // Initialisers that run here know a row is being read (they must not take running ids).
        ++tBuildingObjects;
        // The count is raised only around the construction; the setters and the hook below run
        // outside it.
        fd::Ref<fd::Object> object = cls.create();
        --tBuildingObjects;
        if (!object)
            continue;
        for (int i = 0; i < columns; ++i) {
            const OrmProperty* column = infos->objectWithSqlColumnName(names[static_cast<std::size_t>(i)]);
            // A result column without a property, such as one an older class had, is ignored.
            if (!column)
                continue;
            // A row id goes to the object's own row id, unless the class calculates that column
            // itself. Calculated columns get the raw value, and the others go through the
            // conversion from text.
            if (names[static_cast<std::size_t>(i)] == "rowid" && !column->isUserCalculate()) {
                OrmModel::setRowid(*object, rs.intForColumnIndex(i));
            } else if (column->isUserCalculate()) {
                auto bytes = rs.dataNoCopyForColumnIndex(i);
                std::string_view text =
                    bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                          : std::string_view();
                // No bytes give nil, valid UTF-8 gives text and anything else gives data, so
                // binary content is not forced into a text.
                fd::Value value = !bytes                        ? fd::Value()
                                  : fd::text::isValidUtf8(text) ? fd::Value(text)
                                                                : fd::Value::data(*bytes);
                OrmModel::userSetValueForModel(*object, *column, value);
            } else {
                OrmModel::modelSetValue(*object, *column, rs.stringForColumnIndex(i));
            }
        }
        // Set before the hook, which so meets an object complete with its values, row id and table
        // name.
        OrmModel::setDb_tableName(*object, tableName.value_or(""));
        if (rules->dbDidSeleted)
            rules->dbDidSeleted(*object);
        objects.push_back(std::move(object));
    }
    return objects;
}

bool OrmHelper::isExistsModel(const fd::Ref<fd::Object>& model)
{
    if (!model || !model->objectClass() || OrmUtils::isBlank(OrmModel::db_tableName(*model)))
        return false;
    std::optional<OrmWhere> where = rowCondition(*model);
    // A model with neither row id nor key value cannot be looked up and counts as not stored.
    if (!where)
        return false;
    return isExistsClass(*model->objectClass(), *where);
}

bool OrmHelper::isExistsClass(const fd::Class& cls, const OrmWhere& where)
{
    return rowCount(cls, where) > 0;
}

// ---- writing --------------------------------------------------------------------------------------

bool OrmHelper::insertToDB(const fd::Ref<fd::Object>& model)
{
    std::string tableName;
    std::shared_ptr<const OrmClassRules> rules = writableModel(model, tableName, &OrmClassRules::dbWillInsert);
    if (!rules)
        return false;
    const fd::Class& cls = *model->objectClass();

    // Stays set through the table's creation and the statement, and is cleared before the "did"
    // hook runs.
    OrmModel::setDb_inserting(*model, true);
    // Known tables skip the check, so only the first insert into a table pays for looking at its
    // columns and indexes.
    if (!tableIsKnown(tableName))
        createTableWithModelClass(cls, tableName);

    std::shared_ptr<const OrmModelInfos> infos = OrmModel::getModelInfos(cls);
    const OrmProperty* singleKey = OrmModel::singlePrimaryKeyProperty(*infos);
    // Gathered in one struct so that the block captures a single reference, which std::function
    // can usually hold without an allocation.
    struct {
        std::shared_ptr<const std::string> sql;
        std::vector<fd::Value> arguments;
        bool result = false;
        std::int64_t rowid = 0;
    } insert;
    insert.arguments.reserve(infos->count());
    bool keyOmitted = false;
    for (std::size_t i = 0; i < infos->count(); ++i) {
        const OrmProperty* column = infos->objectWithIndex(i);
        if (OrmUtils::isBlank(column->sqlColumnName()))
            continue;
        // An empty integer key is left to SQLite to assign.
        if (column == singleKey && column->sqlColumnType() == "integer" &&
            OrmModel::singlePrimaryKeyValueIsEmpty(*model, *infos)) {
            // insertSQL() has to leave out the same column, or the values would shift against
            // their question marks. Both walk the columns in the same order and skip blank names.
            keyOmitted = true;
            continue;
        }
        insert.arguments.push_back(modelValueWithProperty(*column, *model));
    }
    insert.sql = insertSQL(infos, tableName, keyOmitted);
    executeDB([&insert](SqlDatabase* db) {
        if (!db)
            return;
        // The row id is read in the same block as the insert; between two blocks another thread's
        // insert could change what the connection reports.
        insert.result = db->executeUpdate(*insert.sql, insert.arguments);
        if (insert.result)
            insert.rowid = db->lastInsertRowId();
    });
    bool result = insert.result;
    std::int64_t rowid = insert.rowid;
    // A failed insert leaves the object's row id as it was.
    if (result)
        OrmModel::setRowid(*model, static_cast<int>(rowid));
    OrmModel::setDb_inserting(*model, false);
    if (rules->dbDidInserted)
        rules->dbDidInserted(*model, result);
    return result;
}

std::shared_ptr<const std::string> OrmHelper::insertSQL(const std::shared_ptr<const OrmModelInfos>& infos,
                                                        const std::string& tableName, bool keyOmitted)
{
    std::lock_guard lock(insertTextsMutex_);
    // Descriptions are compared by address. Each entry holds its description, so the address
    // cannot be taken by a new one while the text is cached. The omitted key is part of the match
    // because it changes the column list.
    for (const InsertText& text : insertTexts_)
        if (text.infos == infos && text.keyOmitted == keyOmitted && text.tableName == tableName)
            return text.sql;
    // Null when the key is written, so the comparison in the loop then leaves no column out.
    const OrmProperty* singleKey = keyOmitted ? OrmModel::singlePrimaryKeyProperty(*infos) : nullptr;
    std::vector<std::string> columns;
    std::vector<std::string> placeholders;
    for (std::size_t i = 0; i < infos->count(); ++i) {
        const OrmProperty* column = infos->objectWithIndex(i);
        if (column == singleKey || OrmUtils::isBlank(column->sqlColumnName()))
            continue;
        columns.push_back(sqlIdentifier(column->sqlColumnName()));
        placeholders.emplace_back("?");
    }
    // For columns a and b this reads "replace into t(a,b) values(?,?)". SQLite removes a row with
    // the same primary key or unique value first, so storing a model again replaces its row
    // instead of failing.
    auto sql =
        std::make_shared<const std::string>("replace into " + sqlIdentifier(tableName) + "(" + joined(columns, ",") +
                                            ") values(" + joined(placeholders, ",") + ")");
    // Descriptions are made again when rules change; texts of old ones go first.
    if (insertTexts_.size() >= kInsertTextLimit)
        insertTexts_.erase(insertTexts_.begin());
    // New texts go to the end, so the one erased above is the oldest. A caller still using an
    // erased text keeps it through its own reference.
    insertTexts_.push_back(InsertText{infos, tableName, keyOmitted, sql});
    return sql;
}

void OrmHelper::insertToDB(const fd::Ref<fd::Object>& model, std::function<void(bool)> callback)
{
    // The model is shared with the work, not copied: what it holds when the work runs is what is
    // stored.
    runAsync<bool>([this, model] { return insertToDB(model); }, std::move(callback));
}

bool OrmHelper::insertWhenNotExists(const fd::Ref<fd::Object>& model)
{
    // A model that has neither row id nor key value counts as absent, so it goes on to the insert.
    if (isExistsModel(model))
        return false;
    return insertToDB(model);
}

void OrmHelper::insertWhenNotExists(const fd::Ref<fd::Object>& model, std::function<void(bool)> callback)
{
    runAsync<bool>([this, model] { return insertWhenNotExists(model); }, std::move(callback));
}

bool OrmHelper::updateToDB(const fd::Ref<fd::Object>& model, const OrmWhere& where)
{
    std::string tableName;
    std::shared_ptr<const OrmClassRules> rules = writableModel(model, tableName, &OrmClassRules::dbWillUpdate);
    if (!rules)
        return false;
    const fd::Class& cls = *model->objectClass();

    std::shared_ptr<const OrmModelInfos> infos = OrmModel::getModelInfos(cls);
    std::vector<std::string> assignments;
    std::vector<fd::Value> arguments;
    // All columns are written, changed or not, so a model read with only some of its columns would
    // overwrite the others with what it holds for them.
    for (std::size_t i = 0; i < infos->count(); ++i) {
        const OrmProperty* column = infos->objectWithIndex(i);
        assignments.push_back(sqlIdentifier(column->sqlColumnName()) + "=?");
        arguments.push_back(modelValueWithProperty(*column, *model));
    }
    std::string sql = "update " + sqlIdentifier(tableName) + " set " + joined(assignments, ",") + " where ";
    if (!where.isEmpty()) {
        // The condition adds its values behind those of the assignments, in the order of the
        // question marks. With two columns and one condition value, the third argument belongs to
        // the condition.
        sql += where.condition(arguments);
    } else {
        std::optional<OrmWhere> row = rowCondition(*model);
        // The "will" hook has already run here, but the "did" hook does not follow, because no
        // statement was tried.
        if (!row)
            return false;
        sql += row->condition(arguments);
    }
    bool result = executeSQL(sql, arguments);
    if (rules->dbDidUpdated)
        rules->dbDidUpdated(*model, result);
    return result;
}

void OrmHelper::updateToDB(const fd::Ref<fd::Object>& model, const OrmWhere& where, std::function<void(bool)> callback)
{
    runAsync<bool>([this, model, where] { return updateToDB(model, where); }, std::move(callback));
}

bool OrmHelper::updateToDB(const fd::Class& cls, std::string_view set, const OrmWhere& where)
{
    std::string tableName = OrmModel::getTableName(cls);
    if (OrmUtils::isBlank(tableName))
        return false;
    // The assignments go in as written, with any values inside them as SQL literals; only the
    // condition's values are bound. No model is involved, so no update hook runs.
    std::string sql = "update " + sqlIdentifier(tableName) + " set " + std::string(set) + " ";
    std::vector<fd::Value> arguments;
    where.appendTo(sql, arguments);
    return executeSQL(sql, arguments);
}

bool OrmHelper::deleteToDB(const fd::Ref<fd::Object>& model)
{
    std::string tableName;
    std::shared_ptr<const OrmClassRules> rules = writableModel(model, tableName, &OrmClassRules::dbWillDelete);
    if (!rules)
        return false;
    // Only the model's own row is meant, by row id or key. A model with neither is refused rather
    // than deleting without a condition.
    std::optional<OrmWhere> row = rowCondition(*model);
    if (!row)
        return false;
    std::vector<fd::Value> arguments;
    std::string sql = "delete from " + sqlIdentifier(tableName) + " where " + row->condition(arguments);
    bool result = executeSQL(sql, arguments);
    // The hook runs after a failed delete too and learns the outcome from its second argument.
    if (rules->dbDidDeleted)
        rules->dbDidDeleted(*model, result);
    return result;
}

void OrmHelper::deleteToDB(const fd::Ref<fd::Object>& model, std::function<void(bool)> callback)
{
    runAsync<bool>([this, model] { return deleteToDB(model); }, std::move(callback));
}

bool OrmHelper::deleteWithClass(const fd::Class& cls, const OrmWhere& where)
{
    std::string tableName = OrmModel::getTableName(cls);
    if (OrmUtils::isBlank(tableName))
        return false;
    // Works on rows without loading them as objects, so the delete hooks of the class are not
    // called.
    std::string sql = "delete from " + sqlIdentifier(tableName);
    std::vector<fd::Value> arguments;
    where.appendTo(sql, arguments);
    return executeSQL(sql, arguments);
}

void OrmHelper::deleteWithClass(const fd::Class& cls, const OrmWhere& where, std::function<void(bool)> callback)
{
    runAsync<bool>([this, &cls, where] { return deleteWithClass(cls, where); }, std::move(callback));
}

} // namespace tov
