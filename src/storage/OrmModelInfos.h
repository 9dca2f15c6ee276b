// The description of one model class as a table: its columns in a stable
// order, looked up by property or column name, and its primary-key columns.
#pragma once

#include "storage/OrmProperty.h"

#include "foundation/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tov {

// "integer" for a type name within "int_char_short_long", "double" within
// "float_double_decimal", else "text".
std::string sqlColumnTypeOf(std::string_view propertyType);

class OrmModelInfos {
public:
    // Columns from the collected property names and type names, bound by the
    // optional mapping (column name -> "OrmInherit", "OrmBinding",
    // "OrmUserCalculate" or a property name). No keys means ["rowid"], and a
    // "rowid" key without a column gets an integer column of that name.
    OrmModelInfos(const fd::Value& keyMapping, const std::vector<std::string>& propertyNames,
                  const std::vector<std::string>& propertyTypes, std::vector<std::string> primaryKeys);

    std::size_t count() const { return columns_.size(); }
    // The i-th column in column order; nullptr past the end.
    const OrmProperty* objectWithIndex(std::size_t index) const;
    const OrmProperty* objectWithPropertyName(std::string_view name) const;
    const OrmProperty* objectWithSqlColumnName(std::string_view name) const;
    const std::vector<std::string>& primaryKeys() const { return primaryKeys_; }

    // Enters a column under its property name and its column name, replacing
    // earlier entries of those names (a replaced column keeps its place).
    void addDBPropertyWithType(std::string type, std::string columnName, std::string columnType,
                               std::optional<std::string> propertyName, std::string propertyType);
    void addProperty(std::shared_ptr<const OrmProperty> property);
    // Ignored for a blank name.
    void removeWithColumnName(std::string_view columnName);

private:
    using Entry = std::pair<std::string, std::shared_ptr<const OrmProperty>>;
    std::vector<Entry> columns_;
    std::unordered_map<std::string, std::size_t> columnIndex_;
    std::unordered_map<std::string, std::shared_ptr<const OrmProperty>> byProperty_;
    std::vector<std::string> primaryKeys_;
};

} // namespace tov
