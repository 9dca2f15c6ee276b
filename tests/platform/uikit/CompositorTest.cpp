// Composition: damage tracking, the layer properties on screen, animations.
#include "support/uikit/UIKitTestSupport.h"

#include "dispatch/Clock.h"
#include "graphics/Context.h"
#include "graphics/Image.h"
#include "graphics/Path.h"
#include "uikit/Display.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

#include <numbers>

namespace tov::ui {
namespace {

class Compositing : public UIKitTest {
protected:
    // Takes a place in points and reads the screen at scale 2. The added 1 picks the lower right
    // of the four pixels of a point, so (10, 10) reads pixel (21, 21). The place must not be
    // negative, as it is cast to an unsigned number.
    gfx::Rgba8 pixel(double x, double y)
    {
        const auto image = Display::shared().snapshot();
        return image->bitmap().pixel(static_cast<std::uint32_t>(x * 2 + 1), static_cast<std::uint32_t>(y * 2 + 1));
    }
    // The area is in pixels, not points, and rectangles that overlap are counted twice. An upper
    // limit on it is therefore strict.
    long damagedArea() const
    {
        long area = 0;
        for (const PixelRect& r : Display::shared().lastDamage())
            area += r.area();
        return area;
    }
    // True only when a single damage rectangle holds the whole area; two that cover it together do
    // not count. The area is given in points and doubled for comparison, so a 40 point box at (20,
    // 300) becomes 80 pixels at (40, 600).
    bool damageCovers(const Rect& points) const
    {
        for (const PixelRect& r : Display::shared().lastDamage()) {
            const Rect pixels{{double(r.x), double(r.y)}, {double(r.width), double(r.height)}};
            if (pixels.contains(Rect{{points.minX() * 2, points.minY() * 2}, {points.width() * 2, points.height() * 2}}))
                return true;
        }
        return false;
    }
    Ref<UIView> box(const Rect& frame, const Color& color)
    {
        auto v = fd::make<UIView>(frame);
        v->setBackgroundColor(color);
        return v;
    }

    // What an empty place in the window shows. Tests compare with it to see that something has
    // gone or was never drawn.
    const gfx::Rgba8 white{255, 255, 255, 255};
    const gfx::Rgba8 red{255, 0, 0, 255};
    const gfx::Rgba8 blue{0, 0, 255, 255};
};

TEST_F(Compositing, OnlyWhatChangedIsRedrawn)
{
    auto window = showWindow();
    auto label = fd::make<UILabel>(Rect{{20, 100}, {200, 25}});
    label->setText("one");
    window->addSubview(label);
    auto moving = box({{20, 300}, {40, 40}}, Color::rgb(1, 0, 0));
    window->addSubview(moving);
    drain();
    const long screen = 640L * 1136;
    EXPECT_EQ(damagedArea(), screen) << "the first frame draws everything";

    // Asks for a frame although nothing changed. Without it the check could not tell an empty
    // frame from no frame at all.
    Display::shared().setNeedsFrame();
    drain();
    EXPECT_EQ(damagedArea(), 0) << "a frame that changes nothing draws nothing";

    label->setText("two");
    drain();
    EXPECT_TRUE(damageCovers(label->frame()));
    // The label is 400 by 50 pixels. The limit of 420 by 54 leaves room for edges but not for a
    // redraw of the whole screen.
    EXPECT_LT(damagedArea(), 420L * 54 + 1) << "the label's rectangle and a pixel around it";

    // The old frame has to be saved now, because after the move the view only knows its new one.
    const Rect before = moving->frame();
    moving->setCenter({200, 400});
    drain();
    EXPECT_TRUE(damageCovers(before)) << "where it was";
    EXPECT_TRUE(damageCovers(moving->frame())) << "and where it is";
    EXPECT_EQ(pixel(200, 400), red);
    // The middle of the old place, which must show the window again and not a leftover of the box.
    EXPECT_EQ(pixel(40, 320), white);

    moving->setHidden(true);
    drain();
    EXPECT_TRUE(damageCovers(moving->frame()));
    EXPECT_EQ(pixel(200, 400), white);
    // Shown and drawn once more, so that the removal below has something on screen to clear away.
    moving->setHidden(false);
    drain();
    moving->removeFromSuperview();
    drain();
    EXPECT_TRUE(damageCovers(moving->frame())) << "a removed view's place is redrawn";
    EXPECT_EQ(pixel(200, 400), white);
}

TEST_F(Compositing, ScrollingRedrawsTheScrolledArea)
{
    auto window = showWindow();
    auto scroller = box({{0, 100}, {320, 200}}, Color::white());
    scroller->setClipsToBounds(true);
    window->addSubview(scroller);
    // Ten rows, 25 high and 50 apart, reach down to 475, far more than the 200 points that are
    // visible. Even rows are red and odd ones blue, so one pixel tells which row is in a place.
    for (int i = 0; i < 10; ++i)
        scroller->addSubview(box({{0, i * 50.0}, {320, 25}}, i % 2 ? Color::rgb(0, 0, 1) : Color::rgb(1, 0, 0)));
    // Lies below the scroll view and must come through the scrolling untouched.
    auto outsideBox = box({{0, 400}, {50, 50}}, Color::rgb(0, 0, 1));
    window->addSubview(outsideBox);
    drain();
    EXPECT_EQ(pixel(10, 110), red);
    // Moving the origin of the bounds scrolls the content. The blue row at 50 now appears at the
    // view's top edge, 100 on screen, so the pixel at 110 turns from red to blue.
    scroller->setBounds(Rect{{0, 50}, {320, 200}});
    drain();
    EXPECT_EQ(pixel(10, 110), blue) << "the second row scrolled into the first place";
    // The view takes up 400 rows of 640 pixels, and four more rows are allowed for its edges.
    EXPECT_LE(damagedArea(), 640L * 400 + 640L * 4) << "only the scroll view's area";
    EXPECT_EQ(pixel(10, 410), blue);
}

TEST_F(Compositing, LayerPropertiesOnScreen)
{
    auto window = showWindow();
    // A half-transparent parent composites its children as one group.
    auto group = box({{0, 0}, {100, 100}}, Color::clear());
    // The red boxes overlap from 40 to 60. Drawn as one group, half of red over white leaves green
    // at 128 everywhere; boxes blended one by one would leave about 64 in the overlap.
    group->setAlpha(0.5);
    group->addSubview(box({{0, 0}, {60, 60}}, Color::rgb(1, 0, 0)));
    group->addSubview(box({{40, 40}, {60, 60}}, Color::rgb(1, 0, 0)));
    window->addSubview(group);
    // Rounded, clipped, bordered.
    auto rounded = box({{150, 0}, {100, 100}}, Color::rgb(0, 0, 1));
    rounded->layer().setCornerRadius(30);
    rounded->setClipsToBounds(true);
    // Fills the whole parent, so the missing corner shows that the rounding also cuts subviews and
    // not just the background.
    rounded->addSubview(box({{0, 0}, {100, 100}}, Color::rgb(0, 1, 0)));
    window->addSubview(rounded);
    auto bordered = box({{0, 150}, {100, 100}}, Color::rgb(0, 0, 1));
    bordered->layer().setBorderWidth(10);
    bordered->layer().setBorderColor(Color::rgb(1, 0, 0));
    // Covers the parent to its edges, so red at (3, 200) means that the 10 point border is drawn
    // after the subviews.
    bordered->addSubview(box({{0, 0}, {100, 100}}, Color::rgb(0, 1, 0)));
    window->addSubview(bordered);
    // Turned by a quarter about its centre.
    auto turned = box({{150, 150}, {100, 20}}, Color::rgb(1, 0, 0));
    // The bar's centre is (200, 160). Upright it spans 190 to 210 across and 110 to 210 down, so
    // (200, 120) is inside it and (160, 160), which it covered before, is not.
    turned->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    window->addSubview(turned);
    auto shadowed = box({{0, 300}, {50, 50}}, Color::rgb(0, 0, 1));
    shadowed->layer().setShadowOpacity(1);
    shadowed->layer().setShadowOffset({10, 10});
    // Without blur the shadow is a sharp copy moved by 10, reaching to (60, 360). The pixel at
    // (55, 355) is outside the box, which ends at (50, 350), and inside the shadow.
    shadowed->layer().setShadowRadius(0);
    window->addSubview(shadowed);
    drain();

    EXPECT_EQ(pixel(50, 50), pixel(10, 10)) << "the overlap is no darker: one group";
    EXPECT_NEAR(pixel(10, 10).g, 128, 2);
    EXPECT_EQ(pixel(152, 2), white) << "the corner is cut";
    EXPECT_EQ(pixel(200, 50), (gfx::Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(pixel(3, 200), red) << "the border is above the subviews";
    EXPECT_EQ(pixel(50, 200), (gfx::Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(pixel(200, 120), red) << "the turned bar stands upright";
    EXPECT_EQ(pixel(160, 160), white);
    EXPECT_EQ(pixel(55, 355), (gfx::Rgba8{0, 0, 0, 255})) << "the shadow below and to the right";
}

// Moves the position from one point to another over a second.
class Slide : public CAAnimation {
public:
    Slide(Point from, Point to, double start) : from_(from), to_(to), start_(start) {}
    // Changes only the position and leaves the other values as they were passed in.
    void apply(LayerValues& v, double now) const override
    {
        // The clamp holds the first point before the start and the last one after the end. Going
        // from 10 to 210, half a second gives 10 + 200 * 0.5 = 110.
        const double t = std::clamp(now - start_, 0.0, 1.0);
        v.position = {from_.x + (to_.x - from_.x) * t, from_.y + (to_.y - from_.y) * t};
    }
    // Uses the same one second as the movement above; the two must change together, or the slide
    // would be cut off or linger.
    bool isFinished(double now) const override { return now - start_ >= 1.0; }
    void didStop(bool finished) override { stops.push_back(finished); }
    // One entry for each stop, so a test sees both how often it was told and whether the animation
    // had finished.
    std::vector<bool> stops;

private:
    Point from_, to_;
    double start_;
};

TEST_F(Compositing, AnimationsChangeWhatIsShownNotTheModel)
{
    auto window = showWindow();
    auto mover = box({{0, 0}, {20, 20}}, Color::rgb(1, 0, 0));
    window->addSubview(mover);
    drain();
    // The start is taken from the clock that the test moves, so that the time passed to the
    // animation can be compared with it.
    auto slide = fd::make<Slide>(Point{10, 10}, Point{210, 10}, dispatch::Clock::now());
    mover->layer().addAnimation(slide, "slide");
    drain();
    EXPECT_EQ(pixel(10, 10), red);
    clock.advance(0.5);
    drain();
    EXPECT_EQ(pixel(110, 10), red) << "half way";
    EXPECT_EQ(pixel(10, 10), white);
    EXPECT_EQ(mover->center(), (Point{10, 10})) << "the model value does not move";
    // At 1.1 seconds the slide is over. The frame drawn next drops it, reports true, and shows the
    // model value again, since the slide never changed that.
    clock.advance(0.6);
    drain();
    EXPECT_FALSE(mover->layer().hasAnimations()) << "removed once finished";
    EXPECT_EQ(slide->stops, (std::vector<bool>{true}));
    EXPECT_EQ(pixel(10, 10), red) << "back at the model value";

    auto again = fd::make<Slide>(Point{10, 10}, Point{210, 10}, dispatch::Clock::now());
    mover->layer().addAnimation(again, "slide");
    // Taken off before its end, the slide hears false at once; no frame has to be drawn for that.
    mover->layer().removeAnimation("slide");
    EXPECT_EQ(again->stops, (std::vector<bool>{false}));
}

// A view that paints its own picture: blue all over.
class PaintedBox : public UIView {
public:
    using UIView::UIView;
    // Fills the bounds whatever rectangle it is asked to draw, so a missing part on screen is not
    // the view's own doing.
    void drawRect(const Rect&, gfx::Context& context) override
    {
        context.setFillColor(Color::rgb(0, 0, 1));
        context.fillRect(bounds());
    }
};

// A view over the whole window that paints only a small box in its middle,
// as an overlay with a centred panel does.
class CentrePanel : public UIView {
public:
    using UIView::UIView;
    void drawRect(const Rect&, gfx::Context& context) override
    {
        context.setFillColor(Color::rgb(0, 0, 1));
        // Covers 140 to 180 across and 260 to 300 down in the view, so its middle is at (160, 280)
        // when the view fills the window.
        context.fillRect(Rect{{140, 260}, {40, 40}});
    }
};

TEST_F(Compositing, ALargeViewThatPaintsALittleDamagesOnlyThatLittle)
{
    auto window = showWindow();
    auto overlay = fd::make<CentrePanel>(Rect{{0, 0}, {320, 568}});
    // A background colour would paint the whole window and hide what the test is after, the small
    // part that the view really draws.
    overlay->setBackgroundColor(Color::clear());
    window->addSubview(overlay);
    drain();
    EXPECT_EQ(pixel(160, 280), blue);
    EXPECT_EQ(pixel(20, 20), white);

    // Half transparent (the fade of an overlay), it composites as a group of the panel's size.
    overlay->setAlpha(0.5);
    drain();
    EXPECT_TRUE(damageCovers(Rect{{140, 260}, {40, 40}}));
    // The panel is 80 pixels wide, 82 with a pixel on each side, so 84 by 84 is enough. The whole
    // window would be 640 by 1136.
    EXPECT_LE(damagedArea(), 84L * 84) << "the panel and a pixel around it, not the window";
    // Half of blue over white: red falls to about 127 while blue stays at 255.
    const gfx::Rgba8 half = pixel(160, 280);
    EXPECT_NEAR(half.r, 127, 2);
    EXPECT_NEAR(half.b, 255, 1);
    EXPECT_EQ(pixel(20, 20), white);

    // Redrawn elsewhere: both places are redrawn.
    overlay->setAlpha(1);
    // The view moves up by 200, which puts the middle of its panel at (160, 80). The old place
    // must turn white although nothing is drawn there any more.
    overlay->setFrame(Rect{{0, -200}, {320, 568}});
    drain();
    EXPECT_EQ(pixel(160, 80), blue);
    EXPECT_EQ(pixel(160, 280), white);
}

TEST_F(Compositing, AViewThatPaintsItselfGrowsFromNothing)
{
    auto window = showWindow();
    // Unrelated to the growing view; it shows whether the rest of the frame is still drawn while
    // that view has no size.
    auto beside = box({{200, 20}, {40, 40}}, Color::rgb(1, 0, 0));
    window->addSubview(beside);
    auto grower = fd::make<PaintedBox>(Rect{{20, 20}, {100, 100}});
    window->addSubview(grower);
    drain();
    EXPECT_EQ(pixel(60, 60), blue) << "its picture is made at its full size";
    // No frame is drawn between this change and the block, so the first frame after it shows the
    // view at the start of its growth, with no size.
    grower->setFrame({{20, 20}, {0, 0}});
    UIView::animateWithDuration(1.0, [&] { grower->setFrame({{20, 20}, {100, 100}}); });
    drain();
    EXPECT_EQ(pixel(220, 40), red) << "the rest of the frame is drawn while it has no size";
    clock.advance(0.5);
    drain();
    // Half way the view is 50 points wide and spans 20 to 70, so (40, 40) lies inside it and (100,
    // 100) does not yet.
    EXPECT_EQ(pixel(40, 40), blue) << "half grown";
    EXPECT_EQ(pixel(100, 100), white);
    EXPECT_EQ(pixel(220, 40), red);
    clock.advance(0.6);
    drain();
    EXPECT_EQ(pixel(100, 100), blue) << "grown";
}

TEST_F(Compositing, ShapeLayersStrokeAFractionOfTheirPath)
{
    auto window = showWindow();
    auto host = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
    window->addSubview(host);
    auto ring = fd::make<CAShapeLayer>();
    ring->setFrame(Rect{{0, 0}, {100, 100}});
    gfx::Path line;
    line.moveTo({0, 50});
    line.addLineTo({100, 50});
    ring->setPath(line);
    // No fill, so that every blue pixel must come from the stroke.
    ring->setFillColor(std::nullopt);
    ring->setStrokeColor(Color::rgb(0, 0, 1));
    ring->setLineWidth(10);
    ring->setStrokeEnd(0.5);
    host->layer().addSublayer(ring);
    drain();
    EXPECT_EQ(pixel(20, 50), blue);
    EXPECT_EQ(pixel(80, 50), white);
    // Changing the fraction alone must damage the layer, or the second half would stay white.
    ring->setStrokeEnd(1);
    drain();
    EXPECT_EQ(pixel(80, 50), blue);
}

TEST_F(Compositing, ShapeLayersCapAndJoinTheirStrokes)
{
    // An L 20 points wide: its corner at (30, 30), its open end at (30, 80).
    struct Case {
        gfx::LineCap cap;
        gfx::LineJoin join;
        bool outerCorner; // (22, 22), which only a miter reaches
        bool pastTheEnd;  // (30, 85), which butt caps leave out
    } cases[] = {
        {gfx::LineCap::Butt, gfx::LineJoin::Miter, true, false},
        {gfx::LineCap::Square, gfx::LineJoin::Bevel, false, true},
        {gfx::LineCap::Round, gfx::LineJoin::Round, false, true},
    };
    auto window = showWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.join));
        auto host = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
        window->addSubview(host);
        auto shape = fd::make<CAShapeLayer>();
        shape->setFrame(Rect{{0, 0}, {100, 100}});
        gfx::Path corner;
        corner.moveTo({30, 80});
        corner.addLineTo({30, 30});
        corner.addLineTo({80, 30});
        shape->setPath(corner);
        shape->setFillColor(std::nullopt);
        shape->setStrokeColor(Color::rgb(0, 0, 1));
        shape->setLineWidth(20);
        shape->setLineCap(c.cap);
        shape->setLineJoin(c.join);
        host->layer().addSublayer(shape);
        drain();
        // Lies on the upright arm in every case. It proves that the shape was drawn at all, as
        // otherwise the two false expectations would pass on an empty screen.
        EXPECT_EQ(pixel(30, 60), blue);
        // The stroke reaches 10 points to each side, so a miter comes to a point at (20, 20). A
        // bevel cuts from (20, 30) to (30, 20), and a round join ends 10 from (30, 30); (22, 22)
        // is about 11.3 away, outside both.
        EXPECT_EQ(pixel(22, 22) == blue, c.outerCorner);
        // Square and round caps reach 10 points past the end at 80, so 85 is covered; a butt cap
        // stops at 80 itself.
        EXPECT_EQ(pixel(30, 85) == blue, c.pastTheEnd);
        // The cases share one place in the window. A shape left there would show through, and its
        // mitered corner would spoil the checks of the next case.
        host->removeFromSuperview();
    }
}

TEST_F(Compositing, SnapshotsOfAView)
{
    // Its place is off the 320 by 568 screen and it is never added to a window, so the picture can
    // only come from the view itself.
    auto v = box({{500, 500}, {10, 10}}, Color::rgb(0, 0, 1));
    v->addSubview(box({{5, 0}, {5, 10}}, Color::rgb(1, 0, 0)));
    const auto image = v->snapshotImage();
    EXPECT_EQ(image->size(), (Size{10, 10}));
    EXPECT_EQ(image->scale(), 2);
    // These are pixels of the image, not points: 10 points make 20 pixels, so x 2 is in the blue
    // left half and x 15 in the red right half.
    EXPECT_EQ(image->bitmap().pixel(2, 2), blue) << "drawn at its own origin, not in a window";
    EXPECT_EQ(image->bitmap().pixel(15, 2), red);
}

TEST_F(Compositing, PixelsItIsGivenShowTheSameScreen)
{
    auto window = showWindow();
    auto moving = box({{20, 300}, {40, 40}}, Color::rgb(1, 0, 0));
    window->addSubview(moving);
    drain();
    // Kept as a value of its own, to compare with what is drawn after the pixels have been
    // exchanged.
    const gfx::Bitmap own = driver.render()->bitmap();
    Compositor& compositor = Display::shared().compositor();
    // A window's pixels, whose rows may be longer than the screen's.
    const int stride = compositor.width() * 4 + 64;
    // Four bytes for each pixel and 64 more at the end of each row. Code that steps by the width
    // instead of the given row length would draw a slanted picture here.
    std::vector<std::uint8_t> given(static_cast<std::size_t>(stride) * static_cast<std::size_t>(compositor.height()));
    // Gives the compositor its own pixels back however the test ends. It is declared after the
    // buffer and so destroyed before it, which keeps the compositor from holding a pointer to
    // freed memory.
    struct Back {
        Compositor& compositor;
        ~Back() { compositor.setTargetPixels(nullptr, 0); }
    } back{compositor};
    compositor.setTargetPixels(given.data(), stride);
    // No view has changed, so a frame has to be asked for before anything appears in the new
    // pixels.
    Display::shared().setNeedsFrame();
    drain();
    EXPECT_EQ(compositor.pixels(), given.data());
    // The new pixels start out as zeros, so redrawing only the changes would leave most of them
    // empty. Equal bitmaps mean that the exchange led to a full redraw.
    EXPECT_EQ(driver.render()->bitmap(), own) << "everything drawn again in them";
    // Now an ordinary small change, to see that partial redraws also find the right rows in the
    // longer buffer.
    moving->setCenter({200, 400});
    drain();
    EXPECT_EQ(pixel(200, 400), red);
    EXPECT_TRUE(screenMatchesFullRedraw());

    compositor.setTargetPixels(nullptr, 0);
    Display::shared().setNeedsFrame();
    drain();
    EXPECT_NE(compositor.pixels(), given.data());
    EXPECT_EQ(pixel(200, 400), red) << "pixels of its own again, everything drawn";
}

} // namespace
} // namespace tov::ui
