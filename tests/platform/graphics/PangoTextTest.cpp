// The Pango measurer with the pinned CJK fonts: what real text measures
// and draws like.
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/TextMeasurer.h"
#include "support/graphics/PinnedFonts.h"
#include "support/graphics/ShownLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace tov::gfx {
namespace {

// Lays out real text through the Pango measurer and checks lines, runs, carets and drawn pixels.
// Fonts are pinned during static initialisation, ahead of the fixtures, because the expected
// widths depend on them. Most tests measure a sample first and build their box from that width,
// then compare the character ranges of the lines. Tests of long paragraphs compare a measurer that
// works in small windows with one whose window has no practical limit; drawing tests count ink in
// a bitmap context.
const bool pinned = testing::pinFonts();

// Puts one font on the whole string. Tests that need a mixture add further attributes over ranges,
// which keep this font unless they name another.
AttributedString systemText(std::string s, double size = 17)
{
    TextAttributes a;
    a.font = Font::systemFont(size);
    return AttributedString(std::move(s), a);
}

// GoogleTest builds a new fixture for each test, so each gets its own measurer. Tests that need
// another window size, or a measurer that has seen no other text, make their own.
class PangoText : public ::testing::Test {
protected:
    std::shared_ptr<TextMeasurer> measurer = makePangoMeasurer();
};

TEST_F(PangoText, MetricsFollowThePointSize)
{
    ASSERT_TRUE(pinned);
    const FontMetrics m17 = measurer->metrics(Font::systemFont(17));
    const FontMetrics m34 = measurer->metrics(Font::systemFont(34));
    EXPECT_GT(m17.ascender, 10);
    EXPECT_GT(m17.descender, 2);
    EXPECT_NEAR(m34.lineHeight, 2 * m17.lineHeight, 0.5);
    const auto line = measurer->layout(systemText("中文 Latin"), {});
    ASSERT_EQ(line->lines().size(), 1u);
    // Chinese and Latin may come from different faces, yet the mixed line must stay within a point
    // of the system font's line height.
    EXPECT_NEAR(line->size().height, m17.lineHeight, 1.0);
}

TEST_F(PangoText, ChineseWrapsBetweenCharacters)
{
    // The box is four measured ideographs wide plus one point of slack: about 69 points, where a
    // fifth character would need 85. Nine characters therefore give lines of 4, 4 and 1.
    const double one = measurer->measure(systemText("中"), {}).width;
    EXPECT_NEAR(one, 17, 0.5) << "an ideograph is one em wide";
    const auto layout =
        measurer->layout(systemText("中文字符测试一二三"), {one * 4 + 1, 0, 0, LineBreakMode::WordWrap});
    ASSERT_EQ(layout->lines().size(), 3u);
    // Ranges are a start and a length in UTF-16 units, not in the UTF-8 bytes of the literal, so
    // an ideograph counts as one.
    EXPECT_EQ(layout->lines()[0].range, (fd::text::Range{0, 4}));
    EXPECT_EQ(layout->lines()[1].range, (fd::text::Range{4, 4}));
    EXPECT_LE(layout->size().width, one * 4 + 1);
}

TEST_F(PangoText, WordsWrapWhole)
{
    // The box ends inside the second word. Word wrapping has to move all of "world" down, to start
    // at 6, while character wrapping keeps "wo" and leaves "rld".
    const double width = measurer->measure(systemText("hello wo"), {}).width + 0.5;
    const auto layout = measurer->layout(systemText("hello world"), {width, 0, 0, LineBreakMode::WordWrap});
    ASSERT_EQ(layout->lines().size(), 2u);
    EXPECT_EQ(layout->lines()[1].range, (fd::text::Range{6, 5}));
    const auto chars = measurer->layout(systemText("hello world"), {width, 0, 0, LineBreakMode::CharWrap});
    ASSERT_EQ(chars->lines().size(), 2u);
    EXPECT_EQ(chars->lines()[0].range, (fd::text::Range{0, 8})) << "character wrapping fills the line";
    EXPECT_EQ(chars->lines()[1].range, (fd::text::Range{8, 3}));
    EXPECT_LE(chars->lines()[0].width, width);
}

// Character wrapping keeps the Chinese rules: no line starts with closing
// punctuation or ends with opening punctuation; the character before goes
// down with it.
TEST_F(PangoText, CharacterWrapStartsNoLineWithClosingPunctuation)
{
    const double one = measurer->measure(systemText("中"), {}).width;
    // In the first case seven characters fit, but the eighth is a comma that may not start a line.
    // The character before it moves down too, which leaves 6 and 7. In the third case the fourth
    // character is an opening quote, so it moves down itself and leaves 3 and 4.
    const struct {
        std::string text;
        int fits; // ideographs a line holds
        std::vector<fd::text::Range> lines;
    } cases[] = {
        {"我们今天去学校，明天回家。", 7, {{0, 6}, {6, 7}}},
        {"今天下雨了。明天晴", 5, {{0, 4}, {4, 5}}},
        {"他说：“好的”", 4, {{0, 3}, {3, 4}}},
        {"一二三四”五", 4, {{0, 3}, {3, 3}}},
        {"一二三四（五六）", 5, {{0, 4}, {4, 4}}},
        {"一二三四五六七八", 4, {{0, 4}, {4, 4}}},
        {"。。。。。。", 4, {{0, 4}, {4, 2}}}, // nowhere to break: as many as fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The extra point keeps rounding in the measured width from pushing out the last character
        // that should fit.
        const auto layout = measurer->layout(systemText(c.text), {one * c.fits + 1, 0, 0, LineBreakMode::CharWrap});
        std::vector<fd::text::Range> lines;
        for (const TextLine& line : layout->lines())
            lines.push_back(line.range);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(PangoText, TruncationEndsInAnEllipsis)
{
    const std::string s = "一二三四五六七八九十一二三";
    // 100 points hold five ideographs of 17 but not six. The ellipsis takes room from those, so
    // between 3 and 5 characters remain.
    const auto layout = measurer->layout(systemText(s), {100, 0, 1, LineBreakMode::TruncateTail});
    ASSERT_EQ(layout->lines().size(), 1u);
    EXPECT_TRUE(layout->isTruncated());
    EXPECT_TRUE(layout->lines()[0].truncated);
    EXPECT_LE(layout->size().width, 100.5);
    // The range of a line cut at its tail covers the characters shown before the ellipsis, not the
    // ones it stands for.
    EXPECT_GT(layout->lines()[0].range.length, 2u);
    EXPECT_LT(layout->lines()[0].range.length, 6u);
    const auto two = measurer->layout(systemText(s), {100, 0, 2, LineBreakMode::TruncateTail});
    ASSERT_EQ(two->lines().size(), 2u);
    EXPECT_FALSE(two->lines()[0].truncated);
    EXPECT_TRUE(two->lines()[1].truncated);
    // With two lines only the last is cut, and it must go on exactly where the first one stopped.
    EXPECT_EQ(two->lines()[1].range.location, two->lines()[0].range.length);
}

TEST_F(PangoText, TruncatedLinesKeepCaretsForTheCharactersShown)
{
    for (LineBreakMode mode :
         {LineBreakMode::TruncateTail, LineBreakMode::TruncateHead, LineBreakMode::TruncateMiddle}) {
        // The literal is split because a hex escape takes in all hex digits that follow: the "a"
        // to "f" of the alphabet would otherwise join the escape before them. The text mixes a
        // replacement character, letters and a control character in a box two ems wide.
        const auto layout = measurer->layout(systemText("\xEF\xBF\xBD"
                                                        "abcdefghijklmnop"
                                                        "\x01"),
                                             {34, 0, 1, mode});
        ASSERT_EQ(layout->lines().size(), 1u);
        const TextLine& line = layout->lines()[0];
        EXPECT_TRUE(line.truncated);
        // One caret before each character of the range and one after the last. Callers index
        // carets by character, so a shorter list would be read past its end.
        EXPECT_EQ(line.carets.size(), line.range.length + 1) << static_cast<int>(mode);
        // NaN marks an index where no caret can stand; the start of a line must always have a real
        // position.
        EXPECT_FALSE(std::isnan(line.carets.front()));
    }
}

TEST_F(PangoText, PlaceholdersAndSpacing)
{
    AttributedString s = systemText("a b");
    TextAttributes box;
    box.placeholder = TextPlaceholder{30, 0, 0};
    // The box covers the space between the letters. Its 30 points replace the advance of the
    // space, so the width is that of "ab" plus 30.
    s.addAttributes(box, {1, 1});
    const double plain = measurer->measure(systemText("ab"), {}).width;
    EXPECT_NEAR(measurer->measure(s, {}).width, plain + 30, 0.5);
    const auto layout = measurer->layout(s, {});
    // The placeholder splits the line, since it cannot share a run with ordinary glyphs.
    ASSERT_GE(layout->lines()[0].runs.size(), 2u);

    ParagraphStyle style;
    style.lineSpacing = 5;
    style.paragraphSpacing = 9;
    TextAttributes spaced;
    spaced.font = Font::systemFont(17);
    spaced.paragraphStyle = style;
    const double line = measurer->metrics(Font::systemFont(17)).lineHeight;
    // Both spacings apply once, between the two paragraphs, and neither is added below the last
    // line: two line heights plus 5 plus 9.
    EXPECT_NEAR(measurer->measure(AttributedString("a\nb", spaced), {}).height, 2 * line + 5 + 9, 1.0);
}

// The ink drawn from a column of pixels on.
long inkOf(BitmapContext& context, std::uint32_t fromX = 0)
{
    // Alpha is summed, so the context has to start transparent; an opaque background would count
    // as ink. The column is in pixels, not points.
    const Bitmap pixels = context.makeImage()->bitmap();
    long sum = 0;
    for (std::uint32_t y = 0; y < pixels.height(); ++y)
        for (std::uint32_t x = fromX; x < pixels.width(); ++x)
            sum += pixels.pixel(x, y).a;
    return sum;
}

// Right of x = 60 points at scale 2.
long inkRightOf60(BitmapContext& context)
{
    return inkOf(context, 120);
}

TEST_F(PangoText, HostileSizesLeaveOtherTextAlone)
{
    // Whatever one text asks for, text drawn after it in the same context
    // (a frame is composited in one) and text of the same face laid out
    // later draw as they would have.
    const double huge = 2e9, inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    // Each case changes one attribute to an extreme value; the text and the drawing steps are the
    // same for all.
    struct Case {
        const char* name;
        std::function<void(TextAttributes&)> set;
    };
    const Case cases[] = {
        {"size 2e9", [&](TextAttributes& a) { a.font = Font::systemFont(huge); }},
        {"size 1e5", [](TextAttributes& a) { a.font = Font::boldSystemFont(1e5); }},
        {"size infinite", [&](TextAttributes& a) { a.font = Font::fontWithName("Helvetica", inf); }},
        {"size not a number", [&](TextAttributes& a) { a.font = Font::systemFont(15).withSize(nan); }},
        {"outline 2e9", [&](TextAttributes& a) { a.strokeWidth = huge; }},
        {"outline not a number", [&](TextAttributes& a) { a.strokeWidth = nan; }},
        {"kerning 2e9", [&](TextAttributes& a) { a.kern = huge; }},
        {"kerning -2e9", [&](TextAttributes& a) { a.kern = -huge; }},
        {"kerning not a number", [&](TextAttributes& a) { a.kern = nan; }},
        {"indent 2e9",
         [&](TextAttributes& a) {
             ParagraphStyle style;
             style.firstLineHeadIndent = huge;
             a.paragraphStyle = style;
         }},
        {"placeholder 2e9 wide",
         [&](TextAttributes& a) {
             a.placeholder = TextPlaceholder{huge, huge, huge};
         }},
    };
    // The ordinary text starts at x = 62, just right of the 60 points where the extreme text may
    // draw. All ink counted there should come from this text alone.
    const auto plain = [](TextMeasurer& m, BitmapContext& c) {
        c.setFillColor(Color::black());
        m.layout(systemText("中文", 15), {})->draw(c, {62, 2});
    };
    BitmapContext reference(Size{120, 30}, Opacity::Transparent, 2);
    plain(*makePangoMeasurer(), reference);
    const long expected = inkRightOf60(reference);
    // Without ink in the reference, the comparisons below would hold even if nothing were drawn at
    // all.
    ASSERT_GT(expected, 0);
    for (const Case& c : cases) {
        // A new measurer for each case, so a failure points to the case named and not to one
        // before it.
        auto m = makePangoMeasurer();
        AttributedString hostile = systemText("x中\ny", 15);
        TextAttributes a;
        c.set(a);
        hostile.addAttributes(a);
        BitmapContext context(Size{120, 30}, Opacity::Transparent, 2);
        context.save();
        // The clip keeps the extreme text out of the measured half, however wide its glyphs are.
        // Whatever still changes the ink there comes from state left behind.
        context.clipToRect(Rect{{0, 0}, {60, 30}});
        context.setFillColor(Color::black());
        // The text goes through both ways of laying it out, wrapped in a 50-point box and then
        // without a limit, since the two can fail differently.
        m->layout(hostile, {50, 0, 0, LineBreakMode::WordWrap})->draw(context, {2, 2});
        m->layout(hostile, {})->draw(context, {2, 2});
        // The clip must be lifted before the ordinary text is drawn, as that text lies wholly
        // outside it.
        context.restore();
        plain(*m, context);
        EXPECT_EQ(inkRightOf60(context), expected) << c.name << ": after it, in the same context";
        // A new context and a new measurer share nothing with the case but process-wide state,
        // such as that of the font face. This catches damage which outlives both objects.
        BitmapContext fresh(Size{120, 30}, Opacity::Transparent, 2);
        plain(*makePangoMeasurer(), fresh);
        EXPECT_EQ(inkRightOf60(fresh), expected) << c.name << ": after it, anywhere";
    }
    // Sizes are limited when the font is made: huge and infinite ones become the maximum, while
    // NaN and negative ones become 0. Layout code therefore never receives a point size that is
    // not finite.
    EXPECT_EQ(Font::systemFont(huge).pointSize(), Font::kMaximumPointSize);
    EXPECT_EQ(Font::systemFont(inf).pointSize(), Font::kMaximumPointSize);
    EXPECT_EQ(Font::systemFont(nan).pointSize(), 0);
    EXPECT_EQ(Font::systemFont(15).withSize(-3).pointSize(), 0);
}

TEST_F(PangoText, ItalicsLeanAndKerningSpacesTheCharacters)
{
    // Italic glyphs keep their advance; their tops lean right of their feet.
    AttributedString upright = systemText("llll", 40);
    AttributedString italic = upright;
    TextAttributes slanted;
    slanted.font = Font::italicSystemFont(40);
    italic.addAttributes(slanted);
    EXPECT_NEAR(measurer->measure(italic, {}).width, measurer->measure(upright, {}).width, 1e-9);
    // Returns how far right the ink's centre is at the top compared with the bottom. The context
    // is 60 pixels high, so rows 0 to 19 are weighed against rows 40 to 59, and the middle third
    // is left out.
    auto lean = [&](const AttributedString& t) {
        BitmapContext c(Size{120, 60}, Opacity::Transparent, 1);
        c.setFillColor(Color::black());
        measurer->layout(t, {})->draw(c, {10, 0});
        const Bitmap p = c.makeImage()->bitmap();
        // Mean x of the ink in the top and in the bottom third.
        double top = 0, topInk = 0, bottom = 0, bottomInk = 0;
        for (std::uint32_t y = 0; y < p.height(); ++y) {
            for (std::uint32_t x = 0; x < p.width(); ++x) {
                const double ink = p.pixel(x, y).a;
                if (y < p.height() / 3) {
                    top += ink * x;
                    topInk += ink;
                } else if (y >= 2 * p.height() / 3) {
                    bottom += ink * x;
                    bottomInk += ink;
                }
            }
        }
        // The lower bound of 1 avoids dividing zero by zero when a third holds no ink.
        return top / std::max(1.0, topInk) - bottom / std::max(1.0, bottomInk);
    };
    // The stems of "l" are upright and nearly symmetric, so the difference stays close to 0; only
    // a slant can move the top by more than 3 pixels.
    EXPECT_NEAR(lean(upright), 0, 1.5);
    EXPECT_GT(lean(italic), 3);

    AttributedString kerned = systemText("abcd");
    TextAttributes spaced;
    // Four characters have three gaps between them, so 6 points of kerning add 18 and not 24.
    spaced.kern = 6;
    kerned.addAttributes(spaced);
    // Pango spreads it around each character and trims it at the line's ends.
    EXPECT_NEAR(measurer->measure(kerned, {}).width, measurer->measure(systemText("abcd"), {}).width + 3 * 6, 1);
}

TEST_F(PangoText, EachParagraphTakesItsIndentAndAlignment)
{
    const double one = measurer->measure(systemText("中"), {}).width;
    AttributedString s = systemText("中文\n中文中文");
    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    ParagraphStyle indented;
    indented.firstLineHeadIndent = one;
    TextAttributes first, second;
    first.paragraphStyle = centred;
    second.paragraphStyle = indented;
    // The first range takes in the newline at index 2, as that character belongs to the paragraph
    // it ends. The second paragraph starts at 3.
    s.addAttributes(first, {0, 3});
    s.addAttributes(second, {3, 4});
    for (LineBreakMode mode : {LineBreakMode::WordWrap, LineBreakMode::CharWrap}) {
        // The box asks for left alignment, so the centring below can come only from the
        // paragraph's own style.
        const TextBox box{one * 4 + 1, 0, 0, mode, TextAlignment::Left};
        const auto layout = measurer->layout(s, box);
        // Four characters fit a line; the indent leaves room for three.
        ASSERT_EQ(layout->lines().size(), 3u) << static_cast<int>(mode);
        // Two characters of 17 in a box of 69 leave 35 points free, half of it on the left: x =
        // 17.5.
        EXPECT_NEAR(layout->lines()[0].origin.x, (box.width - 2 * one) / 2, 0.5);
        // The indent of one em leaves 52 points, enough for three characters of 17. The fourth
        // goes to a line that starts at 0, because only the first line is indented.
        EXPECT_EQ(layout->lines()[1].range, (fd::text::Range{3, 3}));
        EXPECT_NEAR(layout->lines()[1].origin.x, one, 1e-9);
        EXPECT_EQ(layout->lines()[2].origin.x, 0);
    }
}

TEST_F(PangoText, EachParagraphBreaksItsLinesByItsOwnMode)
{
    // "hello world" twice: "hello wo" fits a line. The first paragraph has
    // no style and follows the box, the second has the case's mode.
    using Mode = LineBreakMode;
    const double width = measurer->measure(systemText("hello wo"), {}).width + 0.5;
    // The newline at index 11 belongs to no line's range, so the second paragraph starts at 12. By
    // character it gives 12 to 19 and then 20 to 22; by word it breaks after the space, at 18.
    // Clipping keeps all 11 characters on one line, even though they are wider than the box.
    const struct {
        const char* name;
        Mode box;
        Mode second;
        std::vector<fd::text::Range> lines;
    } cases[] = {
        {"word wrap, then char wrap", Mode::WordWrap, Mode::CharWrap, {{0, 6}, {6, 5}, {12, 8}, {20, 3}}},
        {"char wrap, then word wrap", Mode::CharWrap, Mode::WordWrap, {{0, 8}, {8, 3}, {12, 6}, {18, 5}}},
        {"word wrap, then clipping", Mode::WordWrap, Mode::Clip, {{0, 6}, {6, 5}, {12, 11}}},
        {"clipping, then word wrap", Mode::Clip, Mode::WordWrap, {{0, 11}, {12, 6}, {18, 5}}},
    };
    const AttributedString text = systemText("hello world\nhello world");
    for (const auto& c : cases) {
        ParagraphStyle own;
        own.lineBreakMode = c.second;
        const auto layout = measurer->layout(testing::withParagraphStyle(text, {12, 11}, own), {width, 0, 0, c.box});
        std::vector<fd::text::Range> lines;
        for (const TextLine& line : layout->lines())
            lines.push_back(line.range);
        EXPECT_EQ(lines, c.lines) << c.name;
    }

    // The last line shown is truncated as its own paragraph says, not as the box does.
    ParagraphStyle tail;
    tail.lineBreakMode = Mode::TruncateTail;
    // Three lines are the two of the first paragraph and one of the second, so the cut falls where
    // the style asks for a tail ellipsis while the box asks for word wrapping.
    const auto cut = measurer->layout(testing::withParagraphStyle(text, {12, 11}, tail), {width, 0, 3, Mode::WordWrap});
    ASSERT_EQ(cut->lines().size(), 3u);
    EXPECT_FALSE(cut->lines()[1].truncated);
    EXPECT_TRUE(cut->lines()[2].truncated);
    EXPECT_EQ(cut->lines()[2].range.location, 12u);
    EXPECT_LE(cut->lines()[2].width, width + 0.5);
}

// A box that shows the first lines of a long text: the lines it shows are
// those of the whole text, however the box is filled.
TEST_F(PangoText, ABoxShowsTheFirstLinesOfTheWholeText)
{
    const double one = measurer->measure(systemText("中"), {}).width;
    std::string paragraphs;
    // Ten ideographs a paragraph at four to a line make lines of 4, 4 and 2; twelve paragraphs
    // make the 36 lines checked below.
    for (int i = 0; i < 12; ++i)
        paragraphs += i ? "\n一二三四五六七八九十" : "一二三四五六七八九十";
    ParagraphStyle spaced;
    spaced.lineSpacing = 3;
    spaced.paragraphSpacing = 5;
    const AttributedString text = testing::withParagraphStyle(systemText(paragraphs), {0, 1000}, spaced);
    // Three lines a paragraph.
    const auto whole = measurer->layout(text, {one * 4 + 1, 0, 0, LineBreakMode::WordWrap});
    // Height 0 and line count 0 both mean no limit, so this layout holds every line and serves as
    // the reference for the limited boxes.
    ASSERT_EQ(whole->lines().size(), 36u);
    ASSERT_FALSE(whole->isTruncated());
    const std::vector<TextLine>& all = whole->lines();
    // A height limit keeps the lines whose bottom lies within it: half a point less than the sixth
    // line's bottom drops that line. At least one line is kept, even when the box is only one
    // point high.
    const struct {
        const char* name;
        double height;
        int numberOfLines;
        std::size_t shown;
    } cases[] = {
        {"five lines", 0, 5, 5},
        {"two paragraphs", 0, 6, 6},
        {"into the third paragraph", 0, 7, 7},
        {"the height of six lines", all[5].bottom(), 0, 6},
        {"a little short of it", all[5].bottom() - 0.5, 0, 5},
        {"less than a line keeps one", 1, 0, 1},
        {"the height of all", whole->size().height, 0, 36},
    };
    for (const auto& c : cases) {
        const auto layout = measurer->layout(text, {one * 4 + 1, c.height, c.numberOfLines, LineBreakMode::WordWrap});
        ASSERT_EQ(layout->lines().size(), c.shown) << c.name;
        // A layout counts as truncated when lines are missing, even though word wrapping puts no
        // ellipsis on the last one shown.
        EXPECT_EQ(layout->isTruncated(), c.shown < all.size()) << c.name;
        for (std::size_t i = 0; i < c.shown; ++i) {
            EXPECT_EQ(layout->lines()[i].range, all[i].range) << c.name << " line " << i;
            // Positions must match as well as ranges: line and paragraph spacing may not depend on
            // how much of the text was laid out.
            EXPECT_NEAR(layout->lines()[i].origin.y, all[i].origin.y, 1e-9) << c.name << " line " << i;
        }
    }
}

// A paragraph of the piece repeated to at least `bytes`.
std::string repeated(const std::string& piece, std::size_t bytes)
{
    // Whole pieces are appended, so the result may exceed the size asked for but never ends inside
    // a UTF-8 character. The piece must not be empty, or the loop would not end.
    std::string paragraph;
    while (paragraph.size() < bytes)
        paragraph += piece;
    return paragraph;
}

// A long paragraph is broken into lines a window at a time: wherever the
// windows are cut, the lines are those of the whole paragraph laid out at
// once, their runs in the same places (in the paragraph's direction).
TEST_F(PangoText, WindowsBreakLinesAsTheWholeParagraphDoes)
{
    // Words, ideographs, punctuation, a word longer than a line, and runs of other faces and colours.
    const std::string piece = "家长会 on Friday，请勿迟到。Grades (A) and <B> first; ";
    std::string mixed;
    for (int i = 0; i < 40; ++i)
        mixed += i == 17 ? piece + std::string(150, 'w') + " " : piece;
    AttributedString styled = systemText(mixed, 15);
    TextAttributes bold, large, red;
    bold.font = Font::boldSystemFont(15);
    large.font = Font::systemFont(22);
    red.foregroundColor = Color::rgb(1, 0, 0);
    // The piece is 45 units long and the step 97, so the styles land 7 units further along in each
    // round and meet different words and scripts. The furthest range ends at 32 past the start,
    // inside the bound of 40. Red overlaps both fonts, so colour and face change at different
    // places.
    for (std::uint32_t at = 0; at + 40 < styled.length(); at += 97) {
        styled.addAttributes(bold, {at, 5});
        styled.addAttributes(large, {at + 20, 3});
        styled.addAttributes(red, {at + 2, 30});
    }
    // 5000 digits are longer than either window used below, so the direction of the paragraph has
    // to be found beyond the first window.
    std::string digits;
    for (int i = 0; i < 500; ++i)
        digits += "0123456789";
    const struct {
        const char* name;
        AttributedString text;
    } cases[] = {
        {"ideographs and Latin in faces and colours", styled},
        {"Latin", systemText(repeated("Parents are asked to come to the school on Friday at three. ", 3000), 15)},
        {"Arabic with Latin",
         systemText(repeated("اجتماع أولياء الأمور يوم الجمعة at 3 pm في القاعة Room 12، ", 3000), 15)},
        {"Hebrew with numbers",
         systemText(repeated("אסיפת הורים ביום שישי בשעה 15:30 בחדר 12, טלפון 03-1234567. ", 3000), 15)},
        {"Thai", systemText(repeated("ขอเชิญผู้ปกครองเข้าร่วมประชุมวันศุกร์เวลาบ่ายสามโมง ", 5000), 15)},
        {"combining marks",
         systemText(repeated("e\u0301te\u0301 cafe\u0301 n\u0303o a\u0308\u0301\u0323 Z\u0335\u0321a\u0337 ", 3000),
                    15)},
        {"emoji sequences",
         systemText(
             repeated("family \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 flag \U0001F1E8\U0001F1F3 "
                      "thumbs \U0001F44D\U0001F3FD keycap 1\uFE0F\u20E3 ",
                      5000),
             15)},
        // The first windows hold no strong character: the paragraph is right to left from its Arabic on.
        {"digits then Arabic", systemText(digits + repeated(" مرحبا بكم في المدرسة", 600), 15)},
    };
    // With the largest possible window no paragraph is cut, which makes this the reference for all
    // cases.
    const auto whole = makePangoMeasurer(std::numeric_limits<std::size_t>::max());
    for (const auto& c : cases) {
        for (const LineBreakMode mode : {LineBreakMode::WordWrap, LineBreakMode::CharWrap}) {
            for (const double width : {180.0, 333.0}) {
                const TextBox box{width, 0, 0, mode};
                const auto expected = whole->layout(c.text, box);
                const std::string name =
                    std::string(c.name) + " " + std::to_string(int(mode)) + " " + std::to_string(width);
                // More than 40 lines make sure that the small windows are cut many times within
                // each text.
                ASSERT_GT(expected->lines().size(), 40u) << name;
                // Windows too small for a line grow until one fits.
                for (const std::size_t window : {std::size_t(100), std::size_t(1000)}) {
                    const auto layout = makePangoMeasurer(window)->layout(c.text, box);
                    // The counts are asserted before the loops because the lines, and below them
                    // the runs, are read from both layouts by the same index.
                    ASSERT_EQ(layout->lines().size(), expected->lines().size()) << name << " " << window;
                    for (std::size_t i = 0; i < layout->lines().size(); ++i) {
                        const TextLine& line = layout->lines()[i];
                        const TextLine& want = expected->lines()[i];
                        const std::string at = name + " " + std::to_string(window) + " line " + std::to_string(i);
                        EXPECT_EQ(line.range, want.range) << at;
                        EXPECT_NEAR(line.width, want.width, 1e-3) << at;
                        EXPECT_NEAR(line.origin.y, want.origin.y, 1e-3) << at;
                        ASSERT_EQ(line.runs.size(), want.runs.size()) << at;
                        for (std::size_t k = 0; k < line.runs.size(); ++k) {
                            EXPECT_EQ(line.runs[k].range, want.runs[k].range) << at << " run " << k;
                            // Equal ranges do not prove equal order: a window that took the wrong
                            // direction could hold the same runs in other places, so their x is
                            // compared as well.
                            EXPECT_NEAR(line.runs[k].x, want.runs[k].x, 1e-3) << at << " run " << k;
                        }
                    }
                    EXPECT_EQ(layout->size(), expected->size()) << name << " " << window;
                }
                // A box that shows a few lines lays out no more windows than it needs, and the same lines.
                const auto shown = makePangoMeasurer(1000)->layout(c.text, {width, 0, 6, mode});
                ASSERT_EQ(shown->lines().size(), 6u) << name;
                for (std::size_t i = 0; i < 6; ++i)
                    EXPECT_EQ(shown->lines()[i].range, expected->lines()[i].range) << name << " line " << i;
            }
        }
    }
}

// Whether the line's first character is in its run at the edge a paragraph
// in that direction starts from.
bool startsAtItsEdge(const TextLine& line, bool rightToLeft)
{
    // A line without runs has no edge to look at and counts as a failure.
    if (line.runs.empty())
        return false;
    // Runs are stored from left to right as drawn, whatever the direction of the text, so the last
    // one is the rightmost.
    const GlyphRun& edge = rightToLeft ? line.runs.back() : line.runs.front();
    return edge.range.location == line.range.location;
}

// Every line of a paragraph goes in the paragraph's direction, whatever
// characters it starts with: its first character is in its rightmost run
// when the paragraph's first strong character is right to left, in its
// leftmost otherwise. Lines broken by character fill the width.
TEST_F(PangoText, EveryLineGoesInItsParagraphsDirection)
{
    // The first two texts start with digits, which have no strong direction; the Latin one does
    // too but meets a Latin letter next. Later lines start with whichever script the break left
    // there, so a direction taken from the line itself would be wrong on some of them.
    const struct {
        const char* name;
        std::string text;
        bool rightToLeft;
    } cases[] = {
        {"Hebrew first", "15:30 שלום " + repeated("abc 12 שלום עולם ", 1000), true},
        {"Arabic first", "12 مرحبا " + repeated("Room 12 في القاعة ", 1000), true},
        {"Latin first", "15:30 Room " + repeated("שלום abc 12 def ", 1000), false},
    };
    for (const auto& c : cases) {
        const AttributedString text = systemText(c.text, 15);
        for (const LineBreakMode mode : {LineBreakMode::WordWrap, LineBreakMode::CharWrap}) {
            // Once with the paragraph laid out whole and once in small windows, where a later
            // window may not contain the character that decides the direction.
            for (const std::size_t window : {std::numeric_limits<std::size_t>::max(), std::size_t(100)}) {
                const TextBox box{150, 0, 0, mode};
                const auto layout = makePangoMeasurer(window)->layout(text, box);
                const std::vector<TextLine>& lines = layout->lines();
                const std::string name =
                    std::string(c.name) + " " + std::to_string(int(mode)) + " " + std::to_string(window);
                ASSERT_GT(lines.size(), 20u) << name;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    const TextLine& line = lines[i];
                    EXPECT_TRUE(startsAtItsEdge(line, c.rightToLeft)) << name << " line " << i;
                    EXPECT_LE(line.width, box.width + 0.5) << name << " line " << i;
                    // The last line holds only what is left and may be short. The others may leave
                    // less than 20 points free, a little more than one character at size 15.
                    if (mode == LineBreakMode::CharWrap && i + 1 < lines.size()) {
                        EXPECT_GT(line.width, box.width - 20) << name << " line " << i;
                    }
                }
            }
        }
        // The last line shown, cut by an ellipsis, goes the same way (wherever in the paragraph it starts).
        for (const int shown : {2, 3, 4, 5, 6, 7}) {
            const auto cut = measurer->layout(text, {150, 0, shown, LineBreakMode::TruncateTail});
            ASSERT_EQ(cut->lines().size(), std::size_t(shown)) << c.name;
            const TextLine& line = cut->lines().back();
            EXPECT_TRUE(line.truncated) << c.name << " " << shown;
            EXPECT_TRUE(startsAtItsEdge(line, c.rightToLeft)) << c.name << " " << shown;
            // The ellipsis stands for what follows the characters shown, at the other end.
            ASSERT_GT(line.range.length, 0u) << c.name << " " << shown;
            // Text that runs to the left ends at the left, so there the ellipsis is the first run;
            // otherwise it is the last.
            const GlyphRun& dots = c.rightToLeft ? line.runs.front() : line.runs.back();
            // The run of the ellipsis begins at the first character left out, directly after the
            // range of the line.
            EXPECT_EQ(dots.range.location, line.range.location + line.range.length) << c.name << " " << shown;
        }
    }
}

// The ellipsis of a long paragraph is laid out over the ends of what it
// cuts: the line is the one the whole rest gives.
TEST_F(PangoText, AnEllipsisOverTheEndsOfALongParagraphCutsAsOverTheWhole)
{
    const std::string piece = "家长会 on Friday，请勿迟到。Grades (A) and <B> first; ";
    std::string paragraph;
    for (int i = 0; i < 30; ++i)
        paragraph += piece + std::to_string(i) + " ";
    AttributedString styled = systemText(paragraph, 15);
    TextAttributes bold, red;
    bold.font = Font::boldSystemFont(15);
    red.foregroundColor = Color::rgb(1, 0, 0);
    // Steps of 61 against pieces of 47 or 48 units, so that style changes fall on different
    // characters near both ends of the text that is cut.
    for (std::uint32_t at = 0; at + 40 < styled.length(); at += 61) {
        styled.addAttributes(bold, {at, 7});
        styled.addAttributes(red, {at + 3, 20});
    }
    const struct {
        const char* name;
        AttributedString text;
    } cases[] = {
        {"ideographs and Latin in faces and colours", styled},
        // What is left of the line is laid out right to left, though its start holds no strong character.
        {"digits then Arabic", systemText(std::string(5000, '7') + repeated(" مرحبا بكم في المدرسة", 600), 15)},
    };
    const auto whole = makePangoMeasurer(std::numeric_limits<std::size_t>::max());
    // A window of 400 is much shorter than either paragraph, the second of which begins with 5000
    // digits, so the cut text cannot fit in one window.
    const auto pieces = makePangoMeasurer(400);
    for (const auto& c : cases) {
        for (const LineBreakMode mode :
             {LineBreakMode::TruncateTail, LineBreakMode::TruncateHead, LineBreakMode::TruncateMiddle}) {
            // One line puts the cut at the very start of the paragraph; three put it after two
            // lines that were broken normally.
            for (const int shown : {1, 3}) {
                const TextBox box{210, 0, shown, mode};
                const auto expected = whole->layout(c.text, box);
                const auto layout = pieces->layout(c.text, box);
                const std::string at =
                    std::string(c.name) + " " + std::to_string(int(mode)) + " " + std::to_string(shown);
                ASSERT_EQ(layout->lines().size(), std::size_t(shown)) << at;
                const TextLine& got = layout->lines().back();
                const TextLine& want = expected->lines().back();
                // The reference itself has to be cut, or the comparison would say nothing about
                // the ellipsis.
                ASSERT_TRUE(want.truncated) << at;
                EXPECT_TRUE(got.truncated) << at;
                EXPECT_EQ(got.range, want.range) << at;
                EXPECT_NEAR(got.width, want.width, 1e-3) << at;
                ASSERT_EQ(got.runs.size(), want.runs.size()) << at;
                for (std::size_t k = 0; k < got.runs.size(); ++k) {
                    EXPECT_EQ(got.runs[k].range, want.runs[k].range) << at << " run " << k;
                    EXPECT_NEAR(got.runs[k].x, want.runs[k].x, 1e-3) << at << " run " << k;
                }
                // The carets of the characters shown (those left out share the ellipsis, whose run holds most).
                ASSERT_EQ(got.carets.size(), want.carets.size()) << at;
                // The ellipsis run covers all the characters it replaces, here thousands, so it is
                // the run with the longest range.
                const GlyphRun dots =
                    *std::max_element(got.runs.begin(), got.runs.end(),
                                      [](const auto& a, const auto& b) { return a.range.length < b.range.length; });
                for (std::size_t k = 0; k < got.carets.size(); ++k) {
                    const std::uint32_t index = got.range.location + std::uint32_t(k);
                    EXPECT_EQ(std::isnan(got.carets[k]), std::isnan(want.carets[k])) << at << " " << k;
                    // Carets inside the ellipsis are checked only for being present or missing.
                    // The one at its first character is still compared, as it marks where the text
                    // shown ends, and so are all from its end on.
                    if (index <= dots.range.location || index >= dots.range.location + dots.range.length) {
                        EXPECT_NEAR(got.carets[k], want.carets[k], 1e-3) << at << " caret " << k;
                    }
                }
            }
        }
    }
}

// Pango widens an ellipsis to all the room it frees; the text after a head
// or middle ellipsis follows it without a gap.
TEST_F(PangoText, NoGapFollowsAnEllipsis)
{
    const double ellipsis = measurer->measure(systemText("…"), {}).width;
    ASSERT_GT(ellipsis, 5);
    // Twenty ideographs of 17 points need 340, more than twice the box, so both modes have to cut.
    const AttributedString text = systemText("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸");
    for (const LineBreakMode mode : {LineBreakMode::TruncateMiddle, LineBreakMode::TruncateHead}) {
        const auto layout = measurer->layout(text, {150, 0, 1, mode});
        ASSERT_EQ(layout->lines().size(), 1u);
        const TextLine& line = layout->lines()[0];
        ASSERT_TRUE(line.truncated);
        // The ellipsis is the run that covers the characters left out.
        const std::size_t dots = mode == LineBreakMode::TruncateHead ? 0 : 1;
        // A head ellipsis is run 0 with one run of text after it; a middle one is run 1 with text
        // on both sides. That gives two and three runs.
        ASSERT_EQ(line.runs.size(), dots + 2) << static_cast<int>(mode);
        EXPECT_NEAR(line.runs[dots].width, ellipsis, 0.5) << static_cast<int>(mode);
        // The text after the ellipsis has to start at the natural width of the ellipsis, measured
        // on its own above, and not at the end of the room that was freed.
        EXPECT_NEAR(line.runs[dots + 1].x, line.runs[dots].x + ellipsis, 0.5) << static_cast<int>(mode);
        const std::uint32_t after = line.runs[dots + 1].range.location;
        // The caret lookup must agree with the moved run, or a caret would stand where the text
        // was before the gap closed.
        EXPECT_NEAR(layout->offsetForIndex(line, after), line.runs[dots].x + ellipsis, 0.5) << static_cast<int>(mode);
        // The width of the line ends with its last run, so closing the gap has to shorten the line
        // too.
        EXPECT_NEAR(line.width, line.runs.back().x + line.runs.back().width, 1e-6) << static_cast<int>(mode);
        EXPECT_LE(line.width, 150.5);
    }
}

// Each line of a justified paragraph but its last fills the box, by word
// and by character, its first line less its indent.
TEST_F(PangoText, JustifiedLinesButTheLastFillTheWidth)
{
    ParagraphStyle justified;
    justified.alignment = TextAlignment::Justified;
    // The first line has 200 - 12 = 188 points to fill, and the following ones the full 200.
    justified.firstLineHeadIndent = 12;
    const struct {
        const char* name;
        std::string text;
        LineBreakMode mode;
    } cases[] = {
        {"words", "Parents are asked to come to the school on Friday at three for the meeting.",
         LineBreakMode::WordWrap},
        {"ideographs", "请各位家长于周五下午三点到校参加家长会，请勿迟到。会后各班老师在教室与家长交流。",
         LineBreakMode::WordWrap},
        {"by character", "请各位家长于周五下午三点到校参加家长会，请勿迟到。会后各班老师在教室与家长交流。",
         LineBreakMode::CharWrap},
    };
    for (const auto& c : cases) {
        const AttributedString text = testing::withParagraphStyle(systemText(c.text, 15), {0, 1000}, justified);
        const auto layout = measurer->layout(text, {200, 0, 0, c.mode});
        const std::vector<TextLine>& lines = layout->lines();
        // Three lines give a first line with the indent, at least one full line without it, and
        // the last, which is exempt.
        ASSERT_GE(lines.size(), 3u) << c.name;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const double room = i == 0 ? 200 - 12 : 200;
            EXPECT_NEAR(lines[i].width, room, 0.5) << c.name << " line " << i;
            // The last caret has to reach the edge too, so the stretching is in the carets and not
            // just in the stated width. Carets count from the line's own origin: the first line
            // ends at 188, not 200.
            EXPECT_NEAR(lines[i].carets.back(), room, 0.5) << c.name << " line " << i;
        }
        EXPECT_LT(lines.back().width, 190) << c.name << ": the last line keeps its own width";
        EXPECT_NEAR(lines[0].origin.x, 12, 1e-9) << c.name;
    }
}

TEST_F(PangoText, CaretsRunLeftToRight)
{
    const auto layout = measurer->layout(systemText("ab中文\xF0\x9F\x98\x80"
                                                    "c"),
                                         {});
    const TextLine& line = layout->lines().at(0);
    ASSERT_EQ(line.carets.size(), 8u);
    // Starting below zero lets the first caret stand at exactly 0.
    double last = -1;
    for (std::size_t i = 0; i < line.carets.size(); ++i) {
        if (std::isnan(line.carets[i])) {
            // The emoji occupies indices 4 and 5, and no caret may stand between its two halves.
            EXPECT_EQ(i, 5u) << "only the middle of the pair";
            continue;
        }
        EXPECT_GT(line.carets[i], last);
        last = line.carets[i];
    }
    // Caret 3 stands before the second ideograph, so a point just right of it must lead back to
    // index 3.
    const double x = layout->caretRect(3).minX();
    EXPECT_EQ(layout->characterIndexAtPoint({x + 1, 5}), 3u);
}

TEST_F(PangoText, LayoutsAreCachedUntilPurged)
{
    const auto a = measurer->layout(systemText("cached"), {100});
    // Pointers are compared, not contents: the same text and box must return the very same layout,
    // while a box one point wider must not.
    EXPECT_EQ(a, measurer->layout(systemText("cached"), {100}));
    EXPECT_NE(a, measurer->layout(systemText("cached"), {101}));
    measurer->purge();
    // After a purge the same request has to build a new object.
    EXPECT_NE(a, measurer->layout(systemText("cached"), {100}));
}

TEST_F(PangoText, DrawsGlyphsInTheTextColour)
{
    BitmapContext c(Size{60, 30}, Opacity::Opaque, 2);
    c.setFillColor(Color::white());
    c.fillRect(Rect{{0, 0}, {60, 30}});
    AttributedString s = systemText("中文");
    TextAttributes red;
    red.foregroundColor = Color::rgb(1, 0, 0);
    s.addAttributes(red, {1, 1});
    // The first character names no colour of its own and takes the fill colour of the context at
    // the time of drawing, so black has to replace the white used for the background.
    c.setFillColor(Color::black());
    measurer->layout(s, {})->draw(c, {2, 2});
    const Bitmap pixels = c.makeImage()->bitmap();
    int dark = 0, reddish = 0;
    for (std::uint32_t y = 0; y < pixels.height(); ++y) {
        for (std::uint32_t x = 0; x < pixels.width(); ++x) {
            const Rgba8 p = pixels.pixel(x, y);
            // The text starts at 2 points and a character is 17 wide, so at scale 2 the first one
            // ends at pixel 38. The limit of 40 keeps the count to that character. Each comparison
            // adds 0 or 1.
            dark += p.r < 80 && p.g < 80 && x < 40;
            // White has a high red value too; the low green value is what tells red glyph pixels
            // from the background.
            reddish += p.r > 200 && p.g < 80;
        }
    }
    EXPECT_GT(dark, 40) << "the first character in the fill colour";
    EXPECT_GT(reddish, 40) << "the second in its own colour";

    // An outline draws less ink than the filled glyphs.
    AttributedString outlined = systemText("中");
    TextAttributes stroke;
    stroke.strokeWidth = 3.0;
    outlined.addAttributes(stroke);
    // Draws on a transparent context, unlike the opaque one above, so that the sum of alpha counts
    // the glyph alone.
    auto ink = [&](const AttributedString& t) {
        BitmapContext b(Size{30, 30}, Opacity::Transparent, 2);
        b.setFillColor(Color::black());
        measurer->layout(t, {})->draw(b, {2, 2});
        return inkOf(b);
    };
    const long filled = ink(systemText("中")), outline = ink(outlined);
    // Checked apart from the comparison below, which an outline that draws nothing would also
    // pass.
    EXPECT_GT(outline, 0);
    EXPECT_LT(outline, filled);
}

} // namespace
} // namespace tov::gfx
