// Base of every identity object, and the reference aliases used for ownership.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tov::fd {

template <class T> using Ref = std::shared_ptr<T>;
template <class T> using Weak = std::weak_ptr<T>;

class Class;

// Identity objects live in Ref<T>. Subclasses that take part in the runtime
// (creation by name, declared properties, archiving) override objectClass().
class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    // The runtime class, or nullptr for objects that never registered one.
    virtual const Class* objectClass() const { return nullptr; }
    // The class name used in printed forms and archives.
    virtual std::string className() const;
    // The "%@" form; by default "<ClassName: 0x...>".
    virtual std::string description() const;
    // Identity by default.
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::size_t hash() const { return reinterpret_cast<std::size_t>(this); }
};

template <class T, class... Args> Ref<T> make(Args&&... args)
{
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// `self` as its base D, for a weak delegate or data source reference. The
// cast follows the static type of `self`: a class that reaches D along two
// paths (a form screen that is also a table delegate) names the path of the
// class that sets the delegate, where a dynamic cast would find none.
template <class D, class T> Weak<D> weakAs(T* self)
{
    return Ref<D>(self->shared_from_this(), static_cast<D*>(self));
}

} // namespace tov::fd
