// The shared mapper and its running ids.
#include "storage/VORDBHelper.h"

#include "storage/SqlDatabase.h"

#include <mutex>

namespace tov {

fd::Ref<VORDBHelper> VORDBHelper::shareDBHelper()
{
    // The lock guards only the pointer: it is never held while the mapper
    // works, because an object made from a row may ask for the mapper while
    // another thread holds the mapper's lock.
    static std::mutex mutex;
    static fd::Ref<VORDBHelper> shared;
    std::string path = getDBPathWithDBName("Orm");
    fd::Ref<VORDBHelper> helper;
    {
        std::lock_guard lock(mutex);
        helper = shared;
    }
    if (!helper) {
        auto existing = std::dynamic_pointer_cast<VORDBHelper>(dbHelperWithPath(path));
        auto made = existing ? existing : fd::make<VORDBHelper>(Token{});
        std::lock_guard lock(mutex);
        if (!shared) {
            shared = made;
            if (!existing)
                registerHelper(shared);
        }
        helper = shared;
    }
    helper->follow(path);
    return helper;
}

void VORDBHelper::follow(const std::string& path)
{
    // Asking for the instance must not wait for another thread's database
    // block; only a move does.
    if (readyAt(path))
        return;
    std::lock_guard lock(threadLock());
    if (readyAt(path))
        return;
    {
        std::lock_guard ready(readyMutex_);
        readyPath_.clear();
    }
    setDBPath(path);
    forgetCreatedTables();
    prepareCounterTable();
    // Published once prepared: whoever then finds the path ready finds the table.
    std::lock_guard ready(readyMutex_);
    readyPath_ = path;
}

bool VORDBHelper::readyAt(const std::string& path)
{
    {
        std::lock_guard ready(readyMutex_);
        if (readyPath_ != path)
            return false;
    }
    // A move made around this instance (setDBPath) is followed back.
    return dbPath() == path;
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
    return newIds(key, 1);
}

int VORDBHelper::newIdsforTable(const fd::Class& cls, int count, std::string* refusal)
{
    return count > 0 ? newIds(cls.name(), count, refusal) : 0;
}

int VORDBHelper::newIds(std::string_view key, int count, std::string* refusal)
{
    int last = 0;
    // The first failure's words, taken before a rollback replaces them.
    std::string why;
    executeDB([&](SqlDatabase* db) {
        if (!db) {
            why = "the store cannot be opened";
            return;
        }
        const fd::Value name(key);
        const fd::Value step(static_cast<std::int64_t>(count));
        bool stored = false;
        // One savepoint: the raised counter is committed before the ids leave.
        fd::ErrorOr<void> saved = db->runInSavePoint("newId", [&](bool* rollback) {
            *rollback = true;
            if (!db->executeUpdate("update \"NewIdData\" set \"tableId\"=\"tableId\"+? where \"tableName\"=?",
                                   {step, name}) ||
                (db->changes() == 0 &&
                 !db->executeUpdate("insert into \"NewIdData\"(\"tableName\",\"tableId\",\"local\",\"objectId\") "
                                    "values(?,?,0,'')",
                                    {name, step}))) {
                why = db->lastErrorMessage();
                return;
            }
            last = db->intForQuery("select \"tableId\" from \"NewIdData\" where \"tableName\"=?", {name});
            stored = last >= count;
            // A counter that ran past its range has no error of its own: "no id left" below.
            if (!stored && db->hadError())
                why = db->lastErrorMessage();
            *rollback = !stored;
        });
        if (!saved && why.empty())
            why = saved.error().localizedDescription();
        if (!saved || !stored)
            last = 0;
    });
    if (last <= 0 && refusal)
        *refusal = why.empty() ? "no id left" : std::move(why);
    return last > 0 ? last - count + 1 : 0;
}

} // namespace tov
