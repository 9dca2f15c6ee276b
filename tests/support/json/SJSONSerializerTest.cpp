// The small JSON writer and its converting subclass: compact output, text
// bytes, numbers, errors naming the outermost value, conversions at depth.
#include "support/json/SFilteringJSONSerializer.h"
#include "support/json/SJSONSerializedData.h"
#include "support/json/SJSONSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tov;

namespace {

// Checks what the JSON serializer writes, what it refuses and how its filtering subclass swaps
// values before writing. Most tests pass a value to a serializer, turn the result into a string
// and compare it byte for byte. An error result is recorded as a test failure and becomes
// "<failed>", so the comparison fails too and no bytes are read from a failed result. Tests that
// expect an error look at the result itself instead.
std::string text(const fd::ErrorOr<SJSONData>& r)
{
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description());
    return r.ok() ? std::string(r->begin(), r->end()) : std::string("<failed>");
}

// Sets the options on every call, zero included, so the output depends on the arguments alone.
std::string written(const fd::Value& v, std::uint32_t options = 0)
{
    auto s = SJSONSerializer::serializer();
    s->setOptions(options);
    return text(s->serializeObject(v));
}

// Writes itself: its bytes go into the output as they stand, which is why the expected text is [7]
// and not a quoted string.
class Raw final : public fd::Object, public SJSONDataRepresenting {
public:
    SJSONData JSONDataRepresentation() const override { return {'[', '7', ']'}; }
};

TEST(SJSONSerializerTest, WritesCompactJson)
{
    struct Case {
        fd::Value value;
        const char* json;
    };
    // Whole doubles lose their fraction, and 1e12 is written out in full while 1e20 takes an
    // exponent. UINT64_MAX shows that unsigned numbers pass through neither a signed integer nor a
    // double, as either would change the digits. Data is written as quoted text if it is valid
    // UTF-8; the byte FF never is, so it gives an empty string and no error.
    const Case cases[] = {
        {fd::Value::dictionary({{"a", fd::Value(1)}}), R"({"a":1})"},
        {fd::Value::dictionary({}), "{}"},
        {fd::Value::array({}), "[]"},
        {fd::Value::array({fd::Value(true), fd::Value(false), fd::Value(2), fd::Value::null()}), "[true,false,2,null]"},
        {fd::Value(0.5), "0.5"},
        {fd::Value(1409318784000.0), "1409318784000"},
        {fd::Value(1e12), "1000000000000"},
        {fd::Value(-1.0), "-1"},
        {fd::Value(1e20), "1e+20"},
        {fd::Value(-7), "-7"},
        {fd::Value(UINT64_MAX), "18446744073709551615"},
        {fd::Value::dictionary({{"he", fd::Value::dictionary({{"v", fd::Value("1.0")}})},
                                {"logs", fd::Value::array({fd::Value(1), fd::Value(2)})}}),
         R"({"he":{"v":"1.0"},"logs":[1,2]})"},
        {fd::Value::data(std::string_view("caf\xC3\xA9")), "\"caf\xC3\xA9\""},
        {fd::Value::data(std::string_view("\xFF")), "\"\""},
        {fd::Value(fd::make<Raw>()), "[7]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.value), c.json) << c.json;
}

TEST(SJSONSerializerTest, TextKeepsItsBytesAndEscapesWhatJsonNeeds)
{
    struct Case {
        std::string_view in;
        std::uint32_t options;
        const char* json;
    };
    const Case cases[] = {
        {"\t/", 0, R"("\t/")"},
        {"\t/", kSJSONSerializerOptionEscapeSlash, R"("\t\/")"},
        {"\xC3\xA9", 0, "\"\xC3\xA9\""},
        {"q\"b\\s\b\f\n\r", 0, R"("q\"b\\s\b\f\n\r")"},
        {std::string_view("\x01\x1f\0", 3), 0, R"("\u0001\u001f\u0000")"},
        {"\xC3", 0, "\"\""},
    };
    for (const Case& c : cases) {
        auto s = SJSONSerializer::serializer();
        s->setOptions(c.options);
        EXPECT_EQ(text(s->serializeString(fd::Value(c.in))), c.json) << c.json;
    }
    EXPECT_EQ(text(SJSONSerializer::serializer()->serializeString(fd::Value())), "\"\"");
}

TEST(SJSONSerializerTest, FailuresNameTheOutermostValue)
{
    fd::Value date(fd::Date{0});
    auto top = SJSONSerializer::serializer()->serializeObject(date);
    ASSERT_FALSE(top.ok());
    EXPECT_EQ(top.error().domain(), "TODO_DOMAIN");
    EXPECT_EQ(top.error().code(), -1);
    EXPECT_EQ(top.error().localizedDescription(), "Cannot serialize data of type 'NSDate'");

    fd::Value nested = fd::Value::dictionary({{"a", fd::Value::array({date})}});
    auto r = SJSONSerializer::serializer()->serializeObject(nested);
    ASSERT_FALSE(r.ok());
    // The date sits two levels down, yet the message describes the whole dictionary that was
    // passed in.
    EXPECT_EQ(r.error().localizedDescription(), "Could not serialize object '" + nested.description() + "'");

    // JSON has no spelling for NaN, so one such element fails the whole array.
    auto nan = SJSONSerializer::serializer()->serializeObject(fd::Value::array({fd::Value(std::nan(""))}));
    ASSERT_FALSE(nan.ok());
    // Data that is already JSON is not written: only self-writing objects are.
    EXPECT_FALSE(SJSONSerializer::serializer()->serializeObject(fd::Value(fd::make<SJSONSerializedData>(SJSONData{'1'}))).ok());
}

TEST(SJSONSerializerTest, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    fd::Value deep = fd::Value::array({});
    // Wrapping an empty array 1030 times gives 1031 levels, which must fail; the 1001 levels below
    // must pass. The depth limit has to stay between the two.
    for (int i = 0; i < 1030; ++i)
        deep = fd::Value::array({deep});
    auto r = SJSONSerializer::serializer()->serializeArray(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().localizedDescription().rfind("Could not serialize object '", 0), 0u);
    fd::Value fine = fd::Value::array({});
    for (int i = 0; i < 1000; ++i)
        fine = fd::Value::array({fine});
    EXPECT_TRUE(SJSONSerializer::serializer()->serializeObject(fine).ok());
}

TEST(SJSONSerializerTest, ValidObjectsAreJudgedWithoutLookingInside)
{
    auto s = SJSONSerializer::serializer();
    EXPECT_TRUE(s->isValidJSONObject(fd::Value::null()));
    EXPECT_TRUE(s->isValidJSONObject(fd::Value(1)));
    EXPECT_TRUE(s->isValidJSONObject(fd::Value("x")));
    EXPECT_TRUE(s->isValidJSONObject(fd::Value::data(std::string_view("x"))));
    // Only the outer value counts: this array is valid although the date in it could not be
    // written.
    EXPECT_TRUE(s->isValidJSONObject(fd::Value::array({fd::Value(fd::Date{0})})));
    EXPECT_TRUE(s->isValidJSONObject(fd::Value(fd::make<Raw>())));
    EXPECT_FALSE(s->isValidJSONObject(fd::Value(fd::Date{0})));
    EXPECT_FALSE(s->isValidJSONObject(fd::Value()));
    EXPECT_FALSE(s->isValidJSONObject(fd::Value(fd::make<SJSONSerializedData>(SJSONData{'1'}))));
}

TEST(SFilteringJSONSerializerTest, ConvertersApplyAtEveryDepth)
{
    SFilteringJSONSerializer s;
    // A test returns the name of the converter to use, or an empty name if it does not apply. The
    // date of 2.5 seconds is matched inside the dictionary and becomes 2.5 * 1000 = 2500.
    s.addTest([](const fd::Value& v) { return v.isDate() ? std::string("date") : std::string(); });
    s.addConverter([](const fd::Value& v) { return fd::Value(v.doubleValue() * 1000); }, "date");
    s.addTest([](const fd::Value& v) { return v.isText() && v.text() == "raw" ? std::string("raw") : std::string(); });
    // Data returned by a converter goes in as finished JSON, so {"r":1} appears without quotes.
    s.addConverter([](const fd::Value&) { return fd::Value::data(std::string_view("{\"r\":1}")); }, "raw");

    fd::Value v = fd::Value::dictionary(
        {{"when", fd::Value(fd::Date{2.5})}, {"list", fd::Value::array({fd::Value("raw"), fd::Value("plain")})}});
    EXPECT_EQ(text(s.serializeObject(v)), R"({"when":2500,"list":[{"r":1},"plain"]})");
    EXPECT_EQ(s.tests().size(), 2u);
    EXPECT_EQ(s.convertersByName().size(), 2u);
}

TEST(SFilteringJSONSerializerTest, AConversionThatCannotBeWrittenFallsThrough)
{
    SFilteringJSONSerializer s;
    // Both tests match every value, but the first leads to a date, which cannot be written, and
    // the second names a converter that was never added. Neither is an error: 5 is written as it
    // is.
    s.addTest([](const fd::Value&) { return std::string("bad"); });
    s.addConverter([](const fd::Value&) { return fd::Value(fd::Date{1}); }, "bad");
    s.addTest([](const fd::Value&) { return std::string("missing"); });
    EXPECT_EQ(text(s.serializeObject(fd::Value(5))), "5");
}

} // namespace
