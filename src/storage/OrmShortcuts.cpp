// Class-level mapper shortcuts over the class's own mapper.
#include "storage/OrmShortcuts.h"

#include "storage/OrmHelper.h"
#include "storage/OrmModel.h"

#include "storage/OrmUtils.h"
#include "storage/SqlResultSet.h"

#include "dispatch/Queue.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace tov {

namespace {

// The class's mapper when the model is exactly of that class.
fd::Ref<OrmHelper> helperForModel(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    // The null test comes first because checkModelClass takes a reference. A null model is refused
    // silently, a wrong class with a warning; callers see the same nullptr as for a class without
    // a mapper and answer false.
    if (!model || !OrmShortcuts::checkModelClass(cls, *model))
        return nullptr;
    return OrmModel::getUsingOrmHelper(cls);
}

} // namespace

bool OrmShortcuts::checkModelClass(const fd::Class& cls, const fd::Object& model)
{
    // Classes are compared by address, so an instance of a subclass is refused as well.
    if (model.objectClass() == &cls)
        return true;
    fd::logWarning("%s can not use %s", cls.name().c_str(), model.className().c_str());
    return false;
}

int OrmShortcuts::rowCountWithWhere(const fd::Class& cls, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    // A class without a mapper answers 0, so the result alone does not tell it from a table
    // without matching rows.
    return helper ? helper->rowCount(cls, where) : 0;
}

fd::Value OrmShortcuts::searchColumn(const fd::Class& cls, const fd::Value& columns, const OrmWhere& where,
                                     std::string_view orderBy, int offset, int count)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->search(cls, columns, where, orderBy, offset, count) : fd::Value();
}

std::vector<fd::Ref<fd::Object>> OrmShortcuts::searchWithWhere(const fd::Class& cls, const OrmWhere& where,
                                                               std::string_view orderBy, int offset, int count)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->search(cls, where, orderBy, offset, count) : std::vector<fd::Ref<fd::Object>>{};
}

fd::Ref<fd::Object> OrmShortcuts::searchSingleWithWhere(const fd::Class& cls, const OrmWhere& where,
                                                        std::string_view orderBy)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper ? helper->searchSingle(cls, where, orderBy) : nullptr;
}

bool OrmShortcuts::insertToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    // Operations that take a model fetch the mapper through helperForModel, so a model of another
    // class never reaches it.
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->insertToDB(model);
}

bool OrmShortcuts::insertWhenNotExists(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->insertWhenNotExists(model);
}

bool OrmShortcuts::updateToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->updateToDB(model, where);
}

bool OrmShortcuts::updateToDBWithSet(const fd::Class& cls, std::string_view set, const OrmWhere& where)
{
    // No model is involved here, so there is no class to check and the mapper is fetched directly.
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper && helper->updateToDB(cls, set, where);
}

bool OrmShortcuts::deleteToDB(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->deleteToDB(model);
}

bool OrmShortcuts::deleteWithWhere(const fd::Class& cls, const OrmWhere& where)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    return helper && helper->deleteWithClass(cls, where);
}

bool OrmShortcuts::isExistsWithModel(const fd::Class& cls, const fd::Ref<fd::Object>& model)
{
    fd::Ref<OrmHelper> helper = helperForModel(cls, model);
    return helper && helper->isExistsModel(model);
}

bool OrmShortcuts::saveToDB(const fd::Ref<fd::Object>& model)
{
    // The model's own class is passed on, so the exact-class check in helperForModel holds by
    // construction; the class pointer is tested before it is dereferenced.
    return model && model->objectClass() && insertToDB(*model->objectClass(), model);
}

bool OrmShortcuts::deleteToDB(const fd::Ref<fd::Object>& model)
{
    // The two-argument overload is called here, not this function again.
    return model && model->objectClass() && deleteToDB(*model->objectClass(), model);
}

bool OrmShortcuts::isExistsFromDB(const fd::Ref<fd::Object>& model)
{
    return model && model->objectClass() && isExistsWithModel(*model->objectClass(), model);
}

} // namespace tov

namespace tov {

// ---- file clean-up ----------------------------------------------------------------------

void OrmShortcuts::clearTableData(const fd::Class& cls)
{
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(cls);
    if (!helper)
        return;
    helper->executeDB([&cls](SqlDatabase* db) {
        // The class's own table name is used, not one set on a single object through
        // setDb_tableName.
        if (db)
            db->executeUpdate("DELETE FROM " + sqlIdentifier(OrmModel::getTableName(cls)));
    });
}

void OrmShortcuts::clearNoneImage(const fd::Class& cls, std::vector<std::string> columns)
{
    clearFileWithTable(cls, std::move(columns), FileKind::Image);
}

void OrmShortcuts::clearNoneData(const fd::Class& cls, std::vector<std::string> columns)
{
    clearFileWithTable(cls, std::move(columns), FileKind::Data);
}

void OrmShortcuts::clearFileWithTable(const fd::Class& cls, std::vector<std::string> columns, FileKind type)
{
    // The block runs after this call may have returned, so it owns the column list and holds a
    // plain pointer to the class, which must still exist by then.
    const fd::Class* klass = &cls;
    dispatch::Queue::global(dispatch::QueuePriority::Background)->async([klass, columns = std::move(columns), type] {
        // Asking for a placeholder's path makes the folder and names it.
        constexpr std::string_view kPlaceholder = "OrmTestDirFilename111";
        const std::filesystem::path folder = (type == FileKind::Image
                                                  ? OrmModel::getDBImagePathWithName(*klass, kPlaceholder)
                                                  : OrmModel::getDBDataPathWithName(*klass, kPlaceholder))
                                                 .parent_path();
        fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(*klass);
        // Without columns there is nothing to select, and every file would count as unnamed, so
        // the work stops before any deletion.
        if (!helper || columns.empty())
            return;
        std::string selected, condition;
        // For columns a and b this builds the list a,b and the condition a != '' or b != '', each
        // name passed through sqlIdentifier. A row is read when at least one column is filled, so
        // its other columns may still be null or empty.
        for (const std::string& column : columns) {
            selected += (selected.empty() ? "" : ",") + sqlIdentifier(column);
            condition += (condition.empty() ? " " : " or ") + sqlIdentifier(column) + " != '' ";
        }
        const std::string table = sqlIdentifier(OrmModel::getTableName(*klass));
        const std::string sql = "select " + selected + " from " + table + " where" + condition;
        std::set<std::string> named;
        // Tells a table that names no files, where the whole folder may be cleared, from one that
        // could not be read, where nothing may be deleted.
        bool read = false;
        helper->executeDB([&](SqlDatabase* db) {
            // A quoted name that is no column reads as a text literal: check
            // the columns first, or every file would look unnamed.
            fd::Ref<SqlResultSet> shape = db ? db->executeQuery("select * from " + table + " limit 0") : nullptr;
            if (!shape)
                return;
            const auto& known = shape->columnNameToIndexMap();
            const bool allKnown = std::all_of(columns.begin(), columns.end(), [&](const std::string& column) {
                // The name is lowercased before the lookup, so the letter case of the given
                // columns does not matter.
                return known.contains(fd::text::asciiLowercase(column));
            });
            shape->close();
            if (!allKnown)
                return;
            fd::Ref<SqlResultSet> rows = db->executeQuery(sql);
            if (!rows)
                return;
            read = true;
            while (rows->next())
                for (int i = 0; i < rows->columnCount(); ++i)
                    if (auto text = rows->stringForColumnIndex(i); text && !OrmUtils::isBlank(*text))
                        named.insert(*text);
            rows->close();
        });
        if (!read)
            return;
        std::error_code error;
        // With 1.png and 2.png in the folder and only 1.png in the rows, 2.png is deleted. Names
        // are compared exactly and without a folder, so the columns must hold bare file names, and
        // callers must list every column that names files of this folder, or files named only by
        // an omitted column are lost. The error code keeps a missing folder or a failed removal
        // from throwing.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (!named.contains(name))
                std::filesystem::remove(entry.path(), error);
        }
    });
}

} // namespace tov
