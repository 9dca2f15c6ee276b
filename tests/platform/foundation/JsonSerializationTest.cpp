// The platform JSON: kinds, numbers, null vs missing, escapes, errors, and the writer.
#include "foundation/JsonSerialization.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

using namespace tov::fd;

namespace {

// JSON text and value trees go through the parser and the writer, and kinds, values, exact output
// and errors are compared. The parse and write helpers expect success; on failure they record it
// and hand back an empty result, so the test carries on without touching the value of a failed
// result. Many writer tests parse their own output again, so each direction checks the other, and
// the last test does this over a folder of sample files. Options decide whether a top-level scalar
// is accepted, how slashes are written and how the output is laid out.
Value parseOk(std::string_view text, JsonReadOptions options = {})
{
    auto r = JsonSerialization::parse(text, options);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().description());
    return r.ok() ? r.value() : Value();
}

std::string writeOk(const Value& v, JsonWriteOptions options = {})
{
    auto r = JsonSerialization::write(v, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description());
    return r.ok() ? r.value() : std::string();
}

// Binary mode keeps the bytes as they are. An empty file inserts nothing and sets the string
// stream's failbit, but str() still gives an empty string.
std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(JsonSerialization, ScalarsKeepTheirKind)
{
    struct Case {
        const char* json;
        Kind kind;
        Value expected;
    };
    // The integer rows sit on the edges of each range. 9223372036854775807 is the last Int, one
    // more is a UInt, and 18446744073709551615 is the last UInt. Below the smallest Int there is
    // no unsigned range to fall into, so the next number down is a Double at once. A fraction or
    // an exponent makes a Double even for a whole number such as 1.0 or 1e2.
    const Case cases[] = {
        {"[0]", Kind::Int, Value(0)},
        {"[-0]", Kind::Int, Value(0)},
        {"[-12]", Kind::Int, Value(-12)},
        {"[9223372036854775807]", Kind::Int, Value(std::numeric_limits<std::int64_t>::max())},
        {"[-9223372036854775808]", Kind::Int, Value(std::numeric_limits<std::int64_t>::min())},
        {"[9223372036854775808]", Kind::UInt, Value(std::uint64_t{9223372036854775808ull})},
        {"[18446744073709551615]", Kind::UInt, Value(std::numeric_limits<std::uint64_t>::max())},
        // Beyond 64 bits the nearest double, as the phone's decimal numbers read.
        {"[18446744073709551616]", Kind::Double, Value(18446744073709551616.0)},
        {"[-9223372036854775809]", Kind::Double, Value(-9223372036854775809.0)},
        {"[123456789012345678901234567890]", Kind::Double, Value(1.2345678901234568e29)},
        {"[1.0]", Kind::Double, Value(1.0)},
        {"[1e2]", Kind::Double, Value(100.0)},
        {"[-2.5E-3]", Kind::Double, Value(-0.0025)},
        {"[true]", Kind::Bool, Value(true)},
        {"[false]", Kind::Bool, Value(false)},
        {"[null]", Kind::Null, Value::null()},
        {"[\"\"]", Kind::Text, Value("")},
        {"[\"a\\\"b\\\\c\\/d\"]", Kind::Text, Value("a\"b\\c/d")},
        {"[\"\\b\\f\\n\\r\\t\"]", Kind::Text, Value("\b\f\n\r\t")},
        {"[\"\\u00e9\\u4e2d\"]", Kind::Text, Value("é中")},
        {"[\"\\ud83d\\ude00\"]", Kind::Text, Value("😀")},
        {"[\"😀 raw\"]", Kind::Text, Value("😀 raw")},
    };
    for (const Case& c : cases) {
        Value v = parseOk(c.json);
        // This and the size check stop the test on failure, because the lines below index the
        // first item.
        ASSERT_EQ(v.kind(), Kind::Array) << c.json;
        ASSERT_EQ(v.size(), 1u) << c.json;
        // Kind is checked apart from equality, since an Int and a Double of the same value compare
        // equal, as 3 and 3.0 do in the test of doubles below.
        EXPECT_EQ(v.items()[0].kind(), c.kind) << c.json;
        EXPECT_TRUE(v.items()[0] == c.expected) << c.json << " gave " << v.items()[0].description();
    }
}

TEST(JsonSerialization, HugeIntegerInsideTextStaysText)
{
    // The same digits appear as a key, inside text and as a bare number, and only the bare one may
    // become a Double. The escaped quote after the digits would mislead a scan that took it for
    // the end of the text.
    Value v = parseOk(R"({"18446744073709551616":["18446744073709551616\"",18446744073709551616]})");
    const Value& list = v["18446744073709551616"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.items()[0].text(), "18446744073709551616\"");
    EXPECT_TRUE(list.items()[1].isDouble());
}

TEST(JsonSerialization, EscapedNulStaysInsideText)
{
    Value v = parseOk(R"(["a\u0000b"])");
    // The length 3 is needed; without it the literal would end at its NUL and compare as "a".
    EXPECT_EQ(v.items()[0].text(), std::string_view("a\0b", 3));
}

TEST(JsonSerialization, NullIsNotMissing)
{
    Value d = parseOk(R"({"a":null,"b":{"c":[null]}})");
    EXPECT_TRUE(d["a"].isNull());
    EXPECT_TRUE(d.contains("a"));
    // A lookup that finds nothing gives nil, which differs from a stored null, so callers can tell
    // the two apart without contains().
    EXPECT_TRUE(d["missing"].isNil());
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_TRUE(d["b"]["c"].items()[0].isNull());
}

TEST(JsonSerialization, ContainersKeepOrderAndLastDuplicateWins)
{
    Value d = parseOk(R"({"z":1,"a":[1,"two",{"x":[]}],"m":{},"z":3})");
    // The repeated "z" keeps its first position but takes the last value, 3.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(d["z"].asInt(), 3);
    EXPECT_EQ(d["a"].size(), 3u);
    EXPECT_EQ(d["a"][1].text(), "two");
    EXPECT_TRUE(d["a"][2]["x"].isArray());
    EXPECT_TRUE(d["a"][2]["x"].empty());
    EXPECT_TRUE(d["m"].isDictionary());
}

TEST(JsonSerialization, ByteOrderMarkIsSkipped)
{
    // The three bytes are the UTF-8 byte order mark. With nothing after it the input counts as
    // empty, which the list of invalid inputs covers.
    Value v = parseOk("\xEF\xBB\xBF{\"a\":1}");
    EXPECT_EQ(v["a"].asInt(), 1);
}

TEST(JsonSerialization, FragmentsNeedTheOption)
{
    struct Case {
        const char* json;
        Value expected;
    };
    const Case cases[] = {
        {"3", Value(3)}, {" -1.5 ", Value(-1.5)}, {"\"x\"", Value("x")}, {"null", Value::null()}, {"true", Value(true)},
    };
    for (const Case& c : cases) {
        // Default options accept only an array or a dictionary at the top; the same text must pass
        // once fragments are allowed.
        auto rejected = JsonSerialization::parse(c.json);
        ASSERT_FALSE(rejected.ok()) << c.json;
        EXPECT_EQ(rejected.error().code(), kJsonErrorCode);
        Value v = parseOk(c.json, {.fragments = JsonFragments::Allowed});
        EXPECT_EQ(v.kind(), c.expected.kind()) << c.json;
        EXPECT_TRUE(v == c.expected) << c.json;
    }
}

TEST(JsonSerialization, InvalidInputIsAnError)
{
    // string_view rather than a C string, so that "[\0]" arrives with all three bytes instead of
    // ending after the bracket. 1e400 is valid grammar but beyond the largest double, and the last
    // two rows put an integer beyond 64 bits into broken documents, where the fallback to Double
    // must not hide the error.
    const std::string_view cases[] = {
        "",
        "   ",
        "[",
        "[1,]",
        "{\"a\"}",
        "{\"a\":1,}",
        "{'a':1}",
        "[1]x",
        "[1] [2]",
        "[01]",
        "[NaN]",
        "[1e400]",
        "[\"\\ud800\"]",
        "[\"\\udc00\\ud800\"]",
        "[\"\\x\"]",
        "[\"tab\there\"]",
        "[\"\xff\"]",
        "[\"\xc3\"]",
        std::string_view("[\0]", 3),
        "\xEF\xBB\xBF",
        "[18446744073709551616x]",
        "[\"1\" 18446744073709551616]",
    };
    for (std::string_view c : cases) {
        // Fragments are allowed so that no case fails merely for having a scalar at the top.
        auto r = JsonSerialization::parse(c, {.fragments = JsonFragments::Allowed});
        ASSERT_FALSE(r.ok()) << c << " parsed as " << r.value().description();
        EXPECT_EQ(r.error().domain(), kJsonErrorDomain);
        EXPECT_EQ(r.error().code(), kJsonErrorCode);
        EXPECT_FALSE(r.error().userInfo()[kDebugDescriptionKey].text().empty());
        EXPECT_FALSE(r.error().localizedDescription().empty());
    }
}

TEST(JsonSerialization, DeepNestingFailsCleanly)
{
    // 5000 levels must give an error rather than exhaust the stack, and 500 must still parse. The
    // exact limit lies between them and is not fixed here.
    std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_FALSE(JsonSerialization::parse(deep).ok());
    std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(JsonSerialization::parse(fine).ok());
}

TEST(JsonSerialization, ParserIsReusableAfterLargeDocuments)
{
    std::string big = "[";
    // Two million "1," and a closing "1]" give 2000001 elements in about 4 MB of text.
    for (int i = 0; i < 2000000; ++i)
        big += "1,";
    big += "1]";
    Value v = parseOk(big);
    EXPECT_EQ(v.size(), 2000001u);
    // A small document after the large one must not be affected by anything the parser kept from
    // it.
    EXPECT_EQ(parseOk("[7]").items()[0].asInt(), 7);
}

TEST(JsonSerialization, WritesCompactJson)
{
    Value v = Value::dictionary({
        {"b", Value::array({Value(1), Value(-2), Value(std::uint64_t{18446744073709551615ull}), Value(0.5)})},
        {"a", Value::null()},
        {"t", Value(true)},
        {"f", Value(false)},
        {"s", Value("x/y")},
        {"e", Value::array({})},
        {"d", Value::dictionary(std::vector<std::pair<Value, Value>>{})},
    });
    // Keys come out in the order they were given, not sorted, and the slash is escaped by default.
    EXPECT_EQ(writeOk(v), R"({"b":[1,-2,18446744073709551615,0.5],"a":null,"t":true,"f":false,"s":"x\/y","e":[],"d":{}})");
}

TEST(JsonSerialization, WritesPrettyJson)
{
    Value v = Value::dictionary({{"a", Value::array({Value(1), Value::dictionary({{"b", Value("c")}})})},
                                 {"e", Value::array({})}});
    // Two spaces per level and a space on both sides of the colon; an empty array stays on one
    // line and no newline follows the last brace.
    EXPECT_EQ(writeOk(v, {.layout = JsonLayout::Pretty}), "{\n"
                                                          "  \"a\" : [\n"
                                                          "    1,\n"
                                                          "    {\n"
                                                          "      \"b\" : \"c\"\n"
                                                          "    }\n"
                                                          "  ],\n"
                                                          "  \"e\" : []\n"
                                                          "}");
}

TEST(JsonSerialization, WriterEscapesEveryControlCharacter)
{
    for (int c = 0; c < 0x20; ++c) {
        std::string text(1, static_cast<char>(c));
        std::string json = writeOk(Value::array({Value(text)}));
        std::string expected;
        switch (c) {
        case '\b': expected = "\\b"; break;
        case '\f': expected = "\\f"; break;
        case '\n': expected = "\\n"; break;
        case '\r': expected = "\\r"; break;
        case '\t': expected = "\\t"; break;
        default: {
            // Backslash, u, four digits and the terminator take 7 bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            expected = buf;
        }
        }
        EXPECT_EQ(json, "[\"" + expected + "\"]") << "char " << c;
        EXPECT_EQ(parseOk(json).items()[0].text(), text) << "char " << c;
    }
}

TEST(JsonSerialization, WriterEscapesQuotesBackslashAndOptionallySlash)
{
    struct Case {
        const char* text;
        JsonSlashes slashes;
        const char* json;
    };
    // The last row shows that non-ASCII text and the DEL character pass through unescaped.
    const Case cases[] = {
        {"say \"hi\"", JsonSlashes::Escaped, R"(["say \"hi\""])"},
        {"C:\\dir", JsonSlashes::Escaped, R"(["C:\\dir"])"},
        {"http://a/b", JsonSlashes::Escaped, R"(["http:\/\/a\/b"])"},
        {"http://a/b", JsonSlashes::Plain, R"(["http://a/b"])"},
        {"中文 😀 \x7f", JsonSlashes::Escaped, "[\"中文 😀 \x7f\"]"},
    };
    for (const Case& c : cases) {
        std::string json = writeOk(Value::array({Value(c.text)}), {.slashes = c.slashes});
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(parseOk(json).items()[0].text(), c.text);
    }
    // Keys are escaped the same way.
    EXPECT_EQ(writeOk(Value::dictionary({{"a\"/\n", Value(1)}})), R"({"a\"\/\n":1})");
}

TEST(JsonSerialization, DoublesUseShortestRoundTripForm)
{
    struct Case {
        double value;
        const char* json;
    };
    // The shortest digits that read back to the same double: 0.1 stays 0.1, while
    // 0.30000000000000004 needs all of its digits because 0.3 is a different double. The rows with
    // exponents include the smallest and the largest positive double.
    const Case cases[] = {
        {0.1, "[0.1]"},
        {1.5, "[1.5]"},
        {3.0, "[3]"},
        {-0.0, "[-0]"},
        {1e100, "[1e+100]"},
        {5e-324, "[5e-324]"},
        {1.7976931348623157e308, "[1.7976931348623157e+308]"},
        {0.30000000000000004, "[0.30000000000000004]"},
    };
    for (const Case& c : cases) {
        std::string json = writeOk(Value::array({Value(c.value)}));
        EXPECT_EQ(json, c.json);
        // Integral doubles are written as integers (as the phone did) and read back as Int.
        Value back = parseOk(json).items()[0];
        EXPECT_TRUE(back == Value(c.value)) << json;
        // Bits are compared only when a Double came back. "[3]" and "[-0]" read as Int, and an Int
        // zero has no sign to compare.
        if (back.isDouble()) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.asDouble()), std::bit_cast<std::uint64_t>(c.value)) << json;
        }
    }
}

TEST(JsonSerialization, WriterRejectsWhatJsonCannotHold)
{
    struct Obj : Object {};
    // Nil is refused although null can be written. The other rows are kinds JSON lacks, numbers
    // that are not finite, and bytes that are not UTF-8, in a value as well as in a key. The
    // negative infinity sits two containers deep, so the check has to reach nested values.
    const Value cases[] = {
        Value::array({Value()}),
        Value::array({Value(Date{1})}),
        Value::array({Value::data(std::string_view("ab"))}),
        Value::array({Value(make<Obj>())}),
        Value::array({Value(std::nan(""))}),
        Value::array({Value(std::numeric_limits<double>::infinity())}),
        Value::dictionary({{"k", Value::array({Value(-std::numeric_limits<double>::infinity())})}}),
        Value::array({Value("bad \xff utf8")}),
        Value::dictionary({{"\xc3", Value(1)}}),
    };
    for (const Value& v : cases) {
        auto r = JsonSerialization::write(v);
        ASSERT_FALSE(r.ok()) << r.value();
        EXPECT_EQ(r.error().domain(), kJsonErrorDomain);
        EXPECT_NE(r.error().localizedDescription().find("JSON write"), std::string::npos);
    }
}

TEST(JsonSerialization, TopLevelScalarsNeedTheFragmentsOption)
{
    EXPECT_FALSE(JsonSerialization::write(Value(1)).ok());
    EXPECT_FALSE(JsonSerialization::write(Value::null()).ok());
    EXPECT_EQ(writeOk(Value("a/b"), {.fragments = JsonFragments::Allowed}), "\"a\\/b\"");
    EXPECT_EQ(writeOk(Value::null(), {.fragments = JsonFragments::Allowed}), "null");
    // Nil has no JSON form at all, so allowing fragments does not help it.
    EXPECT_FALSE(JsonSerialization::write(Value(), {.fragments = JsonFragments::Allowed}).ok());
}

// Every accepting case of the public test suite parses, writes, and reads back equal;
// every rejecting case fails.
TEST(JsonSerialization, PublicSuiteRoundTrips)
{
    auto dir = tov::testing::sharedDir() / "testdata/JSONTestSuite/test_parsing";
    ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
    int accepted = 0, rejected = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        std::string bytes = fileBytes(entry.path());
        auto r = JsonSerialization::parse(bytes, {.fragments = JsonFragments::Allowed});
        // The prefix of the file name carries the verdict: n_ must be rejected and y_ accepted.
        // Other names are skipped, as the suite leaves them to the parser.
        if (name.starts_with("n_")) {
            EXPECT_FALSE(r.ok()) << name;
            ++rejected;
            continue;
        }
        if (!name.starts_with("y_"))
            continue;
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().description();
        auto text = JsonSerialization::write(r.value(), {.fragments = JsonFragments::Allowed});
        ASSERT_TRUE(text.ok()) << name << ": " << text.error().description();
        // Values are compared, not text, since the writer may space, escape or format the same
        // content differently from the file.
        auto again = JsonSerialization::parse(text.value(), {.fragments = JsonFragments::Allowed});
        ASSERT_TRUE(again.ok()) << name << ": " << text.value();
        EXPECT_TRUE(again.value() == r.value()) << name;
        ++accepted;
    }
    // Without a lower limit the test would pass on an empty or partly copied folder, where the
    // loop checks little or nothing.
    EXPECT_GT(accepted, 90);
    EXPECT_GT(rejected, 150);
}
