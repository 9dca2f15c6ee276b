// The class registry and property lists of the object runtime.
#include "foundation/Runtime.h"

#include <cassert>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tov::fd {

namespace {

// Keeps a program-wide table of classes by name and builds each class's flat property list.
// Constructing a Class links its own properties to it, appends the superclass's finished list and
// then registers it, so a superclass must be constructed first. Lookups by name go through the
// table under a shared lock, while property and ancestry queries read only finished Class records
// and take no lock.
class Registry {
public:
    static Registry& shared()
    {
        // Built on first use, so classes that register during static initialisation find it ready.
        static Registry registry;
        return registry;
    }

    void add(const Class& c)
    {
        std::unique_lock lock(mutex_);
        // A duplicate name trips the assert; where asserts are disabled, the class registered
        // first stays.
        [[maybe_unused]] bool added = byName_.emplace(c.name(), &c).second;
        assert(added && "two runtime classes share a name");
    }

    const Class* find(std::string_view name) const
    {
        std::shared_lock lock(mutex_);
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : it->second;
    }

private:
    mutable std::shared_mutex mutex_;
    // Keys view the names held by the classes, which never move.
    std::unordered_map<std::string_view, const Class*> byName_;
};

} // namespace

const char* propertyTypeName(PropertyType t)
{
    switch (t) {
    case PropertyType::Value: return "value";
    case PropertyType::Text: return "text";
    case PropertyType::Bool: return "bool";
    case PropertyType::Int: return "int";
    case PropertyType::UInt: return "uint";
    case PropertyType::Double: return "double";
    case PropertyType::Date: return "date";
    case PropertyType::Data: return "data";
    case PropertyType::Object: return "object";
    case PropertyType::Array: return "array";
    }
    return "?";
}

Property::Property(std::string name, const PropertyOps& ops, Access access, const void* accessor, std::size_t size)
    : name_(std::move(name)), ops_(&ops), access_(access)
{
    // The member pointers are kept as raw bytes and must fit the fixed buffer.
    assert(size <= kAccessorSize);
    std::memcpy(accessor_, accessor, size);
}

namespace detail {

void appendProperty(std::vector<Property>& list, const char* name, const PropertyOps& ops, Access access,
                    const void* accessor, std::size_t size)
{
    list.emplace_back(name, ops, access, accessor, size);
}

} // namespace detail

Class::Class(std::string name, const Class* superclass, Factory factory, std::vector<Property> properties)
    : name_(std::move(name)), superclass_(superclass), factory_(factory), own_(std::move(properties))
{
    // The superclass is complete before its subclasses, so the full list is
    // fixed here and never changes.
    all_.reserve(own_.size() + (superclass_ ? superclass_->all_.size() : 0));
    // all_ points into own_, which must therefore not grow or move afterwards.
    for (Property& p : own_) {
        p.owner_ = this;
        all_.push_back(&p);
    }
    if (superclass_)
        all_.insert(all_.end(), superclass_->all_.begin(), superclass_->all_.end());
    Registry::shared().add(*this);
}

const Property* Class::findProperty(std::string_view name) const
{
    // Own properties come first in all_, so a redeclared name resolves to the subclass.
    for (const Property* p : all_)
        if (p->name() == name)
            return p;
    return nullptr;
}

bool Class::isSubclassOf(const Class& other) const
{
    // Compares records by address, not by name.
    for (const Class* c = this; c; c = c->superclass_)
        if (c == &other)
            return true;
    return false;
}

const Class* Class::named(std::string_view name)
{
    return Registry::shared().find(name);
}

} // namespace tov::fd
