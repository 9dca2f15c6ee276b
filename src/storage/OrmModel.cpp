// Key-value access over the runtime's declared properties.
#include "storage/OrmModel.h"

#include "foundation/Log.h"
#include "foundation/Runtime.h"

namespace tov {

namespace {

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
    case fd::PropertyType::Double:
    case fd::PropertyType::Date: return true;
    default: return false;
    }
}

} // namespace

fd::Value OrmModel::valueForKey(const fd::Object& object, std::string_view key)
{
    const fd::Property* property = propertyOf(object, key);
    if (!property) {
        fd::log("你有get方法没实现");
        return {};
    }
    return property->get(object);
}

void OrmModel::setValueForKey(fd::Object& object, std::string_view key, const fd::Value& value)
{
    const fd::Property* property = propertyOf(object, key);
    if (!property || property->isReadOnly()) {
        fd::log("你有set方法没实现");
        return;
    }
    if (value.isNil() && holdsNoNil(property->type())) {
        fd::log("nil 这种设置到了 int 等基础类型中");
        return;
    }
    property->set(object, value);
}

} // namespace tov
