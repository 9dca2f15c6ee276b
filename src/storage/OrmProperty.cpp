// Columns of described model classes.
#include "storage/OrmProperty.h"

namespace tov {

// Keeps a column's description as given and tells whether its value is computed by the class.
OrmProperty::OrmProperty(std::string type, std::string sqlColumnName, std::string sqlColumnType,
                         std::optional<std::string> propertyName, std::string propertyType)
    : type_(std::move(type)), sqlColumnName_(std::move(sqlColumnName)), sqlColumnType_(std::move(sqlColumnType)),
      propertyName_(std::move(propertyName)), propertyType_(std::move(propertyType))
{
}

bool OrmProperty::isUserCalculate() const
{
    // Any one suffices: enableUserCalculate() changes the type alone and keeps the property name.
    return type_ == kOrmUserCalculate || !propertyName_ || *propertyName_ == kOrmUserCalculate;
}

} // namespace tov
