// The object runtime: classes registered by name, superclass chains, creation
// by name, and each class's declared properties in declaration order.
//
// A class takes part by naming itself and its superclass and listing its
// properties once, at the end of its body (prop needs no qualification):
//
//     class Box : public fd::Object {
//     public:
//         std::string name;
//         int count() const;
//         const std::string& title() const;
//         void setTitle(const std::string&);
//         TOV_OBJECT(Box, fd::Object,
//                    prop("name", &Box::name),
//                    prop("count", &Box::count),                   // read-only
//                    prop("title", &Box::title, &Box::setTitle),
//                    prop("label", &Box::name, fd::Access::ReadOnly))
//     };
//
// and one source file defines it, once, with TOV_DEFINE_OBJECT(Box) from
// "foundation/RuntimeDefinition.h". The header only declares: the property
// code is made where the class is defined, so including the header costs
// next to nothing. Records whose fields are plain data members declare the
// members and the list in one go with TOV_RECORD:
//
//     class RoleRecord : public QandelEntityProtocol {
//     public:
//         TOV_RECORD(RoleRecord, QandelEntityProtocol,
//                    (fd::Value, RoleID),
//                    (bool, R_IsDefault))
//     };
//
// Each (type, name) pair becomes a value-initialised public member (nil,
// false, zero, empty) and a read-write property named as the member.
//
// The property type follows from the member's C++ type (see PropertyType).
// Class names are unique in a program. A subclass without TOV_OBJECT reports
// its nearest runtime base class. The file that defines a class registers it
// before main runs, and first use registers it too, so creation by name never
// depends on static initialisation order. Registration and all queries are
// thread-safe. Class records live until static destruction; nothing may
// query the runtime from a static destructor.
#pragma once

#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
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

// What one kind of property does, shared by every property of one class with
// the same member type (and the same accessor shape): its type, and reading
// and writing through the property's stored member pointer.
struct PropertyOps {
    using ClassFn = const Class& (*)();
    PropertyType type;
    ClassFn valueClass;
    Value (*get)(const Object& object, const void* accessor);
    void (*set)(Object& object, const Value& value, const void* accessor);
};

class Property {
public:
    using ClassFn = PropertyOps::ClassFn;
    // Room for a getter and a setter member function pointer.
    static constexpr std::size_t kAccessorSize = 4 * sizeof(void*);

    // `accessor` points to the member pointer (or pointers) that `ops` reads,
    // `size` bytes that the property keeps.
    Property(std::string name, const PropertyOps& ops, Access access, const void* accessor, std::size_t size);

    const std::string& name() const { return name_; }
    PropertyType type() const { return ops_->type; }
    bool isReadOnly() const { return access_ == Access::ReadOnly; }
    // The declared class of an Object property, or of an Array's elements.
    const Class* valueClass() const { return ops_->valueClass ? &ops_->valueClass() : nullptr; }
    // The class that declares the property.
    const Class& owner() const { return *owner_; }

    // Reads the property of an object of the owner class (or a subclass).
    // Scalars come back as numbers, an empty Ref as nil, lists as arrays.
    Value get(const Object& object) const { return ops_->get(object, accessor_); }
    // Stores a value with the phone's key-value conversions: numbers and text
    // convert to scalar members, nil clears; objects of another class and list
    // elements that are not of the element class are dropped. A read-only
    // property is left alone and the call answers false.
    bool set(Object& object, const Value& value) const
    {
        if (isReadOnly())
            return false;
        ops_->set(object, value, accessor_);
        return true;
    }

private:
    friend class Class;
    std::string name_;
    const PropertyOps* ops_;
    Access access_;
    alignas(std::max_align_t) unsigned char accessor_[kAccessorSize] = {};
    const Class* owner_ = nullptr;
};

class Class {
public:
    using Factory = Ref<Object> (*)();

    // Registers the class under its name. Made once per class by TOV_DEFINE_OBJECT.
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

} // namespace tov::fd

// Makes the enclosing class a runtime class named Self with superclass Super
// (fd::Object or another runtime class) and the listed properties, each
// written prop(name, member...) as shown above. Place it last in the class
// body; it leaves the access at public. Only declares: TOV_DEFINE_OBJECT(Self)
// in one source file defines the class.
#define TOV_OBJECT(Self, Super, ...)                                                                             \
    TOV_OBJECT_HEAD_(Self, Super)                                                                                \
    template <class TovPropertyList> static void tovProperties([[maybe_unused]] TovPropertyList& prop)           \
    {                                                                                                            \
        __VA_OPT__((void)(__VA_ARGS__);)                                                                         \
    }

// A runtime class whose properties are its fields: each (Type, Name) pair
// declares the public member `Type Name{}` and the read-write property
// "Name", in the order given. Place it in the class body where the fields
// belong; like TOV_OBJECT it only declares and leaves the access at public.
#define TOV_RECORD(Self, Super, ...)                                                                             \
public:                                                                                                          \
    TOV_PP_FOR_EACH(TOV_RECORD_MEMBER_, __VA_ARGS__)                                                             \
    TOV_OBJECT_HEAD_(Self, Super)                                                                                \
    template <class TovPropertyList> static void tovProperties([[maybe_unused]] TovPropertyList& prop)           \
    {                                                                                                            \
        TOV_PP_FOR_EACH(TOV_RECORD_FIELD_, __VA_ARGS__)                                                          \
    }

// What both declare; the property list is a template that only the defining
// file instantiates.
#define TOV_OBJECT_HEAD_(Self, Super)                                                                            \
public:                                                                                                          \
    using TovSelf = Self;                                                                                        \
    using TovSuper = Super;                                                                                      \
    static constexpr const char* tovClassName = #Self;                                                           \
    static const ::tov::fd::Class& staticClass();                                                                \
    const ::tov::fd::Class* objectClass() const override;                                                        \
                                                                                                                 \
private:                                                                                                         \
    static const ::tov::fd::Class& tovRegistration_;                                                             \
                                                                                                                 \
public:

#define TOV_RECORD_MEMBER_(field) TOV_RECORD_MEMBER_DECLARE_ field
#define TOV_RECORD_MEMBER_DECLARE_(Type, Name) Type Name{};
#define TOV_RECORD_FIELD_(field) TOV_RECORD_FIELD_ENTRY_ field
#define TOV_RECORD_FIELD_ENTRY_(Type, Name) prop(#Name, &TovSelf::Name);

// TOV_PP_FOR_EACH(M, a, b, ...) expands to M(a) M(b) ... for up to 256 items.
#define TOV_PP_FOR_EACH(macro, ...) __VA_OPT__(TOV_PP_EXPAND_(TOV_PP_FOR_EACH_STEP_(macro, __VA_ARGS__)))
#define TOV_PP_FOR_EACH_STEP_(macro, first, ...)                                                                 \
    macro(first) __VA_OPT__(TOV_PP_FOR_EACH_AGAIN_ TOV_PP_PARENS_(macro, __VA_ARGS__))
#define TOV_PP_FOR_EACH_AGAIN_() TOV_PP_FOR_EACH_STEP_
#define TOV_PP_PARENS_ ()
#define TOV_PP_EXPAND_(...) TOV_PP_EXPAND4_(TOV_PP_EXPAND4_(TOV_PP_EXPAND4_(TOV_PP_EXPAND4_(__VA_ARGS__))))
#define TOV_PP_EXPAND4_(...) TOV_PP_EXPAND3_(TOV_PP_EXPAND3_(TOV_PP_EXPAND3_(TOV_PP_EXPAND3_(__VA_ARGS__))))
#define TOV_PP_EXPAND3_(...) TOV_PP_EXPAND2_(TOV_PP_EXPAND2_(TOV_PP_EXPAND2_(TOV_PP_EXPAND2_(__VA_ARGS__))))
#define TOV_PP_EXPAND2_(...) TOV_PP_EXPAND1_(TOV_PP_EXPAND1_(TOV_PP_EXPAND1_(TOV_PP_EXPAND1_(__VA_ARGS__))))
#define TOV_PP_EXPAND1_(...) __VA_ARGS__
