// Binary property lists ("bplist00"): an object table, an offset table and a
// 32-byte trailer. The reader trusts nothing in the bytes; the writer lays the
// objects out depth first, one object per value (no sharing).
#include "foundation/PropertyList.h"

#include "foundation/Text.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tov::fd {

namespace {

constexpr std::string_view kMagic = "bplist00";
// Counted from the end of the input; the offset table must end before it.
constexpr std::size_t kTrailerSize = 32;
// Seconds between 1970-01-01 and 2001-01-01, the binary form's date origin.
constexpr double kDateOrigin = 978307200.0;

Error malformedBinary(std::string_view text)
{
    return Error::withDescription(kPropertyListErrorDomain, static_cast<long>(PropertyListError::Malformed), text);
}

// The caller has checked that `size` bytes are there. Sizes up to 8 fit the result; the bytes 01
// 2C give 300.
std::uint64_t readBigEndian(const unsigned char* p, std::size_t size)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Decodes from the top object down: read() checks the trailer, object() guards each reference, and
// decode() turns the bytes into a value, calling object() again for the children of arrays and
// dictionaries. Values are built on the way back up, and the first error ends the whole read.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size())
    {
    }

    ErrorOr<Value> read()
    {
        // At least 40 bytes, so the magic and the trailer cannot overlap and the trailer pointer
        // stays inside the input.
        if (size_ < kMagic.size() + kTrailerSize ||
            std::memcmp(data_, kMagic.data(), kMagic.size()) != 0)
            return malformedBinary("Not a binary property list");
        const unsigned char* trailer = data_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        std::uint64_t count = readBigEndian(trailer + 8, 8);
        std::uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        // Must precede the table check, which divides by the offset size; the upper limit keeps
        // each number within the 64 bits of readBigEndian().
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return malformedBinary("Bad sizes in the binary property list trailer");
        std::size_t tableLimit = size_ - kTrailerSize;
        // Dividing the room by the entry size avoids a product that could overflow. In a 100-byte
        // input with the table at 60 and one-byte offsets, 68 - 60 leaves room for at most 8
        // objects. The same limit bounds the two vectors sized below.
        if (count == 0 || top >= count || tableOffset_ < kMagic.size() || tableOffset_ > tableLimit ||
            count > (tableLimit - tableOffset_) / offsetSize_)
            return malformedBinary("Bad object table in the binary property list");
        count_ = static_cast<std::size_t>(count);
        cache_.assign(count_, std::nullopt);
        state_.assign(count_, 0);
        return object(static_cast<std::size_t>(top), 0);
    }

private:
    // Expects `ref` below count_; the table check in read() then keeps this read inside the offset
    // table.
    ErrorOr<std::size_t> offsetOf(std::size_t ref) const
    {
        std::uint64_t offset = readBigEndian(data_ + tableOffset_ + ref * offsetSize_, offsetSize_);
        // Objects lie between the magic and the offset table, so an accepted offset has at least
        // its marker byte to read.
        if (offset < kMagic.size() || offset >= tableOffset_)
            return malformedBinary("Object offset outside the object area");
        return static_cast<std::size_t>(offset);
    }

    // Subtracts instead of adding, so a huge length from the input cannot wrap around and pass.
    // The limit is the start of the offset table, not the end of the input.
    bool fits(std::size_t at, std::uint64_t length) const { return at <= tableOffset_ && length <= tableOffset_ - at; }

    // The element count of a marker: its low nibble, or an integer object after it.
    ErrorOr<std::uint64_t> countAt(std::size_t& at, unsigned char marker) const
    {
        // A low nibble of 15 is no count but says that an integer object follows. The bytes 5F 10
        // 14 mean a string of 20 characters: 10 announces a one-byte integer and 14 is its value.
        // `at` is left on the first byte of the content.
        if ((marker & 0x0F) != 0x0F)
            return static_cast<std::uint64_t>(marker & 0x0F);
        if (!fits(at, 1) || (data_[at] & 0xF0) != 0x10)
            return malformedBinary("Bad count in the binary property list");
        std::size_t width = std::size_t(1) << (data_[at] & 0x0F);
        ++at;
        if (width > 8 || !fits(at, width))
            return malformedBinary("Bad count in the binary property list");
        std::uint64_t n = readBigEndian(data_ + at, width);
        at += width;
        return n;
    }

    // The caller has checked that the reference's bytes are there. What passes is a valid index,
    // which object() uses on cache_ and state_ without a further check.
    ErrorOr<std::size_t> refAt(std::size_t at) const
    {
        std::uint64_t ref = readBigEndian(data_ + at, refSize_);
        if (ref >= count_)
            return malformedBinary("Object reference past the object table");
        return static_cast<std::size_t>(ref);
    }

    // Several parents may refer to the same object: it is decoded once and later references get
    // the cached value. An object met again while its own children are still being read contains
    // itself, and is refused. The depth limit bounds the recursion for long chains without a
    // cycle.
    ErrorOr<Value> object(std::size_t ref, int depth)
    {
        if (cache_[ref])
            return *cache_[ref];
        if (state_[ref] == 1)
            return malformedBinary("Binary property list refers to itself");
        if (depth > PropertyList::kMaxDepth)
            return Error::withDescription(kPropertyListErrorDomain, static_cast<long>(PropertyListError::TooDeep),
                                          "Property list nested too deeply");
        // Set for as long as decode() is reading the children, so a reference back from any of
        // them is seen.
        state_[ref] = 1;
        ErrorOr<Value> v = decode(ref, depth);
        state_[ref] = 0;
        if (v.ok())
            cache_[ref] = v.value();
        return v;
    }

    // The marker's high nibble selects the type; its low nibble holds a size exponent, a count or
    // part of a fixed code. Each case checks the length with fits() before it touches the content.
    ErrorOr<Value> decode(std::size_t ref, int depth)
    {
        auto start = TOV_TRY(offsetOf(ref));
        std::size_t at = start;
        unsigned char marker = data_[at++];
        unsigned char low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                return Value(false);
            if (marker == 0x09)
                return Value(true);
            return malformedBinary("Unsupported value in the binary property list");
        case 0x1: {
            // The low nibble is a power of two: 0 means one byte, 3 means eight. Widths above 16
            // are refused before anything is read.
            std::size_t width = std::size_t(1) << low;
            if (width > 16 || !fits(at, width))
                return malformedBinary("Bad integer in the binary property list");
            if (width == 16) {
                // The sixteen-byte form is accepted when its upper half is zero and yields an
                // unsigned value, which lets numbers above the signed 64-bit range through.
                if (readBigEndian(data_ + at, 8) != 0)
                    return malformedBinary("Integer beyond 64 bits in the binary property list");
                return Value(static_cast<std::uint64_t>(readBigEndian(data_ + at + 8, 8)));
            }
            // Integers shorter than eight bytes are taken as unsigned, so the single byte FF is
            // 255; an eight-byte integer with its top bit set comes out negative.
            std::uint64_t raw = readBigEndian(data_ + at, width);
            if (width == 8)
                return Value(static_cast<std::int64_t>(raw));
            return Value(static_cast<std::int64_t>(raw));
        }
        case 0x2: {
            if (low == 2 && fits(at, 4)) {
                std::uint32_t bits = static_cast<std::uint32_t>(readBigEndian(data_ + at, 4));
                float f;
                // Copies the bit pattern rather than converting the number: 3F 80 00 00 becomes
                // 1.0, then widened to double.
                std::memcpy(&f, &bits, 4);
                return Value(static_cast<double>(f));
            }
            if (low == 3 && fits(at, 8)) {
                std::uint64_t bits = readBigEndian(data_ + at, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return Value(d);
            }
            return malformedBinary("Bad real in the binary property list");
        }
        case 0x3: {
            if (marker != 0x33 || !fits(at, 8))
                return malformedBinary("Bad date in the binary property list");
            std::uint64_t bits = readBigEndian(data_ + at, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            // Infinities and NaN are no point in time; flatten() refuses them for dates as well.
            if (!std::isfinite(d))
                return malformedBinary("Bad date in the binary property list");
            // Stored seconds count from 2001, those of Date from 1970: a stored 0 becomes
            // 978307200.
            return Value(Date{d + kDateOrigin});
        }
        case 0x4: {
            auto n = countAt(at, marker);
            if (!n)
                return n.error();
            if (!fits(at, *n))
                return malformedBinary("Data past the end of the binary property list");
            return Value::data(std::span<const std::uint8_t>(data_ + at, static_cast<std::size_t>(*n)));
        }
        case 0x5: {
            auto n = countAt(at, marker);
            if (!n)
                return n.error();
            if (!fits(at, *n))
                return malformedBinary("String past the end of the binary property list");
            std::string text;
            text.reserve(static_cast<std::size_t>(*n));
            for (std::size_t i = 0; i < *n; ++i) {
                unsigned char c = data_[at + i];
                if (c < 0x80) {
                    text += static_cast<char>(c);
                } else { // Latin-1 beyond ASCII
                    // Such a character takes two bytes in UTF-8: E9 becomes C3 A9.
                    text += static_cast<char>(0xC0 | (c >> 6));
                    text += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return Value(text);
        }
        case 0x6: {
            auto n = countAt(at, marker);
            if (!n)
                return n.error();
            // The first test keeps the doubling from overflowing: a count of 2^63 would double to
            // 0 and pass fits().
            if (*n > tableOffset_ / 2 || !fits(at, *n * 2))
                return malformedBinary("String past the end of the binary property list");
            std::u16string units(static_cast<std::size_t>(*n), u'\0');
            // Units are assembled from big-endian pairs, so the result does not depend on the
            // machine's byte order.
            for (std::size_t i = 0; i < units.size(); ++i)
                units[i] = static_cast<char16_t>(readBigEndian(data_ + at + 2 * i, 2));
            return Value(text::toUtf8(units));
        }
        case 0xA: {
            auto n = countAt(at, marker);
            if (!n)
                return n.error();
            // As for strings, the count is limited before it is multiplied. This also keeps the
            // reserve below in proportion to the input.
            if (*n > tableOffset_ / refSize_ || !fits(at, *n * refSize_))
                return malformedBinary("Array past the end of the binary property list");
            std::vector<Value> items;
            items.reserve(static_cast<std::size_t>(*n));
            for (std::size_t i = 0; i < *n; ++i) {
                auto r = TOV_TRY(refAt(at + i * refSize_));
                auto item = TOV_TRY(object(r, depth + 1));
                items.push_back(std::move(item));
            }
            return Value::array(std::move(items));
        }
        case 0xD: {
            auto n = TOV_TRY(countAt(at, marker));
            // Each entry takes two references, one for the key and one for the value.
            if (n > tableOffset_ / (2 * refSize_) || !fits(at, n * 2 * refSize_))
                return malformedBinary("Dictionary past the end of the binary property list");
            std::vector<std::pair<Value, Value>> entries;
            entries.reserve(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                auto kr = TOV_TRY(refAt(at + i * refSize_));
                // All key references come first, then all value references. With 3 entries, key 0
                // is at position 0 and its value at position 3.
                auto vr = TOV_TRY(refAt(at + (n + i) * refSize_));
                auto key = TOV_TRY(object(kr, depth + 1));
                // Checked before the value is read, so a bad key ends the read without decoding
                // its value.
                if (!key.isText())
                    return malformedBinary("Dictionary key is not a string");
                auto value = TOV_TRY(object(vr, depth + 1));
                entries.emplace_back(std::move(key), std::move(value));
            }
            return Value::dictionary(std::move(entries));
        }
        default:
            return malformedBinary("Unsupported value in the binary property list");
        }
    }

    // Points into the caller's bytes, which must outlive the reader.
    const unsigned char* data_;
    std::size_t size_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    // Where the object area ends; offsetOf() and fits() measure against it.
    std::size_t tableOffset_ = 0;
    std::size_t count_ = 0;
    // Indexed by object number, and filled when an object was decoded without error.
    std::vector<std::optional<Value>> cache_;
    std::vector<unsigned char> state_; // 1 while an object is being read (cycle check)
};

// Answers only 1, 2, 4 or 8, because an integer marker states its width as a power of two. 255
// takes one byte, 256 takes two.
std::size_t widthFor(std::uint64_t max)
{
    if (max <= 0xFF)
        return 1;
    if (max <= 0xFFFF)
        return 2;
    if (max <= 0xFFFFFFFFull)
        return 4;
    return 8;
}

// Works in two passes. flatten() numbers all values first, because the width of a reference
// depends on how many objects there are; writeObject() then emits them in that order. The object
// list is not cleared afterwards, so one writer serves one call of write().
class BinaryWriter {
public:
    ErrorOr<std::string> write(const Value& root)
    {
        TOV_TRY(flatten(root, 0));
        // The largest reference is the last index, not the count: 256 objects still fit one-byte
        // references. flatten() has added at least the root, so the subtraction cannot wrap.
        refSize_ = widthFor(objects_.size() - 1);
        out_.assign(kMagic);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            // Taken before the object is written, so it is the position of its marker byte.
            offsets.push_back(out_.size());
            writeObject(i);
        }
        std::uint64_t tableOffset = out_.size();
        // Every object starts before the table, so a width that holds the table's offset holds all
        // the others.
        std::size_t offsetSize = widthFor(tableOffset);
        for (std::uint64_t o : offsets)
            appendBigEndian(o, offsetSize);
        // These bytes place the two sizes at positions 6 and 7 of the trailer, where read() looks
        // for them.
        out_.append(6, '\0');
        out_ += static_cast<char>(offsetSize);
        out_ += static_cast<char>(refSize_);
        appendBigEndian(objects_.size(), 8);
        // The top object is number 0, since flatten() gives the root its slot before any child.
        appendBigEndian(0, 8);
        appendBigEndian(tableOffset, 8);
        return std::move(out_);
    }

private:
    struct Node {
        Value value;
        std::vector<std::size_t> refs; // children (arrays) or keys then values (dictionaries)
    };

    // Gives every value a slot in depth-first order; answers the value's index.
    ErrorOr<std::size_t> flatten(const Value& v, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return Error::withDescription(kPropertyListErrorDomain, static_cast<long>(PropertyListError::TooDeep),
                                          "Property list nested too deeply");
        // The slot is taken before the children are visited, so a parent precedes them: the list
        // ["a", ["b"]] numbers the outer array 0, "a" 1, the inner array 2 and "b" 3.
        std::size_t index = objects_.size();
        objects_.push_back({v, {}});
        switch (v.kind()) {
        case Kind::Bool:
        case Kind::Int:
        case Kind::UInt:
        case Kind::Double:
        case Kind::Text:
        case Kind::Data:
            return index;
        case Kind::Date:
            // Leaves the switch for the error at the end, as a kind that cannot be stored does.
            if (!std::isfinite(v.asDate().secondsSince1970))
                break;
            return index;
        case Kind::Array: {
            std::vector<std::size_t> refs;
            for (const Value& item : v.items()) {
                auto r = flatten(item, depth + 1);
                if (!r)
                    return r.error();
                refs.push_back(*r);
            }
            // Reached by index, because the recursive calls grow objects_ and may move its
            // elements; a reference taken earlier could dangle.
            objects_[index].refs = std::move(refs);
            return index;
        }
        case Kind::Dictionary: {
            std::vector<std::size_t> keys;
            std::vector<std::size_t> values;
            for (std::size_t i = 0; i < v.size(); ++i) {
                const DictEntry& e = v.entryAt(i);
                auto k = TOV_TRY(flatten(e.key, depth + 1));
                auto r = TOV_TRY(flatten(e.value, depth + 1));
                keys.push_back(k);
                values.push_back(r);
            }
            // Slots alternate between key and value, but the format wants the keys together. Two
            // entries of simple values in a root dictionary get slots 1 to 4, and the references
            // become 1, 3, 2, 4.
            keys.insert(keys.end(), values.begin(), values.end());
            objects_[index].refs = std::move(keys);
            return index;
        }
        default:
            break;
        }
        return Error::withDescription(kPropertyListErrorDomain, static_cast<long>(PropertyListError::UnsupportedValue),
                                      std::string("A property list cannot hold ") + kindName(v.kind()));
    }

    void appendBigEndian(std::uint64_t v, std::size_t width)
    {
        // Counts down from the highest byte; the test compares before it decrements, so the
        // unsigned index ends properly at 0.
        for (std::size_t i = width; i-- > 0;)
            out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    }

    void appendMarker(unsigned char type, std::uint64_t count)
    {
        // 15 itself needs the long form, since that nibble marks a count that follows. A 14-byte
        // ASCII text starts with 5E, one of 15 bytes with 5F 10 0F.
        if (count < 15) {
            out_ += static_cast<char>((type << 4) | count);
            return;
        }
        out_ += static_cast<char>((type << 4) | 0x0F);
        std::size_t width = widthFor(count);
        out_ += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
        appendBigEndian(count, width);
    }

    void appendInteger(std::uint64_t raw, bool negative)
    {
        // Negative numbers take the full eight bytes because shorter integers are read back as
        // unsigned: 200 is written as 10 C8, -1 as 13 and eight bytes of FF.
        std::size_t width = negative ? 8 : widthFor(raw);
        out_ += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
        appendBigEndian(raw, width);
    }

    void appendDouble(unsigned char marker, double d)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        out_ += static_cast<char>(marker);
        appendBigEndian(bits, 8);
    }

    void writeObject(std::size_t index)
    {
        const Node& node = objects_[index];
        const Value& v = node.value;
        switch (v.kind()) {
        case Kind::Bool:
            out_ += static_cast<char>(v.asBool() ? 0x09 : 0x08);
            return;
        case Kind::Int:
            appendInteger(static_cast<std::uint64_t>(v.asInt()), v.asInt() < 0);
            return;
        case Kind::UInt:
            // In eight bytes such a number would be read back as negative, so it goes out in
            // sixteen with a zero upper half, the form decode() turns into an unsigned value.
            if (v.asUInt() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out_ += static_cast<char>(0x14);
                appendBigEndian(0, 8);
                appendBigEndian(v.asUInt(), 8);
                return;
            }
            appendInteger(v.asUInt(), false);
            return;
        case Kind::Double:
            appendDouble(0x23, v.asDouble());
            return;
        case Kind::Date:
            appendDouble(0x33, v.asDate().secondsSince1970 - kDateOrigin);
            return;
        case Kind::Data: {
            auto bytes = v.bytes();
            appendMarker(0x4, bytes.size());
            out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return;
        }
        case Kind::Text: {
            std::string_view t = v.text();
            bool ascii = true;
            // One byte beyond ASCII moves the whole text to the two-byte form.
            for (char c : t)
                ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            if (ascii) {
                appendMarker(0x5, t.size());
                out_.append(t);
                return;
            }
            std::u16string units = text::toUtf16(t);
            // The count is in UTF-16 units, not in the bytes of the UTF-8 text: a lone E9
            // character is two bytes there but is written as 61 00 E9.
            appendMarker(0x6, units.size());
            for (char16_t u : units)
                appendBigEndian(u, 2);
            return;
        }
        case Kind::Array:
            appendMarker(0xA, node.refs.size());
            break;
        case Kind::Dictionary:
            // The list holds keys and values, so the number of entries is half its length.
            appendMarker(0xD, node.refs.size() / 2);
            break;
        // flatten() has already refused the other kinds, so none of them gets a slot.
        default:
            return;
        }
        // Shared by arrays and dictionaries, whose references follow the marker in the order
        // flatten() stored them.
        for (std::size_t r : node.refs)
            appendBigEndian(r, refSize_);
    }

    std::vector<Node> objects_;
    // Set by write() between the two passes, before the first container is written.
    std::size_t refSize_ = 1;
    std::string out_;
};

} // namespace

ErrorOr<Value> PropertyList::parseBinary(std::string_view bytes)
{
    return BinaryReader(bytes).read();
}

ErrorOr<std::string> PropertyList::serializeBinary(const Value& value)
{
    return BinaryWriter().write(value);
}

// Looks at the first eight bytes only; parseBinary() may still refuse the rest. Shorter input
// answers false.
bool PropertyList::isBinary(std::string_view bytes)
{
    return bytes.starts_with(kMagic);
}

} // namespace tov::fd
