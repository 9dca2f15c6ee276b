// Line breaking, truncation, spacing, alignment and hit testing, with fixed
// metrics: at 20 points every character is 10 wide and a line 25 high.
#include "graphics/TextMeasurer.h"
#include "support/graphics/ShownLines.h"

#include <gtest/gtest.h>

#include <limits>

namespace tov::gfx {
namespace {

using Mode = LineBreakMode;

// Checks text layout by arithmetic, since the fixed metrics make each line a count of tens and
// each height a count of twenty-fives. This helper makes a string in the 20-point font and
// attaches a paragraph style only if it differs from the default, so that plain text follows the
// alignment and break mode of the box. Tests lay such strings out in a box and compare the visible
// lines, positions and sizes, mostly through tables of cases. Later tests give single paragraphs
// their own style by adding attributes over a range, and the last ones map points to characters
// and back.
AttributedString text(std::string s, ParagraphStyle style = {})
{
    TextAttributes a;
    a.font = Font::systemFont(20);
    if (style != ParagraphStyle{})
        a.paragraphStyle = style;
    return AttributedString(std::move(s), a);
}

TEST(FixedTextLayout, BreaksTruncatesAndMeasures)
{
    struct Case {
        const char* name;
        std::string text;
        // The box gives width, height, greatest number of lines and break mode, in that order; 0
        // means no limit for the first three.
        TextBox box;
        std::vector<std::string> lines; // "|" marks an ellipsis
        // Trailing spaces at a break stay in the line but do not count here: "hello " and "world"
        // give a width of 50, not 60.
        Size size;
        bool truncated;
    };
    // A width of 60 holds six characters. When truncating, the ellipsis takes one of them, so five
    // characters of text remain. A height of 60 holds two lines, as a third would need 75. Text
    // left out by a limit counts as truncated even in a wrapping mode, which shows no ellipsis:
    // "one two three four" in two lines of 80 ends after "three ".
    const Case cases[] = {
        {"one unlimited line", "hello world", {}, {"hello world"}, {110, 25}, false},
        {"word wrap, hanging space", "hello world", {80, 0, 0, Mode::WordWrap}, {"hello ", "world"}, {50, 50}, false},
        {"char wrap", "hello world", {80, 0, 0, Mode::CharWrap}, {"hello wo", "rld"}, {80, 50}, false},
        {"a long word breaks by character",
         "abcdefghij",
         {45, 0, 0, Mode::WordWrap},
         {"abcd", "efgh", "ij"},
         {40, 75},
         false},
        {"tail", "hello world", {60, 0, 1, Mode::TruncateTail}, {"hello|"}, {60, 25}, true},
        {"head", "hello world", {60, 0, 1, Mode::TruncateHead}, {"world|"}, {60, 25}, true},
        {"middle", "hello world", {60, 0, 1, Mode::TruncateMiddle}, {"hello world|"}, {60, 25}, true},
        {"fits: no ellipsis", "hello", {60, 0, 1, Mode::TruncateTail}, {"hello"}, {50, 25}, false},
        {"clip does not wrap", "hello world", {60, 0, 0, Mode::Clip}, {"hello world"}, {110, 25}, false},
        {"two lines wrapped", "one two three four", {80, 0, 2, Mode::WordWrap}, {"one two ", "three "}, {70, 50}, true},
        {"two lines, last truncated",
         "one two three four",
         {80, 0, 2, Mode::TruncateTail},
         {"one two ", "three f|"},
         {80, 50},
         true},
        {"height holds two lines",
         "one two three four",
         {80, 60, 0, Mode::WordWrap},
         {"one two ", "three "},
         {70, 50},
         true},
        {"ideographs break anywhere",
         "中文字符测试",
         {35, 0, 0, Mode::WordWrap},
         {"中文字", "符测试"},
         {30, 50},
         false},
        {"paragraphs", "ab\ncd", {}, {"ab", "cd"}, {20, 50}, false},
        {"empty paragraph", "ab\n\ncd", {}, {"ab", "", "cd"}, {20, 75}, false},
    };
    auto measurer = std::make_shared<FixedMetricMeasurer>();
    for (const Case& c : cases) {
        const auto layout = measurer->layout(text(c.text), c.box);
        // The ellipsis is written last in the expected text wherever it stands on the line, so its
        // real position is checked in the next test.
        EXPECT_EQ(testing::shownLines(*layout), c.lines) << c.name;
        EXPECT_EQ(layout->size(), c.size) << c.name;
        EXPECT_EQ(layout->isTruncated(), c.truncated) << c.name;
    }
}

TEST(FixedTextLayout, TruncatedLinesShowWhatStaysVisible)
{
    FixedMetricMeasurer m;
    const auto tail = m.layout(text("hello world"), {60, 0, 1, Mode::TruncateTail});
    // The range counts the characters still shown, without the ellipsis or the hidden part: the
    // first five for a cut tail, and the five from index 6 for a cut head.
    EXPECT_EQ(tail->lines()[0].range, (fd::text::Range{0, 5}));
    const auto head = m.layout(text("hello world"), {60, 0, 1, Mode::TruncateHead});
    EXPECT_EQ(head->lines()[0].range, (fd::text::Range{6, 5}));
    EXPECT_EQ(head->lines()[0].runs.front().x, 10) << "the ellipsis comes first";
}

TEST(FixedTextLayout, SpacingAndAlignment)
{
    FixedMetricMeasurer m;
    ParagraphStyle style;
    style.lineSpacing = 3;
    style.paragraphSpacing = 7;
    // A width of 30 breaks this into "ab ", "cd" and "ef", so both kinds of spacing occur once
    // between lines.
    const auto spaced = m.layout(text("ab cd\nef", style), {30, 0, 0, Mode::WordWrap});
    ASSERT_EQ(spaced->lines().size(), 3u);
    EXPECT_EQ(spaced->lines()[0].origin.y, 20);
    EXPECT_EQ(spaced->lines()[1].origin.y, 20 + 25 + 3) << "line spacing within a paragraph";
    // Line spacing is also added where a paragraph ends: 20 + 50 + 3 + 3 + 7 = 83. Nothing follows
    // the last line, so the total height is 75 + 13 = 88.
    EXPECT_EQ(spaced->lines()[2].origin.y, 20 + 2 * 25 + 3 + 3 + 7) << "and paragraph spacing after it";
    EXPECT_EQ(spaced->size().height, 3 * 25 + 3 + 3 + 7);

    // The text is 20 wide in a box of 100, which leaves 80: half of it comes before centred text,
    // all of it before right-aligned text.
    TextBox centred{100, 0, 0, Mode::WordWrap, TextAlignment::Center};
    EXPECT_EQ(m.layout(text("ab"), centred)->lines()[0].origin.x, 40);
    TextBox right{100, 0, 0, Mode::WordWrap, TextAlignment::Right};
    EXPECT_EQ(m.layout(text("ab"), right)->lines()[0].origin.x, 80);
    TextBox unlimited{0, 0, 0, Mode::WordWrap, TextAlignment::Right};
    // With no box width the widest line, 40, sets the edge, and the second line of 20 starts at 40
    // - 20.
    const auto lines = m.layout(text("abcd\nab"), unlimited);
    EXPECT_EQ(lines->lines()[1].origin.x, 20) << "without a width, aligned within the widest line";
}

// Each line of a justified paragraph but its last fills the box: its spaces
// widen, or without spaces the gaps between its characters.
TEST(FixedTextLayout, JustifiedLinesButTheLastFillTheWidth)
{
    FixedMetricMeasurer m;
    ParagraphStyle justified;
    justified.alignment = TextAlignment::Justified;
    struct Line {
        std::vector<double> carets; // its end included
        double width;
    };
    const double sixth = 5.0 / 6;
    // Caret k stands at 10k plus k sixths of 5, up to 60 + 5 = 65. The seventh character is
    // followed by no gap and ends at 75, the edge of the box.
    const std::vector<double> stretched{0,  10 + sixth, 20 + 2 * sixth, 30 + 3 * sixth, 40 + 4 * sixth, 50 + 5 * sixth,
                                        65, 75};
    const struct {
        const char* name;
        std::string text;
        TextBox box;
        // In "ab cd " the visible part is 50 of 75, so the inner space grows from 10 to 35 and its
        // end moves from 30 to 55. The hanging space keeps its 10 and puts the last caret at 85,
        // beyond the line's width of 75. The last line of a paragraph keeps its natural positions.
        std::vector<Line> lines;
    } cases[] = {
        // "ab cd " and "ef": one space takes the 25 left over, the hanging space nothing.
        {"by word", "ab cd ef", {75, 0, 0, Mode::WordWrap}, {{{0, 10, 20, 55, 65, 75, 85}, 75}, {{0, 10, 20}, 20}}},
        // Two spaces share 15.
        {"two spaces",
         "a b c dddddd",
         {65, 0, 0, Mode::WordWrap},
         {{{0, 10, 27.5, 37.5, 55, 65, 75}, 65}, {{0, 10, 20, 30, 40, 50, 60}, 60}}},
        // Seven ideographs fill 70 of 75: six gaps share 5.
        {"ideographs", "一二三四五六七八九", {75, 0, 0, Mode::WordWrap}, {{stretched, 75}, {{0, 10, 20}, 20}}},
        {"by character", "abcdefgh", {75, 0, 0, Mode::CharWrap}, {{stretched, 75}, {{0, 10}, 10}}},
        {"each paragraph",
         "ab cd ef\nab cd ef",
         {75, 0, 0, Mode::WordWrap},
         {{{0, 10, 20, 55, 65, 75, 85}, 75}, {{0, 10, 20}, 20}, {{0, 10, 20, 55, 65, 75, 85}, 75}, {{0, 10, 20}, 20}}},
    };
    for (const auto& c : cases) {
        const auto layout = m.layout(text(c.text, justified), c.box);
        // Sizes are asserted before the loops index both lists in step.
        ASSERT_EQ(layout->lines().size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const TextLine& line = layout->lines()[i];
            // Sixths have no exact binary form, so these sums are compared with a tolerance; the
            // line's origin stays exactly 0.
            EXPECT_NEAR(line.width, c.lines[i].width, 1e-9) << c.name << " line " << i;
            EXPECT_EQ(line.origin.x, 0) << c.name << " line " << i;
            ASSERT_EQ(line.carets.size(), c.lines[i].carets.size()) << c.name << " line " << i;
            for (std::size_t k = 0; k < line.carets.size(); ++k)
                EXPECT_NEAR(line.carets[k], c.lines[i].carets[k], 1e-9) << c.name << " line " << i << " caret " << k;
        }
    }
}

TEST(FixedTextLayout, EachParagraphIsAlignedAndIndentedByItsOwnStyle)
{
    // Three paragraphs in a box of 100: the first has no style and follows
    // the box, the second is centred, the third is the case's.
    struct Case {
        const char* name;
        TextAlignment alignment;
        double indent;
        std::vector<std::string> lines;
        std::vector<double> xs; // of the third paragraph's lines
        double width;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only the first line is indented. An indent of 40 leaves 60, so "efgh " fits and "ij" wraps.
    // Right-aligned they start at 100 - 40 = 60 and 100 - 20 = 80; centred, at 40 + (60 - 40) / 2
    // = 50 and (100 - 20) / 2 = 40. The huge indent is cut to the box width of 100, and as a line
    // takes at least one character, "e" stands alone and the width is 110.
    const Case cases[] = {
        {"left, indented", TextAlignment::Left, 40, {"efgh ", "ij"}, {40, 0}, 80},
        {"right, indented", TextAlignment::Right, 40, {"efgh ", "ij"}, {60, 80}, 80},
        {"centred in what the indent leaves", TextAlignment::Center, 40, {"efgh ", "ij"}, {50, 40}, 80},
        {"natural follows the box", TextAlignment::Natural, 0, {"efgh ij"}, {0}, 70},
        {"below 0 is 0", TextAlignment::Left, -30, {"efgh ij"}, {0}, 70},
        {"not a number is 0", TextAlignment::Left, nan, {"efgh ij"}, {0}, 70},
        {"never past the box", TextAlignment::Left, 1e12, {"e", "fgh ij"}, {100, 0}, 110},
    };
    FixedMetricMeasurer m;
    for (const Case& c : cases) {
        AttributedString s = text("ab\ncd\nefgh ij");
        ParagraphStyle centred;
        centred.alignment = TextAlignment::Center;
        TextAttributes second;
        second.paragraphStyle = centred;
        // Each range takes in the newline that ends its paragraph: "cd" and its newline are units
        // 3 to 5, and the third paragraph is the seven units from 6. Adding, not setting, keeps
        // the font already there.
        s.addAttributes(second, {3, 3});
        ParagraphStyle third;
        third.alignment = c.alignment;
        third.firstLineHeadIndent = c.indent;
        TextAttributes last;
        last.paragraphStyle = third;
        s.addAttributes(last, {6, 7});
        const auto layout = m.layout(s, {100, 0, 0, Mode::WordWrap, TextAlignment::Left});
        std::vector<std::string> expected{"ab", "cd"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        ASSERT_EQ(testing::shownLines(*layout), expected) << c.name;
        EXPECT_EQ(layout->lines()[0].origin.x, 0) << c.name;
        EXPECT_EQ(layout->lines()[1].origin.x, 40) << c.name;
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_EQ(layout->lines()[2 + i].origin.x, c.xs[i]) << c.name << " line " << i;
        // The width counts the indent plus the visible text, 40 + 40 = 80, whichever way the line
        // is aligned.
        EXPECT_EQ(layout->size().width, c.width) << c.name;
    }
    // Without a box width the indent widens the text.
    ParagraphStyle indented;
    indented.firstLineHeadIndent = 15;
    // The indent applies to the first line of each paragraph, so "cd" also starts at 15, and the
    // width is 15 + 20.
    const auto unlimited = m.layout(text("ab\ncd", indented), {});
    EXPECT_EQ(unlimited->lines()[1].origin.x, 15);
    EXPECT_EQ(unlimited->size().width, 35);
}

TEST(FixedTextLayout, EachParagraphBreaksItsLinesByItsOwnMode)
{
    // "ab cdef" twice in a box 40 wide: the first paragraph has no style and
    // follows the box, the second has the case's mode.
    struct Case {
        const char* name;
        TextBox box;
        Mode second;
        std::vector<std::string> lines;
        bool truncated;
    };
    // Four characters fit in 40: word wrap gives "ab " and "cdef", character wrap "ab c" and
    // "def". A truncating mode wraps by words until the last line allowed. There the ellipsis
    // takes one place and three characters remain, "ab " for the tail or "def" for the head; the
    // height of 40 holds just one line.
    const Case cases[] = {
        {"word, then char wrap", {40, 0, 0, Mode::WordWrap}, Mode::CharWrap, {"ab ", "cdef", "ab c", "def"}, false},
        {"char, then word wrap", {40, 0, 0, Mode::CharWrap}, Mode::WordWrap, {"ab c", "def", "ab ", "cdef"}, false},
        {"word wrap, then clipping", {40, 0, 0, Mode::WordWrap}, Mode::Clip, {"ab ", "cdef", "ab cdef"}, false},
        {"clipping, then word wrap", {40, 0, 0, Mode::Clip}, Mode::WordWrap, {"ab cdef", "ab ", "cdef"}, false},
        // The last line shown truncates as its paragraph says, not as the box does.
        {"truncated tail", {40, 0, 3, Mode::WordWrap}, Mode::TruncateTail, {"ab ", "cdef", "ab |"}, true},
        {"cut, not truncated", {40, 0, 3, Mode::TruncateTail}, Mode::WordWrap, {"ab ", "cdef", "ab "}, true},
        {"truncated head", {40, 40, 0, Mode::TruncateHead}, Mode::WordWrap, {"def|"}, true},
    };
    FixedMetricMeasurer m;
    for (const Case& c : cases) {
        ParagraphStyle own;
        own.lineBreakMode = c.second;
        // The second paragraph starts at 8, after seven characters and the newline, and is seven
        // long.
        const auto layout = m.layout(testing::withParagraphStyle(text("ab cdef\nab cdef"), {8, 7}, own), c.box);
        EXPECT_EQ(testing::shownLines(*layout), c.lines) << c.name;
        EXPECT_EQ(layout->isTruncated(), c.truncated) << c.name;
    }
}

TEST(FixedTextLayout, KerningWidensEachCharacter)
{
    FixedMetricMeasurer m;
    AttributedString s = text("abcd");
    TextAttributes kerned;
    kerned.kern = 5;
    // Two of the four characters get 5 more each, and the others keep their 10.
    s.addAttributes(kerned, {1, 2});
    EXPECT_EQ(m.layout(s, {})->size().width, 40 + 2 * 5);
}

TEST(FixedTextLayout, PlaceholdersTakeTheirWidth)
{
    FixedMetricMeasurer m;
    AttributedString s = text("a b");
    TextAttributes box;
    box.placeholder = TextPlaceholder{30, 24, 0};
    // The placeholder replaces the width of the space it covers, giving 10 + 30 + 10. Its height
    // of 24 exceeds the text's ascent of 20 and raises that of the line. It also forms a run of
    // its own between the two letters.
    s.addAttributes(box, {1, 1});
    const auto layout = m.layout(s, {});
    EXPECT_EQ(layout->size().width, 50);
    EXPECT_EQ(layout->lines()[0].ascent, 24);
    ASSERT_EQ(layout->lines()[0].runs.size(), 3u);
    EXPECT_EQ(layout->lines()[0].runs[1].x, 10);
    EXPECT_EQ(layout->lines()[0].runs[1].width, 30);
}

TEST(FixedTextLayout, HitTestingAndCarets)
{
    FixedMetricMeasurer m;
    const auto one = m.layout(text("hello world"), {});
    // A caret position is the nearest boundary: 26 is closer to 30 than to 20, and 24 is closer to
    // 20. A point beyond the line gives its end, 11.
    EXPECT_EQ(one->characterIndexAtPoint({26, 10}), 3u);
    EXPECT_EQ(one->characterIndexAtPoint({24, 10}), 2u);
    EXPECT_EQ(one->characterIndexAtPoint({500, 10}), 11u);
    // This asks which character lies under the point, so 25 falls in the one from 20 to 30. It
    // does not snap: below the single line of 25 nothing is found.
    EXPECT_EQ(one->characterAtPoint({25, 5}), 2u);
    EXPECT_EQ(one->characterAtPoint({25, 40}), fd::text::kNotFound);
    EXPECT_EQ(one->caretRect(3), (Rect{{30, 0}, {2, 25}}));

    const auto wrapped = m.layout(text("hello world"), {80, 0, 0, Mode::WordWrap});
    EXPECT_EQ(wrapped->characterIndexAtPoint({0, 30}), 6u);
    // The nearest boundary to 75 is index 6, but that position belongs to the start of the second
    // line. The answer stays before the hanging space, on the line that was hit.
    EXPECT_EQ(wrapped->characterIndexAtPoint({75, 10}), 5u) << "not past the break";
    EXPECT_EQ(wrapped->lineForIndex(6), 1);
    // Index 11 is the end of the text, past the last character, and still belongs to the last
    // line.
    EXPECT_EQ(wrapped->lineForIndex(11), 1);
    // Characters 3 to 7 cross the break, giving one rectangle per line: three characters, the
    // hanging space among them, on the first, and two on the second.
    const auto rects = wrapped->rectsForRange({3, 5});
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (Rect{{30, 0}, {30, 25}}));
    EXPECT_EQ(rects[1], (Rect{{0, 25}, {20, 25}}));

    // A character beyond the BMP is two units; its middle is not a caret position.
    const auto emoji = m.layout(text("a\xF0\x9F\x98\x80"
                                     "b"),
                                {});
    // Index 2 is inside the surrogate pair, so the caret moves back to the start of the emoji at
    // 10. Hits likewise give 1 or 3, whichever side of the middle at 15 the point is on.
    EXPECT_EQ(emoji->caretRect(2).minX(), 10);
    EXPECT_EQ(emoji->caretRect(3).minX(), 20);
    EXPECT_EQ(emoji->characterIndexAtPoint({14, 5}), 1u);
    EXPECT_EQ(emoji->characterIndexAtPoint({17, 5}), 3u);
}

TEST(FixedTextLayout, EmptyTextHasNoLines)
{
    FixedMetricMeasurer m;
    // Only the width is given. An empty string yields no line at all, unlike an empty paragraph
    // between two newlines, which takes up a full line height.
    const auto layout = m.layout(AttributedString(), {100});
    EXPECT_TRUE(layout->lines().empty());
    EXPECT_EQ(layout->size(), (Size{0, 0}));
    EXPECT_EQ(m.metrics(Font::systemFont(20)).lineHeight, 25);
}

} // namespace
} // namespace tov::gfx
