// Writing keyed archives (format in KeyedArchiver.h).
#include "foundation/KeyedArchiver.h"

#include "foundation/Coding.h"
#include "foundation/Runtime.h"

#include <bit>
#include <cstring>

namespace tov::fd {

namespace {

// Collects fields and objects into separate byte buffers and joins them into one archive at the
// end. Each encode call goes through beginField, which counts the field and writes its key, and
// then appends exactly one value to the current container. An object gets a container of its own,
// to which current_ points while its fields are written, and its parent stores only its index.
// Strings are pooled along the way, so the string table is complete only in finishEncoding, which
// puts it in front of the containers that refer to it. The first failure is kept and turns later
// encode calls into no-ops.
void putVarint(std::string& out, std::uint64_t v)
{
    // Seven bits per byte, lowest first, with the high bit set on all but the last. 300 becomes AC
    // 02: the low seven bits are 2C, and 2 remains. Zero still takes one byte.
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void putTag(std::string& out, archive::Tag tag)
{
    out.push_back(static_cast<char>(tag));
}

void putDouble(std::string& out, double d)
{
    // Stores the bit pattern rather than a printed number, so negative zero and NaN payloads are
    // kept.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

std::uint64_t zigzag(std::int64_t v)
{
    // Moves the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3. The right shift yields all ones for a negative number, which flips the
    // other bits.
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

} // namespace

Error archiveError(ArchiveError code, std::string_view description)
{
    return Error::withDescription(kArchiveErrorDomain, static_cast<long>(code), description);
}

KeyedArchiver::KeyedArchiver() = default;

void KeyedArchiver::fail(ArchiveError code, std::string_view description)
{
    // Later failures usually follow from the first, so only the first is kept.
    if (!error_)
        error_ = archiveError(code, description);
}

std::uint32_t KeyedArchiver::intern(std::string_view text)
{
    if (auto it = stringIndex_.find(text); it != stringIndex_.end())
        return it->second;
    auto index = static_cast<std::uint32_t>(stringStore_.size());
    stringStore_.emplace_back(text);
    // The map key must view the stored copy, because the caller's text may be temporary. The views
    // stay valid since appending to a deque does not move its existing strings.
    stringIndex_.emplace(stringStore_.back(), index);
    return index;
}

bool KeyedArchiver::beginField(std::string_view key)
{
    if (error_)
        return false;
    // The count goes up before the value is written, so a caller that gets true must append
    // exactly one value. If that value fails, the count no longer matches the body, but
    // finishEncoding then returns the error and not the bytes.
    ++current_->fieldCount;
    putVarint(out(), intern(key));
    return true;
}

void KeyedArchiver::encodeObject(const Value& value, std::string_view key)
{
    // nil is tested first so that neither the key nor the count is touched.
    if (value.isNil() || !beginField(key))
        return;
    writeValue(value);
}

void KeyedArchiver::encodeBool(bool value, std::string_view key)
{
    if (beginField(key))
        putTag(out(), value ? archive::kTrue : archive::kFalse);
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key)
{
    if (!beginField(key))
        return;
    putTag(out(), archive::kInt);
    putVarint(out(), zigzag(value));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key)
{
    if (!beginField(key))
        return;
    putTag(out(), archive::kDouble);
    putDouble(out(), value);
}

bool KeyedArchiver::enter()
{
    // Arrays, dictionaries and objects share this one counter, so level 200 is accepted and level
    // 201 fails. Each successful call needs a matching --depth_.
    if (depth_ + 1 > kMaxArchiveDepth) {
        fail(ArchiveError::TooDeep, "The value nests too deeply to archive.");
        return false;
    }
    ++depth_;
    return true;
}

void KeyedArchiver::writeValue(const Value& v)
{
    if (error_)
        return;
    switch (v.kind()) {
    // Reached for a nil inside an array or dictionary, where the element count is already written
    // and the place has to be filled.
    case Kind::Nil: putTag(out(), archive::kNil); return;
    case Kind::Null: putTag(out(), archive::kNull); return;
    case Kind::Bool: putTag(out(), v.asBool() ? archive::kTrue : archive::kFalse); return;
    case Kind::Int:
        putTag(out(), archive::kInt);
        putVarint(out(), zigzag(v.asInt()));
        return;
    case Kind::UInt:
        putTag(out(), archive::kUInt);
        putVarint(out(), v.asUInt());
        return;
    case Kind::Double:
        putTag(out(), archive::kDouble);
        putDouble(out(), v.asDouble());
        return;
    case Kind::Text:
        putTag(out(), archive::kText);
        // A text is stored as its index in the string table, so repeating it costs only the index.
        putVarint(out(), intern(v.text()));
        return;
    case Kind::Data:
        putTag(out(), archive::kData);
        putVarint(out(), v.bytes().size());
        out().append(reinterpret_cast<const char*>(v.bytes().data()), v.bytes().size());
        return;
    case Kind::Date:
        putTag(out(), archive::kDate);
        putDouble(out(), v.asDate().secondsSince1970);
        return;
    case Kind::Array:
        if (!enter())
            return;
        putTag(out(), archive::kArray);
        // The count precedes the items, and each item adds one value. After a failure the
        // remaining calls return at once and leave the body short, which is harmless as it is
        // never output.
        putVarint(out(), v.size());
        for (const Value& item : v.items())
            writeValue(item);
        --depth_;
        return;
    case Kind::Dictionary:
        if (!enter())
            return;
        putTag(out(), archive::kDictionary);
        putVarint(out(), v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const DictEntry& e = v.entryAt(i);
            putVarint(out(), intern(e.key.text()));
            writeValue(e.value);
        }
        --depth_;
        return;
    case Kind::Object: writeObject(v.object()); return;
    }
}

void KeyedArchiver::writeObject(const Ref<Object>& object)
{
    if (auto it = objectIndex_.find(object.get()); it != objectIndex_.end()) {
        // Still open means the walk came back to an object whose fields are being written, which
        // is a cycle. A finished object is merely shared: for an array [x, x], the second x writes
        // just the tag and the same index.
        if (open_[it->second]) {
            fail(ArchiveError::Cycle, "An object contains itself; cycles cannot be archived.");
            return;
        }
        putTag(out(), archive::kObject);
        putVarint(out(), it->second);
        return;
    }
    const Class* cls = object->objectClass();
    // Checked while writing because the reader has to find the class by name and create an
    // instance of it.
    if (!cls || !cls->canCreate()) {
        fail(ArchiveError::NotArchivable, "An object of class " + object->className() +
                                              " cannot be archived: it has no creatable runtime class.");
        return;
    }
    if (!enter())
        return;

    auto index = static_cast<std::uint32_t>(objects_.size());
    // The reference has to go out before current_ changes, as it belongs to the parent's body.
    putTag(out(), archive::kObject);
    putVarint(out(), index);
    objects_.emplace_back();
    objects_.back().className = intern(cls->name());
    // Registered before the fields are encoded, so that a reference back to this object is found
    // and recognised as open. The same index is used in objects_ and open_, so both must grow
    // together.
    objectIndex_.emplace(object.get(), index);
    keepAlive_.push_back(object);
    open_.push_back(true);

    Container* parent = current_;
    current_ = &objects_.back();
    // An object's own Coding takes precedence; the declared properties are only the fallback.
    if (auto* coding = dynamic_cast<const Coding*>(object.get()))
        coding->encodeWithCoder(*this);
    else
        encodeProperties(*object, *cls);
    current_ = parent;
    open_[index] = false;
    --depth_;
}

void KeyedArchiver::encodeProperties(const Object& object, const Class& cls)
{
    for (const Property* p : cls.properties()) {
        // Bool properties are written with a true or false tag. Other properties that are nil are
        // left out entirely, and the reader then leaves them as create() made them.
        if (p->type() == PropertyType::Bool)
            encodeBool(p->get(object).asBool(), p->name());
        else
            encodeObject(p->get(object), p->name());
    }
}

ErrorOr<std::vector<std::uint8_t>> KeyedArchiver::finishEncoding()
{
    if (error_)
        return *error_;
    // The length is given because kMagic has no terminating zero.
    std::string out(archive::kMagic, sizeof archive::kMagic);
    out.push_back(static_cast<char>(archive::kVersion));
    putVarint(out, stringStore_.size());
    for (const std::string& s : stringStore_) {
        putVarint(out, s.size());
        out += s;
    }
    putVarint(out, objects_.size());
    auto putContainer = [&out](const Container& c) {
        putVarint(out, c.fieldCount);
        out += c.body;
    };
    // Written in index order, since an object's position in this table is what references to it
    // mean.
    for (const Container& c : objects_) {
        putVarint(out, c.className);
        putContainer(c);
    }
    putContainer(root_);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

ErrorOr<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const Value& root, std::string_view key)
{
    KeyedArchiver archiver;
    // A nil root writes no field, so the archive is still valid and reading the key gives nil.
    archiver.encodeObject(root, key);
    return archiver.finishEncoding();
}

} // namespace tov::fd
