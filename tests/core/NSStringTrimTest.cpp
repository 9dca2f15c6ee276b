// The null-text rule, tag removal and the small text clean-ups.
#include "core/NSStringTrim.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

TEST(NSStringTrim, IsNull)
{
    const std::pair<Value, bool> cases[] = {
        {Value(), true},        {Value::null(), true},   {Value(""), true},   {Value("null"), true},
        {Value("(null)"), true}, {Value(" "), false},    {Value("NULL"), false}, {Value(" null"), false},
        {Value("x"), false},     {Value(0), false},
    };
    for (const auto& [value, isNull] : cases)
        EXPECT_EQ(NSStringTrim::isNull(value), isNull) << value.description();
}

TEST(NSStringTrim, FlattenHTML)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<p>Hi</p> <b>you</b>", "Hi you"},
        {"a < b", "a < b"},
        {"a > b", "a > b"},
        {"<br/>line<br/>", "line"},
        {"x <a href=\"u\">link</a> y", "x link y"},
        {"<p>one</p><p>two", "onetwo"},
        {"tail <open", "tail <open"},
        {"", ""},
        {"plain", "plain"},
    };
    std::vector<std::string> logged;
    auto previous = fd::setLogSink([&](const fd::LogRecord& r) { logged.emplace_back(r.message); });
    for (auto [html, flat] : cases)
        EXPECT_EQ(NSStringTrim::flattenHTML(html), flat) << html;
    fd::setLogSink(previous);
    ASSERT_EQ(logged.size(), std::size(cases));
    EXPECT_EQ(logged[0], "-----===Hi you");
}

TEST(NSStringTrim, SmallCleanUps)
{
    EXPECT_EQ(NSStringTrim::trim("--x-y--", "-"), "x-y");
    EXPECT_EQ(NSStringTrim::trim("ab", "ab"), "");
    EXPECT_EQ(NSStringTrim::trimDecimals("12.6"), "13");
    EXPECT_EQ(NSStringTrim::trimDecimals("abc"), "0");
    EXPECT_EQ(NSStringTrim::trimTime("2014-03-05 08:09:10"), "2014-03-05");
    EXPECT_EQ(NSStringTrim::trimTime("2014-03-05"), "2014-03-05");
    EXPECT_EQ(NSStringTrim::getFloat(Value("2.5")), "2.500000");
    EXPECT_EQ(NSStringTrim::getFloat(Value("null")), "0.0");
    EXPECT_EQ(NSStringTrim::getFloat(Value()), "0.0");
    EXPECT_EQ(NSStringTrim::base64EncodedStringFrom("foobar"), "Zm9vYmFy");
    EXPECT_EQ(NSStringTrim::base64EncodedStringFrom("fooba"), "Zm9vYmE=");
    EXPECT_EQ(NSStringTrim::base64EncodedStringFrom(""), "");
}

} // namespace
