// Building a class's column list from its properties, mapping and keys.
#include "storage/OrmModelInfos.h"

#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>

namespace tov {

// Turns a class's property names and types, its optional column mapping and its key list into an
// ordered set of table columns. The constructor picks a SQL type for each column and passes it
// through addDBPropertyWithType to addProperty, which keeps the ordered list and both lookups in
// step. The lookups answer borrowed pointers, good while the column is neither replaced nor
// removed.
std::string sqlColumnTypeOf(std::string_view propertyType)
{
    // The type name is searched for inside the list, not the reverse: "short" is found at position
    // 9 and gives "integer", while "NSDate" is in neither list and ends as "text".
    if (std::string_view("int_char_short_long").find(propertyType) != std::string_view::npos)
        return "integer";
    if (std::string_view("float_double_decimal").find(propertyType) != std::string_view::npos)
        return "double";
    return "text";
}

OrmModelInfos::OrmModelInfos(const fd::Value& keyMapping, const std::vector<std::string>& propertyNames,
                             const std::vector<std::string>& propertyTypes, std::vector<std::string> primaryKeys)
{
    auto typeOf = [&](std::string_view name) -> std::optional<std::string> {
        auto it = std::find(propertyNames.begin(), propertyNames.end(), name);
        if (it == propertyNames.end())
            return std::nullopt;
        return propertyTypes[static_cast<std::size_t>(it - propertyNames.begin())];
    };

    if (keyMapping.isDictionary() && !keyMapping.empty()) {
        for (std::size_t i = 0; i < keyMapping.size(); ++i) {
            const fd::DictEntry& entry = keyMapping.entryAt(i);
            std::string column(entry.key.text());
            std::string binding = entry.value.stringValue();
            if (binding.empty()) {
                fd::logWarning("#ERROR sql column name %s mapping value is empty,automatically converted OrmInherit",
                        column.c_str());
                binding = kOrmInherit;
            }
            // A computed column has no property behind it, so it gets fixed text types and can be
            // looked up by column name only.
            if (binding == kOrmUserCalculate) {
                addDBPropertyWithType(std::string(kOrmUserCalculate), column, "text", std::nullopt, "NSString");
                continue;
            }
            bool sameName = binding == kOrmInherit || binding == kOrmBinding;
            std::string propertyName = sameName ? column : binding;
            std::optional<std::string> type = typeOf(propertyName);
            // A binding to a name that is not among the collected properties drops the column
            // without a log.
            if (!type)
                continue;
            // With userId an int, uid mapped to "userId" gives an integer column uid of type
            // OrmBinding; uid mapped to "OrmBinding" needs a property uid and is stored as
            // OrmInherit.
            addDBPropertyWithType(std::string(sameName ? kOrmInherit : kOrmBinding), column, sqlColumnTypeOf(*type),
                                  propertyName, *type);
        }
    } else {
        for (std::size_t i = 0; i < propertyNames.size(); ++i)
            addDBPropertyWithType(std::string(kOrmInherit), propertyNames[i], sqlColumnTypeOf(propertyTypes[i]),
                                  propertyNames[i], propertyTypes[i]);
    }

    if (primaryKeys.empty())
        primaryKeys.emplace_back("rowid");
    // Only rowid, in any letter case, gets a column here; another key without one stays in the key
    // list, and its column lookup answers nullptr.
    for (const std::string& key : primaryKeys)
        if (fd::text::asciiLowercase(key) == "rowid" && !objectWithSqlColumnName(key))
            addDBPropertyWithType(std::string(kOrmInherit), key, "integer", key, "int");
    primaryKeys_ = std::move(primaryKeys);
}

const OrmProperty* OrmModelInfos::objectWithIndex(std::size_t index) const
{
    return index < columns_.size() ? columns_[index].second.get() : nullptr;
}

const OrmProperty* OrmModelInfos::objectWithPropertyName(std::string_view name) const
{
    auto it = byProperty_.find(std::string(name));
    return it == byProperty_.end() ? nullptr : it->second.get();
}

const OrmProperty* OrmModelInfos::objectWithSqlColumnName(std::string_view name) const
{
    auto it = columnIndex_.find(std::string(name));
    return it == columnIndex_.end() ? nullptr : columns_[it->second].second.get();
}

void OrmModelInfos::addDBPropertyWithType(std::string type, std::string columnName, std::string columnType,
                                          std::optional<std::string> propertyName, std::string propertyType)
{
    addProperty(std::make_shared<const OrmProperty>(std::move(type), std::move(columnName), std::move(columnType),
                                                    std::move(propertyName), std::move(propertyType)));
}

void OrmModelInfos::addProperty(std::shared_ptr<const OrmProperty> property)
{
    // Both lookups share one object. This copy must come before the moves below, which empty the
    // pointer; when two columns bind one property, the later answers for its name.
    if (property->propertyName())
        byProperty_[*property->propertyName()] = property;
    const std::string& column = property->sqlColumnName();
    auto it = columnIndex_.find(column);
    if (it != columnIndex_.end()) {
        columns_[it->second].second = std::move(property);
        return;
    }
    columnIndex_.emplace(column, columns_.size());
    columns_.emplace_back(column, std::move(property));
}

void OrmModelInfos::removeWithColumnName(std::string_view columnName)
{
    if (fd::text::trim(columnName, fd::text::CharacterSet::WhitespaceAndNewlines).empty())
        return;
    auto it = std::find_if(columns_.begin(), columns_.end(), [&](const Entry& e) { return e.first == columnName; });
    if (it == columns_.end())
        return;
    if (const auto& name = it->second->propertyName()) {
        auto byName = byProperty_.find(*name);
        // A property bound to two columns is registered for the later one, so removing the earlier
        // must leave that entry alone.
        if (byName != byProperty_.end() && byName->second == it->second)
            byProperty_.erase(byName);
    }
    columns_.erase(it);
    // Erasing shifts the later columns: with a, b, c, removing a moves b to 0 and c to 1, so the
    // stored positions are rebuilt.
    columnIndex_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i)
        columnIndex_.emplace(columns_[i].first, i);
}

} // namespace tov

