// The crop rectangle: handles forced to 44 x 44, pan states and rounding,
// handle placement, the new frame for each handle (aspect lock, corner
// basis, the 88-point minimum), hit testing, the delegate's order of
// calls, a drag by touch, and a picture of both grids.
#include "support/graphics/GoldenImage.h"
#include "support/uikit/UIKitTestSupport.h"
#include "uikit/UIImageView.h"
#include "uikit/testing/ScenarioRunner.h"
#include "widgets/crop/CropRectView.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tov::ui {

namespace {

// Checks the crop rectangle by feeding pan states straight into its handles, or by dragging with
// the driver, and then reading the frame. A pan goes from the handle to the rectangle, which notes
// its frame at the start, works out a new one for each change and then tells its own delegate.
// This log can stand in for the delegate at either end of that path. It keeps one list, so the
// order of calls can be compared as plain strings.
class HandleLog : public ResizeControlDelegate, public CropRectViewDelegate {
public:
    void resizeConrolViewDidBeginResizing(ResizeControl&) override { log.push_back("begin"); }
    void resizeConrolViewDidResize(ResizeControl&) override { log.push_back("resize"); }
    void resizeConrolViewDidEndResizing(ResizeControl&) override { log.push_back("end"); }
    void cropRectViewDidBeginEditing(CropRectView&) override { log.push_back("editing began"); }
    void cropRectViewEditingChanged(CropRectView&) override { log.push_back("editing changed"); }
    void cropRectViewDidEndEditing(CropRectView&) override { log.push_back("editing ended"); }
    std::vector<std::string> log;
};

class CropRects : public UIKitTest {};

TEST_F(CropRects, HandlesAreFortyFourSquareAndRoundTheirDrag)
{
    // The origin is kept and the size is ignored: 300 x 2 becomes 44 x 44, as does a handle made
    // without a frame.
    auto handle = fd::make<ResizeControl>(Rect{{7, 9}, {300, 2}});
    EXPECT_EQ(handle->frame(), (Rect{{7, 9}, {44, 44}}));
    EXPECT_EQ(fd::make<ResizeControl>()->frame(), (Rect{{0, 0}, {44, 44}}));
    auto log = std::make_shared<HandleLog>();
    handle->setDelegate(log);

    using S = UIGestureRecognizerState;
    // States outside a running drag must not reach the delegate; the log is still empty after
    // these two.
    handle->handlePan(S::Possible, {1, 1});
    handle->handlePan(S::Failed, {1, 1});
    EXPECT_TRUE(log->log.empty());
    handle->handlePan(S::Began, {3.5, 2.4});
    EXPECT_EQ(handle->startPoint(), (Point{4, 2.4}));
    EXPECT_EQ(handle->translation(), (Point{0, 0})) << "not touched at the start";
    handle->handlePan(S::Changed, {10.2, 5.5});
    // The start point is added to the pan before rounding: 4 + 10.2 = 14.2 gives 14, and 2.4 + 5.5
    // = 7.9 gives 8.
    EXPECT_EQ(handle->translation(), (Point{14, 8}));
    handle->handlePan(S::Changed, {-10.5, -2.4});
    // Counted from the start again, not from the last change: 4 - 10.5 = -6.5 rounds away from
    // zero to -7, and 2.4 - 2.4 is 0.
    EXPECT_EQ(handle->translation(), (Point{-7, 0}));
    // A cancelled pan is reported as an end, so a delegate that saw a beginning also sees it
    // close.
    handle->handlePan(S::Cancelled, {0, 0});
    EXPECT_EQ(log->log, (std::vector<std::string>{"begin", "resize", "resize", "end"}));
}

TEST_F(CropRects, HandlesSitOnTheCornersAndAlongTheSides)
{
    auto view = CropRectView::initWithFrame(Rect{{50, 50}, {200, 150}});
    // The handles get their places in layout, so their frames can't be read before this.
    view->layoutIfNeeded();
    // Corner handles are centred on the corners, half inside and half outside: 0 - 22 = -22, and
    // at the far end 200 - 22 = 178 and 150 - 22 = 128.
    EXPECT_EQ(view->topLeftCornerView().frame(), (Rect{{-22, -22}, {44, 44}}));
    EXPECT_EQ(view->bottomRightCornerView().frame(), (Rect{{178, 128}, {44, 44}}));
    // Side handles fill the gap between two corner handles without overlapping them: 200 - 44 =
    // 156 wide, or 150 - 44 = 106 high.
    EXPECT_EQ(view->topEdgeView().frame(), (Rect{{22, -22}, {156, 44}}));
    EXPECT_EQ(view->leftEdgeView().frame(), (Rect{{-22, 22}, {44, 106}}));
    EXPECT_EQ(view->bottomEdgeView().frame(), (Rect{{22, 128}, {156, 44}}));
    EXPECT_EQ(view->rightEdgeView().frame(), (Rect{{178, 22}, {44, 106}}));
    // Only handles take touches.
    EXPECT_EQ(view->hitTest({100, 75}, nullptr), nullptr);
    // This point lies in the corner handle, which spans -22 to 22 both ways. The middle of the
    // rectangle, outside the handles, lets touches through to whatever is behind.
    EXPECT_EQ(view->hitTest({0, 0}, nullptr), &view->topLeftCornerView());
    EXPECT_EQ(view->hitTest({200, 75}, nullptr), &view->rightEdgeView());
    // The border and the handles, bottom first.
    ASSERT_EQ(view->subviews().size(), 9u);
    EXPECT_TRUE(view->subviews()[0]->isKindOfClass("UIImageView"));
    // The border image reaches 2 points past the rectangle on each side, hence 204 x 154. It lies
    // below the eight handles, so it doesn't cover them.
    EXPECT_EQ(view->subviews()[0]->frame(), (Rect{{-2, -2}, {204, 154}}));
    EXPECT_EQ(view->subviews()[1].get(), &view->topLeftCornerView());
    EXPECT_EQ(view->subviews()[8].get(), &view->rightEdgeView());
}

TEST_F(CropRects, EachHandleGivesItsFrame)
{
    // The values index the handles array in the loop below, so the two orders must match.
    enum class H { Top, Left, Bottom, Right, TopLeft, TopRight, BottomLeft, BottomRight };
    struct Case {
        const char* name;
        Size size;
        // Fixes the ratio the view has when the lock is set: 300 x 200 pulled to 330 wide becomes
        // 220 high, and 200 x 300 pulled to 220 wide becomes 330 high.
        bool lock;
        H handle;
        // The whole pan since Began, not a step. On a locked corner the larger move picks the
        // basis: {10, 40} makes the height 240 and from it the width 360, while an equal drag goes
        // by the width.
        Point t;
        // A locked corner drag keeps the opposite corner: for the top-right one the bottom stays
        // at 250, so the top is 250 - 220 = 30. A side that would fall under 88 becomes 88 and is
        // measured back from the far edge of the starting frame: 50 + 200 - 88 = 162 across, 50 +
        // 150 - 88 = 112 down.
        Rect expected;
    };
    // The view starts at (50, 50).
    const Case cases[] = {
        {"right out", {200, 150}, false, H::Right, {30, 0}, {{50, 50}, {230, 150}}},
        {"top up", {200, 150}, false, H::Top, {0, -20}, {{50, 30}, {200, 170}}},
        {"bottom-right", {200, 150}, false, H::BottomRight, {10, 20}, {{50, 50}, {210, 170}}},
        {"top-left", {200, 150}, false, H::TopLeft, {10, 20}, {{60, 70}, {190, 130}}},
        {"left past the right side", {200, 150}, false, H::Left, {300, 0}, {{162, 50}, {88, 150}}},
        {"right in below the minimum", {200, 150}, false, H::Right, {-150, 0}, {{162, 50}, {88, 150}}},
        {"bottom up below the minimum", {200, 150}, false, H::Bottom, {0, -100}, {{50, 112}, {200, 88}}},
        {"locked right side", {300, 200}, true, H::Right, {30, 0}, {{50, 50}, {330, 220}}},
        {"locked bottom side", {300, 200}, true, H::Bottom, {0, 40}, {{50, 50}, {360, 240}}},
        {"locked corner, equal drag: width basis", {300, 200}, true, H::BottomRight, {30, 30}, {{50, 50}, {330, 220}}},
        {"locked corner, taller drag: height basis", {300, 200}, true, H::BottomRight, {10, 40}, {{50, 50}, {360, 240}}},
        {"locked top-right keeps the bottom-left", {300, 200}, true, H::TopRight, {30, -10}, {{50, 30}, {330, 220}}},
        {"locked top-left keeps the bottom-right", {300, 200}, true, H::TopLeft, {-30, 0}, {{20, 30}, {330, 220}}},
        {"locked bottom-left keeps the top-right", {300, 200}, true, H::BottomLeft, {-30, 0}, {{20, 50}, {330, 220}}},
        {"locked upright stays upright", {200, 300}, true, H::Right, {20, 0}, {{50, 50}, {220, 330}}},
    };
    for (const Case& c : cases) {
        // A new view for each row, so neither a moved frame nor a ratio set earlier carries over.
        auto view = CropRectView::initWithFrame(Rect{{50, 50}, c.size});
        view->setKeepingAspectRatio(c.lock);
        ResizeControl* handles[] = {&view->topEdgeView(),         &view->leftEdgeView(),
                                    &view->bottomEdgeView(),      &view->rightEdgeView(),
                                    &view->topLeftCornerView(),   &view->topRightCornerView(),
                                    &view->bottomLeftCornerView(), &view->bottomRightCornerView()};
        ResizeControl& handle = *handles[int(c.handle)];
        // Began has to come first, since that is when the view notes the frame the drag starts
        // from.
        handle.handlePan(UIGestureRecognizerState::Began, {0, 0});
        EXPECT_EQ(view->initialRect(), (Rect{{50, 50}, c.size})) << c.name;
        handle.handlePan(UIGestureRecognizerState::Changed, c.t);
        const Rect f = view->frame();
        // Compared with a tolerance, as locked sizes come from a ratio such as 2/3 that has no
        // exact binary value.
        EXPECT_NEAR(f.minX(), c.expected.minX(), 1e-9) << c.name;
        EXPECT_NEAR(f.minY(), c.expected.minY(), 1e-9) << c.name;
        EXPECT_NEAR(f.width(), c.expected.width(), 1e-9) << c.name;
        EXPECT_NEAR(f.height(), c.expected.height(), 1e-9) << c.name;
    }
}

TEST_F(CropRects, TheMinimumScalesTheOtherSideOnceARatioWasSet)
{
    auto view = CropRectView::initWithFrame(Rect{{0, 0}, {300, 200}});
    view->setKeepingAspectRatio(true);
    EXPECT_NEAR(view->fixedAspectRatio(), 2.0 / 3, 1e-12);
    view->setKeepingAspectRatio(false);
    EXPECT_NEAR(view->fixedAspectRatio(), 2.0 / 3, 1e-12) << "kept when switched off";
    view->rightEdgeView().handlePan(UIGestureRecognizerState::Began, {0, 0});
    view->rightEdgeView().handlePan(UIGestureRecognizerState::Changed, {-250, 0});
    EXPECT_NEAR(view->frame().width(), 88, 1e-9);
    // The pan leaves 300 - 250 = 50, which is raised to 88. Because a ratio is still stored, the
    // height grows by the same factor, 200 * 88 / 50 = 352, although the lock is off.
    EXPECT_NEAR(view->frame().height(), 200 * 88 / 50.0, 1e-9);

    // Never locked: only the offending side changes.
    auto plain = CropRectView::initWithFrame(Rect{{0, 0}, {300, 200}});
    plain->rightEdgeView().handlePan(UIGestureRecognizerState::Began, {0, 0});
    plain->rightEdgeView().handlePan(UIGestureRecognizerState::Changed, {-250, 0});
    EXPECT_EQ(plain->frame().size, (Size{88, 200}));
}

TEST_F(CropRects, ADragByTouchTellsTheDelegateInOrder)
{
    auto window = showWindow();
    auto view = CropRectView::initWithFrame(Rect{{50, 100}, {200, 150}});
    auto log = std::make_shared<HandleLog>();
    view->setDelegate(log);
    window->addSubview(view);
    drain();
    // Starts on the right side, at x = 50 + 200 and halfway down at 100 + 75, so the touch lands
    // on the side handle and not on a corner.
    ASSERT_TRUE(driver.drag({250, 175}, {290, 175}, 8));
    // The finger travels 40 points, but the test only asks that the width grew, not by how much.
    EXPECT_GT(view->frame().width(), 200);
    EXPECT_EQ(view->frame().minX(), 50);
    // Must stop the test when it fails, because the lines below read the first, second and last
    // entries.
    ASSERT_GE(log->log.size(), 3u);
    EXPECT_EQ(log->log.front(), "editing began");
    EXPECT_EQ(log->log[1], "editing changed");
    EXPECT_EQ(log->log.back(), "editing ended");
}

TEST_F(CropRects, AScenarioDragsTheSideAndACorner)
{
    auto window = showWindow();
    auto view = CropRectView::initWithFrame(Rect{{50, 100}, {200, 150}});
    window->addSubview(view);
    drain();
    std::ostringstream out;
    testing::ScenarioRunner runner(driver, out, home.path());
    auto ran = runner.runFile(TOV_SOURCE_DIR "/tests/widgets/scenarios/crop-rect.txt");
    ASSERT_TRUE(ran) << ran.error().description();
    // The right side moved out, then the left side and the bottom: the top and the right stay.
    EXPECT_EQ(view->frame().minY(), 100);
    EXPECT_GT(view->frame().maxX(), 250);
    EXPECT_LT(view->frame().minX(), 50);
    EXPECT_GT(view->frame().maxY(), 250);
}

class CropRectPictures : public UIKitPictureTest {};

TEST_F(CropRectPictures, BothGridsOverAPicture)
{
    auto window = showWindow();
    window->setBackgroundColor(Color::black());
    // 400 points high and centred on the screen, (568 - 400) / 2 = 84. The 32 x 40 image has the
    // same proportions and fills it without distortion.
    auto picture = fd::make<UIImageView>(Rect{{0, 84}, {320, 400}});
    picture->setImage(gfx::Image::filled({32, 40}, gfx::Rgba8{70, 110, 150, 255}));
    window->addSubview(picture);
    auto view = CropRectView::initWithFrame(Rect{{40, 150}, {240, 240}});
    // The minor grid has to be switched on; the picture with both grids needs no other call.
    view->setShowsGridMinor(true);
    window->addSubview(view);
    driver.drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "widgets/golden/crop-rect.png"));
}

} // namespace
} // namespace tov::ui
