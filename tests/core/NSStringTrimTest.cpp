// The null-text rule, tag removal, the small text clean-ups, and attributed
// text with line spacing and its size (fixed metrics: at 20 points a
// character is 10 wide and a line 25 high).
#include "core/text/NSStringTrim.h"
#include "device/Device.h"
#include "foundation/Log.h"
#include "graphics/TextMeasurer.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// The tests cover the null-text rule and the text clean-ups, then measure text under different
// system versions. Some of them replace process-wide settings, the log sink, the text measurer and
// the system version, which have to be put back so that later tests see the normal ones.
TEST(NSStringTrim, IsNull)
{
    // Text is compared as it stands, without trimming, so " " and " null" are not null here
    // although NSStrUtil counts both as empty.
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
    // Only a < with a closing > after it is removed, so "a < b" and "tail <open" stay whole.
    // Nothing is put in a tag's place, which is why the two paragraphs join as "onetwo".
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
    // The sink refers to the local vector, so the previous sink must be restored before the vector
    // goes away.
    auto previous = fd::setLogSink([&](const fd::LogRecord& r) { logged.emplace_back(r.message); });
    for (auto [html, flat] : cases)
        EXPECT_EQ(NSStringTrim::flattenHTML(html), flat) << html;
    fd::setLogSink(previous);
    // One record per call, including the one with empty text.
    ASSERT_EQ(logged.size(), std::size(cases));
    EXPECT_EQ(logged[0], "-----===Hi you");
}

TEST(NSStringTrim, SmallCleanUps)
{
    // Only the ends are stripped; the dash inside stays.
    EXPECT_EQ(NSStringTrim::trim("--x-y--", "-"), "x-y");
    EXPECT_EQ(NSStringTrim::trim("ab", "ab"), "");
    EXPECT_EQ(NSStringTrim::trimDecimals("12.6"), "13");
    // Text that is not a number is read as zero.
    EXPECT_EQ(NSStringTrim::trimDecimals("abc"), "0");
    EXPECT_EQ(NSStringTrim::trimTime("2014-03-05 08:09:10"), "2014-03-05");
    EXPECT_EQ(NSStringTrim::trimTime("2014-03-05"), "2014-03-05");
    EXPECT_EQ(NSStringTrim::getFloat(Value("2.5")), "2.500000");
    // Null text takes the fixed "0.0" and not the six decimals of a formatted number.
    EXPECT_EQ(NSStringTrim::getFloat(Value("null")), "0.0");
    EXPECT_EQ(NSStringTrim::getFloat(Value()), "0.0");
    EXPECT_EQ(NSStringTrim::base64EncodedStringFrom("foobar"), "Zm9vYmFy");
    // Five bytes leave a last group of two, which takes one = sign; the six bytes above divide
    // evenly by three.
    EXPECT_EQ(NSStringTrim::base64EncodedStringFrom("fooba"), "Zm9vYmE=");
    EXPECT_EQ(NSStringTrim::base64EncodedStringFrom(""), "");
}

TEST(NSStringTrim, AttributedTextWithLineSpacing)
{
    const auto s = NSStringTrim::attributedStringFromStingWithFont("作业 one", gfx::Font::systemFont(15), 8);
    EXPECT_EQ(s.string(), "作业 one");
    // A single run means that the font covers the whole text; the line spacing sits in the
    // paragraph style instead.
    ASSERT_EQ(s.runs().size(), 1u);
    EXPECT_EQ(s.runs()[0].attributes.font, gfx::Font::systemFont(15));
    EXPECT_EQ(s.paragraphStyle().lineSpacing, 8);
}

TEST(NSStringTrim, BoundingSizeFollowsTheSystemVersion)
{
    gfx::ScopedTextMeasurer fixed(std::make_shared<gfx::FixedMetricMeasurer>());
    const gfx::Font font = gfx::Font::systemFont(20);
    struct Case {
        const char* version;
        const char* text;
        gfx::Size expected;
    };
    // "abcd efgh" is nine characters, or 90 wide, so it just fits the text view's 90 and "ijk"
    // wraps. The height is then 25 + 5 + 25 + 16 = 71. The text view reports the full width of
    // 100, the other two the longest line. Empty text still takes one line in the text view but no
    // space as attributed text.
    const Case cases[] = {
        // A text view: 5 points of padding each side leave 90 for the text; 8 above and below.
        {"8.0", "abc def", {100, 25 + 16}},
        {"8.0", "abcd efgh ijk", {100, 25 + 5 + 25 + 16}},
        {"8.0", "", {100, 25 + 16}},
        // The attributed text itself in the full width.
        {"6.1", "abcd efgh ijk", {90, 25 + 5 + 25}},
        {"6.1", "", {0, 0}},
        // A label: the plain text, no line spacing.
        {"5.1", "abcd efgh ijk", {90, 50}},
    };
    for (const Case& c : cases) {
        // The version is set for the whole process. The check below does not end the test on
        // failure, so the reset after the loop is still reached.
        device::Device::setSystemVersion(c.version);
        EXPECT_EQ(NSStringTrim::boundingRectWithSize(c.text, {100, 1000}, font, 5), c.expected)
            << c.version << " " << c.text;
    }
    device::Device::resetSettings();
}

} // namespace
