// The mapper's model rules for every runtime object: key-value access with
// the forgiving failure rules every part that fills objects by key relies on.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <string_view>

namespace tov {

class OrmModel {
public:
    OrmModel() = delete;

    // The property's value (scalars as numbers); an undefined key logs
    // "你有get方法没实现" and answers nil.
    static fd::Value valueForKey(const fd::Object& object, std::string_view key);
    // Stores the value with the runtime's conversions. An undefined or
    // read-only key logs "你有set方法没实现" and changes nothing; nil for a
    // scalar (number, BOOL, date) logs "nil 这种设置到了 int 等基础类型中" and
    // leaves the value.
    static void setValueForKey(fd::Object& object, std::string_view key, const fd::Value& value);
};

} // namespace tov
