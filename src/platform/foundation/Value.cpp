// Storage, conversions, equality and printed forms of the dynamic value.
#include "foundation/Value.h"

#include "foundation/Conversions.h"
#include "foundation/Runtime.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace tov::fd {

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Nil: return "nil";
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::UInt: return "uint";
    case Kind::Double: return "double";
    case Kind::Text: return "text";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    case Kind::Array: return "array";
    case Kind::Dictionary: return "dictionary";
    case Kind::Object: return "object";
    }
    // A value without a case above ends here, so the result is never a null pointer.
    return "?";
}

// The name comes from the class objectClass() gives; a null class falls back to the root name.
std::string Object::className() const
{
    if (const Class* c = objectClass())
        return c->name();
    return "NSObject";
}

// Gives "<", the class name, then ": " with the address and ">". The fixed buffer takes only the
// address part; the class name, which may have any length, is joined as a string.
std::string Object::description() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buf;
}

namespace {

// Text with its characters in the same allocation.
class TextHeap final : public detail::Heap {
public:
    // One block holds the TextHeap and, right behind it, the characters. The extra s.size() bytes
    // must be part of the request, and no terminating zero is stored, so readers depend on len_.
    static TextHeap* make(std::string_view s)
    {
        void* mem = ::operator new(sizeof(TextHeap) + s.size());
        auto* t = new (mem) TextHeap(s.size());
        std::memcpy(t->chars(), s.data(), s.size());
        return t;
    }
    std::string_view view() const { return {chars(), len_}; }

private:
    explicit TextHeap(std::size_t n) : Heap(Kind::Text), len_(n) {}
    // this + 1 is the first byte past the object, where make() put the characters.
    char* chars() { return reinterpret_cast<char*>(this + 1); }
    const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
    void destroy() noexcept override
    {
        // The block came from a raw operator new larger than the class, so the destructor is run
        // by hand and the whole block is then given back with the matching operator delete.
        this->~TextHeap();
        ::operator delete(static_cast<void*>(this));
    }
    std::size_t len_;
};

// Owns a copy of the bytes, so the caller's span may go away after construction.
class DataHeap final : public detail::Heap {
public:
    explicit DataHeap(std::span<const std::uint8_t> b) : Heap(Kind::Data), bytes(b.begin(), b.end()) {}
    std::vector<std::uint8_t> bytes;
};

// Holds a counted reference, which keeps the object alive as long as this cell.
class ObjectHeap final : public detail::Heap {
public:
    explicit ObjectHeap(Ref<Object> o) : Heap(Kind::Object), obj(std::move(o)) {}
    Ref<Object> obj;
};

class VectorArray final : public ArrayStorage {
public:
    explicit VectorArray(std::vector<Value> v) : vec_(std::move(v))
    {
        // items_ points into vec_'s own buffer. That holds because vec_ is never changed after
        // construction; growing it later would leave items_ and count_ stale.
        items_ = vec_.data();
        count_ = vec_.size();
    }

private:
    std::vector<Value> vec_;
};

std::uint64_t hashBytes(std::string_view s) noexcept
{
    // FNV-1a: short keys dominate, and it is cheap to inline.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Insertion-ordered entries; an open-addressing index once it pays off.
// Duplicate keys collapse: the last value wins at the first key's position.
class OrderedDictionary final : public DictionaryStorage {
public:
    // Up to eight raw entries are kept without an index and compared one by one; index_ then stays
    // empty, which is how find() knows which way to search. With a=1, b=2, a=3 the result is a=3,
    // b=2.
    explicit OrderedDictionary(std::vector<DictEntry> raw)
    {
        if (raw.size() <= kLinearLimit) {
            entries_.reserve(raw.size());
            for (DictEntry& e : raw) {
                if (DictEntry* same = linearFind(e.key.text())) {
                    same->value = std::move(e.value);
                    continue;
                }
                entries_.push_back(std::move(e));
            }
            return;
        }
        // A power of two lets probe() wrap with a mask, and at least twice the entry count leaves
        // half the slots free, so a search for an absent key comes to an end. Nine entries ask for
        // 18 and get 32 slots.
        std::size_t cap = std::bit_ceil(raw.size() * 2);
        index_.assign(cap, 0);
        entries_.reserve(raw.size());
        for (DictEntry& e : raw) {
            std::uint32_t* slot = probe(e.key.text());
            // A filled slot means the key is already stored: only the value is replaced, and the
            // entry keeps its place.
            if (*slot != 0) {
                entries_[*slot - 1].value = std::move(e.value);
                continue;
            }
            // The entry goes in first, so the new size is its position plus one: the first entry
            // stores 1, leaving 0 to mean free.
            entries_.push_back(std::move(e));
            *slot = static_cast<std::uint32_t>(entries_.size());
        }
    }
    std::size_t size() const override { return entries_.size(); }
    const DictEntry& entryAt(std::size_t i) const override { return entries_[i]; }
    const Value* find(std::string_view key) const override
    {
        if (index_.empty()) {
            for (const DictEntry& e : entries_)
                if (e.key.text() == key)
                    return &e.value;
            return nullptr;
        }
        // probe() is not const because the constructor writes through the slot it returns; here
        // the slot is only read.
        std::uint32_t at = *const_cast<OrderedDictionary*>(this)->probe(key);
        return at ? &entries_[at - 1].value : nullptr;
    }

private:
    static constexpr std::size_t kLinearLimit = 8;
    DictEntry* linearFind(std::string_view key)
    {
        for (DictEntry& e : entries_)
            if (e.key.text() == key)
                return &e;
        return nullptr;
    }
    // The slot holding the key, or the free slot where it would go.
    std::uint32_t* probe(std::string_view key)
    {
        // Needs a non-empty index_ whose size is a power of two. A collision moves on to the next
        // slot and wraps at the end: in 32 slots, 31 is followed by 0. The full key is compared,
        // as different keys may share a slot.
        std::size_t mask = index_.size() - 1;
        for (std::size_t slot = hashBytes(key) & mask;; slot = (slot + 1) & mask) {
            std::uint32_t at = index_[slot];
            if (at == 0 || entries_[at - 1].key.text() == key)
                return &index_[slot];
        }
    }
    std::vector<DictEntry> entries_;
    std::vector<std::uint32_t> index_; // entry position + 1; 0 is free
};

// One shared nil, so that lookups returning a reference have something lasting to refer to when
// nothing is found.
const Value& nilValue()
{
    static const Value nil;
    return nil;
}

// Serves entryAt() as nilValue() serves the value lookups.
const DictEntry& emptyEntry()
{
    static const DictEntry e;
    return e;
}

// Keys are text; anything else is keyed by its printed form.
std::vector<DictEntry> textKeyed(std::vector<std::pair<Value, Value>> in)
{
    std::vector<DictEntry> out;
    out.reserve(in.size());
    // The number 5 becomes the key "5", so it meets a text key "5" and the two collapse in
    // OrderedDictionary. A nil key becomes the empty text, since stringValue() gives that for nil.
    for (auto& [k, v] : in)
        out.push_back(DictEntry{k.isText() ? std::move(k) : Value(k.stringValue()), std::move(v)});
    return out;
}

} // namespace

// Stops the build when a change to the fields alters the size of a Value.
static_assert(sizeof(Value) == 16);

// Text of up to kInlineText bytes is stored within the Value itself and needs no allocation;
// longer text is copied into a TextHeap. text() has to make the same distinction when reading.
Value::Value(std::string_view s)
{
    clearBits();
    kind_ = Kind::Text;
    if (s.size() <= kInlineText) {
        inlineLen_ = static_cast<std::uint8_t>(s.size());
        if (s.empty())
            return; // a default view has no data pointer to copy from
        std::memcpy(reinterpret_cast<char*>(this) + offsetof(Value, inline_), s.data(), s.size());
        return;
    }
    setHeap(Kind::Text, TextHeap::make(s));
}

Value::Value(Ref<Object> obj)
{
    clearBits();
    // No ObjectHeap is ever made around a null reference; the value stays as clearBits() left it.
    // Code that handles Kind::Object calls through the reference without a check and relies on
    // this.
    if (!obj)
        return;
    setHeap(Kind::Object, new ObjectHeap(std::move(obj)));
}

Value Value::data(std::span<const std::uint8_t> b)
{
    Value v;
    v.setHeap(Kind::Data, new DataHeap(b));
    return v;
}

Value Value::data(std::string_view b)
{
    // Only the pointer type changes, from char to unsigned byte; the bytes are copied by the
    // overload called here.
    return data(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

Value Value::array(std::vector<Value> items)
{
    return adoptArray(new VectorArray(std::move(items)));
}

Value Value::dictionary(std::vector<std::pair<Value, Value>> entries)
{
    // Keys are turned into text first, because OrderedDictionary compares them only by text().
    return adoptDictionary(new OrderedDictionary(textKeyed(std::move(entries))));
}

Value Value::dictionary(std::initializer_list<std::pair<std::string_view, Value>> entries)
{
    std::vector<std::pair<Value, Value>> v;
    v.reserve(entries.size());
    // Elements of an initializer list are const, so the values are copied here, not moved. Their
    // order is kept.
    for (const auto& [k, val] : entries)
        v.emplace_back(Value(k), val);
    return dictionary(std::move(v));
}

// Wraps the storage as it is, without copying its items; array() hands over a VectorArray straight
// from new.
Value Value::adoptArray(ArrayStorage* s) noexcept
{
    Value v;
    v.setHeap(Kind::Array, s);
    return v;
}

Value Value::adoptDictionary(DictionaryStorage* s) noexcept
{
    Value v;
    v.setHeap(Kind::Dictionary, s);
    return v;
}

// The view borrows. For short text it points into this very Value, so it must not outlive the
// Value, not even when a copy lives on; for long text it points into the heap cell. Other kinds
// give an empty view.
std::string_view Value::text() const noexcept
{
    if (kind_ != Kind::Text)
        return {};
    if (heap_)
        return static_cast<const TextHeap*>(u_.heap)->view();
    return {reinterpret_cast<const char*>(this) + offsetof(Value, inline_), inlineLen_};
}

std::span<const std::uint8_t> Value::bytes() const noexcept
{
    if (kind_ != Kind::Data)
        return {};
    // The span refers to the heap cell's own bytes and is valid only while that cell lives.
    return static_cast<const DataHeap*>(u_.heap)->bytes;
}

Ref<Object> Value::object() const
{
    if (kind_ != Kind::Object)
        return nullptr;
    return static_cast<const ObjectHeap*>(u_.heap)->obj;
}

// Counts array items or dictionary entries; every other kind gives 0, text and data included,
// whatever their length.
std::size_t Value::size() const noexcept
{
    if (kind_ == Kind::Array)
        return static_cast<const ArrayStorage*>(u_.heap)->items().size();
    if (kind_ == Kind::Dictionary)
        return static_cast<const DictionaryStorage*>(u_.heap)->size();
    return 0;
}

std::span<const Value> Value::items() const noexcept
{
    if (kind_ != Kind::Array)
        return {};
    return static_cast<const ArrayStorage*>(u_.heap)->items();
}

// An index past the end, or a value that is no array, gives the shared nil instead of failing.
const Value& Value::at(std::size_t i) const noexcept
{
    auto all = items();
    return i < all.size() ? all[i] : nilValue();
}

// A null result means either no such key or no dictionary at all. A found pointer leads into the
// storage and lives no longer than it.
const Value* Value::find(std::string_view key) const noexcept
{
    if (kind_ != Kind::Dictionary)
        return nullptr;
    return static_cast<const DictionaryStorage*>(u_.heap)->find(key);
}

// Since a miss gives a nil Value, lookups can be chained: with "a" absent, v["a"]["b"] is nil too.
const Value& Value::operator[](std::string_view key) const noexcept
{
    const Value* v = find(key);
    return v ? *v : nilValue();
}

const DictEntry& Value::entryAt(std::size_t i) const noexcept
{
    // The range is checked here because OrderedDictionary::entryAt() indexes its vector unchecked.
    if (kind_ != Kind::Dictionary || i >= size())
        return emptyEntry();
    return static_cast<const DictionaryStorage*>(u_.heap)->entryAt(i);
}

std::vector<std::string> Value::keys() const
{
    std::vector<std::string> out;
    out.reserve(size());
    if (kind_ != Kind::Dictionary)
        return out;
    // Keys come out in the storage's entry order, which for OrderedDictionary is the order of
    // first insertion.
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back(entryAt(i).key.text());
    return out;
}

const char* Value::containerClassName() const noexcept
{
    if (kind_ == Kind::Array)
        return static_cast<const ArrayStorage*>(u_.heap)->containerClassName();
    if (kind_ == Kind::Dictionary)
        return static_cast<const DictionaryStorage*>(u_.heap)->containerClassName();
    return "";
}

bool Value::boolValue() const noexcept
{
    switch (kind_) {
    case Kind::Bool: return u_.b;
    case Kind::Int: return u_.i != 0;
    case Kind::UInt: return u_.u != 0;
    // NaN compares unequal to 0 and so reads as true.
    case Kind::Double: return u_.d != 0;
    case Kind::Text: return textBoolValue(text());
    default: return false;
    }
}

std::int64_t Value::longLongValue() const noexcept
{
    switch (kind_) {
    case Kind::Bool: return u_.b ? 1 : 0;
    case Kind::Int: return u_.i;
    // Values above INT64_MAX wrap to negative ones: 18446744073709551615 gives -1. numbersEqual()
    // has to sort these out before it compares through this method.
    case Kind::UInt: return static_cast<std::int64_t>(u_.u);
    case Kind::Double: return doubleToInt64(u_.d);
    case Kind::Text: return textLongLongValue(text());
    // A date gives 0 here, although doubleValue() returns its number.
    default: return 0;
    }
}

int Value::intValue() const noexcept
{
    if (kind_ == Kind::Text)
        return textIntValue(text());
    // Text has its own conversion above; the other kinds go through the 64-bit value and keep its
    // low 32 bits, so 4294967297 gives 1.
    return static_cast<int>(longLongValue());
}

std::uint64_t Value::unsignedLongLongValue() const noexcept
{
    if (kind_ == Kind::UInt)
        return u_.u;
    // Negative numbers wrap: -1 gives 18446744073709551615.
    return static_cast<std::uint64_t>(longLongValue());
}

double Value::doubleValue() const noexcept
{
    switch (kind_) {
    case Kind::Bool: return u_.b ? 1 : 0;
    // Beyond 2^53 not every integer has a double, so the result may be rounded: 9007199254740993
    // gives 9007199254740992.
    case Kind::Int: return static_cast<double>(u_.i);
    case Kind::UInt: return static_cast<double>(u_.u);
    case Kind::Double: return u_.d;
    case Kind::Text: return textDoubleValue(text());
    case Kind::Date: return u_.d;
    default: return 0;
    }
}

std::string Value::stringValue() const
{
    if (kind_ == Kind::Text)
        return std::string(text());
    // Nil gives empty text here, while description() prints "(null)" for it.
    if (kind_ == Kind::Nil)
        return {};
    return description();
}

namespace {

void appendDescription(const Value& v, std::string& out, int indent, bool nested);

void appendIndent(std::string& out, int indent)
{
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

// Text inside a container is quoted unless it is a plain word.
void appendNestedText(std::string_view s, std::string& out)
{
    // Bytes are taken as unsigned so that those of non-ASCII UTF-8 characters pass the 0x80 test
    // and stay unquoted. Empty text is not plain and prints as two quotes; a blank or a hyphen
    // also brings quotes.
    bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '$' || c == '/' || c == ':' || c >= 0x80;
    });
    if (plain) {
        out.append(s);
        return;
    }
    out.push_back('"');
    for (char c : s) {
        // Quotes and backslashes get a backslash in front; a newline is written as a backslash and
        // an n, which keeps the entry on one line.
        if (c == '"' || c == '\\')
            out.push_back('\\');
        if (c == '\n') {
            out.append("\\n");
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// Appends to out, calling itself for the items of containers. indent is the level of the closing
// bracket, with items one level deeper. nested is false only for the outermost value, whose text
// is printed without quotes.
void appendDescription(const Value& v, std::string& out, int indent, bool nested)
{
    switch (v.kind()) {
    case Kind::Array: {
        auto items = v.items();
        out.append("(");
        if (items.empty()) {
            out.append(")");
            return;
        }
        out.append("\n");
        for (std::size_t i = 0; i < items.size(); ++i) {
            appendIndent(out, indent + 1);
            appendDescription(items[i], out, indent + 1, true);
            // Array items have commas between them and none after the last; dictionary entries
            // each end with a semicolon.
            out.append(i + 1 < items.size() ? ",\n" : "\n");
        }
        appendIndent(out, indent);
        out.append(")");
        return;
    }
    case Kind::Dictionary: {
        out.append("{");
        if (v.empty()) {
            out.append("}");
            return;
        }
        out.append("\n");
        for (std::size_t i = 0; i < v.size(); ++i) {
            const DictEntry& e = v.entryAt(i);
            appendIndent(out, indent + 1);
            appendNestedText(e.key.text(), out);
            out.append(" = ");
            // The platform indents a nested container once more after the "=".
            if ((e.value.isArray() || e.value.isDictionary()) && !e.value.empty())
                appendIndent(out, indent + 1);
            // Only the opening bracket gets the extra indent. For a key a holding an array of 1,
            // the line reads four blanks, "a = ", four more blanks and "("; the 1 then stands at
            // eight blanks and the ")" at four.
            appendDescription(e.value, out, indent + 1, true);
            out.append(";\n");
        }
        appendIndent(out, indent);
        out.append("}");
        return;
    }
    case Kind::Text:
        if (nested)
            appendNestedText(v.text(), out);
        else
            out.append(v.text());
        return;
    // The kinds left over print themselves; description() calls back into this function only for
    // containers, so the two cannot loop.
    default: out.append(v.description());
    }
}

} // namespace

std::string Value::description() const
{
    switch (kind_) {
    case Kind::Nil: return "(null)";
    case Kind::Null: return "<null>";
    case Kind::Bool: return u_.b ? "1" : "0";
    case Kind::Int: return std::to_string(u_.i);
    case Kind::UInt: return std::to_string(u_.u);
    case Kind::Double: return formatDouble(u_.d);
    case Kind::Text: return std::string(text());
    case Kind::Data: return describeData(bytes());
    case Kind::Date: return describeDate(u_.d);
    case Kind::Object: return object()->description();
    case Kind::Array:
    case Kind::Dictionary: {
        std::string out;
        appendDescription(*this, out, 0, false);
        return out;
    }
    }
    return {};
}

namespace {

// Integral doubles compare and hash like the integer they hold.
bool integralDouble(double d, std::int64_t& out)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused. The upper
    // bound is exclusive because 2^63 no longer fits, and the check has to come before the cast,
    // which is undefined outside the range. On false, out is left unset.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d))
        return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

// Exact comparison of an integer value with a double.
bool integerEqualsDouble(const Value& integer, double d)
{
    // Refuses fractions, and NaN as well, since it differs from itself. Infinity passes this line
    // and is stopped by the range checks below.
    if (d != std::trunc(d))
        return false;
    // The double is converted to an integer, not the other way round, which would round: UInt
    // 9007199254740993 stays different from the double 9007199254740992.
    if (integer.isUInt())
        return d >= 0 && d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == integer.asUInt();
    std::int64_t i;
    return integralDouble(d, i) && i == integer.longLongValue();
}

bool numbersEqual(const Value& a, const Value& b)
{
    if (a.isDouble() && b.isDouble())
        return a.asDouble() == b.asDouble();
    if (a.isDouble())
        return integerEqualsDouble(b, a.asDouble());
    if (b.isDouble())
        return integerEqualsDouble(a, b.asDouble());
    // A UInt above INT64_MAX would turn negative in longLongValue(), and 18446744073709551615
    // would then equal the Int -1. Such a value can equal only another UInt; once they are ruled
    // out, both sides fit the signed comparison.
    auto bigU = [](const Value& v) { return v.isUInt() && v.asUInt() > static_cast<std::uint64_t>(INT64_MAX); };
    if (bigU(a) || bigU(b))
        return a.isUInt() && b.isUInt() && a.asUInt() == b.asUInt();
    return a.longLongValue() == b.longLongValue();
}

} // namespace

bool Value::isEqual(const Value& o) const noexcept
{
    // Numbers are compared before the kinds are, so Int 1 equals Double 1.0.
    if (isNumber() && o.isNumber())
        return numbersEqual(*this, o);
    if (kind_ != o.kind_)
        return false;
    // Values sharing one heap cell are equal without a look inside, which also saves walking large
    // containers.
    if (isHeap() && u_.heap == o.u_.heap)
        return true;
    switch (kind_) {
    case Kind::Nil:
    case Kind::Null: return true;
    case Kind::Text: return text() == o.text();
    case Kind::Data: {
        auto a = bytes(), b = o.bytes();
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    case Kind::Date: return u_.d == o.u_.d;
    case Kind::Object: return object()->isEqual(*o.object());
    case Kind::Array: {
        auto a = items(), b = o.items();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!a[i].isEqual(b[i]))
                return false;
        return true;
    }
    case Kind::Dictionary: {
        if (size() != o.size())
            return false;
        // Entry order does not matter: with equal counts and unique keys, finding each key of one
        // side in the other is enough.
        for (std::size_t i = 0; i < size(); ++i) {
            const DictEntry& e = entryAt(i);
            const Value* other = o.find(e.key.text());
            if (!other || !e.value.isEqual(*other))
                return false;
        }
        return true;
    }
    default: return false;
    }
}

std::size_t Value::hash() const noexcept
{
    switch (kind_) {
    case Kind::Nil: return 0;
    case Kind::Null: return 0x6e756c6c;
    case Kind::Bool:
    case Kind::Int: return std::hash<std::int64_t>{}(longLongValue());
    case Kind::UInt: return std::hash<std::uint64_t>{}(u_.u);
    case Kind::Double: {
        std::int64_t i;
        if (integralDouble(u_.d, i))
            return std::hash<std::int64_t>{}(i);
        return std::hash<double>{}(u_.d);
    }
    case Kind::Text: return hashBytes(text());
    case Kind::Data: {
        auto b = bytes();
        return hashBytes(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case Kind::Date: return std::hash<double>{}(u_.d);
    case Kind::Object: return object()->hash();
    // Containers hash by count, so equal containers agree whatever their storage.
    case Kind::Array:
    case Kind::Dictionary: return size();
    }
    return 0;
}

// Copies the entries, so building changes nothing in the source dictionary. A nil value has size 0
// and gives an empty start.
DictionaryBuilder::DictionaryBuilder(const Value& dictionary)
{
    entries_.reserve(dictionary.size());
    for (std::size_t i = 0; i < dictionary.size(); ++i) {
        const DictEntry& e = dictionary.entryAt(i);
        entries_.emplace_back(e.key, e.value);
    }
}

// An existing key keeps its place and gets the new value; a new key goes to the end. Setting nil
// removes the key. Each call scans the entries from the start.
DictionaryBuilder& DictionaryBuilder::set(std::string_view key, Value v)
{
    if (v.isNil())
        return remove(key);
    for (auto& [k, val] : entries_) {
        if (k.text() == key) {
            val = std::move(v);
            return *this;
        }
    }
    entries_.emplace_back(Value(key), std::move(v));
    return *this;
}

DictionaryBuilder& DictionaryBuilder::remove(std::string_view key)
{
    // An absent key leaves the entries as they are.
    std::erase_if(entries_, [&](const auto& e) { return e.first.text() == key; });
    return *this;
}

// The pointer leads into entries_ and may dangle after the next set(), remove() or build().
const Value* DictionaryBuilder::find(std::string_view key) const
{
    for (const auto& [k, val] : entries_)
        if (k.text() == key)
            return &val;
    return nullptr;
}

// Moves the entries out and leaves the builder empty, so a second build() without new keys gives
// an empty dictionary. Keys made by set() are text already, which is why textKeyed() is not needed
// here.
Value DictionaryBuilder::build()
{
    std::vector<DictEntry> out;
    out.reserve(entries_.size());
    for (auto& [k, v] : entries_)
        out.push_back(DictEntry{std::move(k), std::move(v)});
    entries_.clear();
    return Value::adoptDictionary(new OrderedDictionary(std::move(out)));
}

} // namespace tov::fd
