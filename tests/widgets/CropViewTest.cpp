// The crop editor: the first layout in each orientation, zooming to the
// rectangle (capped at 20x), keeping the rectangle on the picture, the
// automatic zoom's slack, the aspect ratios, snapping and turning with two
// fingers, the cropped picture in pixels (scaled and turned pictures), and
// the crop screen: its hint, the presets by the sheet, Done and Cancel, the
// relative crop rectangle, a scenario that crops by taps, and its picture.
#include "graphics/Context.h"
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/testing/ScenarioRunner.h"
#include "widgets/crop/CropViewController.h"
#include "widgets/notifier/DiscreetNotificationView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace tov::ui {

namespace {

// Rectangles come out of divisions such as 280 / 400, so they are compared within this slack.
// Tests whose numbers pass through float ratios use a wider one of their own.
constexpr double kEps = 1e-6;
// The four colours lie far more than expectColour's tolerance apart, so one sampled pixel tells
// which quarter of the picture ended up there, and so how the picture was turned.
const gfx::Rgba8 kTopLeft{200, 40, 40, 255}, kTopRight{40, 200, 40, 255};
const gfx::Rgba8 kBottomLeft{40, 40, 200, 255}, kBottomRight{220, 220, 40, 255};

// A picture of four coloured quarters, drawn in code.
fd::Ref<gfx::Image> quarters(Size size, double scale = 1)
{
    // The size is in points and the bitmap holds size times scale pixels: 200 x 200 at scale 2 is
    // 400 x 400 pixels. The drawing below stays in points whatever the scale.
    gfx::BitmapContext context(size, gfx::Opacity::Opaque, scale);
    const double w = size.width / 2, h = size.height / 2;
    const std::pair<Rect, gfx::Rgba8> parts[] = {{{{0, 0}, {w, h}}, kTopLeft},
                                                 {{{w, 0}, {w, h}}, kTopRight},
                                                 {{{0, h}, {w, h}}, kBottomLeft},
                                                 {{{w, h}, {w, h}}, kBottomRight}};
    for (const auto& [rect, colour] : parts) {
        // Colour components run from 0 to 1 here, so the bytes are divided by 255. The way back to
        // bytes may round, which is why expectColour allows a difference of 2.
        context.setFillColor(Color::rgb(colour.r / 255.0, colour.g / 255.0, colour.b / 255.0));
        context.fillRect(rect);
    }
    return context.makeImage();
}

// Compares the four numbers one by one, so that a failure shows which of them is off. The text
// names the table row, since many cases share the same lines.
void expectRect(const Rect& actual, const Rect& expected, const std::string& what)
{
    EXPECT_NEAR(actual.minX(), expected.minX(), kEps) << what;
    EXPECT_NEAR(actual.minY(), expected.minY(), kEps) << what;
    EXPECT_NEAR(actual.width(), expected.width(), kEps) << what;
    EXPECT_NEAR(actual.height(), expected.height(), kEps) << what;
}

// Alpha is not compared: the pictures are drawn opaque.
void expectColour(gfx::Rgba8 actual, gfx::Rgba8 expected, const std::string& what)
{
    EXPECT_NEAR(actual.r, expected.r, 2) << what;
    EXPECT_NEAR(actual.g, expected.g, 2) << what;
    EXPECT_NEAR(actual.b, expected.b, 2) << what;
}

// The status bar turned on its side.
class LandscapeCropView : public CropView {
public:
    using CropView::CropView;
    // Returns the base type, so that show() can choose between this and CropView::initWithFrame in
    // one conditional expression.
    static fd::Ref<CropView> make(const Rect& frame)
    {
        auto view = fd::make<LandscapeCropView>(frame);
        adopt(view);
        return view;
    }

protected:
    // The one thing that differs from the plain editor. The landscape case expects it to come back
    // from interfaceOrientation() and to give margins of 20 points on all four sides, where
    // portrait has 37 at the top and bottom.
    CropInterfaceOrientation statusBarOrientation() const override { return CropInterfaceOrientation::LandscapeLeft; }
};

// Puts the bare editor into a window, without the crop screen around it. Tests work on the view
// that show() returns, and call settle() before they read anything that an animation moves.
class CropViews : public UIKitTest {
protected:
    CropViews() { window = showWindow(); }
    // The picture is set before the view enters the window, and drain() then runs the pending
    // layout, so the rectangles are valid on return. The window is shared by all views of a test,
    // so loops remove each view before showing the next.
    fd::Ref<CropView> show(fd::Ref<gfx::Image> image, Size size = {320, 480}, bool landscape = false)
    {
        // The editor sits at the window's origin, so touch points and editor rectangles in the
        // tests use the same numbers.
        auto view = landscape ? LandscapeCropView::make({{0, 0}, size}) : CropView::initWithFrame({{0, 0}, size});
        view->setImage(std::move(image));
        window->addSubview(view);
        drain();
        return view;
    }
    // Past every animation of the editor.
    void settle() { driver.advance(1.5); }

    Ref<UIWindow> window;
};

// The picture is scaled by the smaller of the two side ratios and centred. For 400 x 300 in the
// 280 x 406 area that is min(0.7, 1.353) = 0.7, giving 280 x 210 at y = 37 + (406 - 210) / 2 =
// 135. For 300 x 600 the height decides: 203 x 406 at x = 20 + (280 - 203) / 2 = 58.5.
TEST_F(CropViews, TheFirstLayoutFitsThePictureInTheEditingArea)
{
    struct Case {
        const char* name;
        Size view;
        bool landscape;
        Size picture;
        Rect editing;
        Rect fitted;
    };
    const Case cases[] = {
        {"portrait, wide picture", {320, 480}, false, {400, 300}, {{20, 37}, {280, 406}}, {{20, 135}, {280, 210}}},
        {"portrait, tall picture", {320, 480}, false, {300, 600}, {{20, 37}, {280, 406}}, {{58.5, 37}, {203, 406}}},
        {"landscape", {480, 320}, true, {400, 300}, {{20, 20}, {440, 280}}, {{20 + (440 - 280 * 4 / 3.0) / 2, 20}, {280 * 4 / 3.0, 280}}},
    };
    for (const Case& c : cases) {
        auto view = show(quarters(c.picture), c.view, c.landscape);
        expectRect(view->editingRect(), c.editing, c.name);
        expectRect(view->insetRect(), c.editing, c.name);
        expectRect(view->scrollView().frame(), c.fitted, c.name);
        expectRect(view->cropRect(), c.fitted, c.name);
        expectRect(view->cropRectView().frame(), c.fitted, c.name);
        EXPECT_EQ(view->scrollView().contentSize(), c.fitted.size) << c.name;
        EXPECT_EQ(view->interfaceOrientation(), c.landscape ? CropInterfaceOrientation::LandscapeLeft
                                                             : CropInterfaceOrientation::Portrait)
            << c.name;
        // The dimming around the rectangle.
        const Rect f = c.fitted;
        // The top and bottom strips take the full width, the side strips just the height of the
        // rectangle. They meet without overlapping, which matters because they are translucent: an
        // overlap would look darker. For the tall picture the right strip starts at 58.5 + 203 =
        // 261.5 and is 58.5 wide.
        expectRect(view->topOverlayView().frame(), {{0, 0}, {c.view.width, f.minY()}}, c.name);
        expectRect(view->leftOverlayView().frame(), {{0, f.minY()}, {f.minX(), f.height()}}, c.name);
        expectRect(view->rightOverlayView().frame(), {{f.maxX(), f.minY()}, {c.view.width - f.maxX(), f.height()}},
                   c.name);
        expectRect(view->bottomOverlayView().frame(), {{0, f.maxY()}, {c.view.width, c.view.height - f.maxY()}},
                   c.name);
        // Fitting the picture is the editor's own work and must not count as a change by the user.
        EXPECT_FALSE(view->userHasModifiedCropArea()) << c.name;
        // This rectangle is in picture points, so an untouched editor gives the whole picture at
        // whatever scale it was fitted.
        expectRect(view->zoomedCropRect(), {{0, 0}, c.picture}, c.name);
        view->removeFromSuperview();
    }
}

TEST_F(CropViews, TheTreeAndTheScrollViewAreSetUpOnce)
{
    auto view = show(quarters({400, 300}));
    // Order matters as well as number, since later siblings are drawn above earlier ones: the
    // picture lies lowest, then the rectangle with its handles, then the four dimming strips.
    ASSERT_EQ(view->subviews().size(), 6u);
    EXPECT_EQ(view->subviews()[0].get(), &view->scrollView());
    EXPECT_EQ(view->subviews()[1].get(), &view->cropRectView());
    EXPECT_EQ(view->subviews()[2].get(), &view->topOverlayView());
    EXPECT_EQ(view->subviews()[5].get(), &view->bottomOverlayView());
    EXPECT_EQ(view->scrollView().maximumZoomScale(), 20);
    EXPECT_EQ(view->scrollView().minimumZoomScale(), 1);
    EXPECT_FALSE(view->scrollView().bounces());
    // Without clipping, the parts of the picture outside the rectangle stay visible under the
    // dimming strips.
    EXPECT_FALSE(view->scrollView().clipsToBounds());
    ASSERT_TRUE(view->zoomingView());
    // The image view sits inside a container that the scroll view zooms. Its own frame is the
    // fitted size, 280 x 210 at the container's origin, not the picture's 400 x 300.
    EXPECT_EQ(view->imageView()->superview(), view->zoomingView());
    EXPECT_EQ(view->imageView()->frame(), (Rect{{0, 0}, {280, 210}}));
    EXPECT_EQ(view->topOverlayView().backgroundColor(), Color::grey(0, 0.4));

    // A new picture rebuilds the views at the next layout, fitted afresh.
    // Held, so that the new view cannot take the old one's address.
    const std::shared_ptr<fd::Object> oldImageView = view->imageView()->shared_from_this();
    view->setImage(quarters({300, 600}));
    // Setting a picture drops the old image view at once, but the new one comes with the next
    // layout. Between the two, imageView() is null and callers must allow for that.
    EXPECT_EQ(view->imageView(), nullptr);
    drain();
    ASSERT_TRUE(view->imageView());
    EXPECT_NE(static_cast<fd::Object*>(view->imageView()), oldImageView.get());
    expectRect(view->cropRect(), {{58.5, 37}, {203, 406}}, "new picture");
    // Without a picture there is nothing to cut.
    auto empty = CropView::initWithFrame({{0, 0}, {320, 480}});
    window->addSubview(empty);
    drain();
    // Layout without a picture must not build an image view, and the crop then answers null
    // instead of an empty picture.
    EXPECT_EQ(empty->imageView(), nullptr);
    EXPECT_EQ(empty->croppedImage(), nullptr);
}

// The zoom is the smaller of 280 / width and 406 / height of the request, capped at 20. The 70 x
// 210 strip gives min(4, 1.9333), so it becomes 135.33 x 406, centred at x = 20 + (280 - 135.33) /
// 2 = 92.33. The 10 x 10 square asks for 28: the rectangle still grows to 280 x 280, but the
// picture stops at 20, so it shows 280 / (0.7 * 20) = 20 picture points around the request's
// centre, not 14.3.
TEST_F(CropViews, ZoomingFillsTheEditingAreaUpToTwentyTimes)
{
    struct Case {
        const char* name;
        Rect request;
        double zoom;
        Rect settled;
        Rect picture; // the crop rectangle in picture points
    };
    // The picture (400 x 300) is fitted at (20, 135, 280, 210): 0.7 points a picture point.
    const Case cases[] = {
        {"the top-left quarter doubles", {{20, 135}, {140, 105}}, 2, {{20, 135}, {280, 210}}, {{0, 0}, {200, 150}}},
        {"a tall strip fills the height", {{160, 135}, {70, 210}}, 1.9333333333, {{92.3333333333, 37}, {135.3333333333, 406}},
         {{200, 0}, {100, 300}}},
        {"a tiny square stops at 20x", {{100, 200}, {10, 10}}, 20, {{20, 100}, {280, 280}},
         {{(105 - 20) / 0.7 - 10, (205 - 135) / 0.7 - 10}, {20, 20}}},
    };
    for (const Case& c : cases) {
        auto view = show(quarters({400, 300}));
        // The request is in the editor's coordinates at the present zoom. The same numbers would
        // mean another part of the picture after a first zoom, hence a new view for each case.
        view->zoomToCropRect(c.request);
        settle();
        EXPECT_NEAR(view->scrollView().zoomScale(), c.zoom, 1e-6) << c.name;
        expectRect(view->cropRect(), c.settled, c.name);
        expectRect(view->cropRectView().frame(), c.settled, c.name);
        // Reads the result back in picture points: the 140 x 105 quarter, divided by 0.7, is 200 x
        // 150.
        expectRect(view->zoomedCropRect(), c.picture, c.name);
        EXPECT_TRUE(view->userHasModifiedCropArea()) << c.name;
        view->removeFromSuperview();
    }
}

TEST_F(CropViews, ZoomingToTheCurrentRectangleDoesNothing)
{
    auto view = show(quarters({400, 300}));
    const Rect before = view->cropRect();
    view->zoomToCropRect(before);
    // Looked at before any time passes, because an animation that had started and finished would
    // leave no trace here.
    EXPECT_FALSE(view->scrollView().layer().hasAnimations());
    EXPECT_EQ(view->cropRect(), before);
    EXPECT_EQ(view->scrollView().zoomScale(), 1);
}

// A side beyond the picture is moved back to its edge, and the size shrinks by the overhang. With
// the ratio locked, the other side shrinks in proportion: 200 x 100 cut to 180 wide becomes 90
// high, and a 100 x 100 square reaching from 300 past the bottom at 345 becomes 45 x 45.
TEST_F(CropViews, TheRectangleStaysOnThePicture)
{
    struct Case {
        const char* name;
        bool lock;
        Rect dragged;
        Rect capped;
    };
    // The picture covers (20, 135, 280, 210) at zoom 1.
    const Case cases[] = {
        {"past the left edge", false, {{0, 150}, {200, 100}}, {{20, 150}, {180, 100}}},
        {"past the left edge, locked", true, {{0, 150}, {200, 100}}, {{20, 150}, {180, 90}}},
        {"past the top", false, {{40, 120}, {100, 100}}, {{40, 135}, {100, 85}}},
        {"past the top, locked", true, {{40, 120}, {100, 100}}, {{40, 135}, {85, 85}}},
        {"past the right edge", false, {{200, 150}, {150, 50}}, {{200, 150}, {100, 50}}},
        {"past the bottom, locked", true, {{40, 300}, {100, 100}}, {{40, 300}, {45, 45}}},
        {"inside", true, {{40, 150}, {100, 100}}, {{40, 150}, {100, 100}}},
    };
    for (const Case& c : cases) {
        auto view = show(quarters({400, 300}));
        view->setKeepingCropAspectRatio(c.lock);
        // The lock has to reach the rectangle view too, since that is the view whose handles are
        // dragged.
        EXPECT_EQ(view->cropRectView().keepingAspectRatio(), c.lock) << c.name;
        // Setting the frame directly stands for a drag that has gone too far. The capped rectangle
        // is read from the return value, not from the view.
        view->cropRectView().setFrame(c.dragged);
        expectRect(view->cappedCropRectInImageRectWithCropRectView(view->cropRectView()), c.capped, c.name);
        view->removeFromSuperview();
    }
}

// The limits are the editing area widened by 5 points: 15 and 305 across, 32 and 448 down. Exactly
// 5 points is still inside, so 205 + 100 = 305 does not zoom while 305.5 does.
TEST_F(CropViews, TheAutomaticZoomWaitsForFivePointsBeyondTheEditingArea)
{
    struct Case {
        const char* name;
        Rect rect;
        bool zooms;
    };
    // The editing area is (20, 37, 280, 406).
    const Case cases[] = {
        {"5 points left", {{15, 200}, {100, 100}}, false},
        {"5.5 points left", {{14.5, 200}, {100, 100}}, true},
        {"5 points right", {{205, 200}, {100, 100}}, false},
        {"5.5 points right", {{205.5, 200}, {100, 100}}, true},
        {"5 points up", {{100, 32}, {100, 100}}, false},
        {"5.5 points up", {{100, 31.5}, {100, 100}}, true},
        {"5 points down", {{100, 348}, {100, 100}}, false},
        {"5.5 points down", {{100, 348.5}, {100, 100}}, true},
    };
    for (const Case& c : cases) {
        auto view = show(quarters({400, 300}));
        const Rect before = view->cropRect();
        // The rectangle mid-drag: a small square on the picture.
        view->layoutCropRectViewWithCropRect({{60, 150}, {100, 100}});
        view->automaticZoomIfEdgeTouched(c.rect);
        settle();
        // cropRect() follows the scroll view, which laying out the rectangle view by itself does
        // not move. A difference after settling therefore comes from the automatic zoom.
        EXPECT_EQ(view->cropRect() != before, c.zooms) << c.name;
        view->removeFromSuperview();
    }
}

// The longer side of the present rectangle is kept if the picture has room for it. A square from
// 200 x 300 is 300 x 300 on a picture 360 wide, but 200 x 200 on the narrow one, which is fitted
// 189 points wide. A ratio below 1 is turned over on a wide rectangle: 2 / 3 on 300 x 200 gives
// 300 x 200 again.
TEST_F(CropViews, RatiosKeepTheOrientationWhileThePictureAllows)
{
    struct Case {
        const char* name;
        Size picture;
        Rect frame;
        // The rows divide floats and widen the result to double, which is slightly off the exact
        // ratio, though by far less than the tolerances below.
        double ratio;
        Size asked; // the request, in points of the zoom-1 picture
    };
    // A 400 x 600 editor edits (20, 37, 360, 526).
    const Case cases[] = {
        {"square, picture 360 wide", {360, 500}, {{100, 100}, {200, 300}}, 1.0f, {300, 300}},
        {"square, picture narrower than 300", {180, 500}, {{100, 100}, {200, 300}}, 1.0f, {200, 200}},
        {"3 x 2 on a wide rectangle", {360, 500}, {{50, 100}, {300, 200}}, 2.0f / 3.0f, {300, 200}},
        {"3 x 2 on a tall rectangle", {360, 500}, {{50, 100}, {200, 300}}, 2.0f / 3.0f, {200, 300}},
    };
    for (const Case& c : cases) {
        auto view = show(quarters(c.picture), {400, 600});
        // Editor points for one picture point at zoom 1. Multiplying zoomedCropRect() by it takes
        // the final zoom out again, so the result can be compared with the size asked for.
        const double k = view->cropRect().width() / c.picture.width;
        // The frame is set on the scroll view because the present crop rectangle is read from
        // there. Changing the rectangle view alone would leave the ratio working from the old one.
        view->scrollView().setFrame(c.frame);
        view->setCropAspectRatio(c.ratio);
        settle();
        EXPECT_NEAR(view->zoomedCropRect().width() * k, c.asked.width, 1e-4) << c.name;
        EXPECT_NEAR(view->zoomedCropRect().height() * k, c.asked.height, 1e-4) << c.name;
        // The getter gives width over height of the rectangle as it now is, not the number that
        // was set: 1.5 for the wide 3 x 2 case, where 2 / 3 went in.
        EXPECT_NEAR(view->cropAspectRatio(), c.asked.width / c.asked.height, 1e-6) << c.name;
        view->removeFromSuperview();
    }
}

TEST_F(CropViews, SnappingTurnsToTheNearestQuarterTurn)
{
    constexpr double q = std::numbers::pi / 2;
    struct Case {
        double angle;
        bool snap;
        double expected;
    };
    const Case cases[] = {
        {1.9, true, q}, {0.7, true, 0}, {1.9, false, 1.9}, {-2.4, true, -2 * q}, {std::numbers::pi / 4, true, 0},
        {3 * std::numbers::pi / 4, true, 2 * q}, {-0.3, false, -0.3},
    };
    auto view = show(quarters({400, 300}));
    for (const Case& c : cases) {
        // The angle replaces the one before instead of adding to it, so a single view can serve
        // all the rows.
        view->setRotationAngle(c.angle, c.snap);
        // atan2 answers pi for a half turn either way.
        const double got = view->rotationAngle();
        // The remainder folds the difference into the range from -pi to pi. Answers of pi and -pi
        // for the same half turn differ by a full turn and so count as equal.
        EXPECT_NEAR(std::remainder(got - c.expected, 2 * std::numbers::pi), 0, 1e-9) << c.angle << " " << c.snap;
    }
    // Back at zero the transform must be exactly the identity, with nothing left over from the
    // earlier angles, and the editor must count as untouched again.
    view->setRotationAngle(0);
    EXPECT_TRUE(view->rotation().isIdentity());
    EXPECT_FALSE(view->userHasModifiedCropArea());
    view->setRotationAngle(0.01);
    EXPECT_TRUE(view->userHasModifiedCropArea()) << "any turn counts";
}

TEST_F(CropViews, TwoFingersTurnThePictureWithTheFineGridShowing)
{
    auto view = show(quarters({400, 300}));
    auto& app = UIApplication::sharedApplication();
    // Each move gets its own time, about one frame after the last, and drain() lets the editor
    // react before the next one.
    auto move = [&](Point p, int finger) {
        clock.advance(0.016);
        app.touchMove(p, finger);
        drain();
    };
    // Two fingers 100 points apart; the second goes round the first by 30 degrees, in steps.
    const Point pivot{110, 240};
    app.touchDown(pivot, 0);
    app.touchDown({210, 240}, 1);
    drain();
    EXPECT_FALSE(view->cropRectView().showsGridMinor());
    const double turned = std::numbers::pi / 6;
    for (int i = 1; i <= 6; ++i) {
        // Each step adds 5 degrees. The moving finger stays 100 points from the still one, so the
        // gesture is a pure turn with no pinch in it.
        const double a = turned * i / 6;
        move({pivot.x + 100 * std::cos(a), pivot.y + 100 * std::sin(a)}, 1);
        if (i >= 2) {
            EXPECT_TRUE(view->cropRectView().showsGridMinor()) << i;
        }
    }
    // The whole 30 degrees arrive: the part of the turn made before the gesture was recognised is
    // not lost.
    EXPECT_NEAR(view->rotationAngle(), turned, 1e-9);
    app.touchUp({pivot.x + 100 * std::cos(turned), pivot.y + 100 * std::sin(turned)}, 1);
    app.touchUp(pivot, 0);
    drain();
    EXPECT_FALSE(view->cropRectView().showsGridMinor());
    EXPECT_TRUE(view->userHasModifiedCropArea());
    EXPECT_NEAR(view->rotationAngle(), turned, 1e-9);
}

TEST_F(CropViews, OneFingerOrASlightTurnLeavesThePictureUpright)
{
    auto view = show(quarters({400, 300}));
    auto& app = UIApplication::sharedApplication();
    // Two fingers whose line turns by 0.04 radians: below the recogniser's threshold.
    app.touchDown({110, 240}, 0);
    app.touchDown({210, 240}, 1);
    drain();
    clock.advance(0.016);
    app.touchMove({110 + 100 * std::cos(0.04), 240 + 100 * std::sin(0.04)}, 1);
    drain();
    app.touchUp({210, 244}, 1);
    app.touchUp({110, 240}, 0);
    drain();
    EXPECT_TRUE(view->rotation().isIdentity());
    EXPECT_FALSE(view->cropRectView().showsGridMinor());
    // One finger going round in a circle pans, it never turns.
    app.touchDown({160, 240}, 0);
    // Eight steps of 0.7 radians go 5.6 of the 6.28 round the circle, so a rotation wrongly taken
    // from one finger would show clearly.
    for (int i = 1; i <= 8; ++i) {
        clock.advance(0.016);
        app.touchMove({160 + 30 * std::cos(i * 0.7), 240 + 30 * std::sin(i * 0.7)}, 0);
        drain();
    }
    app.touchUp({160, 240}, 0);
    drain();
    EXPECT_TRUE(view->rotation().isIdentity());
}

TEST_F(CropViews, ThePictureStopsWhereTheFingerLeavesIt)
{
    auto view = show(quarters({400, 300}));
    // At zoom 1 the content is exactly as large as the scroll view and has nowhere to go. Zoomed
    // twice, it is 560 points wide in a 280 point frame and can be panned.
    view->zoomToCropRect({{20, 135}, {140, 105}});
    settle();
    ASSERT_NEAR(view->scrollView().zoomScale(), 2, 1e-9);
    const Point start = view->scrollView().contentOffset();
    // A quick flick to the left over the picture.
    auto& app = UIApplication::sharedApplication();
    app.touchDown({200, 240});
    drain();
    for (int i = 1; i <= 8; ++i) {
        clock.advance(0.01);
        // Ten points every hundredth of a second is 1000 points a second, a speed at which an
        // ordinary scroll view would glide on after release.
        app.touchMove({200 - 10.0 * i, 240});
        drain();
    }
    app.touchUp({120, 240});
    drain();
    const Point released = view->scrollView().contentOffset();
    // The finger moves left, so the content follows it and the offset grows. This also proves that
    // the pan took place, without which the check for no glide would mean nothing.
    EXPECT_GT(released.x, start.x);
    EXPECT_FALSE(view->scrollView().isDecelerating());
    settle();
    EXPECT_EQ(view->scrollView().contentOffset(), released) << "no glide";
}

TEST_F(CropViews, APinchZoomsThePictureNoFurtherThanTwentyTimes)
{
    auto view = show(quarters({400, 300}));
    auto& app = UIApplication::sharedApplication();
    app.touchDown({160, 235}, 0);
    app.touchDown({160, 245}, 1);
    drain();
    // From 10 points apart to 310: a pinch of 31x.
    for (int i = 1; i <= 10; ++i) {
        clock.advance(0.016);
        // After step i the fingers are 10 + 30 * i points apart, which asks for 1 + 3 * i times:
        // 19 at step 6, 22 at step 7. The cap must hold during the gesture, not merely after it.
        // The last point lies below the 480 point editor, but a touch stays with the view where it
        // began.
        app.touchMove({160, 245 + 30.0 * i}, 1);
        drain();
        EXPECT_LE(view->scrollView().zoomScale(), 20 + 1e-9) << i;
    }
    EXPECT_NEAR(view->scrollView().zoomScale(), 20, 1e-9);
    app.touchUp({160, 545}, 1);
    app.touchUp({160, 235}, 0);
    settle();
    EXPECT_NEAR(view->scrollView().zoomScale(), 20, 1e-9) << "no bounce back";
    EXPECT_EQ(view->cropRect(), (Rect{{20, 135}, {280, 210}})) << "zooming leaves the rectangle";
}

TEST_F(CropViews, ADragOfAHandleIsLeftAloneByLayoutAndThenFitted)
{
    auto view = show(quarters({400, 300}));
    auto& app = UIApplication::sharedApplication();
    // The right side of (20, 135, 280, 210) is at x = 300; pull it in.
    app.touchDown({300, 240});
    drain();
    for (int i = 1; i <= 7; ++i) {
        clock.advance(0.016);
        app.touchMove({300 - 10.0 * i, 240});
        drain();
    }
    EXPECT_TRUE(view->isResizing());
    const Rect dragged = view->cropRectView().frame();
    // How much of the drag counts depends on when the pan begins, so no exact width is expected
    // here. The later checks work from the measured rectangle instead.
    EXPECT_LT(dragged.width(), 280);
    EXPECT_EQ(dragged.minX(), 20) << "the left side stays";
    EXPECT_EQ(view->cropRect(), (Rect{{20, 135}, {280, 210}})) << "the scroll view waits for the end";
    // Forces a layout in the middle of the drag. If it put the rectangle back onto the scroll
    // view's frame, the handle would jump away from under the finger.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->cropRectView().frame(), dragged) << "layout leaves a dragged rectangle alone";
    app.touchUp({230, 240});
    drain();
    EXPECT_FALSE(view->isResizing());
    settle();
    // Fitted to the editing area: the full width, the height of the same ratio.
    const Rect fitted = view->cropRect();
    // The dragged rectangle is still 210 high, which would allow a zoom of 406 / 210 = 1.93. The
    // width reaches its limit of 280 first, so it decides.
    EXPECT_NEAR(fitted.width(), 280, 1e-9);
    EXPECT_NEAR(fitted.width() / fitted.height(), dragged.width() / dragged.height(), 1e-9);
    EXPECT_EQ(view->cropRectView().frame(), fitted);
    expectRect(view->zoomedCropRect(), {{0, 0}, {dragged.width() / 0.7, 300}}, "the left part of the picture");
}

TEST_F(CropViews, HitsGoToTheHandlesThenToTheScrollView)
{
    auto view = show(quarters({400, 300}));
    // The picture spans (20, 135, 280, 210); the right side handle lies on x = 300.
    EXPECT_EQ(view->hitTest({300, 240}, nullptr), &view->cropRectView().rightEdgeView());
    // This point is 10 points outside the rectangle, where the right dimming strip lies above the
    // handle in the tree. The handles are asked first, or half of their touch area would be dead.
    EXPECT_EQ(view->hitTest({310, 240}, nullptr), &view->cropRectView().rightEdgeView()) << "under an overlay";
    // The rectangle view lies above the scroll view but lets touches in its middle through, so the
    // picture can be panned and pinched there.
    EXPECT_EQ(view->hitTest({160, 240}, nullptr), &view->scrollView());
    EXPECT_NE(view->hitTest({160, 20}, nullptr), &view->scrollView()) << "off the picture";
    view->setUserInteractionEnabled(false);
    EXPECT_EQ(view->hitTest({160, 240}, nullptr), nullptr);
}

// The picture is fitted at 1.4, so the 140 x 140 request is 100 x 100 points. Clockwise, a quarter
// turn brings the bottom-left colour to the top-left corner and a half turn the bottom-right one.
// An orientation of Right turns the picture in the same way, so it expects the same colour as the
// quarter turn.
TEST_F(CropViews, TheCroppedPictureIsTheChosenPartInPixels)
{
    struct Case {
        const char* name;
        double scale;
        double angle;
        gfx::ImageOrientation orientation;
        Size points;
        gfx::Rgba8 colour; // what the top-left quarter shows
    };
    using O = gfx::ImageOrientation;
    // A 200 x 200 point picture fitted at (20, 100, 280, 280); the request is its top-left quarter.
    const Case cases[] = {
        {"scale 1", 1, 0, O::Up, {100, 100}, kTopLeft},
        {"scale 2", 2, 0, O::Up, {100, 100}, kTopLeft},
        {"turned a quarter clockwise", 1, std::numbers::pi / 2, O::Up, {100, 100}, kBottomLeft},
        {"turned a half, scale 2", 2, std::numbers::pi, O::Up, {100, 100}, kBottomRight},
        {"shown a quarter turned by its orientation", 1, 0, O::Right, {100, 100}, kBottomLeft},
    };
    for (const Case& c : cases) {
        // The scale is given again because withScale sets it together with the orientation. The
        // pixels are those already drawn.
        auto view = show(quarters({200, 200}, c.scale)->withScale(c.scale, c.orientation));
        // Turned before zooming, so the request means the top-left quarter of the picture as it is
        // then shown.
        view->setRotationAngle(c.angle);
        view->zoomToCropRect({{20, 100}, {140, 140}});
        settle();
        expectRect(view->zoomedCropRect(), {{0, 0}, c.points}, c.name);
        auto cropped = view->croppedImage();
        ASSERT_TRUE(cropped) << c.name;
        EXPECT_EQ(cropped->size(), c.points) << c.name;
        EXPECT_EQ(cropped->scale(), c.scale) << c.name;
        const gfx::Bitmap& bitmap = cropped->bitmap();
        // The bitmap keeps the source's full resolution: 100 points at scale 2 are 200 pixels, not
        // the size on screen.
        EXPECT_EQ(bitmap.width(), std::uint32_t(c.points.width * c.scale)) << c.name;
        // Two samples near opposite corners must both have the quarter's colour. A crop that was
        // shifted or too large would bring a neighbouring colour into one of them. Five pixels
        // inwards keeps clear of blended edges.
        expectColour(bitmap.pixel(5, 5), c.colour, c.name);
        expectColour(bitmap.pixel(bitmap.width() - 5, bitmap.height() - 5), c.colour, c.name);
        view->removeFromSuperview();
    }
}

// ---- the screen ------------------------------------------------------------------------------

class Recorder : public CropViewControllerDelegate {
public:
    // Keeps the pictures in a list, so that tests can check how often Done reported as well as
    // what it handed over.
    void cropViewControllerDidFinishCroppingImage(CropViewController&, const fd::Ref<gfx::Image>& image) override
    {
        pictures.push_back(image);
    }
    void cropViewControllerDidCancel(CropViewController&) override { ++cancels; }
    std::vector<fd::Ref<gfx::Image>> pictures;
    int cancels = 0;
};

// Shows the whole crop screen as a host would. The recorder, window and navigation controller
// belong to the fixture, so they outlive the calls that the test makes.
class CropScreens : public UIKitTest {
protected:
    // The crop screen in a navigation controller, with the host's Cancel and ratio buttons.
    fd::Ref<CropViewController> showScreen(fd::Ref<gfx::Image> image)
    {
        auto screen = fd::make<CropViewController>();
        screen->setImage(std::move(image));
        screen->setDelegate(recorder);
        // The screen holds its navigation item, which holds the buttons and their closures. A
        // strong reference in a closure would close that ring, and the screen would never be
        // freed.
        fd::Weak<CropViewController> weak = screen;
        // The host adds just the left buttons. Done is not among them: the screen brings it along
        // itself.
        screen->navigationItem().setLeftBarButtonItems(
            {fd::make<UIBarButtonItem>(UIBarButtonSystemItem::Cancel,
                                       [weak](UIBarButtonItem& sender) {
                                           if (auto s = weak.lock())
                                               s->cancel(sender);
                                       }),
             fd::make<UIBarButtonItem>("比例", UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem& sender) {
                 if (auto s = weak.lock())
                     s->constrain(sender);
             })});
        navigation = fd::make<UINavigationController>(screen);
        window = showWindow();
        window->setRootViewController(navigation);
        // Loads and lays out the screen's view, so cropView() can be used as soon as this returns.
        drain();
        return screen;
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    Ref<UIWindow> window;
    fd::Ref<UINavigationController> navigation;
};

// Looks at direct subviews and not deeper, so the screen's own view must be passed in. The
// pointers are borrowed from the tree and are good for as long as the notifications stay in it.
std::vector<DiscreetNotificationView*> toasts(UIView& root)
{
    std::vector<DiscreetNotificationView*> found;
    for (const auto& v : root.subviews())
        if (v->isKindOfClass("DiscreetNotificationView"))
            found.push_back(static_cast<DiscreetNotificationView*>(v.get()));
    return found;
}

TEST_F(CropScreens, TheHintShowsOnceAtTheBottomWhenTheViewLoads)
{
    auto screen = showScreen(quarters({300, 400}));
    ASSERT_EQ(toasts(screen->view()).size(), 1u);
    DiscreetNotificationView& hint = *toasts(screen->view()).front();
    EXPECT_EQ(hint.textLabel(), CropViewController::kHint);
    EXPECT_EQ(hint.presentationMode(), DiscreetNotificationPresentationMode::Bottom);
    EXPECT_FALSE(hint.showActivity());
    driver.advance(1);
    EXPECT_TRUE(driver.find(testing::Finder::text(CropViewController::kHint)));
    // Away and back: no second hint.
    navigation->pushViewController(fd::make<UIViewController>(), false);
    drain();
    navigation->popViewControllerAnimated(false);
    drain();
    // At most one, not exactly one: the first hint may or may not still be in the tree at this
    // point.
    EXPECT_LE(toasts(screen->view()).size(), 1u);
    driver.advance(3);
    EXPECT_FALSE(driver.find(testing::Finder::text(CropViewController::kHint))) << "gone after 2.6 s";
}

// Most presets stand upright on this tall picture, so 3 x 2 becomes 2 / 3 * 373.33 = 248.89 wide
// at full height. 8 x 10 would need 298.67 points of width where there are 280, so it is turned to
// 280 x 224. 4 x 3 and 16 x 9 lie flat across the full width.
TEST_F(CropScreens, ThePresetsAskForTheirRectangles)
{
    struct Case {
        const char* title; // as the sheet shows it
        Size asked;         // in points of the zoom-1 picture, or none for no change
    };
    // A 300 x 400 picture fits the editing area (20, 37, 280, 430) as 280 x 373.33.
    const double h = 280 * 4 / 3.0;
    const Case cases[] = {
        {"原图", {280, h}},
        {"正方形", {280, 280}},
        {"3 x 2", {double(2.0f / 3.0f) * h, h}},
        {"3 x 5", {double(0.6f) * h, h}},
        {"4 x 3", {280, 210}},
        {"4 x 6", {double(2.0f / 3.0f) * h, h}},
        {"5 x 7", {double(5.0f / 7.0f) * h, h}},
        {"8 x 10", {280, double(0.8f) * 280}}, // too wide upright: turned
        {"16 x 9", {280, 157.5}},
        {"取消", {280, h}},
    };
    for (const Case& c : cases) {
        // A new screen for each row, because a preset starts from the rectangle it finds and an
        // earlier choice would change the result.
        auto screen = showScreen(quarters({300, 400}));
        CropView& crop = *screen->cropView();
        expectRect(crop.cropRect(), {{20, 37 + (430 - h) / 2}, {280, h}}, c.title);
        ASSERT_TRUE(driver.tap(testing::Finder::text("比例")));
        // Gives the sheet time to come up before its buttons are read and pressed.
        driver.advance(0.5);
        const auto sheets = driver.alerts();
        ASSERT_FALSE(sheets.empty());
        // The whole list is compared, order included, with Cancel at the end.
        EXPECT_EQ(sheets.front().buttons,
                  (std::vector<std::string>{"原图", "正方形", "3 x 2", "3 x 5", "4 x 3", "4 x 6", "5 x 7", "8 x 10",
                                            "16 x 9", "取消"}));
        ASSERT_TRUE(driver.pressAlertButton(c.title)) << c.title;
        driver.advance(1.5);
        const double k = 280 / 300.0;
        EXPECT_NEAR(crop.zoomedCropRect().width() * k, c.asked.width, 1e-3) << c.title;
        EXPECT_NEAR(crop.zoomedCropRect().height() * k, c.asked.height, 1e-3) << c.title;
        EXPECT_EQ(screen->cropAspectRatio(), 0) << "the sheet leaves the screen's own value";
        // Takes the old screen out of its window before the next row shows another with the same
        // button titles.
        window->setRootViewController(nullptr);
        drain();
    }
}

TEST_F(CropScreens, DoneHandsBackThePictureAndCancelTellsTheDelegate)
{
    auto screen = showScreen(quarters({300, 400}));
    ASSERT_TRUE(driver.tap(testing::Finder::text("完成")));
    ASSERT_EQ(recorder->pictures.size(), 1u);
    ASSERT_TRUE(recorder->pictures.front());
    // The size is in picture points, not the 280 x 373.33 that the picture takes up on screen.
    EXPECT_EQ(recorder->pictures.front()->size(), (Size{300, 400})) << "untouched: the whole picture";
    // The button can still be tapped after Done: the screen reports to its delegate and stays
    // open, and closing it is the host's job.
    ASSERT_TRUE(driver.tap(testing::Finder::text("取消")));
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_EQ(recorder->pictures.size(), 1u);
    // Without a delegate both do nothing.
    screen->setDelegate(nullptr);
    ASSERT_TRUE(driver.tap(testing::Finder::text("完成")));
    ASSERT_TRUE(driver.tap(testing::Finder::text("取消")));
    EXPECT_EQ(recorder->pictures.size(), 1u);
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(CropInterfaceOrientation::LandscapeRight));
}

// The screen keeps the values while it has no editor and passes them on later. showScreen() is not
// used because it loads the view before the test could set them.
TEST_F(CropScreens, ValuesSetBeforeTheViewReachTheEditorWhenItAppears)
{
    auto screen = fd::make<CropViewController>();
    screen->setImage(quarters({300, 400}));
    screen->setCropAspectRatio(1.0);
    screen->setKeepingCropAspectRatio(true);
    EXPECT_EQ(screen->cropView(), nullptr);
    window = showWindow();
    window->setRootViewController(fd::make<UINavigationController>(screen));
    // Setting a ratio animates the rectangle, so time must pass before the editor's own ratio is
    // read.
    driver.advance(1.5);
    ASSERT_TRUE(screen->cropView());
    EXPECT_TRUE(screen->cropView()->keepingCropAspectRatio());
    EXPECT_TRUE(screen->cropView()->cropRectView().keepingAspectRatio());
    EXPECT_NEAR(screen->cropView()->cropAspectRatio(), 1, 1e-9);
}

TEST_F(CropScreens, TheCropRectangleIsRelativeAndNeverLarger)
{
    auto screen = showScreen(quarters({300, 400}));
    CropView& crop = *screen->cropView();
    const double k = 280 / 300.0;
    // First the top-left quarter, at zoom 2.
    const Rect whole = crop.cropRect();
    // The editor's setter takes editor coordinates, unlike the screen's setter further down, which
    // counts from the corner of the present rectangle. The zoom is min(280 / 140, 430 / 186.67) =
    // 2, and the quarter holds 150 x 200 picture points.
    crop.setCropRect({whole.origin, {140, whole.height() / 2}});
    driver.advance(1);
    ASSERT_NEAR(crop.scrollView().zoomScale(), 2, 1e-9);
    expectRect(crop.zoomedCropRect(), {{0, 0}, {150, 200}}, "quarter");
    // A larger rectangle with no offset changes nothing.
    screen->setCropRect({{0, 0}, {1000, 1000}});
    driver.advance(1);
    expectRect(crop.zoomedCropRect(), {{0, 0}, {150, 200}}, "no offset");
    // An offset moves it, at its current size.
    screen->setCropRect({{10, 20}, {1000, 1000}});
    driver.advance(1);
    // The offset is in screen points at zoom 2, so it is divided by the zoom and then by the
    // fitting scale: 10 / 2 / 0.9333 = 5.36 and 20 / 2 / 0.9333 = 10.71 picture points. The asked
    // 1000 x 1000 is cut to the present size.
    expectRect(crop.zoomedCropRect(), {{10 / 2 / k, 20 / 2 / k}, {150, 200}}, "offset");
    // The getter gives back the rectangle as it was asked for, before it was cut down.
    EXPECT_EQ(screen->cropRect(), (Rect{{10, 20}, {1000, 1000}}));
}

TEST_F(CropScreens, AScenarioCropsByTaps)
{
    // The host: a screen whose button opens the crop screen and which closes it when done.
    class Host : public UIViewController, public CropViewControllerDelegate {
    public:
        void viewDidLoad() override
        {
            auto open = fd::make<UIButton>(Rect{{100, 250}, {120, 44}}, UIButtonType::RoundedRect);
            open->setTitle("裁剪", UIControlState::Normal);
            // shared_from_this() needs an object already held by a shared pointer. That is so by
            // the time the view loads, but not yet in a constructor.
            open->addAction<Host>(std::static_pointer_cast<Host>(shared_from_this()),
                                  [](Host& host, UIControl&) { host.openEditor(); }, UIControlEvents::TouchUpInside);
            view().addSubview(open);
        }
        void openEditor()
        {
            auto screen = fd::make<CropViewController>();
            screen->setImage(quarters({600, 800}));
            screen->setDelegate(std::static_pointer_cast<Host>(shared_from_this()));
            // Weak for the same reason as in showScreen(): the button's closure must not keep its
            // own screen alive.
            fd::Weak<CropViewController> weak = screen;
            screen->navigationItem().setLeftBarButtonItems(
                {fd::make<UIBarButtonItem>("比例", UIBarButtonItemStyle::Plain, [weak](UIBarButtonItem& sender) {
                    if (auto s = weak.lock())
                        s->constrain(sender);
                })});
            // The navigation controller provides the bar that carries the ratio button and Done.
            // Without it the scenario would have nothing to tap.
            presentViewController(fd::make<UINavigationController>(screen), true);
        }
        void cropViewControllerDidFinishCroppingImage(CropViewController&, const fd::Ref<gfx::Image>& image) override
        {
            // Keeps the picture, then closes the editor, which does not close itself.
            picture = image;
            dismissViewControllerAnimated(true);
        }
        fd::Ref<gfx::Image> picture;
    };
    auto host = fd::make<Host>();
    window = showWindow();
    window->setRootViewController(host);
    drain();
    std::ostringstream out;
    testing::ScenarioRunner runner(driver, out, home.path());
    // The path starts from the source directory, so the test runs from any working directory.
    auto ran = runner.runFile(TOV_SOURCE_DIR "/tests/widgets/scenarios/crop-screen.txt");
    ASSERT_TRUE(ran) << ran.error().description();
    // Stays null unless the scenario got as far as Done, so this comes before the size is read. Of
    // the 280 points, 280 - 112 = 168 are left, and 168 / 280 * 600 = 360 picture points.
    ASSERT_TRUE(host->picture);
    // Squared (the top 600 x 600 of the picture, 280 points wide), then the
    // right side pulled in by 112 points: the drag's 93 and the 19 the pan
    // had moved when it began (the handle counts its start twice).
    EXPECT_EQ(host->picture->size(), (Size{360, 600}));
    EXPECT_EQ(host->picture->scale(), 1);
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

class CropScreenPictures : public UIKitPictureTest {};

// A landscape drawn in code: sky, sun, two hills and a lake.
fd::Ref<gfx::Image> landscape()
{
    gfx::BitmapContext context({400, 300}, gfx::Opacity::Opaque, 1);
    const gfx::GradientStop sky[] = {{0, Color::rgb(0.35, 0.6, 0.9)}, {1, Color::rgb(0.85, 0.92, 1.0)}};
    // The gradient ends at y = 200 of 300. Extending it both ways fills the rest with the end
    // colour instead of leaving it unpainted.
    context.drawLinearGradient(sky, {0, 0}, {0, 200}, gfx::GradientExtend::Both);
    context.setFillColor(Color::rgb(1, 0.85, 0.3));
    // Later shapes cover earlier ones, so the order runs from back to front: sun, hills, then the
    // lake, which hides the feet of the hills below y = 250. The first hill starts at x = -80 and
    // is cut off by the picture's edge.
    context.fillEllipseInRect({{280, 40}, {60, 60}});
    context.setFillColor(Color::rgb(0.3, 0.6, 0.3));
    context.fillEllipseInRect({{-80, 150}, {300, 200}});
    context.setFillColor(Color::rgb(0.2, 0.5, 0.25));
    context.fillEllipseInRect({{150, 170}, {320, 180}});
    context.setFillColor(Color::rgb(0.25, 0.45, 0.75));
    context.fillRect({{0, 250}, {400, 50}});
    return context.makeImage();
}

TEST_F(CropScreenPictures, TheCropScreenWithItsHint)
{
    auto screen = fd::make<CropViewController>();
    screen->setImage(landscape());
    screen->navigationItem().setLeftBarButtonItem(fd::make<UIBarButtonItem>(UIBarButtonSystemItem::Cancel));
    auto window = showWindow();
    window->setRootViewController(fd::make<UINavigationController>(screen));
    // The layout has to run first: there is no editor to give a ratio to until the view has
    // loaded.
    drain();
    // A squared rectangle, zoomed in to fill the editing area; the hint still shows.
    screen->cropView()->setCropAspectRatio(1.0);
    // One second is long enough for the zoom to finish and short enough for the hint, which goes
    // after 2.6 seconds, to be in the picture. A longer wait would change the rendering.
    driver.advance(1);
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/crop-screen.png"));
}

} // namespace
} // namespace tov::ui
