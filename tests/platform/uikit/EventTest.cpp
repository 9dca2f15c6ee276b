// Touch delivery: hit testing, the responder chain, gesture recognisers
// before views, tap counts and windows.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/UIEvent.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScrollView.h"

#include <cmath>

namespace tov::ui {
namespace {

// Sends touches and wheel turns through the shared application and checks which view, recogniser
// or window hears of them. Recording views keep the phases they got in order, so a test can
// compare a whole sequence, including phases that should not have come. Direct calls on the
// application serve for touches that wander off or lack a beginning; the driver supplies complete
// taps and drags. A small drag recogniser with a fixed threshold makes the moment of recognition
// predictable, and with it the moment when the view's own touches are cancelled.
class Toucher : public UIView {
public:
    using UIView::UIView;
    // None of these handlers calls the base class, so a touch that gets here is used up and does
    // not travel on to the next responder.
    void touchesBegan(const TouchSet& t, const UIEvent&) override { log("began", t); }
    void touchesMoved(const TouchSet& t, const UIEvent&) override { log("moved", t); }
    void touchesEnded(const TouchSet& t, const UIEvent&) override { log("ended", t); }
    void touchesCancelled(const TouchSet& t, const UIEvent&) override { log("cancelled", t); }
    std::vector<std::string> events;
    // Relative to this view and not clipped to it, so it can lie outside the bounds.
    Point last;
    int tapCount = 0;

private:
    // Looks at the first touch alone, which is enough for one finger, and needs the set not to be
    // empty.
    void log(const char* what, const TouchSet& t)
    {
        events.push_back(what);
        last = t.front()->locationInView(this);
        tapCount = t.front()->tapCount();
    }
};

// Recognises a drag of more than 10 points.
class DragRecognizer : public UIGestureRecognizer {
public:
    // Both this position and the one in the move are taken without a view, so they share one
    // coordinate system and can be subtracted.
    void touchesBegan(const TouchSet& t, const UIEvent&) override { start = t.front()->locationInView(nullptr); }
    // The distance is measured from where the finger went down, not from the last move. From
    // (10,10), a move to (12,10) is 2 points and changes nothing; one to (40,10) is 30 and begins
    // the gesture. That move reports Began alone, and Changed starts with the one after it.
    void touchesMoved(const TouchSet& t, const UIEvent&) override
    {
        const Point p = t.front()->locationInView(nullptr);
        if (state() == UIGestureRecognizerState::Possible && std::hypot(p.x - start.x, p.y - start.y) > 10)
            setState(UIGestureRecognizerState::Began);
        else if (state() == UIGestureRecognizerState::Began || state() == UIGestureRecognizerState::Changed)
            setState(UIGestureRecognizerState::Changed);
    }
    // A finger lifted before the threshold means that no drag took place, so the recogniser fails;
    // otherwise the drag ends normally.
    void touchesEnded(const TouchSet&, const UIEvent&) override
    {
        setState(state() == UIGestureRecognizerState::Possible ? UIGestureRecognizerState::Failed
                                                               : UIGestureRecognizerState::Ended);
    }
    Point start;
};

// Turns down each touch before the recogniser is given it.
class Refuser : public UIGestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer&, const UITouch&) override { return false; }
};

class Events : public UIKitTest {
protected:
    UIApplication& app = UIApplication::sharedApplication();
};

TEST_F(Events, TouchesStayWithTheViewTheyBeganIn)
{
    auto window = showWindow();
    auto v = fd::make<Toucher>(Rect{{100, 100}, {50, 50}});
    window->addSubview(v);
    // The finger goes down inside the view and is lifted far outside it. Going by the position
    // alone, the later phases would miss the view.
    app.touchDown({110, 120});
    app.touchMove({300, 500});
    app.touchUp({300, 500});
    EXPECT_EQ(v->events, (std::vector<std::string>{"began", "moved", "ended"}));
    // The view's origin is (100,100), so (300,500) in the window becomes (200,400).
    EXPECT_EQ(v->last, (Point{200, 400})) << "in the view's coordinates, outside it";
    app.touchUp({1, 1});
    EXPECT_EQ(v->events.size(), 3u) << "an up without a down is ignored";
}

TEST_F(Events, UnhandledTouchesGoUpTheResponderChain)
{
    auto window = showWindow();
    auto parent = fd::make<Toucher>(Rect{{0, 0}, {200, 200}});
    auto child = fd::make<UIView>(Rect{{10, 10}, {50, 50}});
    window->addSubview(parent);
    parent->addSubview(child);
    ASSERT_EQ(child->nextResponder(), parent.get());
    EXPECT_EQ(window->nextResponder(), &app);
    // The point lies in the child, a plain view without handlers, and the touch climbs to the
    // parent. A tap has no move in it, hence two phases.
    ASSERT_TRUE(driver.tapAt({20, 20}));
    EXPECT_EQ(parent->events, (std::vector<std::string>{"began", "ended"}));
}

TEST_F(Events, RecognisersSeeTouchesFirstAndMayCancelThem)
{
    auto window = showWindow();
    auto v = fd::make<Toucher>(Rect{{0, 0}, {300, 300}});
    window->addSubview(v);
    auto drag = fd::make<DragRecognizer>();
    std::vector<UIGestureRecognizerState> actions;
    // The state is noted while the action runs, because the recogniser is reset once the touches
    // are over and would then show Possible.
    drag->addAction([&](UIGestureRecognizer& r) { actions.push_back(r.state()); });
    v->addGestureRecognizer(drag);
    EXPECT_EQ(drag->view(), v.get());

    app.touchDown({10, 10});
    app.touchMove({12, 10});
    EXPECT_EQ(v->events, (std::vector<std::string>{"began", "moved"})) << "still possible: the view gets them";
    app.touchMove({40, 10});
    EXPECT_EQ(drag->state(), UIGestureRecognizerState::Began);
    EXPECT_EQ(v->events.back(), "cancelled") << "recognised: the view's touches are cancelled";
    app.touchMove({60, 10});
    app.touchUp({60, 10});
    // Began, moved and cancelled. The later move and the lift went to the recogniser alone.
    EXPECT_EQ(v->events.size(), 3u) << "and it gets no more";
    EXPECT_EQ(actions, (std::vector<UIGestureRecognizerState>{UIGestureRecognizerState::Began,
                                                             UIGestureRecognizerState::Changed,
                                                             UIGestureRecognizerState::Ended}));
    EXPECT_EQ(drag->state(), UIGestureRecognizerState::Possible) << "reset once the touches are over";

    // A tap fails the recogniser; the view sees the whole tap.
    v->events.clear();
    ASSERT_TRUE(driver.tapAt({10, 10}));
    EXPECT_EQ(v->events, (std::vector<std::string>{"began", "ended"}));

    // Not cancelling: the view keeps its touches.
    drag->setCancelsTouchesInView(false);
    v->events.clear();
    ASSERT_TRUE(driver.drag({10, 10}, {100, 10}, 3));
    // Just the first and last phases count here; how many moves lie between depends on the number
    // of steps.
    EXPECT_EQ(v->events.front(), "began");
    EXPECT_EQ(v->events.back(), "ended");

    // A delegate that refuses the touch, and a disabled recogniser, see nothing.
    auto refuser = std::make_shared<Refuser>();
    drag->setDelegate(refuser);
    drag->setCancelsTouchesInView(true);
    // The drag just before was recognised too and left its states here, so without this the checks
    // for an empty list would fail.
    actions.clear();
    ASSERT_TRUE(driver.drag({10, 10}, {100, 10}, 3));
    EXPECT_TRUE(actions.empty());
    // The delegate goes before the recogniser is disabled, so that the next drag tests the
    // disabled state by itself.
    drag->setDelegate({});
    drag->setEnabled(false);
    ASSERT_TRUE(driver.drag({10, 10}, {100, 10}, 3));
    EXPECT_TRUE(actions.empty());
    v->removeGestureRecognizer(drag.get());
    EXPECT_EQ(drag->view(), nullptr);
}

TEST_F(Events, TapsInARowCount)
{
    auto window = showWindow();
    auto v = fd::make<Toucher>(Rect{{0, 0}, {100, 100}});
    window->addSubview(v);
    ASSERT_TRUE(driver.tapAt({50, 50}));
    EXPECT_EQ(v->tapCount, 1);
    // Two points away from the first tap is still near enough to belong to the same series.
    ASSERT_TRUE(driver.tapAt({52, 50}));
    EXPECT_EQ(v->tapCount, 2);
    // The next tap is at the same place as the last one, so the pause alone can be what restarts
    // the count.
    driver.advance(1);
    ASSERT_TRUE(driver.tapAt({52, 50}));
    EXPECT_EQ(v->tapCount, 1) << "too late for a series";
}

TEST_F(Events, TheTopWindowAtThePointTakesTheTouch)
{
    auto window = showWindow();
    auto below = fd::make<Toucher>(Rect{{0, 0}, {320, 568}});
    window->addSubview(below);
    // This window covers the top 100 points of the screen. A touch at y 50 meets it, while one at
    // y 200 lies outside its frame and falls through to the window below.
    auto top = fd::make<UIWindow>(Rect{{0, 0}, {320, 100}});
    top->setWindowLevel(kUIWindowLevelAlert);
    auto onTop = fd::make<Toucher>(Rect{{0, 0}, {320, 100}});
    top->addSubview(onTop);
    // Being unhidden is what puts a window on the screen.
    top->setHidden(false);
    ASSERT_TRUE(driver.tapAt({10, 50}));
    EXPECT_EQ(onTop->events.size(), 2u);
    EXPECT_TRUE(below->events.empty());
    ASSERT_TRUE(driver.tapAt({10, 200}));
    EXPECT_EQ(below->events.size(), 2u);
    EXPECT_EQ(app.keyWindow(), window.get()) << "showing a window does not make it key";

    // Begin and end have to be paired: the application is shared, and touches stay ignored until
    // the matching end. The tap after it shows that delivery is back.
    app.beginIgnoringInteractionEvents();
    ASSERT_TRUE(driver.tapAt({10, 200}));
    EXPECT_EQ(below->events.size(), 2u) << "ignored";
    app.endIgnoringInteractionEvents();
    ASSERT_TRUE(driver.tapAt({10, 200}));
    EXPECT_EQ(below->events.size(), 4u);
}

TEST_F(Events, TheWheelScrollsTheScrollViewUnderThePointer)
{
    auto window = showWindow();
    auto scroller = fd::make<UIScrollView>(Rect{{0, 100}, {320, 200}});
    scroller->setContentSize({320, 500});
    // The pointer is over this child, so the wheel has to find its way up to the enclosing scroll
    // view.
    auto inside = fd::make<Toucher>(Rect{{0, 0}, {320, 500}});
    scroller->addSubview(inside);
    window->addSubview(scroller);
    // Negative turns scroll down, 40 points a notch: two notches make 80.
    app.scrollWheel({50, 150}, 0, -2);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 80})) << "two notches down";
    // Twenty more notches would reach 880, but 500 points of content in a view 200 high leave at
    // most 300.
    app.scrollWheel({50, 150}, 0, -20);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 300})) << "not past the end of the content";
    app.scrollWheel({50, 150}, 0, 20);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 0}));
    // The scroll view ends at y 300, and the pointer is at 400.
    app.scrollWheel({50, 400}, 0, -2);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 0})) << "the pointer is not over it";
    // A top inset of 10 moves the lowest offset from 0 to -10, which the last check needs.
    scroller->setContentInset({10, 0, 0, 0});
    // The rectangle ends at 500, and 500 - 200 gives 300, the smallest offset that shows all of
    // it.
    scroller->scrollRectToVisible(Rect{{0, 450}, {10, 50}});
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 300}));
    scroller->scrollRectToVisible(Rect{{0, -10}, {10, 10}});
    EXPECT_EQ(scroller->contentOffset(), (Point{0, -10})) << "up to the inset";
}

} // namespace
} // namespace tov::ui
