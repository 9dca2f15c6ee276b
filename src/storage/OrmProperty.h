// One column of a described model class: how it is bound, its SQL name and
// type, the property behind it and the optional column attributes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov {

// How a column is bound to its class.
inline constexpr std::string_view kOrmInherit = "OrmInherit";             // column named like the property
inline constexpr std::string_view kOrmBinding = "OrmBinding";             // column bound to another property
inline constexpr std::string_view kOrmUserCalculate = "OrmUserCalculate"; // the class computes the value

class OrmProperty {
public:
    OrmProperty(std::string type, std::string sqlColumnName, std::string sqlColumnType,
                std::optional<std::string> propertyName, std::string propertyType);

    const std::string& type() const { return type_; }
    const std::string& sqlColumnName() const { return sqlColumnName_; }
    // "integer", "double" or "text".
    const std::string& sqlColumnType() const { return sqlColumnType_; }
    // nullopt for a computed column without a property.
    const std::optional<std::string>& propertyName() const { return propertyName_; }
    // The type name of the property ("NSString", "int", "double", a class name...).
    const std::string& propertyType() const { return propertyType_; }

    void enableUserCalculate() { type_ = kOrmUserCalculate; }
    bool isUserCalculate() const;

    // Column attributes, set only by a class's column-attribute hook.
    bool isUnique = false;
    bool isNotNull = false;
    std::optional<std::string> defaultValue;
    std::optional<std::string> checkValue;
    int length = 0;

private:
    friend class OrmModelInfos;
    std::string type_;
    std::string sqlColumnName_;
    std::string sqlColumnType_;
    std::optional<std::string> propertyName_;
    std::string propertyType_;
};

} // namespace tov
