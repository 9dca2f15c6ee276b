// The dynamic value: everything the program passes around untyped (decoded JSON,
// archive contents, user defaults, notification user info).
//
// A Value is 16 bytes: a tag plus an inline scalar or short text (up to 13
// bytes), or one intrusively counted pointer. Containers are immutable and
// shared; build them with ArrayBuilder / DictionaryBuilder. nil (absent) and
// the null marker (JSON null) are different values.
#pragma once

#include "foundation/Date.h"
#include "foundation/Object.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tov::fd {

class Value;

enum class Kind : std::uint8_t {
    Nil,
    Null,
    Bool,
    Int,
    UInt,
    Double,
    Text,
    Data,
    Date,
    Array,
    Dictionary,
    Object,
};

const char* kindName(Kind k);

namespace detail {

// Counted heap block shared by Values. Subclasses are the storage of one kind.
class Heap {
public:
    explicit Heap(Kind k) : kind(k) {}
    virtual ~Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    void retain() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    std::uint32_t refCount() const noexcept { return refs.load(std::memory_order_relaxed); }
    // Whether the caller's reference is the only one; an acquire load, so that
    // what the threads that dropped theirs wrote is seen before a teardown.
    bool isSoleReference() const noexcept { return refs.load(std::memory_order_acquire) == 1; }

    const Kind kind;

protected:
    // Text blocks are allocated with their characters inline and free themselves.
    virtual void destroy() noexcept { delete this; }

private:
    std::atomic<std::uint32_t> refs{1};
};

} // namespace detail

// Storage of an array. Members are contiguous; subclasses own the memory (the
// JSON decoder supplies its own container classes behind this interface).
class ArrayStorage : public detail::Heap {
public:
    ArrayStorage() : Heap(Kind::Array) {}
    std::span<const Value> items() const;
    // Class name shown where the platform would show the container's class.
    virtual const char* containerClassName() const { return "NSArray"; }

protected:
    const Value* items_ = nullptr;
    std::size_t count_ = 0;
};

struct DictEntry;

// Storage of a dictionary with text keys. Iteration order is the storage's own
// (insertion order for the default storage).
class DictionaryStorage : public detail::Heap {
public:
    DictionaryStorage() : Heap(Kind::Dictionary) {}
    virtual std::size_t size() const = 0;
    // Entry by iteration position, 0 <= i < size().
    virtual const DictEntry& entryAt(std::size_t i) const = 0;
    virtual const Value* find(std::string_view key) const = 0;
    virtual const char* containerClassName() const { return "NSDictionary"; }
};

class Value {
public:
    Value() noexcept { clearBits(); }
    Value(std::nullptr_t) = delete; // say Value() for nil or Value::null()

    template <class B>
        requires std::is_same_v<B, bool>
    Value(B b) noexcept
    {
        clearBits();
        kind_ = Kind::Bool;
        u_.b = b;
    }
    template <class I>
        requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, bool> &&
                 !std::is_same_v<I, char>)
    Value(I i) noexcept
    {
        clearBits();
        kind_ = Kind::Int;
        u_.i = i;
    }
    template <class U>
        requires(std::is_integral_v<U> && std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
    Value(U u) noexcept
    {
        clearBits();
        kind_ = Kind::UInt;
        u_.u = u;
    }
    Value(double d) noexcept
    {
        clearBits();
        kind_ = Kind::Double;
        u_.d = d;
    }
    Value(float f) noexcept : Value(static_cast<double>(f)) {}
    Value(std::string_view text);
    Value(const char* text) : Value(std::string_view(text)) {}
    Value(const std::string& text) : Value(std::string_view(text)) {}
    Value(Date d) noexcept
    {
        clearBits();
        kind_ = Kind::Date;
        u_.d = d.secondsSince1970;
    }
    Value(Ref<Object> obj);

    static Value null() noexcept
    {
        Value v;
        v.kind_ = Kind::Null;
        return v;
    }
    static Value data(std::span<const std::uint8_t> bytes);
    static Value data(std::string_view bytes);
    static Value array(std::vector<Value> items);
    static Value array(std::initializer_list<Value> items) { return array(std::vector<Value>(items)); }
    // Later duplicates of a key replace earlier ones.
    static Value dictionary(std::vector<std::pair<Value, Value>> entries);
    static Value dictionary(std::initializer_list<std::pair<std::string_view, Value>> entries);
    // Adopts storage made by a container class of its own (one reference is taken over).
    static Value adoptArray(ArrayStorage* s) noexcept;
    static Value adoptDictionary(DictionaryStorage* s) noexcept;

    Value(const Value& o) noexcept
    {
        std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
        if (isHeap())
            u_.heap->retain();
    }
    Value(Value&& o) noexcept
    {
        std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
        o.clearBits();
    }
    Value& operator=(const Value& o) noexcept
    {
        if (this != &o) {
            Value tmp(o);
            swap(tmp);
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept
    {
        if (this != &o) {
            reset();
            std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
            o.clearBits();
        }
        return *this;
    }
    ~Value() { reset(); }
    void swap(Value& o) noexcept
    {
        alignas(Value) unsigned char tmp[sizeof(Value)];
        std::memcpy(tmp, this, sizeof(Value));
        std::memcpy(static_cast<void*>(this), &o, sizeof(Value));
        std::memcpy(static_cast<void*>(&o), tmp, sizeof(Value));
    }

    Kind kind() const noexcept { return kind_; }
    bool isNil() const noexcept { return kind_ == Kind::Nil; }
    bool isNull() const noexcept { return kind_ == Kind::Null; }
    // nil or the null marker: what readers of records treat as "empty".
    bool isNilOrNull() const noexcept { return kind_ == Kind::Nil || kind_ == Kind::Null; }
    bool isBool() const noexcept { return kind_ == Kind::Bool; }
    bool isInt() const noexcept { return kind_ == Kind::Int; }
    bool isUInt() const noexcept { return kind_ == Kind::UInt; }
    bool isDouble() const noexcept { return kind_ == Kind::Double; }
    // Bool, Int, UInt or Double: what the platform would hold as a number object.
    bool isNumber() const noexcept
    {
        return kind_ == Kind::Bool || kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Double;
    }
    bool isText() const noexcept { return kind_ == Kind::Text; }
    bool isData() const noexcept { return kind_ == Kind::Data; }
    bool isDate() const noexcept { return kind_ == Kind::Date; }
    bool isArray() const noexcept { return kind_ == Kind::Array; }
    bool isDictionary() const noexcept { return kind_ == Kind::Dictionary; }
    bool isObject() const noexcept { return kind_ == Kind::Object; }

    // Raw accessors: the stored scalar of exactly that kind (0/false/empty otherwise).
    bool asBool() const noexcept { return kind_ == Kind::Bool && u_.b; }
    std::int64_t asInt() const noexcept { return kind_ == Kind::Int ? u_.i : 0; }
    std::uint64_t asUInt() const noexcept { return kind_ == Kind::UInt ? u_.u : 0; }
    double asDouble() const noexcept { return kind_ == Kind::Double ? u_.d : 0; }
    Date asDate() const noexcept { return kind_ == Kind::Date ? Date{u_.d} : Date{}; }
    // Text of a Text value; empty for every other kind.
    std::string_view text() const noexcept;
    // Bytes of a Data value; empty for every other kind.
    std::span<const std::uint8_t> bytes() const noexcept;
    Ref<Object> object() const;
    template <class T> Ref<T> objectAs() const { return std::dynamic_pointer_cast<T>(object()); }

    // Containers. Non-containers behave as empty.
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    std::span<const Value> items() const noexcept;
    // Array member; nil past the end or before the start. Any integer index
    // works (v[0] included); text indexes a dictionary.
    const Value& at(std::size_t i) const noexcept;
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
    const Value& operator[](I i) const noexcept
    {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0)
                return at(static_cast<std::size_t>(-1));
        }
        return at(static_cast<std::size_t>(i));
    }
    const Value* begin() const noexcept { return items().data(); }
    const Value* end() const noexcept { return items().data() + items().size(); }
    // Dictionary lookup; nil when absent or not a dictionary.
    const Value& operator[](std::string_view key) const noexcept;
    const Value& operator[](const char* key) const noexcept { return (*this)[std::string_view(key)]; }
    const Value* find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    std::size_t count() const noexcept { return size(); }
    const DictEntry& entryAt(std::size_t i) const noexcept;
    std::vector<std::string> keys() const;
    const char* containerClassName() const noexcept;

    // Conversions with the phone's rules (text parsed from its start, numbers
    // converted; anything else gives 0/false/empty).
    bool boolValue() const noexcept;
    int intValue() const noexcept; // 32-bit, saturating for text
    std::int64_t longLongValue() const noexcept;
    std::uint64_t unsignedLongLongValue() const noexcept;
    double doubleValue() const noexcept;
    // Text unchanged, numbers as printed, others their description.
    std::string stringValue() const;

    // The "%@" printed form.
    std::string description() const;
    bool operator==(const Value& o) const noexcept { return isEqual(o); }
    bool isEqual(const Value& o) const noexcept;
    std::size_t hash() const noexcept;

    // Identity of the shared storage (same block); false for inline values.
    bool sharesStorageWith(const Value& o) const noexcept { return isHeap() && u_.heap == o.u_.heap; }
    const detail::Heap* heap() const noexcept { return isHeap() ? u_.heap : nullptr; }

private:
    static constexpr std::size_t kInlineText = 13;
    bool isHeap() const noexcept { return heap_; }
    void clearBits() noexcept { std::memset(static_cast<void*>(this), 0, sizeof(Value)); }
    void reset() noexcept
    {
        if (isHeap())
            u_.heap->release();
        clearBits();
    }
    void setHeap(Kind k, detail::Heap* h) noexcept
    {
        clearBits();
        kind_ = k;
        heap_ = true;
        u_.heap = h;
    }

    Kind kind_;
    bool heap_;
    // Short text starts at inline_ and runs on into u_ (13 bytes in all).
    std::uint8_t inlineLen_;
    char inline_[5];
    union {
        bool b;
        std::int64_t i;
        std::uint64_t u;
        double d;
        detail::Heap* heap;
        char more[8];
    } u_;
};

static_assert(sizeof(Value) == 16, "Value must stay two words");

struct DictEntry {
    Value key; // always Text
    Value value;
};

inline std::span<const Value> ArrayStorage::items() const
{
    return {items_, count_};
}

// Builds an immutable array.
class ArrayBuilder {
public:
    ArrayBuilder() = default;
    explicit ArrayBuilder(std::size_t reserve) { items_.reserve(reserve); }
    ArrayBuilder& add(Value v)
    {
        items_.push_back(std::move(v));
        return *this;
    }
    std::size_t size() const { return items_.size(); }
    std::vector<Value>& items() { return items_; }
    Value build() { return Value::array(std::move(items_)); }

private:
    std::vector<Value> items_;
};

// Builds an immutable dictionary; setting a key again replaces its value in place,
// setting nil removes it.
class DictionaryBuilder {
public:
    DictionaryBuilder() = default;
    explicit DictionaryBuilder(const Value& dictionary); // starts from a copy
    DictionaryBuilder& set(std::string_view key, Value v);
    DictionaryBuilder& remove(std::string_view key);
    const Value* find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    Value build();

private:
    std::vector<std::pair<Value, Value>> entries_;
};

} // namespace tov::fd

template <> struct std::hash<tov::fd::Value> {
    std::size_t operator()(const tov::fd::Value& v) const noexcept { return v.hash(); }
};
