// Labels with fixed metrics (17 pt: 8.5 a character, lines 21.25 high).
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/TextLayout.h"
#include "support/graphics/ShownLines.h"
#include "uikit/UILabel.h"

namespace tov::ui {
namespace {

using gfx::LineBreakMode;

class Labels : public UIKitTest {};

// Reads the lines from the layout the label is using, so a test sees the truncated text and not
// the string that was set. In the expected values "|" stands where text was cut.
std::vector<std::string> shown(const UILabel& label)
{
    return tov::testing::shownLines(*label.currentLayout());
}

TEST_F(Labels, MeasuringAndTruncation)
{
    struct Case {
        const char* name;
        std::string text;
        int lines;
        LineBreakMode mode;
        Size fits; // sizeThatFits within 100 points
        std::vector<std::string> shown; // in a 100 x 50 label
    };
    // Sizes are rounded up to whole points: 17 characters are 144.5 wide and become 145, one line
    // of 21.25 becomes 22, two lines of 42.5 become 43. A width of 100 holds 11 characters (93.5)
    // but not 12 (102), and the space at a line's end is not counted. The height of 50 holds two
    // lines, so text that needs four measures 85 but shows two.
    const Case cases[] = {
        {"short", "hello", 1, LineBreakMode::TruncateTail, {43, 22}, {"hello"}},
        {"one line ignores the width", "hello world again", 1, LineBreakMode::TruncateTail, {145, 22}, {"hello worl|"}},
        {"head", "hello world again", 1, LineBreakMode::TruncateHead, {145, 22}, {"orld again|"}},
        {"clipped", "hello world again", 1, LineBreakMode::Clip, {145, 22}, {"hello world again"}},
        {"wrapped in the height", "hello world again", 0, LineBreakMode::WordWrap, {94, 43}, {"hello world ", "again"}},
        {"two lines", "one two three four five", 2, LineBreakMode::TruncateTail, {94, 43}, {"one two ", "three four|"}},
        {"too many lines for the height", "aa bb cc dd ee ff gg hh ii jj kk ll mm nn", 0, LineBreakMode::TruncateTail,
         {94, 85}, {"aa bb cc dd ", "ee ff gg h|"}},
        {"Chinese", "中文标签中文标签中文标签", 0, LineBreakMode::WordWrap, {94, 43}, {"中文标签中文标签中文标", "签"}},
    };
    for (const Case& c : cases) {
        auto label = fd::make<UILabel>(Rect{{0, 0}, {100, 50}});
        label->setText(c.text);
        label->setNumberOfLines(c.lines);
        label->setLineBreakMode(c.mode);
        // The height of 0 sets no limit here: the expected heights are those of the full text.
        EXPECT_EQ(label->sizeThatFits({100, 0}), c.fits) << c.name;
        EXPECT_EQ(shown(*label), c.shown) << c.name;
    }
    auto empty = fd::make<UILabel>();
    EXPECT_EQ(empty->sizeThatFits({100, 100}), (Size{0, 0}));
    auto label = fd::make<UILabel>(Rect{{5, 5}, {1, 1}});
    label->setText("abc");
    label->sizeToFit();
    // Three characters are 25.5 wide, rounded up to 26. The origin stays where it was.
    EXPECT_EQ(label->frame(), (Rect{{5, 5}, {26, 22}}));
}

TEST_F(Labels, TextIsCentredVertically)
{
    auto label = fd::make<UILabel>(Rect{{0, 0}, {200, 100}});
    label->setText("hello");
    label->setTextAlignment(gfx::TextAlignment::Center);
    const Rect r = label->textRectForBounds(label->bounds(), 1);
    // The line's middle lies at 50, half the label's height, so it starts at 39.375; this
    // rectangle is not rounded.
    EXPECT_EQ(r.minY(), 50 - 21.25 / 2);
    EXPECT_EQ(r.height(), 21.25);
    // Five characters are 42.5 wide, which leaves 78.75 on either side.
    EXPECT_EQ(label->currentLayout()->lines()[0].origin.x, (200 - 42.5) / 2);
}

TEST_F(Labels, ShrinkToFitOneLine)
{
    auto label = fd::make<UILabel>(Rect{{0, 0}, {100, 30}});
    label->setText("abcdefghijklmnop"); // 136 wide at 17
    label->setAdjustsFontSizeToFitWidth(true);
    EXPECT_EQ(label->drawnFont().pointSize(), 17) << "without a minimum nothing shrinks";
    label->setMinimumScaleFactor(0.5);
    // 100 / 16 gives 6.25 a character, and a character is half as wide as its point size, so the
    // size is 12.5. The minimum, 8.5, is not reached.
    EXPECT_EQ(label->drawnFont().pointSize(), 12.5) << "16 characters at 6.25 fill 100";
    label->setMinimumScaleFactor(0.9);
    // 17 x 0.9 = 15.3 is larger than the 12.5 that would fit, so the minimum wins and the text
    // stays too wide.
    EXPECT_EQ(label->drawnFont().pointSize(), 15.3) << "not below the minimum";
    label->setText("short");
    // Five characters need 42.5 points, so the full size returns; the earlier shrinking does not
    // stick.
    EXPECT_EQ(label->drawnFont().pointSize(), 17);
    // Turns the scale limit off, so that the minimum font size decides alone.
    label->setMinimumScaleFactor(0);
    label->setMinimumFontSize(8);
    // 26 characters in 100 points would need a size of about 7.7, just below the minimum of 8.
    label->setText("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(label->drawnFont().pointSize(), 8) << "the older minimum font size";
}

TEST_F(Labels, AttributedTextKeepsItsRunsOverTheLabelsDefaults)
{
    gfx::TextAttributes big;
    big.font = gfx::Font::systemFont(34);
    gfx::AttributedString s("ab");
    // Covers only the "b"; the "a" has no font of its own and takes the label's 17 points.
    s.addAttributes(big, {1, 1});
    auto label = fd::make<UILabel>(Rect{{0, 0}, {200, 50}});
    label->setAttributedText(s);
    EXPECT_EQ(label->text(), "ab");
    // The sum of 25.5 is rounded up to 26. A 34-point line is twice as high as a 17-point one,
    // 42.5, which becomes 43.
    EXPECT_EQ(label->sizeThatFits({}), (Size{26, 43})) << "8.5 + 17 wide, as high as the big run";
    label->setText("plain");
    EXPECT_FALSE(label->attributedText()) << "plain text replaces it";
    EXPECT_FALSE(label->isUserInteractionEnabled()) << "labels take no touches";
}

} // namespace
} // namespace tov::ui
