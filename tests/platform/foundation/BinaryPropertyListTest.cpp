// Binary property lists: literal bytes read and written exactly, round trips
// of every kind, and bytes that must be refused without a crash.
#include "foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace tov::fd;

namespace {

// Assembles small binary property lists byte by byte and holds the reader and the writer to them.
// bytes() turns numbers into raw characters, and framed() puts the magic, the offset table and the
// trailer around the objects. kSmallDictionary is both the exact output expected of the writer and
// the valid input that the refusal test damages one field at a time. Round trips are compared with
// sameKinds(), which also fails a value that returns as another kind.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

// "bplist00", then the objects, the offset table and the trailer.
std::string framed(const std::string& objects, std::initializer_list<int> offsets, int refSize = 1)
{
    std::string out = "bplist00" + objects;
    std::size_t table = out.size();
    // One byte per offset, counted from the start of the file, so the first object is at 8, right
    // after the magic.
    for (int o : offsets)
        out += static_cast<char>(o);
    // The trailer takes 32 bytes: this row ends with the width of an offset and of a reference,
    // then come the object count, the top object's index and the table's position. Only the last
    // byte of each big-endian number is filled, so the count and the position must stay below 256.
    out += bytes({0, 0, 0, 0, 0, 0, 1, refSize});
    out += bytes({0, 0, 0, 0, 0, 0, 0, static_cast<int>(offsets.size())});
    out += bytes({0, 0, 0, 0, 0, 0, 0, 0});
    out += bytes({0, 0, 0, 0, 0, 0, 0, static_cast<int>(table)});
    return out;
}

// {"a": 1} as the writer lays it out: the dictionary, its key, its value.
const std::string kSmallDictionary = framed(bytes({0xD1, 1, 2, 0x51, 'a', 0x10, 1}), {8, 11, 13});

// Checks the kind before the value at every level, so the result does not rest on how == treats
// numbers of different kinds. Dictionary entries are compared by position, which means their order
// has to survive as well.
bool sameKinds(const Value& a, const Value& b)
{
    if (a.kind() != b.kind())
        return false;
    if (a.isArray() || a.isDictionary()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            bool same = a.isArray() ? sameKinds(a[i], b[i])
                                    : a.entryAt(i).key == b.entryAt(i).key &&
                                          sameKinds(a.entryAt(i).value, b.entryAt(i).value);
            if (!same)
                return false;
        }
        return true;
    }
    return a == b;
}

} // namespace

TEST(BinaryPropertyList, ReadsAndWritesTheLiteralLayout)
{
    auto read = PropertyList::parseBinary(kSmallDictionary);
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)["a"].asInt(), 1);

    auto written = PropertyList::serializeBinary(Value::dictionary({{"a", Value(1)}}));
    ASSERT_TRUE(written.ok());
    // The dictionary takes three bytes at 8, its key two at 11 and its value two at 13, so the
    // offset table starts at 15. Any other object order or integer width would fail here.
    EXPECT_EQ(*written, kSmallDictionary);
    EXPECT_TRUE(PropertyList::isBinary(*written));
    EXPECT_FALSE(PropertyList::isBinary("<?xml version=\"1.0\"?>"));
}

TEST(BinaryPropertyList, RoundTripsEveryKind)
{
    // A marker byte holds lengths up to 14 only; 300 needs a separate length, and one wider than a
    // byte.
    std::string longText(300, 'x');
    std::vector<std::uint8_t> blob(40);
    // The products pass 255 and wrap (37 * 7 = 259 gives 3), and many lie above 127, where a
    // signed char would turn negative.
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i * 7);
    Value value = Value::dictionary({
        {"d", Value("device-1")},
        {"unicode", Value("家校通 ✓ \xF0\x9F\x98\x80")},
        {"long", Value(longText)},
        {"empty", Value("")},
        {"small", Value(7)},
        {"word", Value(65535)},
        {"wide", Value(std::int64_t(1) << 40)},
        {"negative", Value(-2)},
        {"huge", Value(std::numeric_limits<std::uint64_t>::max())},
        {"real", Value(2.5)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"when", Value(Date{1400000000.5})},
        {"blob", Value::data(std::span<const std::uint8_t>(blob))},
        {"list", Value::array({Value(1), Value("two"), Value::array({}), Value::dictionary({})})},
    });
    auto written = PropertyList::serializeBinary(value);
    ASSERT_TRUE(written.ok()) << written.error().description();
    auto read = PropertyList::parseBinary(*written);
    ASSERT_TRUE(read.ok()) << read.error().description();
    EXPECT_TRUE(sameKinds(*read, value)) << read->description();
}

TEST(BinaryPropertyList, ManyObjectsUseWiderReferences)
{
    std::vector<Value> items;
    // 400 different integers and the array itself make 401 objects, more than the 256 that
    // one-byte references can number.
    for (int i = 0; i < 400; ++i)
        items.emplace_back(i);
    Value list = Value::array(std::move(items));
    auto written = PropertyList::serializeBinary(list);
    ASSERT_TRUE(written.ok());
    // The trailer starts 32 bytes before the end, and its byte 7 holds the reference width.
    EXPECT_EQ((*written)[written->size() - 32 + 7], 2); // two-byte references
    auto read = PropertyList::parseBinary(*written);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(sameKinds(*read, list));
}

TEST(BinaryPropertyList, RefusesWhatItCannotWrite)
{
    EXPECT_FALSE(PropertyList::serializeBinary(Value()).ok());
    EXPECT_FALSE(PropertyList::serializeBinary(Value::array({Value::null()})).ok());
    Value deep = Value(1);
    // Each pass wraps the value in one more array, ending five levels past the limit. The error
    // code is checked too, so a refusal for some other reason does not count.
    for (int i = 0; i < PropertyList::kMaxDepth + 5; ++i)
        deep = Value::array({deep});
    auto r = PropertyList::serializeBinary(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), static_cast<long>(PropertyListError::TooDeep));
}

TEST(BinaryPropertyList, RefusesBrokenInput)
{
    struct Case {
        const char* name;
        std::string input;
    };
    // The trailer is found from the end, so one lost byte shifts all of its fields.
    std::string truncated = kSmallDictionary.substr(0, kSmallDictionary.size() - 1);
    std::string badMagic = kSmallDictionary;
    badMagic[7] = '1';
    std::string topPastTable = kSmallDictionary;
    // The ninth byte from the end is the last one of the top object's index. The file has objects
    // 0 to 2, so 3 is the first index out of range.
    topPastTable[topPastTable.size() - 9] = 3;
    // Some of these traced: A1 0 is an array whose only entry is object 0, itself; 5F 10 7F
    // announces 127 characters where one byte follows; the offset 9 is where the table begins, as
    // the only object fills byte 8; D1 1 1 uses the integer object 1 as its key; the marker 14
    // announces an integer of 16 bytes.
    const Case cases[] = {
        {"empty", ""},
        {"truncated trailer", truncated},
        {"other magic", badMagic},
        {"top object past the table", topPastTable},
        {"array refers to itself", framed(bytes({0xA1, 0}), {8})},
        {"reference past the table", framed(bytes({0xA1, 5}), {8})},
        {"string longer than the bytes", framed(bytes({0x5F, 0x10, 0x7F, 'a'}), {8})},
        {"offset into the table", framed(bytes({0x09}), {9})},
        {"key that is not text", framed(bytes({0xD1, 1, 1, 0x10, 1}), {8, 11})},
        {"UID", framed(bytes({0x80, 1}), {8})},
        {"null", framed(bytes({0x00}), {8})},
        {"integer beyond 64 bits", framed(bytes({0x14, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {8})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(PropertyList::parseBinary(c.input).ok()) << c.name;
}

// Meeting an object a second time is legal when it is not its own ancestor, so a guard against
// cycles must not refuse this input.
TEST(BinaryPropertyList, SharedObjectsAreReadOnce)
{
    // An array whose two entries are the same string object.
    auto read = PropertyList::parseBinary(framed(bytes({0xA2, 1, 1, 0x51, 'z'}), {8, 11}));
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].text(), "z");
}
