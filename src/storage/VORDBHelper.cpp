// The shared mapper and its running ids.
#include "storage/VORDBHelper.h"

#include "storage/SqlDatabase.h"

#include <mutex>

namespace tov {

fd::Ref<VORDBHelper> VORDBHelper::shareDBHelper()
{
    static std::mutex mutex;
    static fd::Ref<VORDBHelper> shared;
    std::lock_guard lock(mutex);
    std::string path = getDBPathWithDBName("Orm");
    if (shared && shared->dbPath() == path)
        return shared;
    if (!shared) {
        shared = std::dynamic_pointer_cast<VORDBHelper>(dbHelperWithPath(path));
        if (!shared) {
            shared = fd::make<VORDBHelper>(Token{});
            shared->setDBPath(path);
            registerHelper(shared);
        }
    } else {
        shared->setDBPath(path);
        shared->forgetCreatedTables();
    }
    shared->prepareCounterTable();
    return shared;
}

void VORDBHelper::prepareCounterTable()
{
    // The table the mapper makes for the counter record class; made here too
    // because that class belongs to a layer above this one.
    executeSQL("CREATE TABLE IF NOT EXISTS \"NewIdData\"(\"tableName\" text,\"tableId\" integer,\"local\" "
               "integer,\"objectId\" text,primary key(\"tableName\"))");
    if (const fd::Class* counter = fd::Class::named("NewIdData"))
        createTableWithModelClass(*counter);
}

int VORDBHelper::newIdforTable(const fd::Class& cls)
{
    return newIdforTable(cls.name());
}

int VORDBHelper::newIdforTable(std::string_view key)
{
    if (isBuildingObjectsFromRows())
        return 0;
    int id = 0;
    executeDB([&](SqlDatabase* db) {
        if (!db)
            return;
        fd::Value name(key);
        bool stored = false;
        // One savepoint: the raised counter is committed before the id leaves.
        fd::ErrorOr<void> saved = db->runInSavePoint("newId", [&](bool* rollback) {
            *rollback = true;
            if (!db->executeUpdate("update \"NewIdData\" set \"tableId\"=\"tableId\"+1 where \"tableName\"=?", {name}))
                return;
            if (db->changes() == 0 &&
                !db->executeUpdate("insert into \"NewIdData\"(\"tableName\",\"tableId\",\"local\",\"objectId\") "
                                   "values(?,1,0,'')",
                                   {name}))
                return;
            id = db->intForQuery("select \"tableId\" from \"NewIdData\" where \"tableName\"=?", {name});
            stored = id > 0;
            *rollback = !stored;
        });
        if (!saved || !stored)
            id = 0;
    });
    return id;
}

} // namespace tov
