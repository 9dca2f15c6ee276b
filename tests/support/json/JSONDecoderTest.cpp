// The JSON decoder: results, number rules, string rules, options, error texts
// and positions, mutable results and the string cache.
#include "support/json/JSONDecoder.h"
#include "FirstIndex.h"

#include "support/json/JXArray.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXDictionary.h"
#include "support/json/JXErrors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tov;

namespace {

using tov::testing::kFirst;

// Options of 0 turn every extension off, so a test that passes no options checks the strict
// grammar.
fd::ErrorOr<fd::Value> decode(std::string_view text, JXParseOptionFlags options = 0)
{
    return objectFromJSONStringWithParseOptions(text, options);
}

// A failed parse is recorded as a non-fatal failure and a nil Value comes back, so the calling
// test keeps running. Tests that go on to index the result should first assert its type or size.
// The error is read only when there is one, since the message expression looks at r.ok() before it
// calls r.error().
fd::Value decodeOk(std::string_view text, JXParseOptionFlags options = 0)
{
    auto r = decode(text, options);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().description());
    return r.ok() ? r.value() : fd::Value();
}

// Gives a placeholder for a successful parse instead of touching an error that is not there, so a
// comparison with an expected message fails with readable text.
std::string message(const fd::ErrorOr<fd::Value>& r)
{
    return r.ok() ? "<decoded>" : r.error().localizedDescription();
}

const char* const kUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', '\"STRING\"', 'NUMBER'.";

TEST(JSONDecoder, EmptyContainersAreImmutableDecoderClasses)
{
    fd::Value d = decodeOk("{}");
    ASSERT_TRUE(d.isDictionary());
    EXPECT_STREQ(d.containerClassName(), "JXDictionary");
    JXDictionary* dict = JXDictionary::cast(d);
    ASSERT_NE(dict, nullptr);
    EXPECT_FALSE(dict->isMutable());
    // An empty object gets no slots at all, so the lookup below has to answer nil from a table of
    // size zero.
    EXPECT_EQ(dict->capacity(), 0u);
    EXPECT_TRUE(dict->objectForKey("a").isNil());

    fd::Value a = decodeOk(" [ ] ");
    ASSERT_TRUE(a.isArray());
    EXPECT_STREQ(a.containerClassName(), "JXArray");
    EXPECT_EQ(a.size(), 0u);
    EXPECT_FALSE(JXArray::cast(a)->isMutable());
}

TEST(JSONDecoder, BuildsNestedValuesOfEveryKind)
{
    // The two strings lie on either side of thirteen bytes in length, so a short and a long text
    // are both read back. The numbers cover a negative integer, a positive one that still counts
    // as Int, and a fraction.
    fd::Value v = decodeOk(R"({"s":"text","long":"a string longer than thirteen bytes","i":-12,"u":7,)"
                           R"("d":2.5,"t":true,"f":false,"n":null,"a":[1,[2],{}],"o":{"k":"v"}})");
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v.size(), 10u);
    EXPECT_EQ(v["s"].text(), "text");
    EXPECT_EQ(v["long"].text(), "a string longer than thirteen bytes");
    EXPECT_TRUE(v["i"].isInt());
    EXPECT_EQ(v["i"].asInt(), -12);
    EXPECT_TRUE(v["u"].isInt());
    EXPECT_EQ(v["u"].asInt(), 7);
    EXPECT_EQ(v["d"].asDouble(), 2.5);
    EXPECT_TRUE(v["t"].isBool() && v["t"].asBool());
    EXPECT_TRUE(v["f"].isBool() && !v["f"].asBool());
    EXPECT_TRUE(v["n"].isNull());
    EXPECT_EQ(v["a"].size(), 3u);
    // The index chain goes through the outer array to its second element, [2], and takes the only
    // number in it.
    EXPECT_EQ(v["a"][1][kFirst].asInt(), 2);
    EXPECT_TRUE(v["a"][2].isDictionary());
    EXPECT_EQ(v["o"]["k"].text(), "v");
    // Keys keep the document's order.
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"s", "long", "i", "u", "d", "t", "f", "n", "a", "o"}));
}

// The second "a" overwrites the value but adds no entry and does not move the key: three pairs in
// the text give size 2, "a" is 3, and "a" still comes before "b".
TEST(JSONDecoder, RepeatedKeyKeepsTheLastValue)
{
    fd::Value v = decodeOk(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v["a"].asInt(), 3);
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"a", "b"}));
}

TEST(JSONDecoder, ManyKeysStayFindable)
{
    std::string text = "{";
    for (int i = 0; i < 500; ++i)
        text += (i ? "," : "") + ("\"key" + std::to_string(i) + "\":" + std::to_string(i));
    text += "}";
    fd::Value v = decodeOk(text);
    ASSERT_EQ(v.size(), 500u);
    // 665 is 500 times 1.33. The table is therefore larger than the number of keys, and free slots
    // remain after all 500 are in.
    EXPECT_EQ(JXDictionary::cast(v)->capacity(), 1087u); // the first table value from 665 on
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(v["key" + std::to_string(i)].asInt(), i) << i;
    // A key that was never added has to end its search with nil, even though the table holds 500
    // others.
    EXPECT_TRUE(v["key500"].isNil());
}

// Only the value field depends on the kind. The fields i and u are compared for every case, so a
// case must hold 0 in each one that does not match its kind: asInt() on a Double or UInt gives 0,
// and so does asUInt() on an Int.
struct NumberCase {
    const char* text;
    fd::Kind kind;
    double value; // compared for doubles
    std::int64_t i;
    std::uint64_t u;
};

TEST(JSONDecoder, NumbersTakeTheirKinds)
{
    // The integer cases sit on the borders between kinds: 9223372036854775807 is the last Int, one
    // more is a UInt, and 18446744073709551615 is the last UInt. 9007199254740993 is 2^53 + 1,
    // which stays exact as an Int; written with ".0" it becomes a Double and rounds to the even
    // neighbour 9007199254740992. Any point or exponent makes a Double, even when the value is
    // whole, as in 1e2. A zero mantissa with a huge exponent is plain zero and not an overflow.
    const NumberCase cases[] = {
        {"0", fd::Kind::Int, 0, 0, 0},
        {"-1", fd::Kind::Int, 0, -1, 0},
        {"9223372036854775807", fd::Kind::Int, 0, INT64_MAX, 0},
        {"9223372036854775808", fd::Kind::UInt, 0, 0, 9223372036854775808ull},
        {"18446744073709551615", fd::Kind::UInt, 0, 0, UINT64_MAX},
        {"-9223372036854775808", fd::Kind::Int, 0, INT64_MIN, 0},
        {"1.5", fd::Kind::Double, 1.5, 0, 0},
        {"-0.0", fd::Kind::Double, -0.0, 0, 0},
        {"1e2", fd::Kind::Double, 100, 0, 0},
        {"1E+2", fd::Kind::Double, 100, 0, 0},
        {"25e-1", fd::Kind::Double, 2.5, 0, 0},
        {"0.1", fd::Kind::Double, 0.1, 0, 0},
        {"1.7976931348623157e308", fd::Kind::Double, 1.7976931348623157e308, 0, 0},
        {"5e-324", fd::Kind::Double, 5e-324, 0, 0},
        {"2.2250738585072011e-308", fd::Kind::Double, 2.2250738585072011e-308, 0, 0},
        {"123456789012345678901234567890e-10", fd::Kind::Double, 12345678901234567890.1234567890, 0, 0},
        {"0.000000000000000000000000000001", fd::Kind::Double, 1e-30, 0, 0},
        {"9007199254740993", fd::Kind::Int, 0, 9007199254740993, 0},
        {"9007199254740993.0", fd::Kind::Double, 9007199254740992.0, 0, 0},
        {"0e99999", fd::Kind::Double, 0, 0, 0},
    };
    for (const NumberCase& c : cases) {
        fd::Value v = decodeOk("[" + std::string(c.text) + "]");
        ASSERT_EQ(v.size(), 1u) << c.text;
        const fd::Value& n = v[kFirst];
        EXPECT_EQ(n.kind(), c.kind) << c.text;
        if (c.kind == fd::Kind::Double) {
            // Comparing bit patterns tells -0.0 from 0.0, which == would call equal, and allows no
            // rounding difference at all.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(n.asDouble()), std::bit_cast<std::uint64_t>(c.value)) << c.text;
        }
        EXPECT_EQ(n.asInt(), c.i) << c.text;
        EXPECT_EQ(n.asUInt(), c.u) << c.text;
    }
}

// An integer zero cannot carry a sign, so "-0" becomes a Double although it has neither point nor
// exponent.
TEST(JSONDecoder, MinusZeroIsNegativeZeroDouble)
{
    fd::Value v = decodeOk("[-0]");
    ASSERT_TRUE(v[kFirst].isDouble());
    EXPECT_TRUE(std::signbit(v[kFirst].asDouble()));
}

TEST(JSONDecoder, DoublesReadBackExactly)
{
    // The fixed seed yields the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        // Random bits taken as a double spread over all exponents, subnormals included, where
        // random decimal values would cluster in a small range. Infinities and NaNs are skipped
        // because JSON has no number text for them.
        double d = std::bit_cast<double>(random());
        if (!std::isfinite(d))
            continue;
        char buf[64];
        // Seventeen significant digits are enough to identify any double, so a correct reader must
        // get the same bits back. A whole value may print without a point, as 1024 does, and such
        // text can decode to an integer kind.
        std::snprintf(buf, sizeof buf, "[%.17g]", d);
        // The same number is tried with the text ending right after the bracket and with 40 spaces
        // behind it.
        for (const std::string& doc : {std::string(buf), std::string(buf) + std::string(40, ' ')}) {
            fd::Value v = decodeOk(doc);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(v[kFirst].doubleValue()), std::bit_cast<std::uint64_t>(d)) << buf;
        }
    }
}

// Decimal text of every shape converts exactly as the C library's strtod does.
TEST(JSONDecoder, DecimalTextConvertsLikeStrtod)
{
    std::mt19937_64 random(7);
    // Builds n random digits. The first is 1 to 9 unless a leading zero is allowed, because JSON
    // refuses an integer part such as 012, while the digits after a point may start with 0.
    auto digits = [&](int n, bool leadingZeroAllowed) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('0' + (i == 0 && !leadingZeroAllowed ? 1 + random() % 9 : random() % 10));
        return s;
    };
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        switch (i % 4) {
        case 0: { // short mantissas, wide exponents
            // Exponents run from -350 to 349, past both ends of the double range, so some of these
            // texts are dropped below as zero or infinity.
            text = digits(1 + random() % 19, false) + "e" + std::to_string(static_cast<int>(random() % 700) - 350);
            break;
        }
        case 1: { // mantissas with a fraction, short and long
            // One to five digits before the point and up to thirty after it, so many of these
            // texts hold more digits than a 64-bit integer can.
            text = (random() % 2 ? "-" : "") + digits(1 + random() % 5, false) + "." + digits(1 + random() % 30, true);
            break;
        }
        case 2: { // near halfway between two doubles
            // The mask clears the sign bit and the lowest exponent bit. The exponent can then
            // never be all ones, so a is neither infinite nor NaN.
            long double a = std::bit_cast<double>(random() & 0x7FEFFFFFFFFFFFFFull);
            long double b = std::nextafter(static_cast<double>(a), 1e308);
            char buf[128];
            // Printing 41 significant digits keeps the text very close to the midpoint of a and b.
            // A reader that dropped the digits after the first nineteen or so could round to the
            // wrong neighbour.
            std::snprintf(buf, sizeof buf, "%.40Le", (a + b) / 2);
            text = buf;
            break;
        }
        default: { // subnormal and boundary region
            // With 300 to 329 zeros after the point the values run from about 1e-301 down to
            // 1e-330. That range crosses the smallest normal double, near 2.2e-308, and the
            // smallest subnormal, near 5e-324.
            text = "0." + std::string(300 + random() % 30, '0') + digits(1 + random() % 20, false);
            break;
        }
        }
        double expected = std::strtod(text.c_str(), nullptr);
        // No shape here is meant to spell zero, so a 0 from strtod means underflow. The decoder
        // reports both underflow and overflow as errors, and decodeOk would count them as
        // failures.
        if (expected == 0 || std::isinf(expected))
            continue; // the range errors are covered elsewhere
        // Short and long documents take different paths through the number reader.
        for (const std::string& doc : {"[" + text + "]", "[" + text + "]" + std::string(40, ' ')}) {
            fd::Value v = decodeOk(doc);
            // Each of the four shapes contains a point or an exponent, so the number is a Double
            // and asDouble() reads it directly.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(v[kFirst].asDouble()), std::bit_cast<std::uint64_t>(expected))
                << text;
        }
    }
}

// Integers of every length read the same whether the document ends soon after
// them or runs on (the two take different paths through the number reader).
TEST(JSONDecoder, IntegersOfEveryLengthTakeTheirKindsInShortAndLongDocuments)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 4000; ++i) {
        // Lengths cycle from 1 to 21 digits. Nineteen digits straddle the signed limit, twenty
        // straddle the unsigned limit of 18446744073709551615, and twenty-one never fit.
        const int length = 1 + i % 21;
        // Starting with a nonzero digit avoids a leading zero and also rules out "-0", which would
        // decode as a Double and break the integer checks below.
        std::string digits(1, static_cast<char>('1' + random() % 9));
        while (static_cast<int>(digits.size()) < length)
            digits += static_cast<char>('0' + random() % 10);
        const bool negative = random() % 2;
        const std::string text = (negative ? "-" : "") + digits;
        // strtoull sets errno on overflow but does not clear it on success, so a value left from
        // an earlier round would make a good number look too large.
        errno = 0;
        const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, 10);
        // The negative side reaches one further than the positive signed side: a magnitude of
        // exactly 2^63 is allowed and stands for INT64_MIN.
        const bool fits = errno != ERANGE && (!negative || magnitude <= (1ull << 63));
        for (const std::string& doc : {"[" + text + "]", "[" + text + ",7" + std::string(40, ' ') + "]"}) {
            auto r = decode(doc);
            if (!fits) {
                EXPECT_FALSE(r.ok()) << doc;
                continue;
            }
            ASSERT_TRUE(r.ok()) << doc;
            const fd::Value& n = (*r)[kFirst];
            if (negative) {
                // Negating in unsigned arithmetic avoids signed overflow. A magnitude of 5 becomes
                // 2^64 - 5, which converts to -5, and 2^63 stays 2^63, which converts to
                // INT64_MIN.
                EXPECT_EQ(n.asInt(), static_cast<std::int64_t>(0 - magnitude)) << doc;
            } else if (magnitude > static_cast<unsigned long long>(INT64_MAX)) {
                // Above INT64_MAX the number is a UInt, and asInt() would give 0 for it.
                EXPECT_EQ(n.asUInt(), magnitude) << doc;
            } else {
                EXPECT_EQ(n.asInt(), static_cast<std::int64_t>(magnitude)) << doc;
            }
        }
    }
    // A leading zero ends the number before a digit, in long documents too.
    for (const std::string& doc : {std::string("[01]"), "[01," + std::string(40, ' ') + "2]"})
        EXPECT_FALSE(decode(doc).ok()) << doc;
    // The four spellings of zero and a half share one long document: plain 0 stays an Int, while
    // both signed zeros must come back as Doubles with the sign bit set.
    fd::Value v = decodeOk("[0, -0, 0.5, -0.0" + std::string(40, ' ') + "]");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_TRUE(v[kFirst].isInt());
    EXPECT_TRUE(v[1].isDouble() && std::signbit(v[1].asDouble()));
    EXPECT_EQ(v[2].asDouble(), 0.5);
    EXPECT_TRUE(v[3].isDouble() && std::signbit(v[3].asDouble()));
}

// atIndex is a byte offset into the text, counted from 0, and is compared with the kJXAtIndexKey
// entry of the error's user info.
struct ErrorCase {
    const char* text;
    const char* message;
    std::uint64_t atIndex;
};

// Message and offset are both compared exactly, so a change of wording or of the point where the
// parser stops will fail here.
TEST(JSONDecoder, MalformedTextGivesTheExactMessageAndPosition)
{
    // The offset follows a pattern. A misplaced but well-formed token is reported just past its
    // end: in "[1,]" the bracket is byte 3 and the index is 4. Text that forms no token is
    // reported where it starts, as in "[.5]" with 1. Bad numbers point to where reading stopped,
    // so "[1e+]" gives 4, while a bad string points to its opening quote however far in the fault
    // lies. Extra text after the value is reported at its first byte, 4 for "[1] x". A leading 0
    // is a complete number, so "[01]" fails at the second digit as an extra value.
    const ErrorCase cases[] = {
        {"", "Reached the end of the buffer.", 0},
        {"   ", kUnexpectedToken, 3},
        {"\"a\"", "Expected either '[' or '{'.", 3},
        {"5", "Invalid number.", 1},
        {"[1,]", "Unexpected ']'.", 4},
        {"[1 2]", "Unexpected value.", 4},
        {"[1 [2]]", "Unexpected value.", 4},
        {"[,1]", "Unexpected ','.", 2},
        {"[1,,1]", "Unexpected ','.", 4},
        {"[01]", "Unexpected value.", 3},
        {"[1:2]", "Expected a comma or a ']', not ':'", 3},
        {"[}", "Expected a value or a ']', not '}'", 2},
        {"[1,}", "Expected a value, not '}'", 4},
        {"{\"a\" 1}", "Expected ':'.", 6},
        {"{\"a\":1 \"b\":2}", "Unexpected string.", 10},
        {"{1:2}", "Expected a \"STRING\" or a '}', not '1'", 2},
        {"{\"a\":1,2:3}", "Expected a \"STRING\", not '2'", 8},
        {"{\"a\":1 2}", "Expected a comma or a '}', not '2'", 8},
        {"{\"a\":}", "Expected a value or a '}', not '}'", 6},
        {"{\"a\":1,\"b\":}", "Expected a value, not '}'", 12},
        {"{\"a\":1,}", "Unexpected '}'.", 8},
        {"{,}", "Unexpected ','.", 2},
        {"[1,", "Reached the end of the buffer.", 3},
        {"[1, ", kUnexpectedToken, 4},
        {"[1", "Invalid number.", 2},
        {"[-]", "Invalid number.", 2},
        {"[1.]", "Invalid number.", 3},
        {"[1e+]", "Invalid number.", 4},
        {"[.5]", kUnexpectedToken, 1},
        {"[+1]", kUnexpectedToken, 1},
        {"[true", kUnexpectedToken, 1},
        {"[tru]", kUnexpectedToken, 1},
        {"[nul]", kUnexpectedToken, 1},
        {"[NaN]", kUnexpectedToken, 1},
        {"['a']", kUnexpectedToken, 1},
        {"[18446744073709551616]",
         "The value '18446744073709551616' exceeded the maximum value that could be represented: "
         "18446744073709551615.",
         21},
        {"[-9223372036854775809]",
         "The value '-9223372036854775809' exceeded the minimum value that could be represented: "
         "-9223372036854775808.",
         21},
        {"[1e999]", "The value '1e999' could not be represented as a 'double' due to overflow.", 6},
        {"[-1e999]", "The value '-1e999' could not be represented as a 'double' due to overflow.", 7},
        {"[1e-999]", "The value '1e-999' could not be represented as a 'double' due to underflow.", 7},
        {"[\"a\tb\"]", "Invalid character < 0x20 found in string: 0x09.", 1},
        {"[\"a\xC0\"]", "Illegal UTF8 sequence found in \"\" string.", 1},
        {"[\"\xED\xA0\x80\"]", "Illegal UTF8 sequence found in \"\" string.", 1},
        {"[\"\xF4\x90\x80\x80\"]", "Illegal UTF8 sequence found in \"\" string.", 1},
        {"[\"\xE2\x82", "End of buffer reached while parsing UTF8 in \"\" string.", 1},
        {"[\"abc", "Invalid string.", 1},
        {"[\"a\\", "Invalid string.", 1},
        {"[\"\\x\"]", "Invalid escape sequence found in \"\" string.", 1},
        {"[\"\\u12g4\"]",
         "Unexpected character found in \\u Unicode escape sequence.  Found 'g', expected [0-9a-fA-F].", 1},
        {"[\"\\u12", "Invalid string.", 1},
        {"[\"\\ud83dabc\"]",
         "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape sequence.", 1},
        {"[\"\\ud83d\\n\"]",
         "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape sequence.", 1},
        {"[\"\\ud83d\\u0041\"]", "Illegal \\u Unicode escape sequence.", 1},
        {"[\"\\ude00\"]", "Illegal \\u Unicode escape sequence.", 1},
        // U+0000 and noncharacters, escaped or raw.
        {"[\"\\u0000\"]", "Illegal \\u Unicode escape sequence.", 1},
        {"[\"\\uFFFF\"]", "Illegal \\u Unicode escape sequence.", 1},
        {"[\"\\ufdd0\"]", "Illegal \\u Unicode escape sequence.", 1},
        {"[\"\\ud83f\\udffe\"]", "Illegal \\u Unicode escape sequence.", 1},
        {"[\"\xEF\xBF\xBE\"]", "Illegal UTF8 sequence found in \"\" string.", 1},
        {"[\"\xEF\xB7\xAF\"]", "Illegal UTF8 sequence found in \"\" string.", 1},
        {"[\"\xF4\x8F\xBF\xBF\"]", "Illegal UTF8 sequence found in \"\" string.", 1},
        {"[1] x", "A valid JSON object was parsed but there were additional non-white-space characters remaining.", 4},
        {"[1] // c", "A valid JSON object was parsed but there were additional non-white-space characters remaining.",
         4},
        {"[1]]", "A valid JSON object was parsed but there were additional non-white-space characters remaining.", 3},
    };
    for (const ErrorCase& c : cases) {
        auto r = decode(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        // Domain and code are the same for every malformed text, so callers can tell these errors
        // apart only by message and position.
        EXPECT_EQ(r.error().domain(), "JXErrorDomain") << c.text;
        EXPECT_EQ(r.error().code(), -1) << c.text;
        EXPECT_EQ(r.error().localizedDescription(), c.message) << c.text;
        EXPECT_EQ(r.error().userInfo()[kJXAtIndexKey].unsignedLongLongValue(), c.atIndex) << c.text;
    }
}

// The count starts at 1, and each text ends in an x that is no token, so the reported line is the
// one the x stands on.
TEST(JSONDecoder, LineNumbersCountEachLineEndOnce)
{
    struct Case {
        const char* text;
        JXParseOptionFlags options;
        std::int64_t line;
    };
    const Case cases[] = {
        {"[1,\n2,\nx]", 0, 3},
        {"[1,\r\n2,\r\nx]", 0, 3},
        {"[1,\r\r2,\nx]", 0, 4},
        {"[1,\xE2\x80\xA8 x]", kJXParseOptionUnicodeNewlines, 2},
        {"[1,\xC2\x85\xE2\x80\xA9x]", kJXParseOptionUnicodeNewlines, 3},
        {"[1, /* a\nb\r\nc */ x]", kJXParseOptionComments, 3},
        {"[1, // a\n x]", kJXParseOptionComments, 2},
    };
    for (const Case& c : cases) {
        auto r = decode(c.text, c.options);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().userInfo()[kJXLineNumberKey].longLongValue(), c.line) << c.text;
    }
}

// A string_view holds the expected bytes, while json goes in as a C string and so must contain no
// raw NUL; U+0000 is written as an escape instead.
struct StringCase {
    const char* json;
    JXParseOptionFlags options;
    std::string_view text;
};

TEST(JSONDecoder, StringsDecodeEscapesAndUnicode)
{
    const StringCase cases[] = {
        {R"(["a\"b\\c\/d\b\f\n\r\t"])", 0, "a\"b\\c/d\b\f\n\r\t"},
        {R"(["\u00e9\u20AC"])", 0, "\xC3\xA9\xE2\x82\xAC"},
        {R"(["\ud83d\ude00"])", 0, "\xF0\x9F\x98\x80"},
        {"[\"\xF0\x9F\x98\x80 caf\xC3\xA9\"]", 0, "\xF0\x9F\x98\x80 caf\xC3\xA9"},
        // Neighbours of the noncharacters stay ordinary characters.
        {R"(["\uFFFD\ufdcf\ufdf0"])", 0, "\xEF\xBF\xBD\xEF\xB7\x8F\xEF\xB7\xB0"},
        {"[\"\xEF\xBC\x8C\xEF\xBF\xBD\"]", 0, "\xEF\xBC\x8C\xEF\xBF\xBD"},
        // Loose mode: U+0000 and noncharacters become U+FFFD.
        {R"(["\u0000\uFFFE"])", kJXParseOptionLooseUnicode, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"[\"\xEF\xB7\x90\"]", kJXParseOptionLooseUnicode, "\xEF\xBF\xBD"},
        // Loose mode: each ill-formed piece becomes U+FFFD.
        {"[\"a\xC0z\"]", kJXParseOptionLooseUnicode, "a\xEF\xBF\xBDz"},
        {"[\"\xED\xA0\x80\"]", kJXParseOptionLooseUnicode, "\xEF\xBF\xBD"},
        {R"(["\ude00x"])", kJXParseOptionLooseUnicode, "\xEF\xBF\xBDx"},
        {R"(["\ud83dabc"])", kJXParseOptionLooseUnicode,
         "\xEF\xBF\xBD"
         "abc"},
        {R"(["\ud83d\n"])", kJXParseOptionLooseUnicode, "\xEF\xBF\xBD\n"},
        // The second escape is kept when it is no low surrogate.
        {R"(["\ud83d\u0041"])", kJXParseOptionLooseUnicode,
         "\xEF\xBF\xBD"
         "A"},
        {R"(["\ud800\ud83d\ude00"])", kJXParseOptionLooseUnicode, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const StringCase& c : cases) {
        fd::Value v = decodeOk(c.json, c.options);
        EXPECT_EQ(v[kFirst].text(), c.text) << c.json;
    }
}

TEST(JSONDecoder, OptionsWidenWhatIsAccepted)
{
    // Most extensions are checked in pairs: the same text must be refused with options 0 and
    // accepted with the flag, so a flag that had no effect would show.
    EXPECT_FALSE(decode("[1] x").ok());
    EXPECT_EQ(decodeOk("[1] x", kJXParseOptionPermitTextAfterValidJSON)[kFirst].asInt(), 1);
    EXPECT_FALSE(decode("[1] // note").ok());
    EXPECT_EQ(decodeOk("[1] // note", kJXParseOptionComments).size(), 1u);
    // Comments may stand before, inside and after the value. A block comment still open at the end
    // of the text is accepted here because the array is already complete.
    EXPECT_EQ(decodeOk("/* a */ [1, /* b */ 2 // c\n] /* open", kJXParseOptionComments).size(), 2u);
    EXPECT_FALSE(decode("[1,\xE2\x80\xA8 2]").ok());
    EXPECT_EQ(decodeOk("[1,\xE2\x80\xA8 2]", kJXParseOptionUnicodeNewlines).size(), 2u);
    // The byte 0xFF never occurs in valid UTF-8, so strict mode must reject it and loose mode must
    // replace it.
    EXPECT_FALSE(decode("[\"\xFF\"]").ok());
    EXPECT_EQ(decodeOk("[\"\xFF\"]", kJXParseOptionLooseUnicode)[kFirst].text(), "\xEF\xBF\xBD");
    // A lone slash is no comment.
    EXPECT_EQ(message(decode("[1] /", kJXParseOptionComments)),
              "A valid JSON object was parsed but there were additional non-white-space characters remaining.");
}

TEST(JSONDecoder, InvalidParseOptionsAreRefused)
{
    // 15 sets the four lowest bits and is accepted, while 16 is the next bit and is refused. 99 is
    // 64 + 32 + 2 + 1, so known bits mixed with unknown ones are refused too.
    auto d = JSONDecoder::decoderWithParseOptions(16);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().domain(), "NSInvalidArgumentException");
    EXPECT_EQ(d.error().localizedDescription(), "Invalid parse options.");
    // The free function passes on the decoder's refusal and does not parse "[]", although that
    // text is valid.
    EXPECT_EQ(message(objectFromJSONStringWithParseOptions("[]", 99)), "Invalid parse options.");
    ASSERT_TRUE(JSONDecoder::decoderWithParseOptions(15).ok());
}

TEST(JSONDecoder, NullPointerIsRefused)
{
    // The length of 3 does not matter: a null pointer is refused as a bad argument, in a different
    // error domain from malformed text.
    auto r = JSONDecoder::decoder()->objectWithUTF8String(nullptr, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), "NSInvalidArgumentException");
    EXPECT_EQ(r.error().localizedDescription(), "The string argument is NULL.");
    // Empty data is empty input, not a missing argument.
    EXPECT_EQ(message(objectFromJSONData({})), "Reached the end of the buffer.");
}

TEST(JSONDecoder, DeepNestingIsAnErrorNotACrash)
{
    // Nesting exactly as deep as the limit must still parse, so the limit itself is allowed and
    // the error starts one level beyond it.
    std::string ok(kJXMaximumDepth, '[');
    ok += std::string(kJXMaximumDepth, ']');
    EXPECT_TRUE(decode(ok).ok());
    // None of these brackets is closed, yet the depth error must come first; reaching the end of
    // the text would mean that all 100000 levels had been entered.
    std::string deep(100000, '[');
    auto r = decode(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().localizedDescription(), "Arrays and objects are nested more than 1024 levels deep.");
    // Objects nest through a different token sequence from arrays. Only the refusal is checked
    // here, not which message it carries.
    std::string objects;
    for (int i = 0; i < 5000; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(decode(objects).ok());
}

TEST(JSONDecoder, MutableResultsAreMutableAtEveryLevel)
{
    auto r = mutableObjectFromJSONString(R"({"a":[1,{"b":2}],"c":"x"})");
    ASSERT_TRUE(r.ok());
    // top points into the tree held by r, so r has to stay alive while the pointer is used.
    // Changes made through the pointer are visible through r, as the checks below rely on.
    JXDictionary* top = JXDictionary::cast(*r);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->isMutable());
    EXPECT_TRUE(JXArray::cast((*r)["a"])->isMutable());
    EXPECT_TRUE(JXDictionary::cast((*r)["a"][1])->isMutable());

    fd::Value key("k");
    ASSERT_TRUE(top->setObject(fd::Value(5), key).ok());
    EXPECT_EQ((*r)["k"].asInt(), 5);
    // Inserting at 0 moves the old elements up, so the nested object that was at index 1 is at
    // index 2 afterwards.
    ASSERT_TRUE(JXArray::cast((*r)["a"])->insertObject(fd::Value("z"), 0).ok());
    EXPECT_EQ((*r)["a"][kFirst].text(), "z");
}

TEST(JSONDecoder, ImmutableResultsRefuseMutation)
{
    fd::Value v = decodeOk(R"({"a":[1]})");
    // Mutation of an immutable container is reported as a returned error whose text names the
    // class and the method called.
    auto r = JXDictionary::cast(v)->setObject(fd::Value(1), fd::Value("b"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), "NSInternalInconsistencyException");
    EXPECT_EQ(r.error().localizedDescription(),
              "*** -[JXDictionary setObject:forKey:]: mutating method sent to immutable object");
    // The refused removal must also leave the array as it was, which the size check after it
    // confirms.
    EXPECT_FALSE(JXArray::cast(v["a"])->removeObjectAtIndex(0).ok());
    EXPECT_EQ(v["a"].size(), 1u);
}

TEST(JSONDecoder, RepeatedLongStringsShareTheirText)
{
    // One decoder object serves all three parses, since the string cache belongs to it.
    auto decoder = JSONDecoder::decoder();
    std::string text = R"(["a repeated string of some length","a repeated string of some length"])";
    auto first = decoder->objectWithUTF8String(text.data(), text.size());
    ASSERT_TRUE(first.ok());
    // sharesStorageWith tests identity, not equal text, so it fails if the second string was given
    // a buffer of its own.
    EXPECT_TRUE((*first)[kFirst].sharesStorageWith((*first)[1]));
    // The cache lasts between parses of one decoder, until cleared.
    auto second = decoder->objectWithUTF8String(text.data(), text.size());
    EXPECT_TRUE((*second)[kFirst].sharesStorageWith((*first)[kFirst]));
    // Clearing drops only the cache's hold on the strings. The values in first stay valid, and the
    // last check compares them with newly built ones that are equal but stored apart.
    decoder->clearCache();
    auto third = decoder->objectWithUTF8String(text.data(), text.size());
    EXPECT_FALSE((*third)[kFirst].sharesStorageWith((*first)[kFirst]));
    EXPECT_EQ((*third)[kFirst], (*first)[kFirst]);
}

TEST(JSONDecoder, NestedContainersOutliveTheirDocument)
{
    fd::Value inner;
    {
        fd::Value doc = decodeOk(R"({"keep":{"a":[1,2,{"b":"a string longer than thirteen"}]},"drop":[[1],[2]]})");
        // inner is taken two levels down, and doc is destroyed at the closing brace. Whatever
        // inner needs, including the long string inside it, must therefore be kept alive by inner
        // itself.
        inner = doc["keep"]["a"];
    }
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner[2]["b"].text(), "a string longer than thirteen");
}

TEST(JSONDecoder, PartsOfOneTreeMayBeReleasedOnDifferentThreads)
{
    std::string text = "[";
    for (int i = 0; i < 64; ++i)
        text += (i ? "," : "") + std::string(R"({"x":[1,2,3],"y":{"z":[4]}})");
    text += "]";
    for (int round = 0; round < 20; ++round) {
        fd::Value doc = decodeOk(text);
        // Copies handles to all 64 elements. Once doc is reset on the next line, the root no
        // longer holds them and parts does.
        std::vector<fd::Value> parts(doc.begin(), doc.end());
        doc = fd::Value();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Four ranges of 16 cover the 64 elements without overlap, so no two worker threads
            // hold the same element.
            std::vector<fd::Value> mine(parts.begin() + t * 16, parts.begin() + (t + 1) * 16);
            // The vector is moved into the closure, so the worker holds the only copy of that
            // slice apart from parts. The lambda is mutable because clear() changes the captured
            // vector.
            threads.emplace_back([held = std::move(mine)]() mutable {
                EXPECT_EQ(held[0]["y"]["z"][kFirst].asInt(), 4);
                held.clear();
            });
        }
        // Runs while the workers may be reading or releasing. Each element is then let go by this
        // thread and by one worker in no fixed order, so reference counts must cope with
        // concurrent changes. Repeating the round twenty times gives different interleavings a
        // chance.
        parts.clear();
        // Every thread must be joined before the vector goes away, because destroying a joinable
        // std::thread ends the program.
        for (std::thread& t : threads)
            t.join();
    }
}

TEST(JSONDecoder, DataAndStringFormsAgree)
{
    std::string text = R"({"request_id":12,"error_code":0,"error_msg":"ok","response_params":{"x":[true]}})";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto fromData = objectFromJSONData(bytes);
    auto fromString = objectFromJSONString(text);
    ASSERT_TRUE(fromData.ok());
    ASSERT_TRUE(fromString.ok());
    // Equality here compares contents, since the two trees come from separate parses.
    EXPECT_EQ(*fromData, *fromString);
    EXPECT_EQ((*fromData)["error_msg"].text(), "ok");
    EXPECT_FALSE(objectFromJSONData(std::vector<std::uint8_t>{'{'}).ok());
}

} // namespace
