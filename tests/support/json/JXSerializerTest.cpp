// The JSON encoder: text escapes, numbers, pretty printing, receivers'
// rules, unsupported values and round trips through the decoder.
#include "support/json/JXSerializer.h"

#include "support/TestHome.h"
#include "support/json/JXArray.h"
#include "support/json/JXDeserializing.h"
#include "support/json/JXSerializing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

using namespace tov;

namespace {

// Runs the JSON encoder on values built by hand or decoded from text and compares the exact
// output, or the exact error wording. Most checks pass through jsonOf, which expects success, or
// failureOf, which expects failure; both record a mismatch without stopping the test and return a
// string that the caller compares. The number test holds the encoder to printf's 17 digits, and
// the last test sends decoded documents through encoder and decoder again. Since whole strings are
// compared, a change in spacing, key order or message text shows up here.
std::string jsonOf(const fd::Value& v, JXSerializeOptionFlags options = 0)
{
    auto r = JSONStringWithOptions(v, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description());
    return r.ok() ? *r : std::string();
}

// Checks the domain and code shared by the failures in these tests, then returns the message for
// the caller to compare. An unexpected success returns "<written>", which matches none of the
// expected messages, so the caller's comparison fails as well.
std::string failureOf(const fd::Value& v, JXSerializeOptionFlags options = 0,
                      const JXUnsupportedFormatter& formatter = {})
{
    auto r = JSONStringWithOptions(v, options, formatter);
    EXPECT_FALSE(r.ok());
    // Leaves before r.error() is read, as a successful result has no error to give.
    if (r.ok())
        return "<written>";
    EXPECT_EQ(r.error().domain(), "JXErrorDomain");
    EXPECT_EQ(r.error().code(), -1);
    return r.error().localizedDescription();
}

TEST(JXSerializerTest, EmptyContainers)
{
    EXPECT_EQ(jsonOf(fd::Value::array({})), "[]");
    EXPECT_EQ(jsonOf(fd::Value::dictionary({})), "{}");
    // A dictionary that came from the decoder has to print like one built by hand.
    auto decodedEmpty = objectFromJSONString("{}");
    EXPECT_EQ(jsonOf(*decodedEmpty), "{}");
}

// One text, the options to write it with, and the expected JSON including its quotes. The text is
// a string_view so that it can hold a NUL.
struct TextCase {
    std::string_view text;
    JXSerializeOptionFlags options;
    const char* json;
};

TEST(JXSerializerTest, TextIsEscapedAsJsonRequires)
{
    // The row with the NUL gives its length, 3, because a view made from a plain literal would end
    // at the first NUL. With the Unicode option U+1F600 becomes a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
    // The byte 0x7f is ASCII and stays as it is even then. Forward slashes are escaped on request
    // alone.
    const TextCase cases[] = {
        {"a\"b", 0, R"("a\"b")"},
        {"back\\slash", 0, R"("back\\slash")"},
        {"\b\t\n\f\r", 0, R"("\b\t\n\f\r")"},
        {std::string_view("\0\x01\x1f", 3), 0, R"("\u0000\u0001\u001f")"},
        {"a/b", 0, R"("a/b")"},
        {"a/b", kJXSerializeOptionEscapeForwardSlashes, R"("a\/b")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", 0, "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", kJXSerializeOptionEscapeUnicode, R"("caf\u00e9 \ud83d\ude00")"},
        {"\xE2\x82\xAC\x7f", kJXSerializeOptionEscapeUnicode, "\"\\u20ac\x7f\""},
        {"a long text without anything to escape in it at all", 0,
         "\"a long text without anything to escape in it at all\""},
    };
    for (const TextCase& c : cases) {
        // A bare string goes through the overload that takes JXQuotes; the array below covers the
        // same text as an element.
        auto r = JSONStringWithOptions(fd::Value(c.text), c.options, JXQuotes::Included);
        ASSERT_TRUE(r.ok()) << c.json;
        EXPECT_EQ(*r, c.json);
        // The same text inside an array is escaped the same way.
        EXPECT_EQ(jsonOf(fd::Value::array({fd::Value(c.text)}), c.options), "[" + std::string(c.json) + "]");
    }
}

TEST(JXSerializerTest, QuotesMayBeLeftOutOfATopLevelString)
{
    EXPECT_EQ(*JSONString(fd::Value("a\"b")), "\"a\\\"b\"");
    // Six bytes: two quotes, a, b, and the inner quote with its backslash.
    EXPECT_EQ(JSONString(fd::Value("a\"b"))->size(), 6u);
    EXPECT_EQ(*JSONStringWithOptions(fd::Value("a\"b"), 0, JXQuotes::Omitted), "a\\\"b");
    auto data = JSONDataWithOptions(fd::Value("x"), 0, JXQuotes::Omitted);
    EXPECT_EQ(std::string(data->begin(), data->end()), "x");
}

TEST(JXSerializerTest, IllFormedTextFails)
{
    // Four ways to be ill-formed: an overlong NUL, a byte that UTF-8 does not use, an encoded
    // surrogate (U+D800), and a three-byte sequence cut after two. The plain form must check the
    // text too, although it copies well-formed characters unchanged.
    for (std::string_view bad : {"\xC0\x80", "a\xFF", "\xED\xA0\x80", "\xE2\x82"}) {
        EXPECT_EQ(failureOf(fd::Value::array({fd::Value(bad)})),
                  "An error occurred converting the contents of a NSString to UTF8.");
        EXPECT_EQ(failureOf(fd::Value::array({fd::Value(bad)}), kJXSerializeOptionEscapeUnicode),
                  "An error occurred converting the contents of a NSString to UTF8.");
    }
}

TEST(JXSerializerTest, NumbersAndLiterals)
{
    // Covers the edges of the number types: the lowest signed and the highest unsigned 64-bit
    // integer, and the smallest double above zero. Booleans must not come out as 1 and 0, negative
    // zero keeps its sign, and 3.0 is written without a decimal point.
    fd::Value v = fd::Value::array({fd::Value(0.1), fd::Value(true), fd::Value(false), fd::Value::null(),
                                    fd::Value(INT64_MIN), fd::Value(UINT64_MAX), fd::Value(-0.0), fd::Value(3.0),
                                    fd::Value(1e300), fd::Value(5e-324), fd::Value(0)});
    EXPECT_EQ(jsonOf(v), "[0.10000000000000001,true,false,null,-9223372036854775808,18446744073709551615,-0,3,"
                         "1.0000000000000001e+300,4.9406564584124654e-324,0]");
}

TEST(JXSerializerTest, DoublesMatchPrintfWithSeventeenDigits)
{
    // Picked around the places where %.17g changes its form: 1e16 is written in full but 1e17 as
    // 1e+17, and 1e-4 as 0.0001 but 1e-5 with an exponent. Others sit on rounding edges:
    // 9007199254740993 is 2^53 + 1 and is stored as 2^53. The two values near 2.225e-308 lie on
    // either side of the border between normal and subnormal doubles.
    std::vector<double> values = {0.1, 0.5, 1, 1.5, 100, 1e16, 1e17, 1e21, 1e22, 1e23, 123456789012345680.0,
                                  9007199254740993.0, 0.3, 2.2250738585072014e-308, 2.2250738585072009e-308,
                                  5e-324, 1e-300, 1e-292, 1.7976931348623157e308, 1e-5, 1e-4, 0.00012345,
                                  99999999999999999.0, 9.9999999999999999e22, 65.613616999999977, 43.42027300000000};
    for (int e = -30; e <= 30; ++e)
        values.push_back(std::pow(10.0, e));
    // Powers of two, starting from the smallest subnormal, 2^-1074.
    for (int e = -1074; e <= 1023; e += 7)
        values.push_back(std::ldexp(1.0, e));
    // The fixed seed gives the same values on each run, so a failure can be repeated. Random bit
    // patterns spread over the whole exponent range, unlike random decimals.
    std::mt19937_64 random(3);
    for (int i = 0; i < 60000; ++i)
        values.push_back(std::bit_cast<double>(random()));
    // Short decimals, where the 17 digits go well beyond the shortest form.
    for (int i = 0; i < 20000; ++i)
        values.push_back(static_cast<double>(random() % 2000000) / 1000.0);
    for (double d : values) {
        // About one random pattern in 2048 is a NaN or an infinity, which the encoder refuses;
        // NonFiniteDoublesFail covers those.
        if (!std::isfinite(d))
            continue;
        for (double v : {d, -d}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "[%.17g]", v);
            // Stops at the first mismatch, as one wrong digit rule could otherwise report
            // thousands of values.
            ASSERT_EQ(jsonOf(fd::Value::array({fd::Value(v)})), expected);
        }
    }
}

TEST(JXSerializerTest, NonFiniteDoublesFail)
{
    for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_EQ(failureOf(fd::Value::array({fd::Value(d)})),
                  "Floating point values must be finite.  JSON does not support NaN or Infinity.");
}

TEST(JXSerializerTest, PrettyPrintingIndentsAndSortsKeys)
{
    // The keys are given as b, a. Compact output keeps that order, while pretty output sorts them.
    fd::Value v = fd::Value::dictionary({{"b", fd::Value(1)}, {"a", fd::Value::array({fd::Value(2), fd::Value(3)})}});
    EXPECT_EQ(jsonOf(v), R"({"b":1,"a":[2,3]})");
    EXPECT_EQ(jsonOf(v, kJXSerializeOptionPretty), "{\n  \"a\": [\n    2,\n    3\n  ],\n  \"b\": 1\n}");
    // An empty array still gets its line breaks and the indent of one level.
    EXPECT_EQ(jsonOf(fd::Value::array({}), kJXSerializeOptionPretty), "[\n  \n]");
    // UTF-16 order: a character beyond the BMP sorts before U+E000.
    fd::Value keys = fd::Value::dictionary({{"\xEE\x80\x80", fd::Value(1)}, {"\xF0\x9F\x98\x80", fd::Value(2)},
                                            {"z", fd::Value(3)}});
    // U+1F600 starts with the UTF-16 unit D83D, which is below E000. Comparing the UTF-8 bytes
    // would turn the two round, as F0 is above EE.
    EXPECT_EQ(jsonOf(keys, kJXSerializeOptionPretty), "{\n  \"z\": 3,\n  \"\xF0\x9F\x98\x80\": 2,\n  \"\xEE\x80\x80\": 1\n}");
}

TEST(JXSerializerTest, ReceiverKindChoosesTheRules)
{
    // The receiver flag limits what may stand at the top level: a string is refused where a
    // collection is expected, and the other way round below.
    auto s = JXSerializer::serializeObject(fd::Value("x"), 0, kJXEncodeOptionAsString | kJXEncodeOptionCollectionObj);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().localizedDescription(),
              "Unable to serialize object class NSString, expected a NSArray or NSDictionary.");
    auto a = JXSerializer::serializeObject(fd::Value::array({}), 0, kJXEncodeOptionAsString | kJXEncodeOptionStringObj);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().localizedDescription(), "Unable to serialize object class NSArray, expected a NSString.");
    // A number is neither kind of receiver and gets the collection wording.
    EXPECT_EQ(JSONString(fd::Value(5)).error().localizedDescription(),
              "Unable to serialize object class NSNumber, expected a NSArray or NSDictionary.");
}

TEST(JXSerializerTest, DeliveryAsTextOrData)
{
    fd::Value v = fd::Value::array({fd::Value(1)});
    // With no receiver flag set, the array is accepted as it is.
    auto text = JXSerializer::serializeObject(v, 0, kJXEncodeOptionAsString);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text(), "[1]");
    auto data = JXSerializer::serializeObject(v, 0, kJXEncodeOptionAsData);
    ASSERT_TRUE(data.ok());
    ASSERT_TRUE(data->isData());
    EXPECT_EQ(data->bytes().size(), 3u);
    // An option value that names no known delivery form is an error; there is no fallback to text.
    auto unknown = JXSerializer::serializeObject(v, 0, 4);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().localizedDescription(), "Unknown encode as type.");
    auto bytes = JSONData(fd::Value::dictionary({{"version", fd::Value("1")}}));
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"version":"1"})");
}

TEST(JXSerializerTest, UnsupportedValuesGoToTheFormatter)
{
    fd::Value withDate = fd::Value::array({fd::Value(fd::Date{0})});
    EXPECT_EQ(failureOf(withDate), "Unable to serialize object class NSDate.");
    // The formatter's result is written in place of the value it was given, here the date's
    // description as a JSON string.
    auto asText = [](const fd::Value& v) { return fd::Value(v.description()); };
    auto r = JSONStringWithOptions(withDate, 0, asText);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[\"1970-01-01 00:00:00 +0000\"]");
    // A nil result means the formatter declines, so the error is the same as with no formatter.
    auto nothing = [](const fd::Value&) { return fd::Value(); };
    EXPECT_EQ(failureOf(withDate, 0, nothing), "Unable to serialize object class NSDate.");
    // A result that cannot be written either is an error naming both classes; it is not handed to
    // the formatter again.
    auto stillData = [](const fd::Value&) { return fd::Value::data(std::string_view("x")); };
    EXPECT_EQ(failureOf(withDate, 0, stillData),
              "Unable to serialize object class NSData that was returned by the unsupported class formatter.  "
              "Original object class was NSDate.");
}

TEST(JXSerializerTest, DeepOrSelfContainingContainersFail)
{
    fd::Value deep = fd::Value::array({});
    // Gives 1101 nested arrays, past the limit of 1024.
    for (int i = 0; i < 1100; ++i)
        deep = fd::Value::array({deep});
    EXPECT_EQ(failureOf(deep), "Arrays and objects are nested more than 1024 levels deep.");

    fd::Value loop = *mutableObjectFromJSONString("[1]");
    JXArray* array = JXArray::cast(loop);
    // The array now holds itself in front of the 1. Walking it has no natural end, so the depth
    // limit is what stops the encoder.
    ASSERT_TRUE(array->insertObject(loop, 0).ok());
    EXPECT_EQ(failureOf(loop), "Arrays and objects are nested more than 1024 levels deep.");
    ASSERT_TRUE(array->removeObjectAtIndex(0).ok()); // breaks the cycle
}

TEST(JXSerializerTest, DecodedDocumentsRoundTrip)
{
    for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        std::ifstream in(tov::testing::sharedDir() / "bench-data" / "json" / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        auto decoded = objectFromJSONString(text.str());
        ASSERT_TRUE(decoded.ok()) << name;
        for (JXSerializeOptionFlags options : {kJXSerializeOptionNone, kJXSerializeOptionPretty,
                                               kJXSerializeOptionEscapeUnicode | kJXSerializeOptionEscapeForwardSlashes}) {
            // The reference text is compact whatever options this round uses.
            auto written = JSONString(*decoded);
            auto again = JSONStringWithOptions(*decoded, options);
            ASSERT_TRUE(written.ok() && again.ok()) << name;
            auto reread = objectFromJSONString(*again);
            ASSERT_TRUE(reread.ok()) << name;
            // Compares values, not text, so it holds for the sorted and escaped forms too.
            // Seventeen digits are enough to read a double back exactly.
            EXPECT_TRUE(*reread == *decoded) << name << " " << options;
            // Without sorting, the compact text of the re-read document is byte for byte the same.
            if (!(options & kJXSerializeOptionPretty)) {
                EXPECT_TRUE(*JSONString(*reread) == *written) << name << " " << options;
            }
        }
    }
}

} // namespace
