// Model rules: key-value access, class rules, per-object values, class
// descriptions and the conversion of property values to column texts and back.
#include "storage/OrmModel.h"

#include "storage/OrmHelper.h"
#include "storage/OrmShortcuts.h"
#include "storage/OrmUtils.h"
#include "storage/SqlDatabase.h"

#include "foundation/FileUtil.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "security/Random.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <unordered_map>

namespace tov {

namespace {

// ---- key-value access ------------------------------------------------------------

const fd::Property* propertyOf(const fd::Object& object, std::string_view key)
{
    const fd::Class* cls = object.objectClass();
    return cls ? cls->findProperty(key) : nullptr;
}

bool holdsNoNil(fd::PropertyType type)
{
    switch (type) {
    case fd::PropertyType::Bool:
    case fd::PropertyType::Int:
    case fd::PropertyType::UInt:
    case fd::PropertyType::Double: return true;
    // A date is an object that may be nil: nil clears it to the empty date.
    default: return false;
    }
}

// ---- class rules ---------------------------------------------------------------------

template <class T> void inherit(T& into, const T& from)
{
    if (!into)
        into = from;
}

void inheritAll(OrmClassRules& into, const OrmClassRules& from)
{
    inherit(into.tableName, from.tableName);
    inherit(into.primaryKey, from.primaryKey);
    inherit(into.primaryKeyUnionArray, from.primaryKeyUnionArray);
    inherit(into.tableMapping, from.tableMapping);
    inherit(into.modelDateFormatter, from.modelDateFormatter);
    inherit(into.usingOrmHelper, from.usingOrmHelper);
    inherit(into.containParent, from.containParent);
    inherit(into.containSelf, from.containSelf);
    inherit(into.indexes, from.indexes);
    inherit(into.columnAttributeWithProperty, from.columnAttributeWithProperty);
    inherit(into.userGetValueForModel, from.userGetValueForModel);
    inherit(into.userSetValueForModel, from.userSetValueForModel);
    inherit(into.dbWillInsert, from.dbWillInsert);
    inherit(into.dbDidInserted, from.dbDidInserted);
    inherit(into.dbWillUpdate, from.dbWillUpdate);
    inherit(into.dbDidUpdated, from.dbDidUpdated);
    inherit(into.dbWillDelete, from.dbWillDelete);
    inherit(into.dbDidDeleted, from.dbDidDeleted);
    inherit(into.dbDidSeleted, from.dbDidSeleted);
    inherit(into.dbDidCreateTable, from.dbDidCreateTable);
    inherit(into.dbDidAlterTable, from.dbDidAlterTable);
}

struct RuleRegistry {
    std::mutex mutex;
    std::unordered_map<const fd::Class*, OrmClassRules> own;
    std::unordered_map<const fd::Class*, std::shared_ptr<const OrmClassRules>> merged;
};

RuleRegistry& ruleRegistry()
{
    static RuleRegistry registry;
    return registry;
}

// ---- per-object values -----------------------------------------------------------------

// Values the mapper keeps beside an object. Entries of objects that have gone
// are recognised by their expired owner and dropped.
struct Associated {
    fd::Weak<const fd::Object> owner;
    bool shared = false;
    int rowid = 0;
    std::string tableName;
    bool inserting = false;
};

struct AssociationTable {
    std::mutex mutex;
    std::unordered_map<const fd::Object*, Associated> entries;
    std::size_t sweepAt = 256;
};

AssociationTable& associations()
{
    static AssociationTable table;
    return table;
}

// The object's entry, made when `create`; nullptr otherwise. Caller holds the mutex.
Associated* associatedLocked(AssociationTable& table, const fd::Object& object, bool create)
{
    auto it = table.entries.find(&object);
    if (it != table.entries.end() && it->second.shared && it->second.owner.expired()) {
        table.entries.erase(it);
        it = table.entries.end();
    }
    if (it != table.entries.end())
        return &it->second;
    if (!create)
        return nullptr;
    if (table.entries.size() >= table.sweepAt) {
        std::erase_if(table.entries, [](const auto& e) { return e.second.shared && e.second.owner.expired(); });
        table.sweepAt = std::max<std::size_t>(256, table.entries.size() * 2);
    }
    Associated entry;
    entry.owner = object.weak_from_this();
    entry.shared = !entry.owner.expired();
    return &table.entries.emplace(&object, std::move(entry)).first->second;
}

template <class T, class Read> T readAssociated(const fd::Object& object, T fallback, Read read)
{
    AssociationTable& table = associations();
    std::lock_guard lock(table.mutex);
    Associated* entry = associatedLocked(table, object, false);
    return entry ? read(*entry) : fallback;
}

template <class Write> void writeAssociated(const fd::Object& object, Write write)
{
    AssociationTable& table = associations();
    std::lock_guard lock(table.mutex);
    write(*associatedLocked(table, object, true));
}

// Writes the object's entry only when it has one.
template <class Write> void rewriteAssociated(const fd::Object& object, Write write)
{
    AssociationTable& table = associations();
    std::lock_guard lock(table.mutex);
    if (Associated* entry = associatedLocked(table, object, false))
        write(*entry);
}

// ---- descriptions ------------------------------------------------------------------------

struct DescriptionCache {
    std::recursive_mutex mutex;
    std::unordered_map<const fd::Class*, std::shared_ptr<const OrmModelInfos>> infos;
};

DescriptionCache& descriptions()
{
    static DescriptionCache cache;
    return cache;
}

// Replaces the class's cached description with an adjusted copy, so that
// descriptions already handed out never change under their users.
template <class Adjust> void adjustDescription(const fd::Class& cls, Adjust adjust)
{
    DescriptionCache& cache = descriptions();
    std::lock_guard lock(cache.mutex);
    auto copy = std::make_shared<OrmModelInfos>(*OrmModel::getModelInfos(cls));
    adjust(*copy);
    cache.infos[&cls] = std::move(copy);
}

bool typeIsWithin(std::string_view type, std::string_view names)
{
    return names.find(type) != std::string_view::npos;
}

// ---- nested values ---------------------------------------------------------------------------

constexpr const char* kDBType = "DB_Type";
constexpr const char* kDBValue = "DB_Value";
constexpr const char* kDBTypeJSON = "DB_Type_JSON";
constexpr const char* kDBTypeCombo = "DB_Type_Combo";
constexpr const char* kDBTypeModel = "DB_Type_Model";

bool isValidJsonObject(const fd::Value& value)
{
    return (value.isArray() || value.isDictionary()) && fd::JsonSerialization::write(value).ok();
}

fd::Value envelope(const char* type, fd::Value value)
{
    return fd::Value::dictionary({{kDBType, fd::Value(type)}, {kDBValue, std::move(value)}});
}

fd::Value modelReference(const fd::Object& model, int rowid)
{
    return fd::Value::dictionary({{kDBType, fd::Value(kDBTypeModel)},
                                  {"DB_TableName", fd::Value(OrmModel::db_tableName(model))},
                                  {"DB_Class", fd::Value(model.className())},
                                  {"DB_RowId", fd::Value(rowid)}});
}

// Arrays by the array rule, dictionaries by the dictionary rule, others as they are.
fd::Value objectWithValue(const fd::Value& value)
{
    if (value.isArray())
        return OrmModel::db_objectWithArray(value);
    if (value.isDictionary())
        return OrmModel::db_objectWithDictionary(value);
    return value;
}

fd::Value modelFromReference(const fd::Value& reference)
{
    const fd::Class* cls = fd::Class::named(reference["DB_Class"].stringValue());
    if (!cls)
        return {};
    fd::Ref<OrmHelper> helper = OrmModel::getUsingOrmHelper(*cls);
    if (!helper)
        return {};
    std::string table = reference["DB_TableName"].stringValue();
    std::string sql = "select rowid,* from " + sqlIdentifier(table) +
                      " where rowid=" + std::to_string(reference["DB_RowId"].intValue()) + " limit 1";
    std::vector<fd::Ref<fd::Object>> found = helper->searchWithSQL(sql, *cls);
    if (found.empty())
        return {};
    OrmModel::setDb_tableName(*found.front(), table);
    return fd::Value(fd::Ref<fd::Object>(found.front()));
}

// ---- files of data properties ------------------------------------------------------------

// A fresh file name "data<seconds><random>" that no file in the folder has yet.
std::string newDataFileName(const fd::Class& cls)
{
    for (;;) {
        long seconds = static_cast<long>(std::time(nullptr)) & 0xFFFFF;
        fd::ErrorOr<std::uint32_t> random = sec::randomUInt32();
        long suffix = static_cast<long>((random ? *random : 0u) & 0xFFF);
        std::string name = "data" + std::to_string(seconds) + std::to_string(suffix);
        if (!fd::fileExists(OrmModel::getDBDataPathWithName(cls, name)))
            return name;
    }
}

// The JSON text of a nested value as a column value; nil when there is none.
fd::Value jsonText(const fd::Value& json)
{
    std::optional<std::string> text = OrmModel::db_jsonStringFromObject(json);
    return text ? fd::Value(*text) : fd::Value();
}

std::filesystem::path folderFileFor(const fd::Class& cls, std::string_view folder, std::string_view name)
{
    return OrmUtils::getPathForDocuments(name, std::string(folder) + "/" + cls.name());
}

} // namespace

// ---- key-value access ----------------------------------------------------------------------

fd::Value OrmModel::valueForKey(const fd::Object& object, std::string_view key)
{
    const fd::Property* property = propertyOf(object, key);
    if (property)
        return property->get(object);
    // Every object answers its row id unless its class declares a property of that name.
    if (key == "rowid")
        return fd::Value(rowid(object));
    fd::logWarning("你有get方法没实现");
    return {};
}

void OrmModel::setValueForKey(fd::Object& object, std::string_view key, const fd::Value& value)
{
    const fd::Property* property = propertyOf(object, key);
    if (!property && key == "rowid" && !value.isNil()) {
        setRowid(object, value.intValue());
        return;
    }
    if (!property || property->isReadOnly()) {
        fd::logWarning("你有set方法没实现");
        return;
    }
    if (value.isNil() && holdsNoNil(property->type())) {
        fd::logWarning("nil 这种设置到了 int 等基础类型中");
        return;
    }
    property->set(object, value);
}

// ---- class rules ----------------------------------------------------------------------------

void OrmModel::setClassRules(const fd::Class& cls, OrmClassRules rules)
{
    {
        RuleRegistry& registry = ruleRegistry();
        std::lock_guard lock(registry.mutex);
        registry.own[&cls] = std::move(rules);
        registry.merged.clear();
    }
    // Descriptions follow the rules (of this class and of the classes below it).
    DescriptionCache& cache = descriptions();
    std::lock_guard lock(cache.mutex);
    cache.infos.clear();
}

std::shared_ptr<const OrmClassRules> OrmModel::rules(const fd::Class& cls)
{
    RuleRegistry& registry = ruleRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.merged.find(&cls);
    if (it != registry.merged.end())
        return it->second;
    auto merged = std::make_shared<OrmClassRules>();
    for (const fd::Class* c = &cls; c; c = c->superclass()) {
        auto own = registry.own.find(c);
        if (own != registry.own.end())
            inheritAll(*merged, own->second);
    }
    registry.merged.emplace(&cls, merged);
    return merged;
}

std::string OrmModel::getTableName(const fd::Class& cls)
{
    return rules(cls)->tableName.value_or(cls.name());
}

std::string OrmModel::getPrimaryKey(const fd::Class& cls)
{
    return rules(cls)->primaryKey.value_or("rowid");
}

std::vector<std::string> OrmModel::getPrimaryKeyUnionArray(const fd::Class& cls)
{
    return rules(cls)->primaryKeyUnionArray.value_or(std::vector<std::string>{});
}

fd::Value OrmModel::getTableMapping(const fd::Class& cls)
{
    return rules(cls)->tableMapping.value_or(fd::Value());
}

std::shared_ptr<const fd::DateFormatter> OrmModel::getModelDateFormatter(const fd::Class& cls)
{
    return rules(cls)->modelDateFormatter;
}

fd::Ref<OrmHelper> OrmModel::getUsingOrmHelper(const fd::Class& cls)
{
    auto r = rules(cls);
    return r->usingOrmHelper ? r->usingOrmHelper() : nullptr;
}

bool OrmModel::isContainParent(const fd::Class& cls)
{
    return rules(cls)->containParent.value_or(true);
}

bool OrmModel::isContainSelf(const fd::Class& cls)
{
    return rules(cls)->containSelf.value_or(true);
}

fd::Value OrmModel::userGetValueForModel(const fd::Object& object, const OrmProperty& property)
{
    const fd::Class* cls = object.objectClass();
    if (!cls)
        return {};
    auto r = rules(*cls);
    return r->userGetValueForModel ? r->userGetValueForModel(object, property) : fd::Value();
}

void OrmModel::userSetValueForModel(fd::Object& object, const OrmProperty& property, const fd::Value& value)
{
    const fd::Class* cls = object.objectClass();
    if (!cls)
        return;
    auto r = rules(*cls);
    if (r->userSetValueForModel)
        r->userSetValueForModel(object, property, value);
}

// ---- per-object values ------------------------------------------------------------------------

int OrmModel::rowid(const fd::Object& object)
{
    return readAssociated(object, 0, [](const Associated& a) { return a.rowid; });
}

void OrmModel::setRowid(const fd::Object& object, int rowid)
{
    writeAssociated(object, [rowid](Associated& a) { a.rowid = rowid; });
}

std::string OrmModel::db_tableName(const fd::Object& object)
{
    std::string name = readAssociated(object, std::string(), [](const Associated& a) { return a.tableName; });
    if (!name.empty())
        return name;
    const fd::Class* cls = object.objectClass();
    return cls ? getTableName(*cls) : std::string();
}

void OrmModel::setDb_tableName(const fd::Object& object, std::string tableName)
{
    // The class's own table is what the getter answers without a name: the
    // rows read from it (every message of a long conversation held) keep no entry.
    const fd::Class* cls = object.objectClass();
    if (cls && tableName == getTableName(*cls))
        tableName.clear();
    const auto write = [&](Associated& a) { a.tableName = std::move(tableName); };
    if (tableName.empty())
        rewriteAssociated(object, write);
    else
        writeAssociated(object, write);
}

bool OrmModel::db_inserting(const fd::Object& object)
{
    return readAssociated(object, false, [](const Associated& a) { return a.inserting; });
}

void OrmModel::setDb_inserting(const fd::Object& object, bool inserting)
{
    writeAssociated(object, [inserting](Associated& a) { a.inserting = inserting; });
}

bool OrmModel::keepsValues(const fd::Object& object)
{
    return readAssociated(object, false, [](const Associated&) { return true; });
}

// ---- description --------------------------------------------------------------------------------

std::string OrmModel::propertyTypeName(const fd::Property& property)
{
    switch (property.type()) {
    case fd::PropertyType::Value: return "id";
    case fd::PropertyType::Text: return "NSString";
    case fd::PropertyType::Bool: return "char";
    case fd::PropertyType::Int:
    case fd::PropertyType::UInt: return "int";
    case fd::PropertyType::Double: return "double";
    case fd::PropertyType::Date: return "NSDate";
    case fd::PropertyType::Data: return "NSData";
    case fd::PropertyType::Object: return property.valueClass() ? property.valueClass()->name() : "id";
    case fd::PropertyType::Array: return "NSArray";
    }
    return "id";
}

void OrmModel::getSelfPropertys(const fd::Class& cls, std::vector<std::string>& names, std::vector<std::string>& types)
{
    for (const fd::Property& property : cls.ownProperties()) {
        const std::string& name = property.name();
        if (name == "rowid" || std::find(names.begin(), names.end(), name) != names.end())
            continue;
        // A read-only property has no setter in this runtime, so it is never a column.
        if (property.isReadOnly())
            continue;
        names.push_back(name);
        types.push_back(propertyTypeName(property));
    }
    if (isContainParent(cls) && cls.superclass())
        getSelfPropertys(*cls.superclass(), names, types);
}

std::shared_ptr<const OrmModelInfos> OrmModel::getModelInfos(const fd::Class& cls)
{
    DescriptionCache& cache = descriptions();
    std::lock_guard lock(cache.mutex);
    auto it = cache.infos.find(&cls);
    if (it != cache.infos.end())
        return it->second;

    fd::Value mapping = getTableMapping(cls);
    std::vector<std::string> names;
    std::vector<std::string> types;
    if (isContainSelf(cls))
        getSelfPropertys(cls, names, types);
    std::vector<std::string> keys = getPrimaryKeyUnionArray(cls);
    if (keys.empty()) {
        std::string key = getPrimaryKey(cls);
        if (!OrmUtils::isBlank(key))
            keys.push_back(key);
    }
    if (isContainParent(cls) && cls.superclass()) {
        std::shared_ptr<const OrmModelInfos> parent = getModelInfos(*cls.superclass());
        for (std::size_t i = 0; i < parent->count(); ++i) {
            const OrmProperty* column = parent->objectWithIndex(i);
            const auto& name = column->propertyName();
            if (!name || column->propertyType().empty() || *name == "rowid" ||
                std::find(names.begin(), names.end(), *name) != names.end())
                continue;
            names.push_back(*name);
            types.push_back(column->propertyType());
        }
    }
    auto infos = std::make_shared<const OrmModelInfos>(mapping, names, types, std::move(keys));
    cache.infos.emplace(&cls, infos);
    return infos;
}

const OrmProperty* OrmModel::singlePrimaryKeyProperty(const OrmModelInfos& infos)
{
    if (infos.primaryKeys().size() != 1)
        return nullptr;
    return infos.objectWithSqlColumnName(infos.primaryKeys().front());
}

fd::Value OrmModel::singlePrimaryKeyValue(const fd::Object& object, const OrmModelInfos& infos)
{
    const OrmProperty* key = singlePrimaryKeyProperty(infos);
    if (!key)
        return {};
    return key->isUserCalculate() ? userGetValueForModel(object, *key) : modelGetValue(object, *key);
}

bool OrmModel::singlePrimaryKeyValueIsEmpty(const fd::Object& object, const OrmModelInfos& infos)
{
    const OrmProperty* key = singlePrimaryKeyProperty(infos);
    if (!key)
        return false;
    fd::Value value = singlePrimaryKeyValue(object, infos);
    if (key->sqlColumnType() != "integer")
        return value.isNil();
    if (value.isText())
        return OrmUtils::isBlank(value.text()) || value.intValue() == 0;
    if (!value.isNumber())
        return true;
    return value.intValue() == 0;
}

// ---- conversion -------------------------------------------------------------------------------------

fd::Value OrmModel::modelGetValue(const fd::Object& object, const OrmProperty& property)
{
    if (!property.propertyName())
        return {};
    fd::Value value = valueForKey(object, *property.propertyName());
    const fd::Class* cls = object.objectClass();
    switch (value.kind()) {
    case fd::Kind::Nil:
    case fd::Kind::Null: return {};
    case fd::Kind::Text: return value;
    case fd::Kind::Bool:
    case fd::Kind::Int:
    case fd::Kind::UInt:
    case fd::Kind::Double: return fd::Value(value.stringValue());
    case fd::Kind::Date: {
        auto formatter = cls ? getModelDateFormatter(*cls) : nullptr;
        std::string text = formatter ? formatter->string(value.asDate()) : OrmUtils::stringWithDate(value.asDate());
        return fd::Value(OrmUtils::getTrimStringWithString(text));
    }
    case fd::Kind::Data: {
        if (!cls)
            return {};
        // Every write makes a new file; an existing file is never overwritten.
        std::string name = newDataFileName(*cls);
        (void)fd::writeFileAtomically(getDBDataPathWithName(*cls, name), value.bytes());
        return fd::Value(name);
    }
    case fd::Kind::Array: return jsonText(db_jsonObjectFromArray(value));
    case fd::Kind::Dictionary: return jsonText(db_jsonObjectFromDictionary(value));
    case fd::Kind::Object: return jsonText(db_jsonObjectFromModel(value.object()));
    }
    return {};
}

void OrmModel::modelSetValue(fd::Object& object, const OrmProperty& property, const std::optional<std::string>& text)
{
    if (!property.propertyName())
        return;
    const std::string& name = *property.propertyName();
    if (!text || text->empty()) {
        setValueForKey(object, name, fd::Value());
        return;
    }
    const std::string& type = property.propertyType();
    const fd::Class* cls = object.objectClass();
    fd::Value value;
    if (type == "NSString") {
        value = fd::Value(*text);
    } else if (type == "NSDate") {
        std::string trimmed = OrmUtils::getTrimStringWithString(*text);
        auto formatter = cls ? getModelDateFormatter(*cls) : nullptr;
        std::optional<fd::Date> date = formatter ? formatter->date(trimmed) : OrmUtils::dateWithString(trimmed);
        if (date)
            value = fd::Value(*date);
    } else if (type == "NSData") {
        std::filesystem::path path = cls ? getDBDataPathWithName(*cls, *text) : std::filesystem::path();
        fd::ErrorOr<std::string> bytes = fd::readFile(path);
        if (bytes)
            value = fd::Value::data(*bytes);
    } else if (type == "NSArray") {
        fd::Value parsed = db_modelWithJsonValue(fd::Value(*text));
        if (parsed.isArray())
            value = parsed;
    } else if (type == "id") {
        // A dynamic value: nested values written as JSON come back as values, other texts as text.
        fd::Value parsed = text->starts_with("{\"DB_Type\"") ? db_modelWithJsonValue(fd::Value(*text)) : fd::Value();
        value = parsed.isNil() ? fd::Value(*text) : parsed;
    } else if (const fd::Class* k = fd::Class::named(type)) {
        fd::Value parsed = db_modelWithJsonValue(fd::Value(*text));
        fd::Ref<fd::Object> model = parsed.object();
        if (model && model->objectClass() && model->objectClass()->isSubclassOf(*k))
            value = parsed;
    } else if (typeIsWithin(type, "float_double_decimal")) {
        value = fd::Value(fd::Value(*text).doubleValue());
    } else if (typeIsWithin(type, "int_char_short_long")) {
        value = fd::Value(fd::Value(*text).longLongValue());
    } else {
        value = fd::Value(*text);
    }
    setValueForKey(object, name, value);
}

fd::Value OrmModel::db_jsonObjectFromArray(const fd::Value& array)
{
    if (isValidJsonObject(array))
        return envelope(kDBTypeJSON, array);
    fd::ArrayBuilder converted;
    for (const fd::Value& item : array.items()) {
        fd::Value json = db_jsonObjectWithObject(item);
        if (!json.isNil())
            converted.add(std::move(json));
    }
    if (converted.size() == 0)
        return {};
    return envelope(kDBTypeCombo, converted.build());
}

fd::Value OrmModel::db_jsonObjectFromDictionary(const fd::Value& dictionary)
{
    if (isValidJsonObject(dictionary))
        return envelope(kDBTypeJSON, dictionary);
    fd::DictionaryBuilder converted;
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const fd::DictEntry& entry = dictionary.entryAt(i);
        fd::Value json = db_jsonObjectWithObject(entry.value);
        if (!json.isNil())
            converted.set(entry.key.text(), std::move(json));
    }
    if (converted.size() == 0)
        return {};
    return envelope(kDBTypeCombo, converted.build());
}

fd::Value OrmModel::db_jsonObjectFromModel(const fd::Ref<fd::Object>& model)
{
    if (!model)
        return {};
    int existing = rowid(*model);
    if (existing > 0)
        return modelReference(*model, existing);
    const fd::Class* cls = model->objectClass();
    if (cls && !cls->properties().empty() && !db_inserting(*model) && OrmShortcuts::saveToDB(model))
        return modelReference(*model, rowid(*model));
    return {};
}

fd::Value OrmModel::db_jsonObjectWithObject(const fd::Value& object)
{
    fd::Value json;
    if (object.isText() || object.isNumber())
        return object;
    if (object.isArray())
        json = db_jsonObjectFromArray(object);
    else if (object.isDictionary())
        json = db_jsonObjectFromDictionary(object);
    else if (object.isObject())
        json = db_jsonObjectFromModel(object.object());
    return json.isNil() ? fd::Value(object.description()) : json;
}

std::optional<std::string> OrmModel::db_jsonStringFromObject(const fd::Value& object)
{
    if (!isValidJsonObject(object))
        return std::nullopt;
    fd::ErrorOr<std::string> text = fd::JsonSerialization::write(object);
    if (!text || text->empty())
        return std::nullopt;
    return std::move(text.value());
}

fd::Value OrmModel::db_modelWithJsonValue(const fd::Value& json)
{
    std::string_view bytes;
    if (json.isText())
        bytes = json.text();
    else if (json.isData())
        bytes = std::string_view(reinterpret_cast<const char*>(json.bytes().data()), json.bytes().size());
    else
        return {};
    if (bytes.empty())
        return {};
    fd::ErrorOr<fd::Value> parsed = fd::JsonSerialization::parse(bytes);
    if (!parsed || !parsed->isDictionary())
        return {};
    return db_objectWithDictionary(*parsed);
}

fd::Value OrmModel::db_objectWithDictionary(const fd::Value& dictionary)
{
    if (!dictionary.isDictionary() || dictionary.empty())
        return {};
    if (const fd::Value* type = dictionary.find(kDBType)) {
        std::string_view kind = type->text();
        if (kind == kDBTypeModel)
            return modelFromReference(dictionary);
        if (kind == kDBTypeJSON)
            return dictionary[kDBValue];
        if (kind == kDBTypeCombo)
            return objectWithValue(dictionary[kDBValue]);
        return {};
    }
    fd::DictionaryBuilder converted;
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const fd::DictEntry& entry = dictionary.entryAt(i);
        fd::Value value = objectWithValue(entry.value);
        if (!value.isNil())
            converted.set(entry.key.text(), std::move(value));
    }
    return converted.build();
}

fd::Value OrmModel::db_objectWithArray(const fd::Value& array)
{
    fd::ArrayBuilder converted;
    for (const fd::Value& item : array.items()) {
        fd::Value value = objectWithValue(item);
        if (!value.isNil())
            converted.add(std::move(value));
    }
    if (converted.size() == 0)
        return {};
    return converted.build();
}

std::filesystem::path OrmModel::getDBImagePathWithName(const fd::Class& cls, std::string_view name)
{
    return folderFileFor(cls, "dbimg", name);
}

std::filesystem::path OrmModel::getDBDataPathWithName(const fd::Class& cls, std::string_view name)
{
    return folderFileFor(cls, "dbdata", name);
}

std::string OrmModel::getAllPropertysString(const fd::Object& object)
{
    std::string out = "\n <" + object.className() + "> :\n";
    out += "rowid : " + std::to_string(rowid(object)) + "\n";
    for (const fd::Class* c = object.objectClass(); c; c = c->superclass())
        for (const fd::Property& property : c->ownProperties())
            out += " " + property.name() + " : " + property.get(object).description() + " \n";
    return out;
}

// ---- adjustments -------------------------------------------------------------------------------------

namespace {

std::shared_ptr<const OrmProperty> userCalculated(const OrmProperty& column)
{
    auto copy = std::make_shared<OrmProperty>(column);
    copy->enableUserCalculate();
    return copy;
}

} // namespace

void OrmModel::setUserCalculateForCN(const fd::Class& cls, std::string_view columnName)
{
    if (OrmUtils::isBlank(columnName))
        return;
    adjustDescription(cls, [&](OrmModelInfos& infos) {
        if (const OrmProperty* column = infos.objectWithSqlColumnName(columnName)) {
            infos.addProperty(userCalculated(*column));
            return;
        }
        infos.addDBPropertyWithType(std::string(kOrmUserCalculate), std::string(columnName), "text",
                                    std::string(columnName), "NSString");
    });
}

void OrmModel::setUserCalculateForPTN(const fd::Class& cls, std::string_view propertyTypeName)
{
    if (OrmUtils::isBlank(propertyTypeName))
        return;
    const fd::Class* target = fd::Class::named(propertyTypeName);
    adjustDescription(cls, [&](OrmModelInfos& infos) {
        for (std::size_t i = 0; i < infos.count(); ++i) {
            const OrmProperty* column = infos.objectWithIndex(i);
            const fd::Class* type = fd::Class::named(column->propertyType());
            bool matches = column->propertyType() == propertyTypeName || (type && target && type->isSubclassOf(*target));
            if (matches)
                infos.addProperty(userCalculated(*column));
        }
    });
}

void OrmModel::setTableColumnName(const fd::Class& cls, std::string_view columnName,
                                  std::string_view bindingPropertyName)
{
    if (OrmUtils::isBlank(columnName) || OrmUtils::isBlank(bindingPropertyName))
        return;
    adjustDescription(cls, [&](OrmModelInfos& infos) {
        const OrmProperty* bound = infos.objectWithPropertyName(bindingPropertyName);
        if (!bound)
            return;
        const OrmProperty* existing = infos.objectWithSqlColumnName(columnName);
        std::string columnType = existing ? existing->sqlColumnType() : "text";
        infos.addDBPropertyWithType(std::string(kOrmBinding), std::string(columnName), columnType,
                                    std::string(bindingPropertyName), bound->propertyType());
    });
}

void OrmModel::removePropertyWithColumnName(const fd::Class& cls, std::string_view columnName)
{
    if (OrmUtils::isBlank(columnName))
        return;
    adjustDescription(cls, [&](OrmModelInfos& infos) { infos.removeWithColumnName(columnName); });
}

void OrmModel::removePropertyWithColumnNameArray(const fd::Class& cls, const std::vector<std::string>& columnNames)
{
    adjustDescription(cls, [&](OrmModelInfos& infos) {
        for (const std::string& name : columnNames)
            infos.removeWithColumnName(name);
    });
}

} // namespace tov
