// Attributed text: runs kept in step with the text, UTF-16 ranges.
#include "graphics/AttributedString.h"

#include <gtest/gtest.h>

namespace tov::gfx {
namespace {

TextAttributes coloured(const Color& c)
{
    TextAttributes a;
    a.foregroundColor = c;
    return a;
}

TEST(AttributedString, RangesCountUtf16Units)
{
    // "a" + U+1F600 (two units) + "中" + "b": five units.
    AttributedString s("a\xF0\x9F\x98\x80\xE4\xB8\xAD" "b");
    EXPECT_EQ(s.length(), 5u);
    s.addAttributes(coloured(Color::rgb(1, 0, 0)), {1, 3});
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[1].range, (fd::text::Range{1, 3}));
    EXPECT_EQ(s.string().substr(s.runs()[1].byteStart, s.runs()[1].byteEnd - s.runs()[1].byteStart),
              "\xF0\x9F\x98\x80\xE4\xB8\xAD");
    fd::text::Range effective;
    EXPECT_TRUE(s.attributesAt(2, &effective).foregroundColor);
    EXPECT_EQ(effective, (fd::text::Range{1, 3}));
    EXPECT_FALSE(s.attributesAt(4).foregroundColor);
}

TEST(AttributedString, AddMergesAndSetReplaces)
{
    TextAttributes base;
    base.font = Font::systemFont(14);
    AttributedString s("hello world", base);
    s.addAttributes(coloured(Color::white()), {0, 5});
    EXPECT_TRUE(s.attributesAt(0).font) << "adding keeps the other attributes";
    s.setAttributes(coloured(Color::black()), {6, 5});
    EXPECT_FALSE(s.attributesAt(6).font) << "setting replaces them";
    s.addAttributes(coloured(Color::white()), {5, 1});
    s.setAttributes(s.attributesAt(0), {0, 11});
    EXPECT_EQ(s.runs().size(), 1u) << "equal neighbours merge";
    s.addAttributes(coloured(Color::black()), {8, 100});
    EXPECT_EQ(s.runs().back().range, (fd::text::Range{8, 3})) << "ranges are clamped";
}

TEST(AttributedString, ReplaceAppendAndSubstring)
{
    AttributedString s("abc", coloured(Color::rgb(1, 0, 0)));
    s.append("def", coloured(Color::rgb(0, 1, 0)));
    ASSERT_EQ(s.runs().size(), 2u);
    s.replaceCharacters({2, 2}, "XYZ");
    EXPECT_EQ(s.string(), "abXYZef");
    EXPECT_EQ(s.attributesAt(3).foregroundColor, Color::rgb(1, 0, 0)) << "new text takes the first replaced character's";
    EXPECT_EQ(s.attributesAt(5).foregroundColor, Color::rgb(0, 1, 0));
    s.replaceCharacters({7, 0}, "!");
    EXPECT_EQ(s.attributesAt(7).foregroundColor, Color::rgb(0, 1, 0)) << "an insertion takes the one before";
    const AttributedString part = s.substring({1, 5});
    EXPECT_EQ(part.string(), "bXYZe");
    ASSERT_EQ(part.runs().size(), 2u);
    EXPECT_EQ(part.runs()[1].range, (fd::text::Range{4, 1}));
    EXPECT_NE(s.hash(), part.hash());
    EXPECT_EQ(AttributedString("x").hash(), AttributedString("x").hash());
}

TEST(AttributedString, IllFormedTextIsRepaired)
{
    AttributedString s(std::string("a\xFF" "b"));
    EXPECT_EQ(s.string(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(s.length(), 3u);
    s.replaceCharacters({1, 1}, "\xC3");
    EXPECT_EQ(s.string(), "a\xEF\xBF\xBD" "b");
    s.append("\xE4\xB8");
    EXPECT_EQ(s.length(), 4u);
}

} // namespace
} // namespace tov::gfx
