// The object runtime: classes registered by name, superclass chains, creation
// by name, and each class's declared properties in declaration order.
//
// A class takes part by naming itself and its superclass and listing its
// properties once, at the end of its body (prop is found through the class's
// base, so it needs no qualification):
//
//     class RoleRecord : public fd::Object {
//     public:
//         fd::Value RoleID;
//         fd::Value R_RoleName;
//         bool R_IsDefault = false;
//         TOV_OBJECT(RoleRecord, fd::Object,
//                    prop("RoleID", &RoleRecord::RoleID),
//                    prop("R_RoleName", &RoleRecord::R_RoleName),
//                    prop("R_IsDefault", &RoleRecord::R_IsDefault))
//     };
//
// The property type follows from the member's C++ type (see PropertyType).
// Besides data members, a const getter makes a read-only property and a
// getter with a setter a read-write one:
//     prop("count", &Box::count)                  // int count() const
//     prop("title", &Box::title, &Box::setTitle)
//     prop("version", &Box::version, fd::Access::ReadOnly)
//
// Class names are unique in a program. A subclass without TOV_OBJECT reports
// its nearest runtime base class. Every translation unit that includes a
// class registers it before main runs, and first use registers it too, so
// creation by name never depends on static initialisation order.
// Registration and all queries are thread-safe. Class records live until
// static destruction; nothing may query the runtime from a static destructor.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tov::fd {

class Class;

// What a property holds. Object and Array name their (element) class through
// Property::valueClass(); nullptr there means any object.
enum class PropertyType : std::uint8_t {
    Value,  // fd::Value: any dynamic value (text, numbers and lists as sent)
    Text,   // std::string
    Bool,   // bool
    Int,    // signed integers and enums
    UInt,   // unsigned integers
    Double, // float and double
    Date,   // fd::Date
    Data,   // std::vector<std::uint8_t>
    Object, // Ref<X>
    Array,  // std::vector<Ref<X>> or std::vector<fd::Value>
};

const char* propertyTypeName(PropertyType t);

enum class Access : std::uint8_t { ReadWrite, ReadOnly };

class Property {
public:
    using Getter = std::function<Value(const Object&)>;
    using Setter = std::function<void(Object&, const Value&)>;
    using ClassFn = const Class& (*)();

    Property(std::string name, PropertyType type, ClassFn valueClass, Access access, Getter get, Setter set)
        : name_(std::move(name)), type_(type), access_(access), valueClass_(valueClass), get_(std::move(get)),
          set_(std::move(set))
    {
    }

    const std::string& name() const { return name_; }
    PropertyType type() const { return type_; }
    bool isReadOnly() const { return access_ == Access::ReadOnly; }
    // The declared class of an Object property, or of an Array's elements.
    const Class* valueClass() const { return valueClass_ ? &valueClass_() : nullptr; }
    // The class that declares the property.
    const Class& owner() const { return *owner_; }

    // Reads the property of an object of the owner class (or a subclass).
    // Scalars come back as numbers, an empty Ref as nil, lists as arrays.
    Value get(const Object& object) const { return get_(object); }
    // Stores a value with the phone's key-value conversions: numbers and text
    // convert to scalar members, nil clears; objects of another class and list
    // elements that are not of the element class are dropped. A read-only
    // property is left alone and the call answers false.
    bool set(Object& object, const Value& value) const
    {
        if (isReadOnly())
            return false;
        set_(object, value);
        return true;
    }

private:
    friend class Class;
    std::string name_;
    PropertyType type_;
    Access access_;
    ClassFn valueClass_;
    Getter get_;
    Setter set_;
    const Class* owner_ = nullptr;
};

class Class {
public:
    using Factory = Ref<Object> (*)();

    // Registers the class under its name. Made once per class by TOV_OBJECT.
    Class(std::string name, const Class* superclass, Factory factory, std::vector<Property> properties);
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    const std::string& name() const { return name_; }
    // nullptr for a class whose superclass is the plain root object.
    const Class* superclass() const { return superclass_; }
    // The properties this class declares itself, in declaration order.
    std::span<const Property> ownProperties() const { return own_; }
    // Own properties, then the superclass's list, and so on up the chain. A name
    // that a subclass redeclares appears once per declaration.
    std::span<const Property* const> properties() const { return all_; }
    // The nearest declaration of the name, searching this class first.
    const Property* findProperty(std::string_view name) const;
    // True for the class itself and every class below it.
    bool isSubclassOf(const Class& other) const;

    bool canCreate() const { return factory_ != nullptr; }
    // A new default-constructed instance; nullptr for abstract classes and
    // classes without a default constructor.
    Ref<Object> create() const { return factory_ ? factory_() : nullptr; }

    // The registered class of that name, or nullptr.
    static const Class* named(std::string_view name);

private:
    std::string name_;
    const Class* superclass_;
    Factory factory_;
    std::vector<Property> own_;
    std::vector<const Property*> all_;
};

namespace detail {

template <class T> struct IsRef : std::false_type {};
template <class T> struct IsRef<Ref<T>> : std::true_type {
    using Element = T;
};
template <class T> struct IsRefVector : std::false_type {};
template <class T> struct IsRefVector<std::vector<Ref<T>>> : std::true_type {
    using Element = T;
};

template <class T> concept HasRuntimeClass = requires { { T::staticClass() } -> std::same_as<const Class&>; };

template <class T> Property::ClassFn classFnOf()
{
    if constexpr (HasRuntimeClass<T>)
        return &T::staticClass;
    else
        return nullptr;
}

template <class Super> const Class* superclassOf()
{
    if constexpr (HasRuntimeClass<Super>)
        return &Super::staticClass();
    else
        return nullptr;
}

template <class Self> Class::Factory factoryOf()
{
    if constexpr (std::is_abstract_v<Self> || !std::is_default_constructible_v<Self>)
        return nullptr;
    else
        return []() -> Ref<Object> { return std::make_shared<Self>(); };
}

// How one C++ member type maps to a property type and converts to and from Value.
template <class T> struct PropertyTraits;

template <> struct PropertyTraits<Value> {
    static constexpr PropertyType type = PropertyType::Value;
    static Value get(const Value& v) { return v; }
    static void set(Value& m, const Value& v) { m = v; }
};
template <> struct PropertyTraits<std::string> {
    static constexpr PropertyType type = PropertyType::Text;
    static Value get(const std::string& s) { return Value(s); }
    static void set(std::string& m, const Value& v)
    {
        if (v.isNilOrNull())
            m.clear();
        else if (v.isText())
            m.assign(v.text());
        else
            m = v.stringValue();
    }
};
template <> struct PropertyTraits<bool> {
    static constexpr PropertyType type = PropertyType::Bool;
    static Value get(bool b) { return Value(b); }
    static void set(bool& m, const Value& v) { m = v.boolValue(); }
};
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct PropertyTraits<T> {
    static constexpr PropertyType type = std::is_signed_v<T> ? PropertyType::Int : PropertyType::UInt;
    static Value get(T i)
    {
        if constexpr (std::is_signed_v<T>)
            return Value(static_cast<std::int64_t>(i));
        else
            return Value(static_cast<std::uint64_t>(i));
    }
    static void set(T& m, const Value& v)
    {
        if constexpr (sizeof(T) <= sizeof(int) && std::is_signed_v<T>)
            m = static_cast<T>(v.intValue());
        else if constexpr (std::is_signed_v<T>)
            m = static_cast<T>(v.longLongValue());
        else
            m = static_cast<T>(v.unsignedLongLongValue());
    }
};
template <class T>
    requires std::is_enum_v<T>
struct PropertyTraits<T> {
    using Base = PropertyTraits<std::underlying_type_t<T>>;
    static constexpr PropertyType type = Base::type;
    static Value get(T e) { return Base::get(static_cast<std::underlying_type_t<T>>(e)); }
    static void set(T& m, const Value& v)
    {
        std::underlying_type_t<T> raw{};
        Base::set(raw, v);
        m = static_cast<T>(raw);
    }
};
template <class T>
    requires std::is_floating_point_v<T>
struct PropertyTraits<T> {
    static constexpr PropertyType type = PropertyType::Double;
    static Value get(T d) { return Value(static_cast<double>(d)); }
    static void set(T& m, const Value& v) { m = static_cast<T>(v.doubleValue()); }
};
template <> struct PropertyTraits<Date> {
    static constexpr PropertyType type = PropertyType::Date;
    static Value get(Date d) { return Value(d); }
    static void set(Date& m, const Value& v) { m = v.asDate(); }
};
template <> struct PropertyTraits<std::vector<std::uint8_t>> {
    static constexpr PropertyType type = PropertyType::Data;
    static Value get(const std::vector<std::uint8_t>& d) { return Value::data(d); }
    static void set(std::vector<std::uint8_t>& m, const Value& v) { m.assign(v.bytes().begin(), v.bytes().end()); }
};
template <class X> struct PropertyTraits<Ref<X>> {
    static_assert(std::is_base_of_v<Object, X>, "object properties hold runtime objects");
    static constexpr PropertyType type = PropertyType::Object;
    static Value get(const Ref<X>& r) { return r ? Value(Ref<Object>(r)) : Value(); }
    static void set(Ref<X>& m, const Value& v) { m = v.objectAs<X>(); }
};
template <class X> struct PropertyTraits<std::vector<Ref<X>>> {
    static_assert(std::is_base_of_v<Object, X>, "list properties hold runtime objects");
    static constexpr PropertyType type = PropertyType::Array;
    static Value get(const std::vector<Ref<X>>& list)
    {
        ArrayBuilder b(list.size());
        for (const Ref<X>& r : list)
            b.add(r ? Value(Ref<Object>(r)) : Value::null());
        return b.build();
    }
    static void set(std::vector<Ref<X>>& m, const Value& v)
    {
        m.clear();
        m.reserve(v.size());
        for (const Value& item : v.items())
            if (Ref<X> r = item.objectAs<X>())
                m.push_back(std::move(r));
    }
};
template <> struct PropertyTraits<std::vector<Value>> {
    static constexpr PropertyType type = PropertyType::Array;
    static Value get(const std::vector<Value>& list) { return Value::array(list); }
    static void set(std::vector<Value>& m, const Value& v) { m.assign(v.items().begin(), v.items().end()); }
};

template <class T> Property::ClassFn valueClassFn()
{
    if constexpr (IsRef<T>::value)
        return classFnOf<typename IsRef<T>::Element>();
    else if constexpr (IsRefVector<T>::value)
        return classFnOf<typename IsRefVector<T>::Element>();
    else
        return nullptr;
}

} // namespace detail

// A data member.
template <class C, class T> Property prop(std::string name, T C::*member, Access access = Access::ReadWrite)
{
    using Traits = detail::PropertyTraits<T>;
    return Property(
        std::move(name), Traits::type, detail::valueClassFn<T>(), access,
        [member](const Object& o) { return Traits::get(static_cast<const C&>(o).*member); },
        [member](Object& o, const Value& v) { Traits::set(static_cast<C&>(o).*member, v); });
}

// A computed property: read-only.
template <class C, class R> Property prop(std::string name, R (C::*getter)() const)
{
    using T = std::remove_cvref_t<R>;
    using Traits = detail::PropertyTraits<T>;
    return Property(
        std::move(name), Traits::type, detail::valueClassFn<T>(), Access::ReadOnly,
        [getter](const Object& o) { return Traits::get((static_cast<const C&>(o).*getter)()); },
        [](Object&, const Value&) {});
}

// A property behind an accessor pair.
template <class C, class R, class A> Property prop(std::string name, R (C::*getter)() const, void (C::*setter)(A))
{
    using T = std::remove_cvref_t<R>;
    static_assert(std::is_same_v<T, std::remove_cvref_t<A>>, "getter and setter must agree on the type");
    using Traits = detail::PropertyTraits<T>;
    return Property(
        std::move(name), Traits::type, detail::valueClassFn<T>(), Access::ReadWrite,
        [getter](const Object& o) { return Traits::get((static_cast<const C&>(o).*getter)()); },
        [setter](Object& o, const Value& v) {
            T t{};
            Traits::set(t, v);
            (static_cast<C&>(o).*setter)(std::move(t));
        });
}

} // namespace tov::fd

// Makes the enclosing class a runtime class named Self with superclass Super
// (fd::Object or another runtime class) and the listed properties. Place it
// last in the class body; it leaves the access at public.
#define TOV_OBJECT(Self, Super, ...)                                                                             \
public:                                                                                                          \
    static const ::tov::fd::Class& staticClass()                                                                 \
    {                                                                                                            \
        static const ::tov::fd::Class cls(#Self, ::tov::fd::detail::superclassOf<Super>(),                       \
                                          ::tov::fd::detail::factoryOf<Self>(),                                  \
                                          std::vector<::tov::fd::Property>{__VA_ARGS__});                        \
        return cls;                                                                                              \
    }                                                                                                            \
    const ::tov::fd::Class* objectClass() const override { return &staticClass(); }                              \
                                                                                                                 \
private:                                                                                                         \
    static inline const ::tov::fd::Class& tovRegistration_ = staticClass();                                      \
                                                                                                                 \
public:
