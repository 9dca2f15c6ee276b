// The dynamic value: kinds, storage, conversions, equality and printed forms.
#include "foundation/Value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_set>

using namespace tov::fd;

// Checks the dynamic value from construction to printing: which kind each constructor yields, how
// text and containers share storage, how one kind reads as another, and when two values are equal.
// Most tests build a value from a literal and read it back through its accessors; the conversion
// and printing tests loop over tables and stream the input into the failure message. Two rules run
// through the tests. Nil stands for absence and is distinct from a stored null, and values that
// compare equal must also hash equal.
TEST(Value, NilAndNullStayApart)
{
    Value nil;
    Value null = Value::null();
    EXPECT_TRUE(nil.isNil());
    EXPECT_FALSE(nil.isNull());
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(null.isNil());
    EXPECT_FALSE(nil == null);
    EXPECT_TRUE(nil.isNilOrNull() && null.isNilOrNull());
    EXPECT_EQ(nil.description(), "(null)");
    EXPECT_EQ(null.description(), "<null>");
}

TEST(Value, ScalarKindsKeepTheirType)
{
    EXPECT_EQ(Value(true).kind(), Kind::Bool);
    EXPECT_EQ(Value(42).kind(), Kind::Int);
    EXPECT_EQ(Value(std::int64_t{-7}).kind(), Kind::Int);
    EXPECT_EQ(Value(std::uint64_t{7}).kind(), Kind::UInt);
    EXPECT_EQ(Value(1.5).kind(), Kind::Double);
    EXPECT_EQ(Value("x").kind(), Kind::Text);
    EXPECT_EQ(Value(Date{3}).kind(), Kind::Date);
    EXPECT_EQ(Value::data(std::string_view("ab")).kind(), Kind::Data);
}

TEST(Value, ShortAndLongTextRoundTrip)
{
    // The loop covers the empty string, single-byte text on both sides of a length step, long text
    // and multi-byte characters, so the round trip must not depend on length or encoding.
    for (std::string s : {std::string(), std::string("a"), std::string(13, 'x'), std::string(14, 'y'),
                          std::string(1000, 'z'), std::string("汉字 text")}) {
        Value v(s);
        EXPECT_EQ(v.text(), s);
        Value copy = v;
        EXPECT_EQ(copy.text(), s);
        Value moved = std::move(copy);
        EXPECT_EQ(moved.text(), s);
        // Reading the source after the move is deliberate: a moved-from value must be nil, not
        // merely unspecified as with many standard types.
        EXPECT_TRUE(copy.isNil());
    }
    Value longText(std::string(40, 'q'));
    Value shared = longText;
    EXPECT_TRUE(shared.sharesStorageWith(longText));
}

TEST(Value, ContainersAreSharedAndIndexed)
{
    Value arr = Value::array({Value(1), Value("two"), Value::null()});
    ASSERT_EQ(arr.size(), 3u);
    EXPECT_EQ(arr[1].text(), "two");
    EXPECT_TRUE(arr[2].isNull());
    // An index past the end gives nil, while a stored null comes back as null, so callers can tell
    // a missing element from an empty one.
    EXPECT_TRUE(arr[9].isNil());
    Value copy = arr;
    EXPECT_TRUE(copy.sharesStorageWith(arr));

    Value dict = Value::dictionary({{"a", Value(1)}, {"b", Value::null()}});
    EXPECT_EQ(dict["a"].intValue(), 1);
    EXPECT_TRUE(dict["b"].isNull());
    EXPECT_TRUE(dict["missing"].isNil());
    EXPECT_TRUE(dict.contains("b"));
    EXPECT_FALSE(dict.contains("missing"));
}

// Signed, unsigned, 64-bit and size_t indexes must all compile and pick the same element. A
// negative index must give nil instead of wrapping to a huge position, and indexing something that
// is no array gives nil too.
TEST(Value, AnyIntegerIndexesAnArray)
{
    Value arr = Value::array({Value("zero"), Value("one")});
    EXPECT_EQ(arr[0].text(), "zero");
    EXPECT_EQ(arr[1u].text(), "one");
    EXPECT_EQ(arr[std::int64_t{1}].text(), "one");
    EXPECT_EQ(arr[std::size_t{0}].text(), "zero");
    EXPECT_TRUE(arr[-1].isNil());
    EXPECT_TRUE(arr[2].isNil());
    EXPECT_TRUE(Value("text")[0].isNil());
}

// No truth test that is true for false and for null: call sites say isNil().
static_assert(!std::is_constructible_v<bool, Value>);

TEST(Value, DuplicateKeysKeepFirstPositionLastValue)
{
    // The same rule must hold for a small and a larger dictionary. With n = 3 the entries are k0,
    // k1, k2, k0: four go in, three remain, and k0 stays at position 0 holding "last".
    for (int n : {3, 40}) {
        std::vector<std::pair<Value, Value>> entries;
        for (int i = 0; i < n; ++i)
            entries.emplace_back(Value("k" + std::to_string(i)), Value(i));
        entries.emplace_back(Value("k0"), Value("last"));
        Value d = Value::dictionary(std::move(entries));
        ASSERT_EQ(d.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(d.entryAt(0).key.text(), "k0");
        EXPECT_EQ(d["k0"].text(), "last");
        for (int i = 1; i < n; ++i)
            EXPECT_EQ(d["k" + std::to_string(i)].intValue(), i);
    }
}

TEST(Value, BuilderSetsReplacesAndRemoves)
{
    DictionaryBuilder b;
    // Setting a key to nil removes it. Here x goes from 1 to 3 and y is added and then dropped,
    // which leaves one entry.
    b.set("x", Value(1)).set("y", Value(2)).set("x", Value(3)).set("y", Value());
    Value d = b.build();
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d["x"].intValue(), 3);
    DictionaryBuilder again(d);
    again.set("z", Value("z"));
    Value d2 = again.build();
    EXPECT_EQ(d2.size(), 2u);
    EXPECT_EQ(d.size(), 1u) << "the original stays unchanged";
}

struct BoolCase {
    const char* text;
    bool expected;
};

TEST(Value, TextTruthFollowsThePhoneRule)
{
    // Leading blanks, one sign and leading zeros are passed over, and the next character decides.
    // "  +007" reaches 7 and is true, "-0" runs out and is false, and "x1" stops at x and is false
    // although a digit follows.
    const BoolCase cases[] = {
        {"true", true}, {"1", true},     {"t", true},   {"Y", true},    {"yes", true}, {"  +007", true},
        {"-9", true},   {"false", false}, {"0", false}, {"", false},    {"no", false}, {"   ", false},
        {"000", false}, {"-0", false},   {"x1", false}, {"\t y", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Value(c.text).boolValue(), c.expected) << '"' << c.text << '"';
}

// Each text has two expected results because the accessors clamp to different ranges: 99999999999
// fits a long long but becomes INT_MAX as an int.
struct IntCase {
    const char* text;
    long long asLongLong;
    int asInt;
};

TEST(Value, TextToIntegerStopsAtFirstNonDigitAndSaturates)
{
    const IntCase cases[] = {
        {"42", 42, 42},
        {"  -17abc", -17, -17},
        {"+5", 5, 5},
        {"abc", 0, 0},
        {"", 0, 0},
        {"3.9", 3, 3},
        {"99999999999", 99999999999LL, INT_MAX},
        {"-99999999999", -99999999999LL, INT_MIN},
        {"99999999999999999999999", LLONG_MAX, INT_MAX},
        {"-9223372036854775808", LLONG_MIN, INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Value(c.text).longLongValue(), c.asLongLong) << c.text;
        EXPECT_EQ(Value(c.text).intValue(), c.asInt) << c.text;
    }
}

TEST(Value, TextToDouble)
{
    // The exponent counts and parsing stops at the first character that cannot belong to the
    // number: "  -2.25e2x" gives -2.25 times 100, and the x is ignored.
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5}, {"  -2.25e2x", -225.0}, {"+.5", 0.5}, {"abc", 0.0}, {"", 0.0}, {"7", 7.0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_DOUBLE_EQ(Value(text).doubleValue(), expected) << text;
}

TEST(Value, NumbersConvertAcrossKinds)
{
    EXPECT_EQ(Value(true).intValue(), 1);
    // Conversion to an integer drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2,
    // not -3.
    EXPECT_EQ(Value(2.9).intValue(), 2);
    EXPECT_EQ(Value(-2.9).longLongValue(), -2);
    EXPECT_TRUE(Value(0.5).boolValue());
    EXPECT_FALSE(Value(0).boolValue());
    EXPECT_EQ(Value(12).stringValue(), "12");
    EXPECT_EQ(Value(0.1).stringValue(), "0.1");
    EXPECT_EQ(Value(3.0).stringValue(), "3");
    EXPECT_EQ(Value().stringValue(), "");
}

TEST(Value, NumberEqualityIsByValue)
{
    EXPECT_EQ(Value(1), Value(true));
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(std::uint64_t{5}), Value(5));
    EXPECT_NE(Value(1), Value(1.5));
    EXPECT_NE(Value(1), Value("1"));
    // Both hold the same 64 bits, so comparing the raw bits would wrongly call them equal; the
    // sign has to count.
    EXPECT_NE(Value(std::uint64_t{UINT64_MAX}), Value(-1));
    // Comparing by converting the integer to double would fail here, since INT64_MAX rounds up to
    // that same double.
    EXPECT_NE(Value(INT64_MAX), Value(9223372036854775807.0)) << "the double is 2^63, one more";
    EXPECT_EQ(Value(1).hash(), Value(1.0).hash());
    EXPECT_EQ(Value(1).hash(), Value(true).hash());
}

TEST(Value, ContainerEqualityAndHash)
{
    Value a = Value::dictionary({{"x", Value::array({Value(1), Value("s")})}, {"y", Value::null()}});
    // The keys come in another order and 1 is written as 1.0, yet equality and hash must match, so
    // the hash may depend on neither entry order nor number kind.
    Value b = Value::dictionary({{"y", Value::null()}, {"x", Value::array({Value(1.0), Value("s")})}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    Value c = Value::dictionary({{"x", Value::array({Value(1)})}, {"y", Value::null()}});
    EXPECT_NE(a, c);
    // Four values go in and two stay: the texts "a" are duplicates, and 1 and 1.0 are equal across
    // kinds.
    std::unordered_set<Value> set{Value("a"), Value(1), Value(1.0), Value("a")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Value, PrintedForms)
{
    // Bytes print as hex in groups of four. Text is bare at the top level, but inside a container
    // text with a space is quoted. Nested containers indent four more spaces per level.
    const std::pair<Value, const char*> cases[] = {
        {Value(), "(null)"},
        {Value::null(), "<null>"},
        {Value(true), "1"},
        {Value(-3), "-3"},
        {Value(2.5), "2.5"},
        {Value("plain"), "plain"},
        {Value::data(std::string_view("hello")), "<68656c6c 6f>"},
        {Value(Date{0}), "1970-01-01 00:00:00 +0000"},
        {Value::array({}), "()"},
        {Value::dictionary(std::vector<std::pair<Value, Value>>{}), "{}"},
        {Value::array({Value(1), Value("a b"), Value("word")}), "(\n    1,\n    \"a b\",\n    word\n)"},
        {Value::dictionary({{"k", Value::array({Value(1)})}}), "{\n    k =     (\n        1\n    );\n}"},
    };
    for (const auto& [v, expected] : cases)
        EXPECT_EQ(v.description(), expected);
}

TEST(Value, DatesPastFourDigitYearsAreDescribedAtTheEnds)
{
    // Finite times outside years 1 to 9999 are held at the nearest end, and infinities and NaN
    // print as nothing. Fractions round down: -0.5 is the last second of 1969, where truncation
    // would give 1970.
    const std::pair<double, const char*> cases[] = {
        {253402300799.5, "9999-12-31 23:59:59 +0000"},  {1e17, "9999-12-31 23:59:59 +0000"},
        {1e300, "9999-12-31 23:59:59 +0000"},           {-62135596800.0, "0001-01-01 00:00:00 +0000"},
        {-1e300, "0001-01-01 00:00:00 +0000"},          {-0.5, "1969-12-31 23:59:59 +0000"},
        {std::numeric_limits<double>::infinity(), ""},  {-std::numeric_limits<double>::infinity(), ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(Value(Date{seconds}).description(), expected) << seconds;
}

TEST(Value, ObjectReferencesCompareByObject)
{
    struct Thing : Object {
        explicit Thing(int n) : n(n) {}
        int n;
        bool isEqual(const Object& o) const override
        {
            // The cast gives null for an object of another type, which then compares unequal
            // instead of being misread.
            auto* t = dynamic_cast<const Thing*>(&o);
            return t && t->n == n;
        }
        std::size_t hash() const override { return static_cast<std::size_t>(n); }
    };
    // Two separate objects with the same n are equal because the value asks isEqual instead of
    // comparing addresses.
    Value a(make<Thing>(1));
    Value b(make<Thing>(1));
    EXPECT_TRUE(a.isObject());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.objectAs<Thing>()->n, 1);
    // An empty reference becomes nil, so a value of object kind is not made from a null pointer.
    EXPECT_EQ(Value(Ref<Object>()).kind(), Kind::Nil);
}

TEST(Value, DefaultTextViewIsEmptyText)
{
    // A default view has a null data pointer, but it must still make empty text and not nil.
    Value v{std::string_view{}};
    EXPECT_TRUE(v.isText());
    EXPECT_EQ(v.text(), "");
}
