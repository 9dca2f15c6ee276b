// The mapper's model rules for every runtime object: how a class is described
// as a table, how property values become column values and back (nested
// arrays, dictionaries and models as JSON text), the per-object row id and
// table, and key-value access with the forgiving failure rules every part
// that fills objects by key relies on.
//
// A class changes the defaults by registering OrmClassRules; a rule a class
// leaves unset is taken from its nearest superclass that sets it.
#pragma once

#include "storage/OrmModelInfos.h"
#include "storage/OrmProperty.h"

#include "foundation/DateFormat.h"
#include "foundation/Object.h"
#include "foundation/Runtime.h"
#include "foundation/Value.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class OrmHelper;

// One index of a class's table: a name (made unique in the file by the
// table's name before it) and the indexed columns as SQL ("a, b DESC").
struct OrmIndex {
    std::string name;
    std::string columns;
};

// What a model class may override; unset members keep the inherited rule.
struct OrmClassRules {
    std::optional<std::string> tableName;                         // default: the class name
    std::optional<std::string> primaryKey;                        // default: "rowid"
    std::optional<std::vector<std::string>> primaryKeyUnionArray; // wins over primaryKey when not empty
    std::optional<fd::Value> tableMapping;                        // column -> binding
    std::shared_ptr<const fd::DateFormatter> modelDateFormatter;  // default: the database format
    std::function<fd::Ref<OrmHelper>()> usingOrmHelper;           // default: none
    std::optional<bool> containParent;                            // default: true
    std::optional<bool> containSelf;                              // default: true
    // Made when missing whenever the mapper checks the table, so a table of
    // an earlier file gains them too.
    std::optional<std::vector<OrmIndex>> indexes; // default: none
    // May set the column attributes before a column definition is written.
    std::function<void(OrmProperty&)> columnAttributeWithProperty;
    // Values of computed columns.
    std::function<fd::Value(const fd::Object&, const OrmProperty&)> userGetValueForModel;
    std::function<void(fd::Object&, const OrmProperty&, const fd::Value&)> userSetValueForModel;

    // Mapper hooks: "will" hooks answering false cancel the operation.
    std::function<bool(fd::Object&)> dbWillInsert;
    std::function<void(fd::Object&, bool result)> dbDidInserted;
    std::function<bool(fd::Object&)> dbWillUpdate;
    std::function<void(fd::Object&, bool result)> dbDidUpdated;
    std::function<bool(fd::Object&)> dbWillDelete;
    std::function<void(fd::Object&, bool result)> dbDidDeleted;
    std::function<void(fd::Object&)> dbDidSeleted;
    std::function<void(OrmHelper&, const std::string& tableName)> dbDidCreateTable;
    std::function<void(OrmHelper&, const std::string& tableName, const std::vector<OrmProperty>& added)>
        dbDidAlterTable;
};

class OrmModel {
public:
    OrmModel() = delete;

    // ---- key-value access ------------------------------------------------------
    // The property's value (scalars as numbers); "rowid" answers the object's
    // row id unless the class declares it. An undefined key logs
    // "你有get方法没实现" and answers nil.
    static fd::Value valueForKey(const fd::Object& object, std::string_view key);
    // Stores the value with the runtime's conversions. An undefined or
    // read-only key logs "你有set方法没实现" and changes nothing; nil for a
    // scalar (number, BOOL, date) logs "nil 这种设置到了 int 等基础类型中" and
    // leaves the value.
    static void setValueForKey(fd::Object& object, std::string_view key, const fd::Value& value);

    // ---- class rules -------------------------------------------------------------
    // Registers a class's rules; descriptions built so far are made again on
    // next use (adjustments made to them are dropped).
    static void setClassRules(const fd::Class& cls, OrmClassRules rules);
    // The class's rules merged with those of its superclasses (nearest wins).
    static std::shared_ptr<const OrmClassRules> rules(const fd::Class& cls);
    static std::string getTableName(const fd::Class& cls);
    static std::string getPrimaryKey(const fd::Class& cls);
    static std::vector<std::string> getPrimaryKeyUnionArray(const fd::Class& cls);
    static fd::Value getTableMapping(const fd::Class& cls);
    static std::shared_ptr<const fd::DateFormatter> getModelDateFormatter(const fd::Class& cls);
    static fd::Ref<OrmHelper> getUsingOrmHelper(const fd::Class& cls);
    static bool isContainParent(const fd::Class& cls);
    static bool isContainSelf(const fd::Class& cls);
    static fd::Value userGetValueForModel(const fd::Object& object, const OrmProperty& property);
    static void userSetValueForModel(fd::Object& object, const OrmProperty& property, const fd::Value& value);

    // ---- per-object values ---------------------------------------------------------
    // The object's row id; 0 when it has none.
    static int rowid(const fd::Object& object);
    static void setRowid(const fd::Object& object, int rowid);
    // The table the object was read from or is stored in; the class's table when unset.
    static std::string db_tableName(const fd::Object& object);
    static void setDb_tableName(const fd::Object& object, std::string tableName);
    // Set while the object itself is being inserted.
    static bool db_inserting(const fd::Object& object);
    static void setDb_inserting(const fd::Object& object, bool inserting);
    // Whether any of the values above is kept beside the object (a row read
    // from its class's own table keeps none).
    static bool keepsValues(const fd::Object& object);

    // ---- description -----------------------------------------------------------------
    // Built on first use and kept for the life of the process.
    static std::shared_ptr<const OrmModelInfos> getModelInfos(const fd::Class& cls);
    // Appends the names and type names of the class's stored properties (and
    // its superclasses' while they contain their parents).
    static void getSelfPropertys(const fd::Class& cls, std::vector<std::string>& names,
                                 std::vector<std::string>& types);
    // "NSString", "char", "int", "double", "NSDate", "NSData", "NSArray", a
    // class name, or "id" for a dynamic value.
    static std::string propertyTypeName(const fd::Property& property);

    static const OrmProperty* singlePrimaryKeyProperty(const OrmModelInfos& infos);
    static fd::Value singlePrimaryKeyValue(const fd::Object& object, const OrmModelInfos& infos);
    static bool singlePrimaryKeyValueIsEmpty(const fd::Object& object, const OrmModelInfos& infos);

    // ---- conversion ------------------------------------------------------------------
    // The column value of the property: text (numbers, dates, file names,
    // JSON) or nil.
    static fd::Value modelGetValue(const fd::Object& object, const OrmProperty& property);
    // Sets the property from a column's text; nullopt or "" sets nil.
    static void modelSetValue(fd::Object& object, const OrmProperty& property, const std::optional<std::string>& text);

    static fd::Value db_jsonObjectFromArray(const fd::Value& array);
    static fd::Value db_jsonObjectFromDictionary(const fd::Value& dictionary);
    static fd::Value db_jsonObjectFromModel(const fd::Ref<fd::Object>& model);
    static fd::Value db_jsonObjectWithObject(const fd::Value& object);
    static std::optional<std::string> db_jsonStringFromObject(const fd::Value& object);
    static fd::Value db_modelWithJsonValue(const fd::Value& json);
    static fd::Value db_objectWithDictionary(const fd::Value& dictionary);
    static fd::Value db_objectWithArray(const fd::Value& array);

    // documents/dbimg/<class>/name and documents/dbdata/<class>/name; the folder is created.
    static std::filesystem::path getDBImagePathWithName(const fd::Class& cls, std::string_view name);
    static std::filesystem::path getDBDataPathWithName(const fd::Class& cls, std::string_view name);

    // A readable dump of the object's row id and declared properties.
    static std::string getAllPropertysString(const fd::Object& object);

    // ---- adjustments of a cached description (blank arguments are ignored) ----------
    static void setUserCalculateForCN(const fd::Class& cls, std::string_view columnName);
    static void setUserCalculateForPTN(const fd::Class& cls, std::string_view propertyTypeName);
    static void setTableColumnName(const fd::Class& cls, std::string_view columnName,
                                   std::string_view bindingPropertyName);
    static void removePropertyWithColumnName(const fd::Class& cls, std::string_view columnName);
    static void removePropertyWithColumnNameArray(const fd::Class& cls, const std::vector<std::string>& columnNames);
};

} // namespace tov
