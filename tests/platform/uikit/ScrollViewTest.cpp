// Dragging, deceleration, bouncing, paging and zooming on virtual time.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/Display.h"
#include "uikit/UIPanGestureRecognizer.h"
#include "uikit/UIScrollView.h"

#include <cmath>

namespace tov::ui {
namespace {

// Drives a scroll view with simulated touches on virtual time and checks where it comes to rest
// and what it tells its delegate. ScrollEvents logs the delegate calls in order, counts the
// frequent ones apart, and can replace the resting point or name a view to zoom. The Scrolling
// fixture puts a scroll view in a window and offers drag and settle: drag feeds evenly timed
// moves, whose spacing sets the release speed, and settle lets deceleration and bounces run out. A
// test that leaves the finger down lifts it itself.
class ScrollEvents : public UIScrollViewDelegate {
public:
    // Counted and not logged: the number of calls depends on the steps taken, and the tests
    // compare the log exactly.
    void scrollViewDidScroll(UIScrollView&) override { ++scrolls; }
    void scrollViewWillBeginDragging(UIScrollView&) override { log.push_back("will-drag"); }
    void scrollViewWillEndDragging(UIScrollView&, Point v, Point& target) override
    {
        log.push_back("will-end-drag");
        velocity = v;
        // Keeps the scroll view's own target before any replacement, so a test can compare it with
        // the final offset.
        proposed = target;
        if (replaceTarget)
            target = *replaceTarget;
    }
    void scrollViewDidEndDragging(UIScrollView&, bool decelerate) override
    {
        log.push_back(decelerate ? "end-drag decelerate" : "end-drag");
    }
    void scrollViewWillBeginDecelerating(UIScrollView&) override { log.push_back("will-decelerate"); }
    void scrollViewDidEndDecelerating(UIScrollView&) override { log.push_back("did-decelerate"); }
    void scrollViewDidEndScrollingAnimation(UIScrollView&) override { log.push_back("did-animate"); }
    UIView* viewForZoomingInScrollView(UIScrollView&) override { return zoomed; }
    void scrollViewWillBeginZooming(UIScrollView&, UIView*) override { log.push_back("will-zoom"); }
    void scrollViewDidZoom(UIScrollView&) override { ++zooms; }
    void scrollViewDidEndZooming(UIScrollView&, UIView*, double scale) override
    {
        // Logged as a rounded percentage, so a scale of 4 reads \"did-zoom 400\" and small
        // floating-point errors do not matter.
        log.push_back("did-zoom " + std::to_string(static_cast<int>(std::round(scale * 100))));
    }
    void scrollViewDidScrollToTop(UIScrollView&) override { log.push_back("did-top"); }

    std::vector<std::string> log;
    int scrolls = 0;
    int zooms = 0;
    Point velocity, proposed;
    std::optional<Point> replaceTarget;
    // Not owned; the test that sets it keeps the view. Null offers no view to zoom.
    UIView* zoomed = nullptr;
};

class Scrolling : public UIKitTest {
protected:
    Scrolling()
    {
        window = showWindow();
        // Covers screen y from 64 to 464, so the touches below must start in that range to reach
        // it.
        scroll = fd::make<UIScrollView>(Rect{{0, 64}, {320, 400}});
        // With a height of 400 the offset can rest between 0 and 2000 - 400 = 1600.
        scroll->setContentSize({320, 2000});
        scroll->setDelegate(events);
        window->addSubview(scroll);
        drain();
    }

    // A finger from `from` to `to` (screen points) in steps of 16 ms.
    void drag(Point from, Point to, int steps, bool lift = true)
    {
        auto& app = UIApplication::sharedApplication();
        app.touchDown(from);
        drain();
        for (int i = 1; i <= steps; ++i) {
            // The clock moves before each touch, so successive moves are 16 ms apart and the speed
            // is the step length over 16 ms.
            clock.advance(0.016);
            app.touchMove({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
            drain();
        }
        // Without the lift the touch stays down, and the caller must send the touchUp.
        if (lift) {
            app.touchUp(to);
            drain();
        }
    }
    // Lets it come to rest.
    void settle(double seconds = 5) { driver.advance(seconds); }
    double y() const { return scroll->contentOffset().y; }

    Ref<UIWindow> window;
    Ref<UIScrollView> scroll;
    std::shared_ptr<ScrollEvents> events = std::make_shared<ScrollEvents>();
};

TEST_F(Scrolling, ContentFollowsTheFinger)
{
    drag({160, 400}, {160, 200}, 20, false);
    EXPECT_TRUE(scroll->isDragging());
    EXPECT_TRUE(scroll->isTracking());
    // From where the pan began (two steps in, past its 10 points): the slop is not scrolled.
    EXPECT_DOUBLE_EQ(y(), 180);
    driver.advance(0.5); // the finger rests before it lifts
    UIApplication::sharedApplication().touchUp({160, 200});
    drain();
    EXPECT_EQ(events->log, (std::vector<std::string>{"will-drag", "will-end-drag", "end-drag"}));
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_DOUBLE_EQ(y(), 180);
    // Of the 20 moves, the first two go into the slop and the other 18 scroll.
    EXPECT_GT(events->scrolls, 10);
}

TEST_F(Scrolling, FlicksDecelerateOnTheClock)
{
    // 200 points in 10 steps of 16 ms: 1250 points a second.
    drag({160, 400}, {160, 200}, 10);
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_NEAR(events->velocity.y, 1.25, 0.01) << "points per millisecond";
    // Released at 180 (the first step went into the pan's slop).
    const double target = 180 + 1250 * 0.998 / 0.002 / 1000;
    // The speed of 1.25 points per millisecond falls by the factor 0.998 each millisecond, and
    // those distances add up to 1.25 * 0.998 / 0.002 = 623.75. The target is therefore 803.75,
    // well short of the end at 1600, so no bounce interferes.
    EXPECT_NEAR(events->proposed.y, target, 0.5);
    const double early = y();
    driver.advance(0.1);
    EXPECT_GT(y(), early);
    settle();
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(y(), events->proposed.y) << "it rests where it said it would";
    EXPECT_EQ(events->log, (std::vector<std::string>{"will-drag", "will-end-drag", "end-drag decelerate",
                                                     "will-decelerate", "did-decelerate"}));
}

TEST_F(Scrolling, ATouchStopsTheDeceleration)
{
    drag({160, 400}, {160, 200}, 10);
    driver.advance(0.2);
    // Comes 0.2 s after the lift, while the flick is still running; the second of waiting below
    // shows that it does not resume.
    UIApplication::sharedApplication().touchDown({160, 300});
    drain();
    const double stopped = y();
    EXPECT_FALSE(scroll->isDecelerating());
    driver.advance(1);
    EXPECT_EQ(y(), stopped);
    UIApplication::sharedApplication().touchUp({160, 300});
    drain();
}

TEST_F(Scrolling, DelegateChangesTheTarget)
{
    // Short of the 803.75 that this flick would reach by itself, so resting on 300 can only come
    // from the replacement.
    events->replaceTarget = Point{0, 300};
    drag({160, 400}, {160, 200}, 10);
    settle();
    EXPECT_NEAR(y(), 300, 1e-9);
}

TEST_F(Scrolling, PullingPastTheTopRubberBandsAndSpringsBack)
{
    drag({160, 200}, {160, 400}, 40, false);
    EXPECT_LT(y(), 0);
    EXPECT_GT(y(), -200) << "less than the finger moved";
    const double pulled = y();
    // The finger rests so that it lifts without speed, and the movement that follows is the spring
    // alone.
    driver.advance(0.5);
    UIApplication::sharedApplication().touchUp({160, 400});
    drain();
    EXPECT_TRUE(scroll->isDecelerating());
    driver.advance(0.1);
    EXPECT_GT(y(), pulled);
    settle();
    EXPECT_EQ(y(), 0);
    EXPECT_EQ(events->log.back(), "did-decelerate");

    scroll->setBounces(false);
    drag({160, 200}, {160, 400}, 20);
    EXPECT_EQ(y(), 0) << "without bouncing it stops at the edge";
}

TEST_F(Scrolling, FlingsPastTheEndBounceBack)
{
    scroll->setContentOffset({0, 1500});
    drag({160, 400}, {160, 100}, 5);
    double furthest = 0;
    // Looks at every frame for two seconds, because the overshoot is gone by the time the view
    // rests.
    for (int i = 0; i < 120; ++i) {
        driver.advance(1.0 / 60);
        furthest = std::max(furthest, y());
    }
    EXPECT_GT(furthest, 1600) << "it overshoots the end";
    settle();
    EXPECT_EQ(y(), 1600) << "and comes back to rest on it";

    scroll->setBounces(false);
    scroll->setContentOffset({0, 1500});
    drag({160, 400}, {160, 100}, 5);
    // Checked at each frame, since an overshoot that came back would pass a check of the final
    // offset alone.
    for (int i = 0; i < 120; ++i) {
        driver.advance(1.0 / 60);
        EXPECT_LE(y(), 1600);
    }
    EXPECT_EQ(y(), 1600);
}

TEST_F(Scrolling, PagingStopsOnPages)
{
    // Five pages of 320 points, with resting offsets from 0 to 1280. The content is as high as the
    // view, which leaves nothing to scroll vertically.
    scroll->setContentSize({320 * 5, 400});
    scroll->setPagingEnabled(true);
    struct Case {
        double startPage;
        double fingerDx;
        int steps;
        double restingPage;
    };
    // Speed follows from distance and steps: -100 in 40 steps is 2.5 points per 16 ms, about 156
    // points a second, while -40 in 4 steps is 10 per 16 ms, or 625. Half a page is 160 points, so
    // only the slow drag of 200 passes it.
    const Case cases[] = {
        {1, -100, 40, 1}, // slow, less than half: back
        {1, -200, 60, 2}, // slow, more than half: on
        {1, -40, 4, 2},   // a flick turns the page
        {2, 60, 4, 1},    // both ways
        {1, -300, 4, 2},  // never more than one page
        {0, 100, 4, 0},   // not before the first
        {4, -100, 4, 4},  // nor after the last
    };
    for (const Case& c : cases) {
        // Gives each case a number of its own for the failure message: page 1 with -200 traces as
        // -190.
        SCOPED_TRACE(c.startPage * 10 + c.fingerDx);
        // Places the start page without animation, so a case does not depend on where the one
        // before it ended.
        scroll->setContentOffset({c.startPage * 320, 0});
        events->log.clear();
        drag({200, 300}, {200 + c.fingerDx, 300}, c.steps);
        settle();
        EXPECT_EQ(scroll->contentOffset().x, c.restingPage * 320);
    }
}

TEST_F(Scrolling, AnimatedOffsetsReportAlongTheWay)
{
    std::vector<double> seen;
    auto observation = scroll->observe(UIScrollViewKey::ContentOffset, [&](UIScrollView& s) { seen.push_back(s.contentOffset().y); });
    scroll->setContentOffset({0, 300}, true);
    EXPECT_TRUE(UIApplication::sharedApplication().isAnimating());
    // Stops partway, where the offset must lie strictly between the ends; the 0.2 s that follow
    // carry it past the end of the animation.
    driver.advance(0.15);
    EXPECT_GT(y(), 0);
    EXPECT_LT(y(), 300);
    driver.advance(0.2);
    EXPECT_EQ(y(), 300);
    EXPECT_EQ(events->log, (std::vector<std::string>{"did-animate"}));
    EXPECT_GT(seen.size(), 5u);
    EXPECT_FALSE(UIApplication::sharedApplication().isAnimating());
    // Dropping the observation ends the reports, so the jump to 10 leaves 300 as the last value
    // seen.
    observation.reset();
    scroll->setContentOffset({0, 10});
    EXPECT_EQ(seen.back(), 300) << "no longer observed";

    std::vector<Size> sizes;
    auto sizeWatch = scroll->observe(UIScrollViewKey::ContentSize, [&](UIScrollView& s) { sizes.push_back(s.contentSize()); });
    scroll->setContentSize({320, 900});
    scroll->setContentSize({320, 900});
    EXPECT_EQ(sizes, (std::vector<Size>{{320, 900}})) << "changes only";
}

TEST_F(Scrolling, StatusBarTapScrollsToTop)
{
    // The top inset moves the resting top from 0 to -10.
    scroll->setContentInset({10, 0, 0, 0});
    scroll->setContentOffset({0, 800});
    UIApplication::sharedApplication().statusBarTapped();
    driver.advance(0.5);
    EXPECT_EQ(y(), -10);
    EXPECT_EQ(events->log, (std::vector<std::string>{"did-top"}));
    auto second = fd::make<UIScrollView>(Rect{{0, 0}, {10, 10}});
    window->addSubview(second);
    scroll->setContentOffset({0, 800});
    UIApplication::sharedApplication().statusBarTapped();
    driver.advance(0.5);
    EXPECT_EQ(y(), 800) << "two candidates: nothing scrolls";
}

TEST_F(Scrolling, APagerLeavesVerticalDragsToWhatItHolds)
{
    scroll->setFrame({{0, 64}, {320, 400}});
    scroll->setContentSize({320 * 3, 400});
    scroll->setPagingEnabled(true);
    auto inner = fd::make<UIScrollView>(Rect{{0, 0}, {320, 400}});
    inner->setContentSize({320, 1000});
    scroll->addSubview(inner);
    drain();
    drag({160, 400}, {160, 300}, 20);
    // At 5 points a step the finger has moved exactly 10 after two steps, which is not yet past
    // the slop. The pan begins on the third step, at 15, and leaves 100 - 15 = 85.
    EXPECT_EQ(inner->contentOffset().y, 85) << "100 less the pan's slop";
    EXPECT_EQ(scroll->contentOffset().x, 0);
    // Starts on the same inner view but moves sideways, so the pager takes it and the inner offset
    // has to stay at 85.
    drag({250, 300}, {50, 300}, 20);
    settle();
    EXPECT_EQ(scroll->contentOffset().x, 320);
    EXPECT_EQ(inner->contentOffset().y, 85);
}

TEST_F(Scrolling, ZoomsTheDelegatesViewWithinItsScales)
{
    auto picture = fd::make<UIView>(Rect{{0, 0}, {320, 400}});
    scroll->addSubview(picture);
    scroll->setContentSize({320, 400});
    events->zoomed = picture.get();
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(4);

    scroll->setZoomScale(2);
    EXPECT_EQ(scroll->zoomScale(), 2);
    EXPECT_EQ(scroll->contentSize(), (Size{640, 800}));
    // The middle of the view shows content point (160, 200), which lies at (320, 400) after
    // doubling. Taking off half the view, (160, 200), gives the offset.
    EXPECT_EQ(scroll->contentOffset(), (Point{160, 200})) << "about the middle of what is shown";
    scroll->setZoomScale(10);
    EXPECT_EQ(scroll->zoomScale(), 4) << "kept within the maximum";

    scroll->setZoomScale(1);
    events->log.clear();
    // The rectangle is centred on (100, 100) and so small that filling the view would take far
    // more than the maximum, so the scale stops at 4. The centre then lies at (400, 400), and less
    // half the view that is (240, 200).
    scroll->zoomToRect({{99.5, 99.5}, {1, 1}}, true);
    driver.advance(0.5);
    EXPECT_EQ(scroll->zoomScale(), 4);
    EXPECT_EQ(scroll->contentOffset(), (Point{240, 200})) << "the point in the middle";
    EXPECT_EQ(events->log, (std::vector<std::string>{"did-zoom 400"}));

    // Two fingers pinch in past the minimum; it settles back on the minimum.
    scroll->setZoomScale(1.5);
    events->log.clear();
    auto& app = UIApplication::sharedApplication();
    // The second argument tells the two fingers apart, and each must keep its number through its
    // moves and its lift.
    app.touchDown({100, 250}, 0);
    app.touchDown({220, 250}, 1);
    drain();
    // The fingers close from 120 points apart to 20. Followed exactly, that would take the scale
    // from 1.5 to 1.5 * 20 / 120 = 0.25, well below the minimum of 1.
    for (int i = 1; i <= 10; ++i) {
        clock.advance(0.016);
        app.touchMove({100 + 5.0 * i, 250}, 0);
        app.touchMove({220 - 5.0 * i, 250}, 1);
        drain();
    }
    EXPECT_TRUE(scroll->isZooming());
    EXPECT_LT(scroll->zoomScale(), 1) << "past the minimum, slowly";
    app.touchUp({150, 250}, 0);
    app.touchUp({170, 250}, 1);
    drain();
    EXPECT_TRUE(scroll->isZoomBouncing());
    driver.advance(0.5);
    EXPECT_EQ(scroll->zoomScale(), 1);
    // The end is reported once, with the scale after the bounce and not the smaller one at the
    // lift.
    EXPECT_EQ(events->log, (std::vector<std::string>{"will-zoom", "did-zoom 100"}));
    EXPECT_GT(events->zooms, 10);
}

TEST_F(Scrolling, IndicatorsShowWhileMoving)
{
    drag({160, 400}, {160, 300}, 10, false);
    const auto& layers = scroll->layer().sublayers();
    // Has to stop the test here, as back() on an empty list is undefined.
    ASSERT_GE(layers.size(), 2u);
    const CALayer& vertical = *layers.back();
    EXPECT_FALSE(vertical.isHidden());
    EXPECT_EQ(vertical.opacity(), 1);
    // The track is 9 points shorter than the view, and 400 of 2000 points are shown: 391 * 0.2 =
    // 78.2.
    EXPECT_NEAR(vertical.frame().size.height, (400 - 9) * 400.0 / 2000, 1e-9) << "the shown share of the track";
    // Lets the finger rest so that the lift starts no deceleration, which would keep the indicator
    // showing for longer.
    driver.advance(0.5);
    UIApplication::sharedApplication().touchUp({160, 300});
    driver.advance(1);
    EXPECT_EQ(vertical.opacity(), 0) << "faded once still";
}

TEST_F(Scrolling, ALayoutThatChangesNothingOnceTheIndicatorsWereShownRedrawsNothing)
{
    auto content = fd::make<UIView>(Rect{{0, 0}, {320, 2000}});
    content->setBackgroundColor(Color::white());
    scroll->addSubview(content);
    drag({160, 400}, {160, 300}, 10);
    settle();
    // The content changes below the screen (a page more): the view lays out again.
    scroll->setContentSize({320, 2400});
    scroll->setNeedsLayout();
    // Read after the changes but before the drain, so a frame they cause is counted.
    const std::uint64_t frames = Display::shared().frameCount();
    drain();
    // Either outcome will do: no frame at all, or a frame that found nothing to redraw.
    EXPECT_TRUE(Display::shared().frameCount() == frames || Display::shared().lastDamage().empty())
        << Display::shared().lastDamage().size() << " rectangles redrawn, the first "
        << (Display::shared().lastDamage().empty() ? 0 : Display::shared().lastDamage().front().height) << " high";
    const auto& layers = scroll->layer().sublayers();
    // Guards the index below: sizes are unsigned, so taking 3 from a smaller count would wrap
    // round to a huge one.
    ASSERT_GE(layers.size(), 3u);
    EXPECT_EQ(layers[layers.size() - 3].get(), &content->layer()) << "the indicators stay above the content";
}

} // namespace
} // namespace tov::ui
