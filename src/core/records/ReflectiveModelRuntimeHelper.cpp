// Property lists and lookups, cached per class.
#include "core/records/ReflectiveModelRuntimeHelper.h"

#include "core/records/ReflectiveModel.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tov {

namespace {

// Class records live for the program, so their addresses serve as keys and
// the cached lists never dangle. The caches are shared by every thread, hence
// the lock.
struct Caches {
    std::mutex mutex;
    std::map<const fd::Class*, std::vector<const fd::Property*>> lists;
    // The key joins class and property name. A stored nullptr is a remembered answer too: the name
    // is undeclared or its type names no class.
    std::map<std::string, const fd::Class*, std::less<>> propertyClasses;
};

Caches& caches()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static Caches shared;
    return shared;
}

} // namespace

std::span<const fd::Property* const> ReflectiveModelRuntimeHelper::properties(const fd::Class& cls)
{
    const fd::Class& base = ReflectiveModel::staticClass();
    // The model base has an empty list by rule, so it is answered without the lock or a cache
    // entry.
    if (&cls == &base)
        return {};
    Caches& c = caches();
    // Held until return, so two threads never build the same list. The mutex is not recursive:
    // nothing called below may come back into this cache.
    std::lock_guard lock(c.mutex);
    auto found = c.lists.find(&cls);
    if (found != c.lists.end())
        return found->second;
    std::vector<const fd::Property*> list;
    // For a class C under B under the model base, this gives C's properties, then B's, and stops
    // before the base's own objectId.
    for (const fd::Class* level = &cls; level && level != &base; level = level->superclass())
        for (const fd::Property& property : level->ownProperties())
            list.push_back(&property);
    // The returned span points into the stored vector. Map entries keep their address when others
    // are inserted, and none is erased or changed here, so the span outlives the lock. Erasing or
    // refilling entries would break callers.
    return c.lists.emplace(&cls, std::move(list)).first->second;
}

std::vector<std::string> ReflectiveModelRuntimeHelper::propertyNames(const fd::Class& cls)
{
    std::vector<std::string> names;
    for (const fd::Property* property : properties(cls))
        names.push_back(property->name());
    return names;
}

bool ReflectiveModelRuntimeHelper::isPropertyReadOnly(const fd::Class& cls, std::string_view propertyName)
{
    const fd::Property* property = cls.findProperty(propertyName);
    return property && property->isReadOnly();
}

const fd::Class* ReflectiveModelRuntimeHelper::propertyClassForPropertyName(std::string_view propertyName,
                                                                              const fd::Class& cls)
{
    // For example, property msg of class Result is stored under "Result:msg".
    std::string key = cls.name() + ":" + std::string(propertyName);
    Caches& c = caches();
    {
        std::lock_guard lock(c.mutex);
        // The test is on finding the entry, not on its value, so a cached nullptr also counts as a
        // hit.
        if (auto found = c.propertyClasses.find(key); found != c.propertyClasses.end())
            return found->second;
    }
    const fd::Property* property = cls.findProperty(propertyName);
    const fd::Class* answer = property ? property->valueClass() : nullptr;
    // The lock was free during the lookup, so two threads may both miss and work out the same
    // answer; emplace keeps the first entry and ignores the second.
    std::lock_guard lock(c.mutex);
    c.propertyClasses.emplace(std::move(key), answer);
    return answer;
}

} // namespace tov
