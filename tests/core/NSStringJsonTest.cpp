// The send-target JSON writer: exact texts, escaping, and validity checked
// by reading the output back with the platform's JSON parser.
#include "core/text/NSStringJson.h"
#include "foundation/JsonSerialization.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tov;
using fd::Value;

namespace {

// Values are written as JSON and compared in two ways: against exact texts, which fix key order,
// number forms and escapes, and by parsing the output and comparing the values read back. Nil and
// null differ throughout: nil entries are dropped, while null is written.
TEST(NSStringJson, WritesSendTargets)
{
    const Value targets = Value::dictionary({{"SUser", Value::array({Value("1"), Value("2")})}});
    EXPECT_EQ(NSStringJson::jsonStringWithDictionary(targets), "{\"SUser\":[\"1\",\"2\"]}");
    // Keys come out in insertion order, b before a, and "skip" disappears because its value is
    // nil.
    const Value mixed = Value::dictionary({{"b", Value(2)}, {"a", Value::array({Value(1), Value(-3), Value(2.5)})},
                                           {"skip", Value()}, {"t", Value(true)}, {"n", Value::null()}});
    EXPECT_EQ(NSStringJson::jsonStringWithDictionary(mixed), "{\"b\":2,\"a\":[1,-3,2.5],\"t\":true,\"n\":null}");
    // JSON has no form for NaN, so it is dropped like the nil entry and only false remains.
    EXPECT_EQ(NSStringJson::jsonStringWithArray(Value::array({Value(), Value(false), Value(std::nan(""))})),
              "[false]");
    EXPECT_EQ(NSStringJson::jsonStringWithDictionary(fd::DictionaryBuilder().build()), "{}");
    // A value of the wrong type gives an empty array, whereas nil passed as a single object gives
    // no text.
    EXPECT_EQ(NSStringJson::jsonStringWithArray(Value("not an array")), "[]");
    EXPECT_FALSE(NSStringJson::jsonStringWithObject(Value()));
    // The largest 64-bit unsigned value would be rounded if it went through a double and would not
    // fit a signed integer.
    EXPECT_EQ(NSStringJson::jsonStringWithObject(Value(std::uint64_t{18446744073709551615u})),
              "18446744073709551615");
}

TEST(NSStringJson, EscapesStrings)
{
    // The explicit length of 3 keeps the zero byte in the string, which would otherwise end at it.
    // The slash and the Chinese characters stay unescaped.
    const std::pair<std::string, const char*> cases[] = {
        {"line\nbreak \"quoted\"", R"("line\nbreak \"quoted\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\t\r\b\f", R"("\t\r\b\f")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"a/b 中文", "\"a/b 中文\""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(NSStringJson::jsonStringWithString(text), expected);
    // Keys go through the same escaping as values.
    EXPECT_EQ(NSStringJson::jsonStringWithDictionary(Value::dictionary({{"k\"\n", Value("v")}})), R"({"k\"\n":"v"})");
}

TEST(NSStringJson, OutputIsValidJson)
{
    std::string everyControl;
    for (int c = 0; c < 0x20; ++c)
        everyControl += static_cast<char>(c);
    everyControl += "\\\"/\x7f";
    const Value value = Value::dictionary({
        {"text", Value(everyControl)},
        {"nested", Value::dictionary({{"list", Value::array({Value::null(), Value(true), Value(0)})}})},
        {"date", Value(fd::Date{0})},
    });
    const std::string json = NSStringJson::jsonStringWithDictionary(value);
    auto parsed = fd::JsonSerialization::parse(json);
    ASSERT_TRUE(parsed) << json;
    EXPECT_EQ((*parsed)["text"].text(), everyControl);
    EXPECT_EQ((*parsed)["nested"], value["nested"]);
    // JSON has no date type, so the date is written as its description and comes back as text.
    EXPECT_EQ((*parsed)["date"].text(), "1970-01-01 00:00:00 +0000");
}

} // namespace
