// Attributed text: runs kept in step with the text, UTF-16 ranges.
#include "graphics/AttributedString.h"

#include <gtest/gtest.h>

namespace tov::gfx {
namespace {

// Checks that the attribute runs of a string stay contiguous, merged and aligned with its UTF-8
// bytes while text and attributes change. The helper builds attributes holding a foreground colour
// and nothing else, so a test can tell a merge, which keeps a font set earlier, from a
// replacement, which drops it. Small cases fix the expected runs by hand; a longer one applies
// pseudo-random edits both to the string and to a plain vector with one colour index per UTF-16
// unit, then compares the two. The last test feeds malformed UTF-8 through the constructor,
// replacement and append.
TextAttributes coloured(const Color& c)
{
    TextAttributes a;
    a.foregroundColor = c;
    return a;
}

TEST(AttributedString, RangesCountUtf16Units)
{
    // "a" + U+1F600 (two units) + "中" + "b": five units.
    AttributedString s("a\xF0\x9F\x98\x80\xE4\xB8\xAD"
                       "b");
    EXPECT_EQ(s.length(), 5u);
    // A range is a start and a length in UTF-16 units, so {1, 3} takes both halves of the
    // surrogate pair and the ideograph. This splits the text into {0, 1}, {1, 3} and {4, 1}; the
    // middle run spans bytes 1 to 8, four for the emoji and three for the ideograph.
    s.addAttributes(coloured(Color::rgb(1, 0, 0)), {1, 3});
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[1].range, (fd::text::Range{1, 3}));
    EXPECT_EQ(s.string().substr(s.runs()[1].byteStart, s.runs()[1].byteEnd - s.runs()[1].byteStart),
              "\xF0\x9F\x98\x80\xE4\xB8\xAD");
    fd::text::Range effective;
    // Index 2 is the second half of the surrogate pair. It must report the same run as the first
    // half, and the effective range must be the whole run, not the one unit asked for.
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
    // Colours the space, the one character neither earlier call touched. Copying the attributes of
    // index 0 over all eleven characters then removes the last difference, so one run must remain.
    s.addAttributes(coloured(Color::white()), {5, 1});
    s.setAttributes(s.attributesAt(0), {0, 11});
    EXPECT_EQ(s.runs().size(), 1u) << "equal neighbours merge";
    // Only three characters follow index 8 in a text of eleven, so the length of 100 is cut to 3.
    s.addAttributes(coloured(Color::black()), {8, 100});
    EXPECT_EQ(s.runs().back().range, (fd::text::Range{8, 3})) << "ranges are clamped";
}

TEST(AttributedString, ReplaceAppendAndSubstring)
{
    AttributedString s("abc", coloured(Color::rgb(1, 0, 0)));
    s.append("def", coloured(Color::rgb(0, 1, 0)));
    ASSERT_EQ(s.runs().size(), 2u);
    // Removes "cd", which straddles the red and green runs. The red run grows to cover "abXYZ" and
    // the green one shrinks to "ef", now starting at index 5.
    s.replaceCharacters({2, 2}, "XYZ");
    EXPECT_EQ(s.string(), "abXYZef");
    EXPECT_EQ(s.attributesAt(3).foregroundColor, Color::rgb(1, 0, 0))
        << "new text takes the first replaced character's";
    EXPECT_EQ(s.attributesAt(5).foregroundColor, Color::rgb(0, 1, 0));
    // Index 7 is the end of the text, so there is no replaced character to copy from and the
    // colour comes from index 6.
    s.replaceCharacters({7, 0}, "!");
    EXPECT_EQ(s.attributesAt(7).foregroundColor, Color::rgb(0, 1, 0)) << "an insertion takes the one before";
    // Takes "bXYZe" out of "abXYZef!". Run positions are counted from the start of the part: four
    // red characters, then one green at index 4.
    const AttributedString part = s.substring({1, 5});
    EXPECT_EQ(part.string(), "bXYZe");
    ASSERT_EQ(part.runs().size(), 2u);
    EXPECT_EQ(part.runs()[1].range, (fd::text::Range{4, 1}));
    EXPECT_NE(s.hash(), part.hash());
    EXPECT_EQ(AttributedString("x").hash(), AttributedString("x").hash());
}

// Many changes in every order, checked against the attributes of each
// character kept one by one: the runs stay contiguous, merged and in step
// with the bytes.
TEST(AttributedString, RunsFollowManyChangesCharacterByCharacter)
{
    const std::string pieces[] = {"a", "中", "b", "文", " "};
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so the numbers repeat from run to run.
    // The unsigned multiplication wraps by definition, and the upper 16 bits are used because the
    // low bits of such a generator repeat quickly. The bound must not be zero.
    auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    std::string start;
    for (int i = 0; i < 200; ++i)
        start += pieces[next(5)];
    AttributedString s(start);
    // Each character's colour, by UTF-16 index; -1 for none.
    std::vector<int> model(s.length(), -1);
    const Color colours[] = {Color::rgb(1, 0, 0), Color::rgb(0, 1, 0), Color::rgb(0, 0, 1)};
    auto colourOf = [&](const TextAttributes& a) {
        for (int k = 0; k < 3; ++k) {
            if (a.foregroundColor == colours[k])
                return k;
        }
        return -1;
    };
    for (int step = 0; step < 400; ++step) {
        const auto length = static_cast<std::uint32_t>(model.size());
        // Mostly in the text's order, as a parser's tags come; sometimes anywhere.
        const std::uint32_t at = step % 4 == 3 ? next(length + 1) : std::min(length, std::uint32_t(step) / 2);
        const std::uint32_t count = next(12);
        const int colour = static_cast<int>(next(3));
        // The start is at most the length, so the iterators into the model stay valid. The model
        // needs this clamped end, while the attribute calls below get the raw count and must clamp
        // it themselves.
        const std::uint32_t end = std::min(length, at + count);
        switch (next(4)) {
        case 0:
        case 1:
            s.addAttributes(coloured(colours[colour]), {at, count});
            std::fill(model.begin() + at, model.begin() + end, colour);
            break;
        case 2:
            s.setAttributes(TextAttributes{}, {at, count});
            std::fill(model.begin() + at, model.begin() + end, -1);
            break;
        default: {
            // Each piece is one UTF-16 unit, whether it takes one byte or three, so two pieces
            // always add two entries to the model.
            const std::string inserted = pieces[next(5)] + pieces[next(5)];
            // Mirrors the inheritance rule: the first replaced character, else the one before the
            // insertion, else the first character of the text, else no colour. At index 0 with
            // nothing replaced, the new text therefore takes the colour of what follows it.
            const int taken = end > at ? model[at] : at > 0 ? model[at - 1] : (model.empty() ? -1 : model[0]);
            s.replaceCharacters({at, end - at}, inserted);
            model.erase(model.begin() + at, model.begin() + end);
            model.insert(model.begin() + at, 2, taken);
            break;
        }
        }
        // Stops at the first mismatch, since every later index into the model would refer to a
        // different character.
        ASSERT_EQ(s.length(), model.size()) << "step " << step;
    }
    // Walks the runs with the position where the next must start. A gap or an overlap shows as a
    // wrong location, and a sum short of the length means the runs end too early.
    std::uint32_t expected = 0;
    for (std::size_t r = 0; r < s.runs().size(); ++r) {
        const AttributedString::Run& run = s.runs()[r];
        ASSERT_EQ(run.range.location, expected) << "run " << r;
        ASSERT_GT(run.range.length, 0u) << "run " << r;
        if (r > 0) {
            EXPECT_NE(run.attributes, s.runs()[r - 1].attributes) << "run " << r << " is not merged";
        }
        // Cuts the same text twice, by the run's stored byte offsets and by its UTF-16 range. They
        // differ if an edit moved one and not the other.
        EXPECT_EQ(s.string().substr(run.byteStart, run.byteEnd - run.byteStart),
                  fd::text::substring(s.string(), run.range))
            << "run " << r;
        expected += run.range.length;
    }
    EXPECT_EQ(expected, s.length());
    for (std::uint32_t i = 0; i < s.length(); ++i)
        ASSERT_EQ(colourOf(s.attributesAt(i)), model[i]) << "character " << i;
    for (int k = 0; k < 50; ++k) {
        const std::uint32_t at = next(s.length() + 1);
        const fd::text::Range range{at, next(40)};
        const AttributedString part = s.substring(range);
        // The start may equal the length, which gives an empty part. It is never larger, so the
        // unsigned subtraction cannot wrap.
        const std::uint32_t length = std::min(range.length, s.length() - at);
        ASSERT_EQ(part.length(), length);
        EXPECT_EQ(part.string(), fd::text::substring(s.string(), range));
        for (std::uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(colourOf(part.attributesAt(i)), model[at + i]) << "substring at " << at << ", character " << i;
    }
}

TEST(AttributedString, IllFormedTextIsRepaired)
{
    // The literal is split because a hex escape takes in all hex digits that follow, and "b" is
    // one. The stray byte becomes U+FFFD, three bytes but one UTF-16 unit, hence the length of 3.
    AttributedString s(std::string("a\xFF"
                                   "b"));
    EXPECT_EQ(s.string(), "a\xEF\xBF\xBD"
                          "b");
    EXPECT_EQ(s.length(), 3u);
    s.replaceCharacters({1, 1}, "\xC3");
    EXPECT_EQ(s.string(), "a\xEF\xBF\xBD"
                          "b");
    // The first two bytes of a three-byte sequence become a single U+FFFD, so the length grows by
    // one and not by two.
    s.append("\xE4\xB8");
    EXPECT_EQ(s.length(), 4u);
}

} // namespace
} // namespace tov::gfx
