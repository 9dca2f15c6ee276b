// Defines runtime classes declared with TOV_OBJECT or TOV_RECORD: include it
// in the one source file that defines a class and write TOV_DEFINE_OBJECT(X)
// at namespace scope (the class's namespace or an enclosing one). Headers
// never include this file.
#pragma once

#include "foundation/Runtime.h"
#include "foundation/SharedText.h"

#include <concepts>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tov::fd::detail {

// Describes a class's declared members to the runtime and supplies what its Class object is built
// from. The macro at the end gathers name, superclass, factory and properties inside staticClass,
// and a static reference makes that run at start-up. propertiesOf hands a PropertyList to the
// class's tovProperties; each call there picks an ops table by the form of the member pointer and
// passes on the pointer's bytes. A read or write gives those bytes back to the table's get or set,
// which rebuilds the pointer, applies it to the object and converts through PropertyTraits.
template <class T> struct IsRef : std::false_type {};
template <class T> struct IsRef<Ref<T>> : std::true_type {
    using Element = T;
};
template <class T> struct IsRefVector : std::false_type {};
// Element is what the list's references point to, so that valueClassFn can name the class of the
// items and not of the vector.
template <class T> struct IsRefVector<std::vector<Ref<T>>> : std::true_type {
    using Element = T;
};

// Asks for exactly const Class& as the return type. A class that merely inherits staticClass also
// satisfies this and then reports its base's class. A type only forward-declared at this point
// fails it, so include its header first.
template <class T> concept HasRuntimeClass = requires { { T::staticClass() } -> std::same_as<const Class&>; };

// Gives the function and not the Class it returns: the ops tables stay constexpr, and two classes
// that hold references to each other need not be built while either one's table is.
template <class T> constexpr PropertyOps::ClassFn classFnOf()
{
    if constexpr (HasRuntimeClass<T>)
        return &T::staticClass;
    else
        return nullptr;
}

// Unlike classFnOf this calls staticClass at once, so a superclass is built before its subclass
// whatever order the source files' statics are initialized in. A superclass without a runtime
// class gives nullptr, which ends the chain.
template <class Super> const Class* superclassOf()
{
    if constexpr (HasRuntimeClass<Super>)
        return &Super::staticClass();
    else
        return nullptr;
}

// No factory for an abstract class or one without a public default constructor: the trait tests
// from outside the class, so a private constructor counts as none. The if constexpr keeps
// make_shared from being compiled for those.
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
        // Nil and null both end as an empty string. With a capacity of 15, a text of 10 characters
        // is copied into the room already there, while one of 20 replaces the string.
        if (v.isNilOrNull())
            m.clear();
        else if (v.isText() && v.text().size() <= m.capacity())
            m.assign(v.text());
        else if (v.isText())
            // Made to its size: assigned, a text a little past the inline
            // ones would grow to twice their room, and records read by the
            // thousand keep what they are given.
            m = std::string(v.text());
        else
            m = v.stringValue();
    }
};
template <> struct PropertyTraits<SharedText> {
    static constexpr PropertyType type = PropertyType::Text;
    static Value get(const SharedText& s) { return Value(s.str()); }
    // Assignment goes through SharedText's operator=, so the member ends up pointing at the one
    // copy of its text. A text equal to the present one returns before the table's mutex is taken;
    // a different, non-empty one takes it.
    static void set(SharedText& m, const Value& v)
    {
        if (v.isNilOrNull())
            m.clear();
        else if (v.isText())
            m = v.text();
        else
            m = v.stringValue();
    }
};
// Kept apart from the integral template below, which would class bool as unsigned and give it the
// type UInt.
template <> struct PropertyTraits<bool> {
    static constexpr PropertyType type = PropertyType::Bool;
    static Value get(bool b) { return Value(b); }
    static void set(bool& m, const Value& v) { m = v.boolValue(); }
};
// Signedness alone picks the property type: int16_t is Int, uint16_t is UInt, and get widens both
// to 64 bits. Plain char follows the platform's choice of sign.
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
        // The reader is chosen by width and sign, then the result is cast to T without a range
        // check. A uint8_t given 300 by the reader keeps the low eight bits, 44.
        if constexpr (sizeof(T) <= sizeof(int) && std::is_signed_v<T>)
            m = static_cast<T>(v.intValue());
        else if constexpr (std::is_signed_v<T>)
            m = static_cast<T>(v.longLongValue());
        else
            m = static_cast<T>(v.unsignedLongLongValue());
    }
};
// An enum travels as its underlying integer, so an enum class over uint8_t has the type UInt.
// Changing the underlying type can therefore change the property type.
template <class T>
    requires std::is_enum_v<T>
struct PropertyTraits<T> {
    using Base = PropertyTraits<std::underlying_type_t<T>>;
    static constexpr PropertyType type = Base::type;
    static Value get(T e) { return Base::get(static_cast<std::underlying_type_t<T>>(e)); }
    static void set(T& m, const Value& v)
    {
        // The number is converted in the underlying type first and cast last. It is not compared
        // with the enumerators, so a value that none of them names is stored as it is.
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
    // Narrows for a float member: 0.1 is rounded to the nearest float, and reading it back widens
    // that rounded number, not the original 0.1.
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
    // Replaces the whole content. The two ends come from separate calls, so bytes() has to give a
    // view of the same storage each time.
    static void set(std::vector<std::uint8_t>& m, const Value& v) { m.assign(v.bytes().begin(), v.bytes().end()); }
};
template <class X> struct PropertyTraits<Ref<X>> {
    static_assert(std::is_base_of_v<Object, X>, "object properties hold runtime objects");
    static constexpr PropertyType type = PropertyType::Object;
    // An empty reference reads as nil here, whereas an empty slot in a list reads as null.
    static Value get(const Ref<X>& r) { return r ? Value(Ref<Object>(r)) : Value(); }
    // Whatever objectAs gives replaces the member, an empty reference included.
    static void set(Ref<X>& m, const Value& v) { m = v.objectAs<X>(); }
};
template <class X> struct PropertyTraits<std::vector<Ref<X>>> {
    static_assert(std::is_base_of_v<Object, X>, "list properties hold runtime objects");
    static constexpr PropertyType type = PropertyType::Array;
    static Value get(const std::vector<Ref<X>>& list)
    {
        // Empty references are added as null and not left out, so a list of three with an empty
        // middle slot adds three items and the third keeps its index.
        ArrayBuilder b(list.size());
        for (const Ref<X>& r : list)
            b.add(r ? Value(Ref<Object>(r)) : Value::null());
        return b.build();
    }
    static void set(std::vector<Ref<X>>& m, const Value& v)
    {
        // Items for which objectAs gives an empty reference are skipped, so the list can end
        // shorter than the array and later items move up. The array's size is thus an upper bound,
        // reserved once.
        m.clear();
        m.reserve(v.size());
        for (const Value& item : v.items())
            if (Ref<X> r = item.objectAs<X>())
                m.push_back(std::move(r));
    }
};
// Items are kept as they come, with no filter by class, and valueClassFn has no element class to
// name for such a list.
template <> struct PropertyTraits<std::vector<Value>> {
    static constexpr PropertyType type = PropertyType::Array;
    static Value get(const std::vector<Value>& list) { return Value::array(list); }
    static void set(std::vector<Value>& m, const Value& v) { m.assign(v.items().begin(), v.items().end()); }
};

// Ref<X> and std::vector<Ref<X>> both lead to X's class function; a number, text or date has
// nullptr.
template <class T> constexpr PropertyOps::ClassFn valueClassFn()
{
    if constexpr (IsRef<T>::value)
        return classFnOf<typename IsRef<T>::Element>();
    else if constexpr (IsRefVector<T>::value)
        return classFnOf<typename IsRefVector<T>::Element>();
    else
        return nullptr;
}

// Copies the bytes out instead of casting the pointer, since the storage need not be aligned for
// Accessor. The caller must name the very type that PropertyList::add was given; nothing in the
// bytes tells one kind of pointer from another.
template <class Accessor> Accessor accessorOf(const void* stored)
{
    Accessor accessor;
    std::memcpy(&accessor, stored, sizeof accessor);
    return accessor;
}

// One table per (class, member type): a data member.
template <class C, class T> struct MemberOps {
    using Member = T C::*;
    // The downcast is unchecked: the object must be a C or derive from it, and the bytes must hold
    // a T C::*.
    static Value get(const Object& o, const void* a)
    {
        return PropertyTraits<T>::get(static_cast<const C&>(o).*accessorOf<Member>(a));
    }
    static void set(Object& o, const Value& v, const void* a)
    {
        PropertyTraits<T>::set(static_cast<C&>(o).*accessorOf<Member>(a), v);
    }
    // Static storage, so the reference passed to appendProperty stays good for the whole run. Two
    // int members of one class use this same table and differ only in their stored pointers.
    static constexpr PropertyOps ops{PropertyTraits<T>::type, valueClassFn<T>(), &get, &set};
};

// A computed property: read-only.
template <class C, class R> struct GetterOps {
    using T = std::remove_cvref_t<R>;
    using Getter = R (C::*)() const;
    static Value get(const Object& o, const void* a)
    {
        return PropertyTraits<T>::get((static_cast<const C&>(o).*accessorOf<Getter>(a))());
    }
    // Writing does nothing, yet the table still has a function to call, so code that goes through
    // set needs no null test.
    static void set(Object&, const Value&, const void*) {}
    static constexpr PropertyOps ops{PropertyTraits<T>::type, valueClassFn<T>(), &get, &set};
};

// A property behind an accessor pair.
template <class C, class R, class A> struct AccessorOps {
    using T = std::remove_cvref_t<R>;
    static_assert(std::is_same_v<T, std::remove_cvref_t<A>>, "getter and setter must agree on the type");
    // Both pointers travel as one accessor, which makes this the largest thing add stores. Under
    // the Itanium C++ ABI with 64-bit pointers each takes 16 bytes, 32 together.
    struct Pair {
        R (C::*getter)() const;
        void (C::*setter)(A);
    };
    static Value get(const Object& o, const void* a)
    {
        return PropertyTraits<T>::get((static_cast<const C&>(o).*accessorOf<Pair>(a).getter)());
    }
    static void set(Object& o, const Value& v, const void* a)
    {
        // Converted into a fresh T, so the setter runs once, with the finished value. T must be
        // default constructible, and the move suits setters taking T, const T& or T&&.
        T t{};
        PropertyTraits<T>::set(t, v);
        (static_cast<C&>(o).*accessorOf<Pair>(a).setter)(std::move(t));
    }
    static constexpr PropertyOps ops{PropertyTraits<T>::type, valueClassFn<T>(), &get, &set};
};

// Out of line, so that each declared property costs one call.
void appendProperty(std::vector<Property>& list, const char* name, const PropertyOps& ops, Access access,
                    const void* accessor, std::size_t size);

// What a class's tovProperties calls `prop`: collects the declared properties.
class PropertyList {
public:
    // The access is only passed along: the MemberOps table can write even for a read-only member,
    // so whoever calls set must look at it first. For an inherited member C is deduced as the base
    // that declares it.
    template <class C, class T> void operator()(const char* name, T C::*member, Access access = Access::ReadWrite)
    {
        add(name, MemberOps<C, T>::ops, access, member);
    }
    template <class C, class R> void operator()(const char* name, R (C::*getter)() const)
    {
        add(name, GetterOps<C, R>::ops, Access::ReadOnly, getter);
    }
    template <class C, class R, class A>
    void operator()(const char* name, R (C::*getter)() const, void (C::*setter)(A))
    {
        using Ops = AccessorOps<C, R, A>;
        add(name, Ops::ops, Access::ReadWrite, typename Ops::Pair{getter, setter});
    }

    std::vector<Property> list;

private:
    template <class Accessor> void add(const char* name, const PropertyOps& ops, Access access, const Accessor& accessor)
    {
        // The bytes are copied with memcpy on the way out, which the language allows only for
        // trivially copyable types.
        static_assert(sizeof(Accessor) <= Property::kAccessorSize && std::is_trivially_copyable_v<Accessor>);
        // The accessor may be a temporary, as the Pair above is, so its bytes must be copied
        // before this call returns.
        appendProperty(list, name, ops, access, &accessor, sizeof(Accessor));
    }
};

template <class Self> std::vector<Property> propertiesOf()
{
    PropertyList list;
    Self::tovProperties(list);
    // The move is written out because a member of a local is not moved implicitly on return;
    // without it the vector would be copied.
    return std::move(list.list);
}

} // namespace tov::fd::detail

// Defines the runtime class Self declared in its body with TOV_OBJECT or
// TOV_RECORD, and registers it when the program starts.
#define TOV_DEFINE_OBJECT(Self)                                                                                  \
    const ::tov::fd::Class& Self::staticClass()                                                                  \
    {                                                                                                            \
        static const ::tov::fd::Class cls(Self::tovClassName,                                                    \
                                          ::tov::fd::detail::superclassOf<Self::TovSuper>(),                     \
                                          ::tov::fd::detail::factoryOf<Self>(),                                  \
                                          ::tov::fd::detail::propertiesOf<Self>());                              \
        return cls;                                                                                              \
    }                                                                                                            \
    /* Unused for an abstract class in an unnamed namespace. */                                               \
    [[maybe_unused]] const ::tov::fd::Class* Self::objectClass() const                                           \
    {                                                                                                            \
        return &staticClass();                                                                                   \
    }                                                                                                            \
    const ::tov::fd::Class& Self::tovRegistration_ = Self::staticClass()
