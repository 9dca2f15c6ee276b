// The object-relational mapper: one instance per database file. It creates a
// table per model class from the class's description, adds the columns a
// newer class declares, and inserts ("replace into"), updates, deletes,
// searches and counts model objects, synchronously or in the background.
//
// Writes, and blocks that may write, run on one database queue under the
// instance's recursive lock; a call made from inside one of its own database
// blocks on the same thread (a hook, an initialiser, a nested model) runs
// directly on the connection in use. The main thread's reads outside such a
// block run on a read-only connection of their own to the same file, beside
// the writer (the file's write-ahead log lets them): they never wait for a
// write, and each sees every commit that returned before it started; other
// threads start no block while one runs (the current one goes on). Each
// read is one statement whose cursor closes before it returns, so no read
// holds the log's checkpoints back. Table and column names are quoted;
// values are bound. Commits do not wait on the disk (SqlJournal::WriteAhead).
#pragma once

#include "storage/MainFirstRecursiveMutex.h"
#include "storage/OrmProperty.h"
#include "storage/OrmWhere.h"
#include "storage/SqlDatabase.h"
#include "storage/SqlDatabaseQueue.h"

#include "foundation/Object.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class OrmModelInfos;

class OrmHelper : public fd::Object {
protected:
    struct Token {};

public:
    using Objects = std::vector<fd::Ref<fd::Object>>;

    // The live instance for the database "name.db" in the documents folder's
    // "db" folder, made when there is none.
    static fd::Ref<OrmHelper> initWithDBName(std::string_view name = "Orm");
    // The live instance for the path, made when there is none; nullptr for a blank path.
    static fd::Ref<OrmHelper> initWithDBPath(const std::string& path);
    // The live instance registered for the path, or nullptr.
    static fd::Ref<OrmHelper> dbHelperWithPath(const std::string& path);
    static std::string getDBPathWithDBName(std::string_view name);

    explicit OrmHelper(Token);
    ~OrmHelper() override;

    std::string dbPath() const;
    void setDBName(std::string_view name);
    // Moves the instance to another file (its folder is created when missing).
    void setDBPath(const std::string& path);
    // A writer's connection SQLite opened read-only (the file or its folder
    // could not be written then), or none at all, is opened again, so that
    // a disk that came back is written. Whether it was. Not from a block of
    // this instance.
    bool reopenWhenUnwritable();
    // The file was found damaged at an opening of this instance and set
    // aside: what it held is not in the store any more.
    bool wasSetAside() const;

    // ---- execution ------------------------------------------------------------------
    // Runs the block with the writer's connection (nullptr when the file cannot be opened).
    void executeDB(const std::function<void(SqlDatabase* db)>& block);
    bool executeSQL(std::string_view sql, std::span<const fd::Value> arguments = {});
    // The text of the first column of the first row of a query that only reads.
    std::optional<std::string> executeScalarWithSQL(std::string_view sql, std::span<const fd::Value> arguments = {});
    // Runs the block on the global queue of default priority.
    void asyncBlock(std::function<void()> block);

    // ---- tables ---------------------------------------------------------------------
    bool createTableWithModelClass(const fd::Class& cls);
    bool createTableWithModelClass(const fd::Class& cls, const std::string& tableName);
    // Adds the columns the class declares and the table lacks.
    void fixSqlColumnsWithClass(const fd::Class& cls, const std::string& tableName);
    bool getTableCreatedWithClass(const fd::Class& cls);
    bool getTableCreatedWithTableName(const std::string& tableName);
    bool dropTableWithClass(const fd::Class& cls);
    void dropAllTable();

    // ---- reading --------------------------------------------------------------------
    int rowCount(const fd::Class& cls, const OrmWhere& where);
    void rowCount(const fd::Class& cls, const OrmWhere& where, std::function<void(int)> callback);
    // Offsets and counts as the SQL "limit": count 0 means all (from the offset).
    Objects search(const fd::Class& cls, const OrmWhere& where, std::string_view orderBy, int offset, int count);
    void search(const fd::Class& cls, const OrmWhere& where, std::string orderBy, int offset, int count,
                std::function<void(Objects)> callback);
    // Columns as an array or comma-separated text: one column answers its
    // texts (or data), several answer objects carrying only those columns.
    fd::Value search(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where, std::string_view orderBy,
                     int offset, int count);
    fd::Ref<fd::Object> searchSingle(const fd::Class& cls, const OrmWhere& where, std::string_view orderBy);
    fd::Value searchBase(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where,
                         std::string_view orderBy, int offset, int count);
    // Runs the caller's SQL (" @t " stands for the class's table).
    Objects searchWithSQL(std::string_view sql, const fd::Class& cls);
    bool isExistsModel(const fd::Ref<fd::Object>& model);
    bool isExistsClass(const fd::Class& cls, const OrmWhere& where);

    // ---- writing --------------------------------------------------------------------
    bool insertToDB(const fd::Ref<fd::Object>& model);
    void insertToDB(const fd::Ref<fd::Object>& model, std::function<void(bool)> callback);
    bool insertWhenNotExists(const fd::Ref<fd::Object>& model);
    void insertWhenNotExists(const fd::Ref<fd::Object>& model, std::function<void(bool)> callback);
    bool updateToDB(const fd::Ref<fd::Object>& model, const OrmWhere& where);
    void updateToDB(const fd::Ref<fd::Object>& model, const OrmWhere& where, std::function<void(bool)> callback);
    bool updateToDB(const fd::Class& cls, std::string_view set, const OrmWhere& where);
    bool deleteToDB(const fd::Ref<fd::Object>& model);
    void deleteToDB(const fd::Ref<fd::Object>& model, std::function<void(bool)> callback);
    bool deleteWithClass(const fd::Class& cls, const OrmWhere& where);
    void deleteWithClass(const fd::Class& cls, const OrmWhere& where, std::function<void(bool)> callback);

    // True while this thread builds objects from rows (their initialisers run then).
    static bool isBuildingObjectsFromRows();

    std::string className() const override { return "OrmHelper"; }

protected:
    // Registers a new instance for the path; for subclasses made on their own.
    static void registerHelper(const fd::Ref<OrmHelper>& helper);
    // Forgets the tables checked so far (the file changed).
    void forgetCreatedTables();
    // Held around every database block of this instance.
    MainFirstRecursiveMutex& threadLock() { return threadLock_; }

private:
    // Runs a block that only reads: on the main thread's reader when it may
    // (see above), else as executeDB does.
    void readDB(const std::function<void(SqlDatabase* db)>& block);
    // The reader for a read on this thread now, opened when missing; nullptr
    // when the read belongs on the writer's connection.
    fd::Ref<SqlDatabase> mainThreadReader();
    // Opens the writer's connection to the path; under threadLock_.
    void openWriter(const std::string& path);
    // Takes the path and opens it afresh, readers too; under threadLock_.
    void openPath(const std::string& path);
    bool tableIsKnown(const std::string& tableName);
    // The class's indexes of the table, made when missing.
    void createIndexes(const fd::Class& cls, const std::string& tableName);
    // The description's columns the table lacks; none when it cannot be read.
    static std::vector<const OrmProperty*> columnsLacking(const OrmModelInfos& infos, SqlDatabase& db,
                                                          const std::string& tableName);
    void rememberTable(const std::string& tableName);
    // " key=? and ..." over the model's key values (bound); empty when no key has a value.
    std::string primaryKeyWhereSQL(const fd::Object& model, std::vector<fd::Value>& values);
    // The condition naming the model's row: its row id, else its key values.
    std::optional<OrmWhere> rowCondition(const fd::Object& model);
    fd::Value modelValueWithProperty(const OrmProperty& property, const fd::Object& model);
    // The "replace into" text for the description's columns (without the
    // single integer key when it is left to SQLite), built once per shape.
    std::shared_ptr<const std::string> insertSQL(const std::shared_ptr<const OrmModelInfos>& infos,
                                                 const std::string& tableName, bool keyOmitted);
    Objects executeResult(SqlResultSet& rs, const fd::Class& cls, const std::optional<std::string>& tableName);
    fd::Value executeOneColumnResult(SqlResultSet& rs);
    std::string columnDefinition(const fd::Class& cls, const OrmProperty& column, bool forCreate);
    template <class R> void runAsync(std::function<R()> work, std::function<void(R)> callback);

    MainFirstRecursiveMutex threadLock_;
    SqlDatabase* usingdb_ = nullptr;
    fd::Ref<SqlDatabaseQueue> bindingQueue_;
    // Guards the two below only (never held while SQL runs). The reader is
    // the main thread's; another thread only drops it when the file changes.
    std::mutex readerMutex_;
    // The file the main thread may read beside the writer: set once the
    // writer has it in the write-ahead log, empty while there is none.
    std::string readablePath_;
    fd::Ref<SqlDatabase> reader_;
    mutable std::mutex pathMutex_;
    std::string dbPath_;
    std::atomic<bool> setAside_{false};
    std::mutex tablesMutex_;
    std::vector<std::string> createdTableNames_;
    struct InsertText {
        // Held, so a new description never meets an old one's address.
        std::shared_ptr<const OrmModelInfos> infos;
        std::string tableName;
        bool keyOmitted;
        std::shared_ptr<const std::string> sql;
    };
    std::mutex insertTextsMutex_;
    std::vector<InsertText> insertTexts_;
    static constexpr std::size_t kInsertTextLimit = 32;
};

} // namespace tov
