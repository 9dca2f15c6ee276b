// Reading keyed archives: a checking pass over the whole input, then values
// and objects built on demand from the checked bytes.
#include "foundation/KeyedUnarchiver.h"

#include "foundation/Coding.h"
#include "foundation/Runtime.h"

#include <simdjson.h>

#include <bit>
#include <cstring>

namespace tov::fd {

// Bounds-checked reading; past the end it answers zeros and stays failed.
class KeyedUnarchiver::Reader {
public:
    // Checks an archive completely and then builds values from it on demand. load() walks all
    // bytes once through a Reader, fills the string, object and field tables, and records for each
    // field only where its value starts. A decode call looks up the key among the fields of
    // current_, puts a new Reader at that offset and builds the value. Objects are created when
    // first referred to, with current_ switched to their own fields while they decode themselves,
    // and are then kept so that later references share them. Errors found while building are
    // stored, and decode calls made after that answer nil.
    Reader(const std::uint8_t* begin, const std::uint8_t* end) : p_(begin), end_(end) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    const std::uint8_t* position() const { return p_; }

    std::uint8_t byte()
    {
        if (p_ == end_)
            return failed();
        return *p_++;
    }
    std::uint64_t varint()
    {
        // The reverse of putVarint: AC 02 gives 2C plus 2 shifted left by 7, which is 300. The
        // result is 0 on failure, which is also a valid number, so callers have to consult ok() or
        // a later check that does.
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = byte();
            if (!ok_)
                return 0;
            // The tenth byte may carry only the top bit.
            if (shift == 63 && b > 1)
                return failed();
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        return failed();
    }
    double f64()
    {
        // Checked as a whole, so a truncated number consumes nothing piecemeal and fails at once.
        if (remaining() < 8)
            return failed();
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
        p_ += 8;
        return std::bit_cast<double>(bits);
    }
    // n bytes, or nullptr when fewer remain.
    const std::uint8_t* take(std::uint64_t n)
    {
        // Compares the count with what is left instead of advancing first, so a huge length cannot
        // move the pointer out of range. After a failure nothing remains, yet a request for 0
        // bytes still gets a pointer; only ok() tells that case apart.
        if (n > remaining()) {
            failed();
            return nullptr;
        }
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    // A count of items that need at least minBytes each must fit in what is left.
    bool countFits(std::uint64_t count, std::size_t minBytes)
    {
        // Dividing avoids the overflow that count * minBytes could have. With 10 bytes left and 2
        // per item, at most 5 items pass.
        if (count > remaining() / minBytes)
            failed();
        // Returns the overall state, so a failure while reading the count itself is reported here
        // too, even though that count came back as 0.
        return ok_;
    }

private:
    std::uint8_t failed()
    {
        ok_ = false;
        // Moving to the end makes later reads of a byte or number fail as well, so callers may
        // check once after several reads.
        p_ = end_;
        return 0;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

namespace {

Error corrupt(std::string_view what)
{
    return archiveError(ArchiveError::Corrupt, std::string("The archive is damaged: ") + std::string(what) + ".");
}

std::int64_t unzigzag(std::uint64_t v)
{
    // The reverse of zigzag: for 3, the halves are 1 and -1, and combining them by exclusive or
    // gives -2.
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

} // namespace

ErrorOr<KeyedUnarchiver> KeyedUnarchiver::open(std::span<const std::uint8_t> bytes)
{
    KeyedUnarchiver u;
    // Works on its own copy, so the caller's bytes may go away once open() returns.
    u.bytes_.assign(bytes.begin(), bytes.end());
    if (std::optional<Error> e = u.load())
        return std::move(*e);
    // Only possible after load(), which fills in root_. Decode calls on a fresh unarchiver
    // therefore look in the root container.
    u.current_ = u.root_;
    return u;
}

ErrorOr<Value> KeyedUnarchiver::unarchive(std::span<const std::uint8_t> bytes, std::string_view key)
{
    ErrorOr<KeyedUnarchiver> u = open(bytes);
    if (!u)
        return u.error();
    // A missing key gives nil without an error. The error has to be checked after decoding,
    // because cycles and too deep object nesting show up only when objects are built.
    Value v = u->decodeObject(key);
    if (const Error* e = u->error())
        return *e;
    return v;
}

std::optional<Error> KeyedUnarchiver::load()
{
    Reader r(bytes_.data(), bytes_.data() + bytes_.size());
    const std::uint8_t* magic = r.take(sizeof archive::kMagic);
    // Input shorter than the magic counts as a foreign file, not as a damaged archive.
    if (!magic || std::memcmp(magic, archive::kMagic, sizeof archive::kMagic) != 0)
        return archiveError(ArchiveError::NotAnArchive, "The data is not a keyed archive.");
    std::uint8_t version = r.byte();
    if (!r.ok())
        return corrupt("no version");
    if (version != archive::kVersion)
        return archiveError(ArchiveError::UnsupportedVersion,
                            "The archive has version " + std::to_string(version) + ", which cannot be read.");

    std::uint64_t stringCount = r.varint();
    // Every string needs at least its length byte. Checking this before reserving keeps a corrupt
    // count from asking for memory far beyond what the input could fill.
    if (!r.countFits(stringCount, 1))
        return corrupt("string count");
    strings_.reserve(stringCount);
    stringIndex_.reserve(stringCount);
    for (std::uint64_t i = 0; i < stringCount; ++i) {
        std::uint64_t length = r.varint();
        const std::uint8_t* at = r.take(length);
        if (!at)
            return corrupt("string runs past the end");
        std::string_view s(reinterpret_cast<const char*>(at), length);
        if (!simdjson::validate_utf8(s.data(), s.size()))
            return corrupt("string is not UTF-8");
        // Uniqueness is more than tidiness: findField turns a key into one index and compares only
        // indexes, so a second copy of a string would hide fields.
        if (!stringIndex_.emplace(s, static_cast<std::uint32_t>(i)).second)
            return corrupt("string stored twice");
        strings_.push_back(s);
    }
    // One slot per string, filled by text() when the string is first needed as a Value.
    stringValues_.resize(strings_.size());

    std::uint64_t objectCount = r.varint();
    // The smallest object takes two bytes: its class name index and a field count of 0.
    if (!r.countFits(objectCount, 2))
        return corrupt("object count");
    // Sized before any container is read, because an object may refer to a later one. The writer
    // gives the outer object index 0 and the one nested in it index 1, so checking object 0
    // already needs the full count.
    objects_.resize(objectCount);
    for (Entry& entry : objects_) {
        std::uint64_t className = r.varint();
        if (!r.ok() || className >= strings_.size())
            return corrupt("class name");
        // Classes are resolved for every object in the table, so an unknown one fails the load
        // even if nothing refers to it.
        entry.cls = Class::named(strings_[className]);
        if (!entry.cls || !entry.cls->canCreate())
            return archiveError(ArchiveError::UnknownClass,
                                "The archive holds an object of unknown class " + std::string(strings_[className]) + ".");
        if (std::optional<Error> e = readContainer(r, entry.fields))
            return e;
    }
    if (std::optional<Error> e = readContainer(r, root_))
        return e;
    // The root container ends the format, so leftover bytes mean that the input is not what it
    // claims to be.
    if (r.remaining() != 0)
        return corrupt("bytes after the end");
    return std::nullopt;
}

std::optional<Error> KeyedUnarchiver::readContainer(Reader& r, Span& span)
{
    std::uint64_t count = r.varint();
    if (!r.countFits(count, 2))
        return corrupt("field count");
    // All containers share one flat field list, and a span names its part of it. The part is
    // contiguous because skipValue adds no fields: nested objects appear only as indexes.
    span.first = fields_.size();
    span.count = count;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t key = r.varint();
        if (!r.ok() || key >= strings_.size())
            return corrupt("field key");
        // Records where the value's tag byte is, as an offset into bytes_ and not as a pointer.
        fields_.push_back({static_cast<std::uint32_t>(key), static_cast<std::size_t>(r.position() - bytes_.data())});
        if (std::optional<Error> e = skipValue(r, 0))
            return e;
    }
    return std::nullopt;
}

// Steps over one value and checks it without building anything. Object references are only
// range-checked and not followed, so this pass cannot loop on a cycle; materialize detects those.
std::optional<Error> KeyedUnarchiver::skipValue(Reader& r, unsigned depth)
{
    std::uint8_t tag = r.byte();
    if (!r.ok())
        return corrupt("value runs past the end");
    switch (tag) {
    case archive::kNil:
    case archive::kNull:
    case archive::kFalse:
    case archive::kTrue: return std::nullopt;
    case archive::kInt:
    case archive::kUInt: r.varint(); break;
    case archive::kDouble:
    case archive::kDate: r.f64(); break;
    case archive::kText:
        // If the index is truncated, varint() gives 0, which may pass this test; the ok() check
        // after the switch then catches it.
        if (r.varint() >= strings_.size())
            return corrupt("text index");
        break;
    case archive::kData: r.take(r.varint()); break;
    case archive::kArray:
    case archive::kDictionary: {
        // Counts only arrays and dictionaries within one field, starting from 0 for each. Nesting
        // that runs through objects is counted in depth_ during building.
        if (depth + 1 > kMaxArchiveDepth)
            return archiveError(ArchiveError::TooDeep, "The archive nests too deeply.");
        bool dictionary = tag == archive::kDictionary;
        std::uint64_t count = r.varint();
        // An array item needs at least a tag byte, a dictionary entry also a key index.
        if (!r.countFits(count, dictionary ? 2 : 1))
            return corrupt("container count");
        for (std::uint64_t i = 0; i < count; ++i) {
            if (dictionary && r.varint() >= strings_.size())
                return corrupt("dictionary key");
            if (std::optional<Error> e = skipValue(r, depth + 1))
                return e;
        }
        break;
    }
    case archive::kObject:
        if (r.varint() >= objects_.size())
            return corrupt("object index");
        break;
    default: return corrupt("unknown value tag");
    }
    if (!r.ok())
        return corrupt("value runs past the end");
    return std::nullopt;
}

void KeyedUnarchiver::fail(ArchiveError code, std::string_view description)
{
    if (!error_)
        error_ = archiveError(code, description);
}

const KeyedUnarchiver::Field* KeyedUnarchiver::findField(std::string_view key) const
{
    auto it = stringIndex_.find(key);
    // A key that is not in the string table cannot belong to any field, so no scan is needed.
    if (it == stringIndex_.end())
        return nullptr;
    // The last write of a key wins.
    for (std::size_t i = current_.count; i-- > 0;) {
        const Field& f = fields_[current_.first + i];
        if (f.key == it->second)
            return &f;
    }
    return nullptr;
}

Value KeyedUnarchiver::decodeObject(std::string_view key)
{
    const Field* f = findField(key);
    // Missing keys and earlier errors both answer nil; error() tells them apart.
    if (!f || error_)
        return Value();
    // The Reader runs to the end of the archive and not of the field, since the field's length is
    // not stored. The value's own encoding determines where reading stops.
    Reader r(bytes_.data() + f->offset, bytes_.data() + bytes_.size());
    return readValue(r);
}

bool KeyedUnarchiver::decodeBool(std::string_view key)
{
    Value v = decodeObject(key);
    // A value of another kind counts as false, and likewise as 0 in the two numeric decoders,
    // without setting an error.
    return v.isNumber() && v.boolValue();
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key)
{
    Value v = decodeObject(key);
    return v.isNumber() ? v.longLongValue() : 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key)
{
    Value v = decodeObject(key);
    return v.isNumber() ? v.doubleValue() : 0;
}

Value KeyedUnarchiver::text(std::uint64_t index)
{
    // Texts are shared: a long text referred to many times is built once.
    Value& v = stringValues_[index];
    if (v.isNil())
        v = Value(strings_[index]);
    return v;
}

// The bytes were checked by load(); the checks here only keep a reader that
// disagrees with them from going astray.
Value KeyedUnarchiver::readValue(Reader& r)
{
    std::uint8_t tag = r.byte();
    switch (tag) {
    case archive::kNil: return Value();
    case archive::kNull: return Value::null();
    case archive::kFalse: return Value(false);
    case archive::kTrue: return Value(true);
    case archive::kInt: return Value(unzigzag(r.varint()));
    case archive::kUInt: return Value(r.varint());
    case archive::kDouble: return Value(r.f64());
    case archive::kDate: return Value(Date{r.f64()});
    case archive::kText: {
        std::uint64_t index = r.varint();
        return index < strings_.size() ? text(index) : Value();
    }
    case archive::kData: {
        std::uint64_t length = r.varint();
        const std::uint8_t* at = r.take(length);
        return at ? Value::data(std::span<const std::uint8_t>(at, length)) : Value();
    }
    case archive::kArray:
    case archive::kDictionary: {
        // materialize uses the same counter, so arrays, dictionaries and objects nested in one
        // another add up to one limit, as they do in the writer.
        if (depth_ + 1 > kMaxArchiveDepth) {
            fail(ArchiveError::TooDeep, "The archive nests too deeply.");
            return Value();
        }
        ++depth_;
        std::uint64_t count = r.varint();
        if (!r.countFits(count, 1)) {
            // Every way out after the increment has to undo it, or later siblings would reach the
            // limit too early.
            --depth_;
            return Value();
        }
        Value result;
        if (tag == archive::kArray) {
            ArrayBuilder b(count);
            for (std::uint64_t i = 0; i < count && r.ok(); ++i)
                b.add(readValue(r));
            result = b.build();
        } else {
            std::vector<std::pair<Value, Value>> entries;
            entries.reserve(count);
            for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
                // Key and value are read in separate statements because their order in the bytes
                // is fixed, whereas the evaluation order of function arguments is not.
                std::uint64_t key = r.varint();
                Value value = readValue(r);
                if (key < strings_.size())
                    entries.emplace_back(text(key), std::move(value));
            }
            result = Value::dictionary(std::move(entries));
        }
        --depth_;
        return result;
    }
    case archive::kObject: {
        std::uint64_t index = r.varint();
        if (index >= objects_.size())
            return Value();
        return Value(materialize(index));
    }
    default: return Value();
    }
}

Ref<Object> KeyedUnarchiver::materialize(std::size_t index)
{
    Entry& entry = objects_[index];
    // Every reference to a finished object gets the same instance, which restores the sharing the
    // writer saw.
    if (entry.state == State::Done)
        return entry.object;
    // Reached when decoding an object's fields leads back to that object before it is finished.
    if (entry.state == State::Open) {
        fail(ArchiveError::Cycle, "The archive holds an object that contains itself.");
        return nullptr;
    }
    if (depth_ + 1 > kMaxArchiveDepth) {
        fail(ArchiveError::TooDeep, "The archive nests too deeply.");
        return nullptr;
    }
    // Set before any field is decoded, as this is what reveals a cycle. The reference to the entry
    // stays valid during the recursion because objects_ is sized in load() and does not grow here.
    entry.state = State::Open;
    Ref<Object> object = entry.cls->create();
    // Saved by value and restored below, so that the parent can go on decoding its own keys after
    // this object is done.
    Span parent = current_;
    current_ = entry.fields;
    ++depth_;
    if (auto* coding = dynamic_cast<Coding*>(object.get()))
        coding->initWithCoder(*this);
    else
        decodeProperties(*object, *entry.cls);
    --depth_;
    current_ = parent;
    entry.state = State::Done;
    entry.object = object;
    return object;
}

void KeyedUnarchiver::decodeProperties(Object& object, const Class& cls)
{
    for (const Property* p : cls.properties()) {
        // encodeProperties writes read-only properties as well, but they cannot be set, so their
        // stored values are passed over.
        if (p->isReadOnly())
            continue;
        Value v = decodeObject(p->name());
        // A property without a stored value keeps what create() gave it, so archives written
        // before a property was added still load.
        if (!v.isNil())
            p->set(object, v);
    }
}

} // namespace tov::fd
