// The one-method categories: unsigned text values, checked list and text
// access, integer colours.
#include "core/image/UIColorsetting.h"
#include "core/text/NSMutableArrayGlobal.h"
#include "core/text/NSMutableStringGlobal.h"
#include "core/text/NSStringunsignedLongLongValue.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// The text is read as a signed 64-bit number and the result is then taken as unsigned. So "-1"
// becomes 2^64 - 1, and a number that is too large stops at the signed maximum, 2^63 - 1, not the
// unsigned one.
TEST(NSStringunsignedLongLongValue, SignedParseTakenAsUnsigned)
{
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"42", 42},
        {"  7abc", 7},
        {"-1", 18446744073709551615u},
        {"99999999999999999999", 9223372036854775807u},
        {"x", 0},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(NSStringunsignedLongLongValue::unsignedLongLongValue(text), expected) << text;
}

TEST(NSMutableArrayGlobal, CheckedAccess)
{
    std::vector<Value> list = {Value("a"), Value("b")};
    EXPECT_EQ(NSMutableArrayGlobal::safeObjectAtIndex(list, 1), Value("b"));
    EXPECT_TRUE(NSMutableArrayGlobal::safeObjectAtIndex(list, 2).isNil());

    // The sink holds a reference to this local vector, so the previous sink has to be back in
    // place before the test returns.
    std::vector<std::string> logged;
    auto previous = fd::setLogSink([&](const fd::LogRecord& r) { logged.emplace_back(r.message); });
    // With two elements, index 5 changes nothing and logs one message, while index 0 removes "a"
    // without logging.
    NSMutableArrayGlobal::safeRemoveObjectAtIndex(list, 5);
    NSMutableArrayGlobal::safeRemoveObjectAtIndex(list, 0);
    fd::setLogSink(previous);
    EXPECT_EQ(logged, std::vector<std::string>{"NSRangeException"});
    EXPECT_EQ(list, std::vector<Value>{Value("b")});
}

TEST(NSMutableStringGlobal, Utf16UnitsOrZero)
{
    // Eight bytes of UTF-8 make four UTF-16 units: U+1F600 takes indexes 2 and 3 as a surrogate
    // pair, and index 4 is the first past the end.
    const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98\x80"; // "a", U+4E2D, U+1F600
    EXPECT_EQ(NSMutableStringGlobal::safeCharacterAtIndex(text, 0), u'a');
    EXPECT_EQ(NSMutableStringGlobal::safeCharacterAtIndex(text, 1), u'\u4E2D');
    EXPECT_EQ(NSMutableStringGlobal::safeCharacterAtIndex(text, 2), char16_t{0xD83D});
    EXPECT_EQ(NSMutableStringGlobal::safeCharacterAtIndex(text, 3), char16_t{0xDE00});
    EXPECT_EQ(NSMutableStringGlobal::safeCharacterAtIndex(text, 4), u'\0');
}

TEST(UIColorsetting, ColourFromInteger)
{
    // 39910 is 155 * 256 + 230, which leaves red at 0.
    const Color c = UIColorsetting::colorWithIntegerValue(39910, 1.0); // 0x009BE6
    EXPECT_EQ(c, Color::rgb(0, 155 / 255.0, 230 / 255.0, 1.0));
    EXPECT_EQ(c.rgba8(), (gfx::Rgba8{0, 155, 230, 255}));
    EXPECT_EQ(UIColorsetting::colorWithIntegerValue(0xFFFF0000u, 0.5), Color::rgb(1, 0, 0, 0.5)) << "top byte ignored";
}

} // namespace
