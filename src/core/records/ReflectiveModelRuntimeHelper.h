// The property lookups behind ReflectiveModel: a class's property list (its
// own declarations, then its superclasses' up to the model base), read-only
// flags and declared property classes, each cached per class for the process.
#pragma once

#include "foundation/Runtime.h"

#include <span>
#include <string_view>

namespace tov {

class ReflectiveModelRuntimeHelper {
public:
    ReflectiveModelRuntimeHelper() = delete;

    // The class's own properties in declaration order, then its superclass's
    // list, and so on; the model base contributes none. A name a subclass
    // redeclares appears once per declaration.
    static std::span<const fd::Property* const> properties(const fd::Class& cls);
    static std::vector<std::string> propertyNames(const fd::Class& cls);
    // False for a name no class in the chain declares.
    static bool isPropertyReadOnly(const fd::Class& cls, std::string_view propertyName);
    // The declared class of an object property (or of a list's elements),
    // searching the class and then its superclasses; nullptr when the name is
    // undeclared or its type names no class.
    static const fd::Class* propertyClassForPropertyName(std::string_view propertyName, const fd::Class& cls);
};

} // namespace tov
