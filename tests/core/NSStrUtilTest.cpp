// Empty-or-null checks, trimming, mobile numbers and node text.
#include "core/text/NSStrUtil.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// Table-driven checks of the text helpers: what counts as empty, what trimming removes, which
// mobile numbers are accepted and how node text is escaped. The empty check is run through both of
// its methods, which must give opposite answers.
TEST(NSStrUtil, EmptyOrNull)
{
    // Text is judged after trimming, so " null " counts as empty, but the comparison respects case
    // and "NULL" does not. Zero, false and an empty array are values, not missing ones.
    const std::pair<Value, bool> cases[] = {
        {Value(), false},
        {Value::null(), false},
        {Value(""), false},
        {Value("  "), false},
        {Value(" \n\t"), false},
        {Value(" null "), false},
        {Value("(null)\n"), false},
        {Value("NULL"), true},
        {Value("a"), true},
        {Value(" a "), true},
        {Value(0), true},
        {Value(0.0), true},
        {Value(false), true},
        {Value::array({}), true},
    };
    for (const auto& [value, notEmpty] : cases) {
        SCOPED_TRACE(value.description());
        EXPECT_EQ(NSStrUtil::notEmptyOrNull(value), notEmpty);
        EXPECT_EQ(NSStrUtil::isEmptyOrNull(value), !notEmpty);
    }
}

TEST(NSStrUtil, TrimString)
{
    EXPECT_EQ(NSStrUtil::trimString(" \t a b \r\n"), "a b");
    EXPECT_EQ(NSStrUtil::trimString("\xE3\x80\x80x\xE3\x80\x80"), "x") << "ideographic space";
    EXPECT_EQ(NSStrUtil::trimString(""), "");
}

TEST(NSStrUtil, MobileNumbers)
{
    // A number needs exactly 11 digits and an accepted prefix: 182 passes while 183 and 147 do
    // not. A country code is not stripped first.
    const std::pair<const char*, bool> cases[] = {
        {"13812345678", true},  {"15012345678", true},  {"15912345678", true},  {"15412345678", false},
        {"18012345678", true},  {"18212345678", true},  {"18312345678", false}, {"18412345678", false},
        {"17712345678", true},  {"14712345678", false}, {"1381234567", false},  {"138123456789", false},
        {"23812345678", false}, {"1381234567a", false}, {"", false},            {"+8613812345678", false},
    };
    for (auto [text, mobile] : cases)
        EXPECT_EQ(NSStrUtil::isMobileNumber(text), mobile) << text;
}

TEST(NSStrUtil, MakeNodeEscapesMarkup)
{
    EXPECT_EQ(NSStrUtil::makeNode("text"), "<node>text</node>");
    // The ampersand has to be replaced before the angle brackets; in the other order &lt; would
    // turn into &amp;lt;.
    EXPECT_EQ(NSStrUtil::makeNode("a<b>&c"), "<node>a&lt;b&gt;&amp;c</node>");
}

} // namespace
