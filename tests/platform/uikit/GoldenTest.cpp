// What a person sees, compared with golden pictures (pinned fonts, real text).
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "support/graphics/GoldenImage.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIPageControl.h"
#include "uikit/UITextField.h"

#include <numbers>

namespace tov::ui {
namespace {

// The cap insets equal the corner radius, so when a button stretches the image only the middle
// grows and the corners stay round. A 20 x 20 image with radius 6 leaves a middle of 8 x 8 to
// stretch; at 24 x 24 with radius 12 the caps meet and the shape is a plain disc.
Ref<gfx::Image> roundedImage(Size size, const Color& fill, double radius)
{
    gfx::BitmapContext c(size, gfx::Opacity::Transparent, 2);
    c.setFillColor(fill);
    c.fill(gfx::Path::roundedRect(Rect{{0, 0}, size}, radius));
    return c.makeImage()->resizable(EdgeInsets{radius, radius, radius, radius});
}

// Each test calls page() first, fills the view it returns, runs drain() and then compares a
// snapshot of that view, not of the window around it.
class Golden : public UIKitPictureTest {
protected:
    // The window goes into the fixture so that it outlives this call, while the test holds only
    // the page. The width is fixed at 320; the height has to hold all the rows the test adds.
    Ref<UIView> page(double height)
    {
        window = showWindow();
        auto root = fd::make<UIView>(Rect{{0, 0}, {320, height}});
        root->setBackgroundColor(Color::white());
        window->addSubview(root);
        return root;
    }
    // The label is already in its parent when it is returned. Changes made afterwards still reach
    // the picture as long as they come before the snapshot, which is how the tests replace the
    // regular font or set colours.
    Ref<UILabel> label(UIView& parent, const Rect& frame, std::string text, double size = 15)
    {
        auto l = fd::make<UILabel>(frame);
        l->setText(std::move(text));
        l->setFont(gfx::Font::systemFont(size));
        parent.addSubview(l);
        return l;
    }

    // Null until page() has run.
    Ref<UIWindow> window;
};

TEST_F(Golden, LabelPage)
{
    auto root = page(360);
    auto title = label(*root, {{15, 12}, {290, 28}}, "校园通知", 20);
    // Replaces the regular font that label() has just set; the size stays 20.
    title->setFont(gfx::Font::boldSystemFont(20));
    auto body = label(*root, {{15, 48}, {290, 110}},
                      "明天上午九点在操场举行升旗仪式，请全体同学准时参加。Please arrive by 8:45 and bring your "
                      "student card (学生证).");
    // Zero lifts the limit on the number of lines, so the text wraps through the 110 points of
    // height instead of stopping after one line.
    body->setNumberOfLines(0);
    body->setLineBreakMode(gfx::LineBreakMode::WordWrap);
    // 21 full-width characters at 15 points need about 315 points and the label has 200, so the
    // end must be cut.
    auto truncated = label(*root, {{15, 165}, {200, 22}}, "这是一条很长很长很长的标题，会在末尾被截断");
    truncated->setTextColor(Color::hex(0x336699));
    auto centred = label(*root, {{15, 195}, {290, 22}}, "居中 Centre");
    centred->setTextAlignment(gfx::TextAlignment::Center);
    // The background shows the label's edges, so the picture tells whether the text is centred in
    // its frame.
    centred->setBackgroundColor(Color::hex(0xEBEBF3));
    auto right = label(*root, {{15, 225}, {290, 22}}, "2014-03-05 08:09", 12);
    right->setTextAlignment(gfx::TextAlignment::Right);
    right->setTextColor(Color::grey(0.5));

    gfx::TextAttributes base;
    base.font = gfx::Font::systemFont(15);
    gfx::AttributedString rich("王老师：作业已发布 @李明 请查看", base);
    gfx::TextAttributes name;
    name.foregroundColor = Color::hex(0x009BE6);
    name.font = gfx::Font::boldSystemFont(15);
    // Ranges are a start and a length: {0, 3} covers the three characters before the colon.
    rich.addAttributes(name, {0, 3});
    gfx::TextAttributes mention;
    mention.foregroundColor = Color::hex(0x336699);
    mention.strokeWidth = 1.0;
    // Counted from 0, the "@" is character 10, after the nine of the opening words and a space, so
    // the range covers the sign and the two characters of the name. A change to the text above
    // moves these numbers.
    rich.addAttributes(mention, {10, 3});
    auto attributed = fd::make<UILabel>(Rect{{15, 255}, {290, 22}});
    attributed->setAttributedText(rich);
    root->addSubview(attributed);
    // Twelve full-width characters at 17 points need about 204 points in a width of 120. That is a
    // scale of about 0.59, above the minimum of 0.5, so the text can shrink to fit without being
    // cut.
    auto shrunk = label(*root, {{15, 285}, {120, 22}}, "自动缩小以适应宽度的文字", 17);
    shrunk->setAdjustsFontSizeToFitWidth(true);
    shrunk->setMinimumScaleFactor(0.5);
    auto shadowed = label(*root, {{15, 315}, {290, 30}}, "阴影 Shadow", 22);
    shadowed->setShadowColor(Color::grey(0, 0.4));
    shadowed->setShadowOffset({1, 1});
    // Lets pending work finish before the snapshot.
    drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*root->snapshotImage(), "platform/uikit/golden/label-page.png"));
}

TEST_F(Golden, ButtonsInEachState)
{
    auto root = page(300);
    // Captures the page by reference and adds the button at once; callers only set its titles,
    // images and state.
    auto make = [&](UIButtonType type, const Rect& frame) {
        auto b = fd::make<UIButton>(frame, type);
        root->addSubview(b);
        return b;
    };
    const auto blue = roundedImage({20, 20}, Color::hex(0x009BE6), 6);
    const auto orange = roundedImage({20, 20}, Color::hex(0xF08C28), 6);
    // One row of the picture: the same title and flags go to a custom button on the left and a
    // system button on the right.
    struct Row {
        const char* title;
        bool highlighted, selected, enabled;
    };
    // The first row is the plain state and each later row changes a single flag, so a difference
    // in the picture points to one state.
    const Row rows[] = {{"普通", false, false, true}, {"按下", true, false, true}, {"选中", false, true, true},
                        {"不可用", false, false, false}};
    double y = 10;
    for (const Row& r : rows) {
        auto custom = make(UIButtonType::Custom, {{15, y}, {140, 40}});
        custom->setTitle(r.title, UIControlState::Normal);
        custom->setBackgroundImage(blue, UIControlState::Normal);
        // Images are given for Normal and Selected only. The pressed and disabled rows therefore
        // show what the button makes of the Normal image by itself.
        custom->setBackgroundImage(orange, UIControlState::Selected);
        custom->setTitleColor(Color::grey(1, 0.5), UIControlState::Disabled);
        custom->setHighlighted(r.highlighted);
        custom->setSelected(r.selected);
        custom->setEnabled(r.enabled);
        auto system = make(UIButtonType::System, {{165, y}, {140, 40}});
        system->setTitle(std::string("系统 ") + r.title, UIControlState::Normal);
        system->setHighlighted(r.highlighted);
        system->setSelected(r.selected);
        system->setEnabled(r.enabled);
        // Buttons 40 high with a gap of 10. After four rows y is 210, so the last button ends at
        // 254, inside the page's 300.
        y += 50;
    }
    auto withImage = make(UIButtonType::Custom, {{15, y}, {290, 44}});
    withImage->setImage(roundedImage({24, 24}, Color::hex(0x4CAF50), 12), UIControlState::Normal);
    withImage->setTitle("图片和文字", UIControlState::Normal);
    withImage->setTitleColor(Color::black(), UIControlState::Normal);
    // The insets run top, left, bottom, right: the 10 on the left opens a gap between the image
    // and the title.
    withImage->setTitleEdgeInsets({0, 10, 0, 0});
    withImage->layer().setBorderWidth(1);
    withImage->layer().setBorderColor(Color::grey(0.8));
    withImage->layer().setCornerRadius(8);
    drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*root->snapshotImage(), "platform/uikit/golden/buttons.png"));
}

// Paths, arcs, gradients, shadows, dashes, hairlines, clearing and images.
class Sampler : public UIView {
public:
    using UIView::UIView;
    // The steps share one graphics state, so colour, line width, caps and blend mode carry on
    // until something changes them. Moving a block can alter the ones after it.
    void drawRect(const Rect&, gfx::Context& c) override
    {
        // Covers the whole view first, so the page behind can show only where a later step clears.
        c.setFillColor(Color::hex(0xF5F5F5));
        c.fillRect(bounds());
        // Stroked shapes with caps, joins and a dash.
        c.setStrokeColor(Color::hex(0x336699));
        c.setLineWidth(6);
        c.setLineJoin(gfx::LineJoin::Round);
        c.setLineCap(gfx::LineCap::Round);
        c.moveTo({20, 60});
        c.addLineTo({50, 20});
        c.addLineTo({80, 60});
        c.strokePath();
        const double dash[] = {8, 4};
        c.setLineDash(0, dash);
        // Round caps would add half the line width, 3 points, to both ends of a dash and close the
        // gaps of 4.
        c.setLineCap(gfx::LineCap::Butt);
        c.strokeRect(Rect{{100, 20}, {60, 40}});
        // An empty pattern brings back solid lines; otherwise the corner and the hairlines below
        // would be dashed too.
        c.setLineDash(0, {});
        // Arcs: a pie slice and a tangent-rounded corner.
        c.setFillColor(Color::hex(0xF08C28));
        // Starting at the centre makes the arc begin with a straight edge from there, and
        // closePath() adds the edge back. Without this point the fill would be a segment cut off
        // by a chord, not a slice.
        c.moveTo({210, 40});
        c.addArc({210, 40}, 25, -std::numbers::pi / 2, std::numbers::pi / 3, gfx::ArcDirection::Clockwise);
        c.closePath();
        c.fillPath();
        c.setLineWidth(3);
        c.moveTo({250, 60});
        // The corner is at (300, 60). With radius 18 the curve leaves the horizontal at (282, 60)
        // and meets the vertical at (300, 42), from where the next line goes on up.
        c.addArcToPoint({300, 60}, {300, 15}, 18);
        c.addLineTo({300, 15});
        c.strokePath();
        // Hairlines.
        c.setLineWidth(0);
        c.setStrokeColor(Color::black());
        for (int i = 0; i < 5; ++i) {
            // The lines lie at y 80, 84, 88, 92 and 96, above the gradients that begin at 110.
            const Point seg[2] = {{20, 80.0 + i * 4}, {300, 80.0 + i * 4}};
            c.strokeLineSegments(seg);
        }
        // Gradients clipped to shapes.
        const gfx::GradientStop stops[] = {{0, Color::hex(0x009BE6)}, {1, Color::hex(0xFFFFFF)}};
        // A clip can only be narrowed, so each gradient gets its own save() and restore(); without
        // them the second shape would be clipped to the first and vanish.
        c.save();
        c.clipToPath(gfx::Path::roundedRect(Rect{{20, 110}, {130, 60}}, 12));
        c.drawLinearGradient(stops, {20, 110}, {150, 170});
        c.restore();
        c.save();
        c.clipToPath(gfx::Path::ellipse(Rect{{170, 110}, {60, 60}}));
        // The blue starts from a point 10 left of and 10 above the disc's centre, which puts the
        // bright spot off the middle. The outer circle has radius 35 and the disc 30, so the edge
        // is cut before the colour reaches full white.
        c.drawRadialGradient(stops, {190, 130}, 0, {200, 140}, 35, gfx::GradientExtend::Both);
        c.restore();
        // A hole cleared through the gradient (the page shows through), and
        // a shadow under a rounded box.
        c.setBlendMode(gfx::BlendMode::Clear);
        c.fillEllipseInRect(Rect{{70, 125}, {30, 30}});
        // No save() surrounds the clearing, so the mode is set back by hand. Left on Clear, the
        // box and the images below would erase instead of paint.
        c.setBlendMode(gfx::BlendMode::Normal);
        // Keeps the shadow to this box; without the restore() the images would cast one as well.
        c.save();
        c.setShadow({3, 4}, 6, Color::grey(0, 0.5));
        c.setFillColor(Color::white());
        c.fill(gfx::Path::roundedRect(Rect{{245, 110}, {55, 55}}, 10));
        c.restore();
        // An image drawn into rectangles, plain and stretched with caps.
        gfx::BitmapContext tile(Size{16, 16}, gfx::Opacity::Transparent, 2);
        tile.setFillColor(Color::hex(0x4CAF50));
        tile.fill(gfx::Path::roundedRect(Rect{{0, 0}, {16, 16}}, 4));
        tile.setFillColor(Color::white());
        tile.fillEllipseInRect(Rect{{5, 5}, {6, 6}});
        const auto image = tile.makeImage();
        c.drawImage(*image, Rect{{20, 190}, {32, 32}});
        // The caps keep the corners at 4 points, while the 8 x 8 middle becomes 112 x 24. The
        // white dot lies from 5 to 11, inside that middle, so it is drawn as a wide oval.
        c.drawImage(*image->resizable(EdgeInsets{4, 4, 4, 4}), Rect{{70, 190}, {120, 32}});
        // Affects only the last image, and nothing is drawn after it, so it is not set back.
        c.setAlpha(0.5);
        c.drawImage(*image, Rect{{210, 190}, {32, 32}});
    }
};

TEST_F(Golden, DrawingSampler)
{
    auto root = page(330);
    // Differs from the white in Sampler, so the cleared hole can be told from a white fill.
    root->setBackgroundColor(Color::hex(0xFFFDE7));
    auto sampler = fd::make<Sampler>(Rect{{0, 0}, {320, 240}});
    root->addSubview(sampler);
    auto ring = fd::make<CAShapeLayer>();
    ring->setFrame(Rect{{20, 250}, {60, 60}});
    // The path is in the layer's own coordinates. A stroke of 5 reaches 2.5 outside it, so the
    // inset of 5 keeps the ring within its 60 x 60 frame.
    ring->setPath(gfx::Path::ellipse(Rect{{5, 5}, {50, 50}}));
    ring->setFillColor(std::nullopt);
    ring->setStrokeColor(Color::hex(0x009BE6));
    ring->setLineWidth(5);
    ring->setLineCap(gfx::LineCap::Round);
    // Draws 70 percent of the outline, about 252 degrees, which leaves two open ends where the
    // round caps show.
    ring->setStrokeEnd(0.7);
    root->layer().addSublayer(ring);
    auto card = fd::make<UIView>(Rect{{100, 255}, {90, 50}});
    card->setBackgroundColor(Color::hex(0xFFF3E0));
    card->layer().setCornerRadius(10);
    card->layer().setBorderWidth(2);
    card->layer().setBorderColor(Color::hex(0xF08C28));
    card->layer().setShadowOpacity(0.4);
    card->layer().setShadowOffset({0, 3});
    card->layer().setShadowRadius(4);
    root->addSubview(card);
    auto field = fd::make<UITextField>(Rect{{200, 260}, {105, 32}});
    field->setBorderStyle(UITextBorderStyle::RoundedRect);
    field->setPlaceholder("请输入");
    root->addSubview(field);
    auto spinner = fd::make<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    spinner->setCenter({300, 240});
    root->addSubview(spinner);
    // UIKit hides a stopped spinner by default, so it has to be running to appear in the picture.
    spinner->startAnimating();
    auto dots = fd::make<UIPageControl>(Rect{{200, 295}, {105, 30}});
    dots->setNumberOfPages(4);
    // Pages count from 0, so the second of the four dots is the current one.
    dots->setCurrentPage(1);
    dots->setPageIndicatorTintColor(Color::grey(0.8));
    dots->setCurrentPageIndicatorTintColor(Color::hex(0x009BE6));
    root->addSubview(dots);
    drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*root->snapshotImage(), "platform/uikit/golden/drawing-sampler.png"));
}

} // namespace
} // namespace tov::ui
