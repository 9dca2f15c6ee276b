// The markup label: the parser's plain text and components (nested tags,
// paragraphs, entities, line breaks), the simpler parser that keeps the
// tags it is given, the text's pieces around addresses, ranges that stay
// inside the text whatever the markup, the attributes the tags set, colours
// by name and by hex, sizes, each paragraph's line breaking, a layout made
// once per text and size, link buttons that a tap reports, and a picture.
#include "widgets/markup-label/MarkupLabel.h"
#include "graphics/AttributedString.h"
#include "graphics/Image.h"
#include "graphics/TextMeasurer.h"
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"
#include "uikit/UILabel.h"

#include <gtest/gtest.h>

namespace tov::ui {

namespace {

// One component the first table expects. The position counts UTF-16 units of the plain text, not
// bytes: after 中文, six bytes in UTF-8, the next tag starts at 2.
struct Expected {
    std::string tag;
    std::uint32_t position;
    // No value means the component has no text at all, as for the upper-case BR, which has no
    // closing tag. That is different from an empty string, and the comparison below keeps the two
    // apart.
    std::optional<std::string> text;
};

// Compares two optional colours. Presence is checked first, so the dereferences below are reached
// only when both hold a value; two absent colours agree. The tolerance absorbs rounding in
// channels such as 1/3 or 128/255.
void expectColor(const std::optional<Color>& actual, std::optional<Color> expected, const std::string& what)
{
    // A failed ASSERT returns from this helper only. The calling test carries on with its next
    // check or row.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (!actual)
        return;
    EXPECT_NEAR(actual->red, expected->red, 1e-9) << what;
    EXPECT_NEAR(actual->green, expected->green, 1e-9) << what;
    EXPECT_NEAR(actual->blue, expected->blue, 1e-9) << what;
    EXPECT_NEAR(actual->alpha, expected->alpha, 1e-9) << what;
}

// Adds nothing to UIKitTest; it gives the suite its name. The drain() and driver used below come
// from the base.
class MarkupLabels : public UIKitTest {};

// Runs each row through a fresh label, so no row sees another's components. The component list is
// in order of opening tags, an outer tag before the ones nested in it, and an outer component's
// text includes the inner text without the tags.
TEST_F(MarkupLabels, MarkupBecomesPlainTextAndComponents)
{
    struct Case {
        const char* markup;
        // What an opening p tag puts into the plain text. It belongs to the paragraph's own
        // component: with a line break, the p around x starts at 0 and its text is the break plus
        // x.
        const char* replacement;
        const char* plain;
        std::vector<Expected> components;
    };
    // Entities are decoded only when the markup holds a tag: the row without one keeps &lt;x&gt;
    // as written. Positions count decoded text: in the row with "<b> is bold" the decoded "<b>"
    // takes 3 units and " is " takes 4, so the real b tag starts at 7. The replacement is decoded
    // as well, which is why "&lt;" before a and b gives "<a<b", with the second paragraph at 2.
    const Case cases[] = {
        {"<b>bold</b> tail", "\n", "bold tail", {{"b", 0, "bold"}}},
        {"a<br>b", "\n", "a\nb", {}},
        // Past the last tag the scanner reads nothing and takes the last tag again, which is nowhere.
        {"a<BR>b", "\n", "ab", {{"BR", 1, std::nullopt}, {"BR", MarkupLabelComponent::kNoPosition, std::nullopt}}},
        {"<b>a<b>b</b>c</b>", "\n", "abc", {{"b", 0, "abc"}, {"b", 1, "b"}}},
        {"<p align=center>x</p>", "\n", "\nx", {{"p", 0, "\nx"}}},
        {"<p align=center>x</p>", "", "x", {{"p", 0, "x"}}},
        {"&lt;x&gt;", "\n", "&lt;x&gt;", {}},
        {"<b>y</b>&lt;x&gt;", "\n", "y<x>", {{"b", 0, "y"}}},
        {"<i>中文</i><u color='#00FF00'>下划线</u>", "\n", "中文下划线", {{"i", 0, "中文"}, {"u", 2, "下划线"}}},
        {"x</b>", "\n", "x", {}},
        // A tag written as entities is text, not the next tag of its name.
        {"<i>&lt;b&gt; is <b>bold</b></i>", "\n", "<b> is bold", {{"i", 0, "<b> is bold"}, {"b", 7, "bold"}}},
        {"&lt;b&gt;<b>z</b>", "\n", "<b>z", {{"b", 3, "z"}}},
        {"<p>a</p><p>b</p>", "&lt;", "<a<b", {{"p", 0, "<a"}, {"p", 2, "<b"}}},
    };
    for (const Case& c : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {200, 100}});
        // Set before the text, so that the text is parsed with this row's replacement.
        label->setParagraphReplacement(c.replacement);
        label->setText(c.markup);
        EXPECT_EQ(label->plainText(), c.plain) << c.markup;
        const auto& components = label->textComponents();
        // Stops the test on a wrong count, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(components.size(), c.components.size()) << c.markup;
        for (std::size_t i = 0; i < components.size(); ++i) {
            EXPECT_EQ(components[i].tagLabel(), c.components[i].tag) << c.markup;
            EXPECT_EQ(components[i].position(), c.components[i].position) << c.markup;
            EXPECT_EQ(components[i].text(), c.components[i].text) << c.markup;
            // A component's index is its place in the list. Code that reorders or drops components
            // has to renumber them.
            EXPECT_EQ(components[i].componentIndex(), int(i)) << c.markup;
        }
    }
    auto label = fd::make<MarkupLabel>();
    label->setText("<font face=Helvetica size=20 color=a=b bare>x</font>");
    // Attributes split at the first "=", so color=a=b keeps "a=b" as its value, and the word
    // without "=" is dropped. They stay in the order written, which the description repeats.
    const auto& attributes = label->textComponents().at(0).attributes();
    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{
                              {"face", "Helvetica"}, {"size", "20"}, {"color", "a=b"}}));
    EXPECT_EQ(label->textComponents()[0].description(),
              "text: x, position: 0, tag: font, attributes: {face = Helvetica, size = 20, color = a=b}");
}

// Here the list names the tags to keep as literal text, while other complete tags are removed and
// become components. Text in front of a removed tag gets a component with an empty tag, even when
// that text is empty, so most rows begin with an empty piece at 0.
TEST_F(MarkupLabels, TheSimplerParserKeepsTheTagsItIsGiven)
{
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // The text is a plain string here, so a component without a text fails the comparison; the
    // simpler parser has to give an empty one instead.
    struct Component {
        std::string tag;
        std::uint32_t position;
        std::string text;
        Attributes attributes;
    };
    struct Case {
        const char* markup;
        std::vector<std::string> validTags;
        const char* plain;
        std::vector<Component> components;
    };
    // Kept tags count towards positions: "<i>a</i>" is 8 units long, so the b after it starts at 8
    // and the rest at 9. Names are matched by case, so B is removed although b is in the list.
    // Entities stay encoded, which puts the rest after "&lt;" at 4. An opening tag that is
    // followed by another tag instead of its own closing one passes its attributes to the untagged
    // text between them, as in the last row.
    const Case cases[] = {
        {"<b>x</b> tail", {}, "x tail", {{"", 0, "", {}}, {"b", 0, "x", {}}, {"", 1, " tail", {}}}},
        // Only pieces with one "=" are attributes; the closing tag's component takes them. The
        // scanner, left on the last ">", looks for that tag once more: the rest, empty, is a component.
        {"<font color=red size=3 x=a=b bare>a<i>b</i>c</font>",
         {"i"},
         "a<i>b</i>c",
         {{"", 0, "", {}},
          {"font", 0, "a<i>b</i>c", {{"color", "red"}, {"size", "3"}}},
          {"", 10, "", {{"color", "red"}, {"size", "3"}}}}},
        {"<i>a</i><b>b</b>", {"i"}, "<i>a</i>b", {{"", 0, "<i>a</i>", {}}, {"b", 8, "b", {}}, {"", 9, "", {}}}},
        {"a<b>b</b>c", {"b"}, "a<b>b</b>c", {{"", 0, "a<b>b</b>c", {}}}},
        {"<B>x</B>", {"b"}, "x", {{"", 0, "", {}}, {"B", 0, "x", {}}, {"", 1, "", {}}}},
        {"x <b", {}, "x <b", {{"", 0, "x <b", {}}}},
        {"plain", {}, "plain", {{"", 0, "plain", {}}}},
        {"<b>&lt;</b>", {}, "&lt;", {{"", 0, "", {}}, {"b", 0, "&lt;", {}}, {"", 4, "", {}}}},
        {"<font color=red>中文<br/>尾",
         {},
         "中文尾",
         {{"", 0, "", {}}, {"", 0, "中文", {{"color", "red"}}}, {"", 2, "尾", {}}}},
    };
    for (const Case& c : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {200, 100}});
        // Gives the label a text and components of its own first, to show that parse() replaces
        // the plain text and the components but leaves text() alone.
        label->setText("<b>before</b>");
        label->parse(c.markup, c.validTags);
        EXPECT_EQ(label->text(), "<b>before</b>") << c.markup;
        EXPECT_EQ(label->plainText(), c.plain) << c.markup;
        const auto& components = label->textComponents();
        ASSERT_EQ(components.size(), c.components.size()) << c.markup;
        for (std::size_t i = 0; i < components.size(); ++i) {
            EXPECT_EQ(components[i].tagLabel(), c.components[i].tag) << c.markup << " " << i;
            EXPECT_EQ(components[i].position(), c.components[i].position) << c.markup << " " << i;
            EXPECT_EQ(components[i].text(), c.components[i].text) << c.markup << " " << i;
            EXPECT_EQ(components[i].attributes(), c.components[i].attributes) << c.markup << " " << i;
            EXPECT_EQ(components[i].componentIndex(), int(i)) << c.markup;
        }
    }
}

// The pieces come from the text the label returns, not from its plain text: br is already a line
// break there, while b tags still stand as written. Joined in order, the pieces must give that
// text back.
TEST_F(MarkupLabels, ComponentsSplitTheTextAroundAddresses)
{
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Text in front of an address stays in one piece, spaces included, as " now and " does between
    // two addresses. Text after the last address, or a text without any, is cut before each space,
    // so a double space leaves a piece that is a single space. Closing punctuation, the Chinese
    // full stop too, is split off the address, but a Chinese character inside the address stays in
    // it. An empty text gives no pieces.
    const Case cases[] = {
        {"", {}},
        {"one two  three", {"one", " two", " ", " three"}},
        {"see http://a.test/x, then", {"see ", "http://a.test/x", ",", " then"}},
        {"go to http://a.test/x now and http://b.test", {"go to ", "http://a.test/x", " now and ", "http://b.test"}},
        {"http://a.test/x.", {"http://a.test/x", "."}},
        {"网址：http://a.test/页。", {"网址：", "http://a.test/页", "。"}},
        // A line break ends an address as a space does.
        {"a<br>http://a.test/x<br>b", {"a\n", "http://a.test/x", "\nb"}},
        {"<b>x</b> y", {"<b>x</b>", " y"}},
    };
    for (const Case& c : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {200, 100}});
        label->setText(c.text);
        const std::vector<std::string> pieces = label->components();
        EXPECT_EQ(pieces, c.pieces) << c.text;
        std::string whole;
        for (const std::string& piece : pieces)
            whole += piece;
        EXPECT_EQ(whole, label->text()) << "no character is skipped: " << c.text;
    }
}

// Checks ranges rather than exact results, so the parser may read these strings in another way as
// long as each component still matches the plain text at its position.
TEST_F(MarkupLabels, MalformedMarkupNeverReachesOutsideTheText)
{
    // The rows cover unclosed and surplus tags, crossed angle brackets, a closing tag in another
    // case, decoded brackets next to real tags, and a character outside the basic plane. That last
    // one, the emoji, takes two UTF-16 units, so a length counted in characters would fall one
    // short.
    const char* const cases[] = {
        "<b>unclosed",
        "<b",
        "x</b>",
        "<>",
        "<<b>>x</b>",
        "</b></b>",
        "&lt;b&gt;<b>z</b>",
        "<b>&lt;&lt;&lt;</b>",
        "<p>a</p><p>b</p>",
        "a < b > c",
        "<b>x</B>",
        ">>><<<",
        "<b>x</b></b></b>",
        "<p><p><p>",
        "<b>😀</b>x",
        "<b\tx>y</b>",
        "<<<>>>",
        "<a href=x>a</a><a href=x>",
    };
    for (const char* markup : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {200, 100}});
        label->setText(markup);
        // A component with a place and a text is that text of the plain text.
        const std::uint32_t length = fd::text::utf16Length(label->plainText());
        for (const auto& component : label->textComponents()) {
            // A component without a place carries the kNoPosition marker, which must not go into
            // the sum below as if it were an offset. One without a text has nothing to compare.
            if (component.position() == MarkupLabelComponent::kNoPosition || !component.text())
                continue;
            const std::uint32_t units = fd::text::utf16Length(*component.text());
            // The bound is asserted before the substring is taken, so the next check reads only a
            // range that lies inside the text.
            ASSERT_LE(component.position() + units, length) << markup << ": " << component.description();
            EXPECT_EQ(fd::text::substring(label->plainText(), {component.position(), units}), *component.text())
                << markup << ": " << component.description();
        }
        // Every attribute lands inside the text, and drawing does not fail.
        EXPECT_EQ(label->attributedText().length(), length) << markup;
        label->layoutIfNeeded();
        (void)label->optimumSize();
    }
}

// Sets one markup per row and inspects the attributes of its last character. Where a tag gives no
// usable value, the label's defaults must still show: 15 points, black, left aligned, no stroke,
// kern or indent.
TEST_F(MarkupLabels, TagsSetFontsColoursAndParagraphs)
{
    struct Case {
        const char* markup;
        std::function<void(const gfx::TextAttributes&)> check;
    };
    // Declared before the table because the colour checks capture it by reference and run later,
    // in the loop.
    const Color red = Color::rgb(1, 0, 0);
    // Quotes matter by attribute: colours are read with them, but a quoted size, stroke, kern,
    // indent or alignment sets nothing, so size='9' leaves 15 points. The two very large sizes
    // both end at the maximum; the second is also beyond what 32 bits hold, so it has to be
    // limited rather than wrap round.
    const Case cases[] = {
        {"<b>x</b>",
         [](const gfx::TextAttributes& a) {
             EXPECT_EQ(a.font->weight(), gfx::FontWeight::Bold);
             EXPECT_EQ(a.font->pointSize(), 15);
         }},
        {"<font face=NotoSerifCJKsc-Regular size=20 style=bold>x</font>",
         [](const gfx::TextAttributes& a) {
             EXPECT_EQ(a.font->familyName(), "Noto Serif CJK SC");
             EXPECT_EQ(a.font->pointSize(), 20);
             // When the face is found, its name decides the weight: -Regular stays regular in
             // spite of style=bold. When it is not found, the style applies to the system font
             // instead, as the next row shows.
             EXPECT_EQ(a.font->weight(), gfx::FontWeight::Regular);
         }},
        // A face the platform does not have sets nothing, not even its size.
        {"<font face=Helvetica size=20 style=bold>x</font>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font, gfx::Font::boldSystemFont(15)); }},
        {"<font face=Helvetica size=20>x</font>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font, gfx::Font::systemFont(15)); }},
        {"<font face=NotoSerifCJKSC>x</font>",
         [](const gfx::TextAttributes& a) {
             EXPECT_EQ(a.font->familyName(), "Noto Serif CJK SC");
             EXPECT_EQ(a.font->pointSize(), 15);
         }},
        {"<font face=NotoSerifCJKsc-Bold>x</font>",
         [](const gfx::TextAttributes& a) {
             EXPECT_EQ(a.font->familyName(), "Noto Serif CJK SC");
             EXPECT_EQ(a.font->weight(), gfx::FontWeight::Bold);
         }},
        {"<font size=9>x</font>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font->pointSize(), 9); }},
        {"<font size='9'>x</font>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font->pointSize(), 15); }},
        {"<font color=red>x</font>",
         [&](const gfx::TextAttributes& a) { expectColor(a.foregroundColor, red, "name"); }},
        {"<font color='#FF0000'>x</font>",
         [&](const gfx::TextAttributes& a) { expectColor(a.foregroundColor, red, "upper"); }},
        {"<font color='#ff0000'>x</font>",
         [&](const gfx::TextAttributes& a) { expectColor(a.foregroundColor, red, "lower"); }},
        {"<font color=crimson>x</font>",
         [](const gfx::TextAttributes& a) { expectColor(a.foregroundColor, Color::black(), "unknown"); }},
        {"<font color='#F00'>x</font>",
         [](const gfx::TextAttributes& a) { expectColor(a.foregroundColor, Color::black(), "short"); }},
        {"<font stroke=3>x</font>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.strokeWidth, 3); }},
        {"<font stroke='3'>x</font>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.strokeWidth, 0); }},
        {"<p align=center>x</p>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.paragraphStyle->alignment, gfx::TextAlignment::Center); }},
        {"<p align='center'>x</p>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.paragraphStyle->alignment, gfx::TextAlignment::Left); }},
        {"<p linebreakmode=charwrap>x</p>",
         [](const gfx::TextAttributes& a) {
             EXPECT_EQ(a.paragraphStyle->lineBreakMode, gfx::LineBreakMode::CharWrap);
             // Setting one paragraph attribute must leave the others at the label's values, here
             // its line spacing of 3.
             EXPECT_EQ(a.paragraphStyle->lineSpacing, 3);
         }},
        {"<i><b>x</b></i>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font->weight(), gfx::FontWeight::Bold); }},
        {"<i>x</i>",
         [](const gfx::TextAttributes& a) {
             EXPECT_EQ(a.font->style(), gfx::FontStyle::Italic);
             EXPECT_EQ(a.font->pointSize(), 15);
         }},
        {"<font style=italic>x</font>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font->style(), gfx::FontStyle::Italic); }},
        {"<font kern=4>x</font>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.kern, 4); }},
        {"<font kern='4'>x</font>", [](const gfx::TextAttributes& a) { EXPECT_EQ(a.kern, 0); }},
        {"<p indent=12.5>x</p>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.paragraphStyle->firstLineHeadIndent, 12.5); }},
        {"<p indent='12'>x</p>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.paragraphStyle->firstLineHeadIndent, 0); }},
        {"<font size=2000000000>x</font>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font->pointSize(), gfx::Font::kMaximumPointSize); }},
        {"<font size=99999999999>x</font>",
         [](const gfx::TextAttributes& a) { EXPECT_EQ(a.font->pointSize(), gfx::Font::kMaximumPointSize); }},
    };
    for (const Case& c : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {200, 100}});
        label->setText(c.markup);
        const auto text = label->attributedText();
        // The last unit, not the first, because a p tag puts a line break in front: "\nx" has
        // length 2, so x is at 1. A row needs some plain text, since the subtraction would wrap
        // round on an empty one.
        const std::uint32_t x = fd::text::utf16Length(label->plainText()) - 1;
        SCOPED_TRACE(c.markup);
        c.check(text.attributesAt(x));
    }
}

// Calls the static lookup directly, without a label. A value it can't read gives no colour, and
// leaves the choice of a default to the caller.
TEST_F(MarkupLabels, ColoursByHexAndByName)
{
    struct Case {
        const char* value;
        std::optional<Color> color;
    };
    // A hex value needs exactly six digits once the blanks at either end of the part after "#" are
    // dropped, so "# 0000FF\n" is read but "#FF 000", with its blank inside, is not. The digits 80
    // are 128, hence 128/255. Names are a fixed set of bare words: neither "redColor" nor "alloc"
    // counts as one.
    const Case cases[] = {
        {"#FF0000", Color::rgb(1, 0, 0)},
        {"#00ff80", Color::rgb(0, 1, 128.0 / 255)},
        {"# 0000FF\n", Color::rgb(0, 0, 1)},
        {"#FFF", std::nullopt},
        {"#", std::nullopt},
        {"#GG0000", std::nullopt},
        {"#FF00000", std::nullopt},
        {"#FF 000", std::nullopt},
        {"red", Color::rgb(1, 0, 0)},
        {"darkGray", Color::grey(1.0 / 3)},
        {"clear", Color::grey(0, 0)},
        {"redColor", std::nullopt},
        {"alloc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        expectColor(MarkupLabel::colorFromValue(c.value), c.color, c.value);
}

// The optimum size follows the whole text at the label's width and may exceed the frame, while the
// visible text stops at the last line that fits the frame's height.
TEST_F(MarkupLabels, SizesAndWhatFits)
{
    // Lines of 18.75 points with 3 between them: two lines fit in 45.
    auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {100, 45}});
    EXPECT_EQ(label->optimumSize(), (Size{0, 0}));
    // Fifteen-point characters are 7.5 wide: 13 fit on a line of 100.
    label->setText("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd");
    // Two ten-letter words and a space make 21 characters, more than 13, so each word gets its own
    // line. Four lines with three gaps come to 4 * 18.75 + 3 * 3 = 84.
    const Size full = label->optimumSize();
    EXPECT_GT(full.height, 45);
    // Two lines need 40.5 of the 45 points and a third would need 62.25. The space at which a line
    // breaks belongs to that line, so the result ends with one.
    EXPECT_EQ(label->visibleText(), "aaaaaaaaaa bbbbbbbbbb ");

    // A subview added by hand goes at the next pass.
    auto stray = fd::make<UIView>(Rect{{0, 0}, {5, 5}});
    label->addSubview(stray);
    // The layout pass clears out views that are not the label's own link buttons, so other code
    // can't keep a subview of its own in the label.
    label->setNeedsLayout();
    label->layoutIfNeeded();
    EXPECT_EQ(stray->superview(), nullptr);
}

TEST_F(MarkupLabels, FrameHeightAddsTheLinesRoundedUp)
{
    // Fifteen-point lines are 18.75 high, twenty-point ones 25; 13 characters fit a line of 100.
    struct Case {
        const char* markup;
        double height;
    };
    // The line heights are summed first and rounded up once: four lines give 75, where rounding
    // each would give 76. The 3 points between lines are not counted either; with them the four
    // lines would come to 84.
    const Case cases[] = {
        {"", 0},
        {"a", 19},
        {"aaaaaaaaaa bbbbbbbbbb", 38},
        {"aaaaaaaaaa bbbbbbbbbb cccccccccc", 57},
        {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd", 75},
        {"<font size=20>a</font>", 25},
    };
    for (const Case& c : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {100, 45}});
        label->setText(c.markup);
        // The box has a width and no height, so the label's 45 points don't limit the lines: the
        // four-line row still counts all of them.
        const auto frame = gfx::TextMeasurer::current().layout(label->attributedText(), {100});
        EXPECT_EQ(label->frameHeight(*frame), c.height) << c.markup;
    }
}

// Pairs a paragraph in the default mode with one in another mode, in both orders, so that a mode
// leaking into its neighbour would move a link.
TEST_F(MarkupLabels, EachParagraphBreaksItsLinesByItsOwnMode)
{
    // Lines of 13 characters, 21.75 apart; the link buttons lie over the words as laid out.
    struct Case {
        const char* first;
        const char* second;
        // One origin for each piece of a link, in text order. A link broken across two lines has
        // two.
        std::vector<Point> links;
    };
    const double line = 18.75 + 3;
    const Case cases[] = {
        {"<p linebreakmode=clipping>", "<p>", {{82.5, line}, {0, 3 * line}}},
        {"<p>", "<p linebreakmode=clipping>", {{0, 2 * line}, {82.5, 3 * line}}},
        {"<p>", "<p linebreakmode=charwrap>", {{0, 2 * line}, {82.5, 3 * line}, {0, 4 * line}}},
        {"<p linebreakmode=charwrap>", "<p>", {{82.5, line}, {0, 2 * line}, {0, 4 * line}}},
    };
    for (const Case& c : cases) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {100, 200}});
        label->setText(std::string(c.first) + "aaaaaaaaaa <a href=1>bbbbbbbbbb</a></p>" + c.second +
                       "cccccccccc <a href=2>dddddddddd</a></p>");
        ASSERT_EQ(label->plainText(), "\naaaaaaaaaa bbbbbbbbbb\ncccccccccc dddddddddd");
        label->layoutIfNeeded();
        std::vector<Point> links;
        // After layout the subviews are the link buttons alone, so their count is the number of
        // link pieces.
        for (const auto& view : label->subviews())
            links.push_back(view->frame().origin);
        ASSERT_EQ(links.size(), c.links.size()) << c.first << c.second;
        for (std::size_t i = 0; i < links.size(); ++i) {
            EXPECT_NEAR(links[i].x, c.links[i].x, 1e-9) << c.first << c.second << " link " << i;
            EXPECT_NEAR(links[i].y, c.links[i].y, 1e-9) << c.first << c.second << " link " << i;
        }
    }
}

// Counts the layouts asked of the fixed-metric measurer.
class CountingMeasurer : public gfx::FixedMetricMeasurer {
public:
    // Counts the call, then hands it on unchanged, so the metrics are the ones the other tests
    // rely on.
    std::shared_ptr<const gfx::TextLayout> layout(const gfx::AttributedString& text, const gfx::TextBox& box) override
    {
        ++layouts;
        return FixedMetricMeasurer::layout(text, box);
    }
    // Runs on through the whole test without a reset, so each expected count includes the earlier
    // ones.
    int layouts = 0;
};

// The label keeps two layouts, one for its own box, shared by buttons and drawing, and one for the
// optimum size. A change to text or font makes both stale, and each is made again only when next
// needed.
TEST_F(MarkupLabels, TheTextIsLaidOutOncePerTextAndSize)
{
    auto counting = std::make_shared<CountingMeasurer>();
    // Installed before the label exists, so that its first layout is counted too.
    gfx::ScopedTextMeasurer installed(counting);
    auto window = showWindow();
    auto label = fd::make<MarkupLabel>(Rect{{10, 100}, {100, 100}});
    label->setText("<b>bold</b> and <a href=http://example.test/a>a link</a> <u>under</u>");
    window->addSubview(label);
    drain();
    EXPECT_EQ(counting->layouts, 1) << "the buttons and the drawing share one layout";
    label->setNeedsDisplay();
    label->setNeedsLayout();
    drain();
    EXPECT_EQ(counting->layouts, 1) << "drawn again unchanged";
    const Size optimum = label->optimumSize();
    EXPECT_EQ(label->optimumSize(), optimum);
    EXPECT_EQ(counting->layouts, 2) << "the optimum size in a box of its own, once";

    // Whatever changes the drawing lays the text out again, once.
    label->setFont(gfx::Font::systemFont(30));
    // The font change costs two layouts in the end: this one for the optimum size, the third, and
    // the fourth when the label is next drawn.
    EXPECT_GT(label->optimumSize().height, optimum.height) << "the new font counts";
    EXPECT_EQ(counting->layouts, 3);
    label->setNeedsDisplay();
    drain();
    EXPECT_EQ(counting->layouts, 4);
    label->setFrame(Rect{{10, 100}, {200, 100}});
    drain();
    EXPECT_EQ(counting->layouts, 5) << "a new size";
    label->setText("<b>bold</b>");
    drain();
    EXPECT_EQ(counting->layouts, 6) << "a new text";
    label->setNeedsDisplay();
    drain();
    EXPECT_EQ(counting->layouts, 6);

    // The link attributes are plain stores: kept, nothing laid out again.
    gfx::TextAttributes blue;
    blue.foregroundColor = Color::rgb(0, 0, 1);
    label->setLinkAttributes(blue);
    label->setSelectedLinkAttributes(gfx::TextAttributes{});
    drain();
    ASSERT_TRUE(label->linkAttributes());
    EXPECT_EQ(label->linkAttributes()->foregroundColor, Color::rgb(0, 0, 1));
    EXPECT_TRUE(label->selectedLinkAttributes());
    EXPECT_EQ(counting->layouts, 6);
}

TEST_F(MarkupLabels, EachParagraphKeepsItsAlignmentAndIndent)
{
    // Characters 7.5 wide in a label of 100; the link buttons lie over the words as laid out.
    auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {100, 200}});
    // Each link is two characters, 15 points wide. Centred in 100 it starts at 42.5, right aligned
    // at 85, and indented at 15. The first link lies before any paragraph and keeps the label's
    // left alignment.
    label->setText("<a href=0>ab</a><p align=center><a href=1>cd</a></p><p align=right><a href=2>ef</a></p>"
                   "<p indent=15><a href=3>gh</a></p>");
    ASSERT_EQ(label->plainText(), "ab\ncd\nef\ngh");
    label->layoutIfNeeded();
    std::vector<double> xs;
    for (const auto& view : label->subviews())
        xs.push_back(view->frame().minX());
    // Exact equality holds because these values are multiples of one half, which a double stores
    // without rounding.
    EXPECT_EQ(xs, (std::vector<double>{0, (100 - 15) / 2.0, 100 - 15, 15}));
}

TEST_F(MarkupLabels, AJustifiedParagraphFillsEachLineButItsLast)
{
    // Characters 7.5 wide in a label of 100: "aaaa bb " fills 52.5, and its
    // space takes the 47.5 left; the last line keeps its spaces.
    const double line = 18.75 + 3;
    // The tag and the label's own alignment must give the same positions, since a paragraph
    // without an align attribute takes the label's.
    for (const bool byTag : {true, false}) {
        auto label = fd::make<MarkupLabel>(Rect{{0, 0}, {100, 200}});
        if (!byTag)
            label->setTextAlignment(gfx::TextAlignment::Justified);
        label->setText(std::string(byTag ? "<p align=justify>" : "<p>") +
                       "aaaa <a href=1>bb</a> cccccc <a href=2>dd</a></p>");
        label->layoutIfNeeded();
        std::vector<Point> links;
        for (const auto& view : label->subviews())
            links.push_back(view->frame().origin);
        EXPECT_EQ(links, (std::vector<Point>{{85, line}, {52.5, 2 * line}})) << (byTag ? "tag" : "label");
    }
}

class LinkRecorder : public MarkupLabelDelegate {
public:
    void markupLabel(MarkupLabel&, const std::optional<fd::URL>& url) override
    {
        // A link without a usable address is recorded as "none" rather than skipped, so the list
        // has one entry for each report.
        urls.push_back(url ? url->absoluteString() : "none");
    }
    std::vector<std::string> urls;
};

// One link is written with quotes and one without; both must reach the delegate as the bare
// address. The reports come in the order of the taps, not of the text.
TEST_F(MarkupLabels, TappingALinkTellsTheDelegate)
{
    auto window = showWindow();
    auto label = fd::make<MarkupLabel>(Rect{{10, 100}, {100, 100}});
    auto recorder = std::make_shared<LinkRecorder>();
    label->setDelegate(recorder);
    label->setText("see <a href='http://example.test/a'>the first page</a> or <a href=http://example.test/b>b</a>");
    window->addSubview(label);
    drain();
    auto buttons = driver.findAll(testing::Finder::className("MarkupLabelButton"));
    // Lines of 13 characters: the first link is cut after "the first", so it takes two pieces.
    ASSERT_EQ(buttons.size(), 3u);
    ASSERT_TRUE(driver.tap(*buttons[2]));
    // Finds a button by the link's full text although each piece covers only part of it, so a tap
    // on a piece reports the whole link.
    ASSERT_TRUE(driver.tap(testing::Finder::label("the first page")));
    EXPECT_EQ(recorder->urls, (std::vector<std::string>{"http://example.test/b", "http://example.test/a"}));
    // Once a tap is over no button counts as selected, and -1 stands for none.
    EXPECT_EQ(label->currentSelectedButtonComponentIndex(), -1);
}

class MarkupLabelPictures : public UIKitPictureTest {};

TEST_F(MarkupLabelPictures, ALabelWithLinks)
{
    auto window = showWindow();
    auto label = fd::make<MarkupLabel>(Rect{{20, 60}, {280, 300}});
    // Puts a centred title, bold, coloured and underlined text and two links with styled text
    // inside them in one label, so the picture covers how their attributes combine.
    label->setText("<p align=center><font size=22 color='#1F4E99'>家长会通知</font></p>"
                   "<br>请各位家长于<b>周五下午三点</b>到校参加家长会，"
                   "<font color=red>请勿迟到</font>。<br>"
                   "<u color='#00AA00'>议程</u>见 <a href=http://example.test/agenda><font color=blue>"
                   "<u>这里</u></font></a>，报名请点 <a href=http://example.test/join><font color=blue>"
                   "<uu>报名表</uu></font></a>。");
    window->addSubview(label);
    driver.drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/markup-label.png"));
}

// Draws an ordinary label alone, then together with oversized text, then alone again, and expects
// the same pixels each time.
TEST_F(MarkupLabelPictures, AHugeSizeLeavesOtherTextAlone)
{
    auto window = showWindow();
    auto plain = fd::make<UILabel>(Rect{{20, 500}, {280, 30}});
    plain->setFont(gfx::Font::systemFont(15));
    plain->setText("请各位家长准时到校 15");
    window->addSubview(plain);
    driver.drain();
    // The plain label's pixels.
    auto plainPixels = [&] {
        // The bitmap is held in a local, so it outlives the render it came from while the pixels
        // are read.
        const gfx::Bitmap all = driver.render()->bitmap();
        std::vector<gfx::Rgba8> out;
        // The label's frame at two pixels per point: y from 500 to 530 gives rows 1000 to 1060,
        // and x from 20 to 300 gives columns 40 to 600. Moving the label means changing these
        // bounds too.
        for (std::uint32_t y = 1000; y < 1060; ++y)
            for (std::uint32_t x = 40; x < 600; ++x)
                out.push_back(all.pixel(x, y));
        return out;
    };
    const auto before = plainPixels();

    // Its frame ends at y = 360, well above the plain label at 500, so the two don't overlap and a
    // changed pixel there means that drawing spilled over or that something shared was disturbed.
    auto hostile = fd::make<MarkupLabel>(Rect{{20, 60}, {280, 300}});
    hostile->setText("<font size=2000000000>大</font>字<font size=-5>小</font>");
    window->addSubview(hostile);
    driver.drain();
    // Compared as one truth value, so a failure doesn't print 33600 pixels.
    EXPECT_TRUE(plainPixels() == before) << "in the same frame";
    hostile->removeFromSuperview();
    // Makes the plain label draw its text afresh. Without it the old drawing could be reused and
    // hide lasting damage.
    plain->setNeedsDisplay();
    driver.drain();
    EXPECT_TRUE(plainPixels() == before) << "in a later frame";
}

} // namespace
} // namespace tov::ui
