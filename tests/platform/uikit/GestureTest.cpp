// Gesture recognisers through the application's touch path, on virtual time.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/UIButton.h"
#include "uikit/UILongPressGestureRecognizer.h"
#include "uikit/UIPanGestureRecognizer.h"
#include "uikit/UIPinchGestureRecognizer.h"
#include "uikit/UISwipeGestureRecognizer.h"
#include "uikit/UITapGestureRecognizer.h"

#include <cmath>

namespace tov::ui {
namespace {

using GS = UIGestureRecognizerState;

// A view that writes down the raw phases it gets.
class PhaseLog : public UIView {
public:
    using UIView::UIView;
    // As the base class is not called, the touches stop here, and the list holds exactly what the
    // touch path handed to this view.
    void touchesBegan(const TouchSet& t, const UIEvent&) override { note("began", t); }
    void touchesMoved(const TouchSet& t, const UIEvent&) override { note("moved", t); }
    void touchesEnded(const TouchSet& t, const UIEvent&) override { note("ended", t); }
    void touchesCancelled(const TouchSet& t, const UIEvent&) override { note("cancelled", t); }
    // Grows over the whole test unless the test clears it, so some expectations cover several
    // presses in a row.
    std::vector<std::string> phases;
    Point last;

private:
    // Reads the first touch alone, so with several fingers the position is that of one of them;
    // the set must not be empty.
    void note(const char* what, const TouchSet& t)
    {
        phases.emplace_back(what);
        last = t.front()->locationInView(this);
    }
};

// Gives the words that the log lines end in. With no default case, compilers that check enum
// switches can point out a state that was added and not named here; the final return covers values
// outside the enum.
const char* stateName(GS s)
{
    switch (s) {
    case GS::Possible: return "possible";
    case GS::Began: return "began";
    case GS::Changed: return "changed";
    case GS::Ended: return "ended";
    case GS::Cancelled: return "cancelled";
    case GS::Failed: return "failed";
    }
    return "?";
}

// Puts one recording view on the screen and gives the tests short calls for single-finger and
// multi-finger input. All recognisers added through the fixture write to one log, so its order
// also shows which of two acted first. Points are given in window coordinates: the pad starts at y
// 100, which makes (100,200) the point (100,100) in the pad.
class Gestures : public UIKitTest {
protected:
    Gestures()
    {
        window = showWindow();
        pad = fd::make<PhaseLog>(Rect{{0, 100}, {320, 300}});
        window->addSubview(pad);
        drain();
    }

    template <class R> Ref<R> add(std::string name)
    {
        auto r = fd::make<R>();
        // The action uses the recogniser passed to it. Capturing the reference made above would
        // have the recogniser hold itself alive. The name is copied, as the argument is gone when
        // the action runs.
        r->addAction([this, name](UIGestureRecognizer& g) { log.push_back(name + " " + stateName(g.state())); });
        pad->addGestureRecognizer(r);
        return r;
    }
    void down(Point p, int finger = 0)
    {
        app().touchDown(p, finger);
        drain();
    }
    // Each move takes 16 ms of virtual time, counted before the touch is sent. Speeds would have
    // no time to divide by without it, and tests that need a given duration have to allow for it.
    void move(Point p, int finger = 0)
    {
        clock.advance(0.016);
        app().touchMove(p, finger);
        drain();
    }
    void up(Point p, int finger = 0)
    {
        app().touchUp(p, finger);
        drain();
    }
    // The default hold of 0.05 s is far too short for a long press, so a plain press can stand for
    // a tap.
    void press(Point p, double hold = 0.05)
    {
        down(p);
        driver.advance(hold);
        up(p);
    }
    static UIApplication& app() { return UIApplication::sharedApplication(); }

    Ref<UIWindow> window;
    Ref<PhaseLog> pad;
    std::vector<std::string> log;
};

TEST_F(Gestures, TapsCountTapsAndFingers)
{
    // The fingers required and the fingers used are separate fields, so that a case can have them
    // disagree.
    struct Case {
        int taps, fingers;
        std::vector<double> pauses; // seconds between presses (one press more than pauses)
        int pressFingers;
        double wobble; // how far the finger moves during each press
        bool recognized;
    };
    // A pause of 0.2 s still makes a double tap and 0.5 s does not; a wobble of 15 points spoils a
    // tap. The last three cases fail on the count: one finger where two are needed, two where one
    // is needed, and one press where two are.
    const Case cases[] = {
        {1, 1, {}, 1, 0, true},         {1, 1, {}, 1, 15, false},     {2, 1, {0.2}, 1, 0, true},
        {2, 1, {0.5}, 1, 0, false},     {3, 1, {0.1, 0.1}, 1, 0, true}, {1, 2, {}, 2, 0, true},
        {1, 2, {}, 1, 0, false},        {1, 1, {}, 2, 0, false},      {2, 1, {}, 1, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        // Takes off the recogniser of the previous case, which would otherwise log beside the new
        // one. On the first pass there is none, and the empty branch does nothing.
        pad->gestureRecognizers().empty() ? void() : pad->removeGestureRecognizer(pad->gestureRecognizers().front().get());
        log.clear();
        auto tap = add<UITapGestureRecognizer>("tap");
        tap->setNumberOfTapsRequired(c.taps);
        tap->setNumberOfTouchesRequired(c.fingers);
        // Runs once more than there are pauses: two pauses of 0.1 make three presses.
        for (std::size_t i = 0; i <= c.pauses.size(); ++i) {
            for (int f = 0; f < c.pressFingers; ++f)
                down({100.0 + f * 30, 200}, f);
            // Finger 0 alone wobbles; the others stay where they went down.
            if (c.wobble > 0)
                move({100 + c.wobble, 200});
            // Each finger is lifted where it last was, so that the lift adds no movement of its
            // own.
            for (int f = 0; f < c.pressFingers; ++f)
                up({100.0 + f * 30 + (f == 0 ? c.wobble : 0), 200}, f);
            if (i < c.pauses.size())
                driver.advance(c.pauses[i]);
        }
        // Lets an unfinished series of taps run out, so that the recogniser has decided and is
        // reset before the checks.
        driver.advance(1);
        EXPECT_EQ(log, c.recognized ? std::vector<std::string>{"tap ended"} : std::vector<std::string>{});
        EXPECT_EQ(tap->state(), GS::Possible) << "ready again";
    }
}

TEST_F(Gestures, SingleTapWaitsForTheDoubleTapToFail)
{
    auto single = add<UITapGestureRecognizer>("single");
    auto twice = add<UITapGestureRecognizer>("double");
    twice->setNumberOfTapsRequired(2);
    // Without this the single tap would be reported at the first lift, before anyone could know
    // whether a second was coming.
    single->requireGestureRecognizerToFail(twice);

    press({100, 200});
    EXPECT_TRUE(log.empty()) << "the single tap waits";
    driver.advance(0.2);
    EXPECT_TRUE(log.empty());
    // 0.4 s after the lift in all. The double tap gives up somewhere between 0.2 and 0.4 s, and
    // that releases the single tap.
    driver.advance(0.2);
    EXPECT_EQ(log, (std::vector<std::string>{"single ended"})) << "once no second tap came";

    log.clear();
    press({100, 200});
    // A gap of 0.1 s is well inside that time, so the second press completes the double tap.
    driver.advance(0.1);
    press({100, 200});
    driver.advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"double ended"})) << "the single tap failed";
    EXPECT_EQ(single->state(), GS::Possible);
}

TEST_F(Gestures, LongPressTiming)
{
    struct Case {
        double hold;
        double wobble;
        std::vector<std::string> expected;
    };
    // The holds lie on both sides of the default duration. With a hold that is long enough, a
    // wobble of 8 points is allowed and one of 15 makes the press fail.
    const std::vector<Case> cases{
        {0.4, 0, {}},
        {0.6, 0, {"long began", "long ended"}},
        {0.6, 15, {}},
        {0.6, 8, {"long began", "long ended"}},
    };
    // One recogniser goes through all the cases, which also shows that it is ready again after a
    // failure as well as after a success.
    auto longPress = add<UILongPressGestureRecognizer>("long");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        log.clear();
        down({100, 200});
        if (c.wobble > 0)
            move({100 + c.wobble, 200});
        driver.advance(c.hold);
        up({100 + c.wobble, 200});
        EXPECT_EQ(log, c.expected);
    }

    log.clear();
    longPress->setMinimumPressDuration(1.5);
    down({100, 200});
    driver.advance(1.4);
    EXPECT_TRUE(log.empty());
    driver.advance(0.1);
    EXPECT_EQ(log, (std::vector<std::string>{"long began"})) << "at exactly the minimum duration";
    // 50 points would have failed the press before it began; now they are reported as a change.
    move({150, 200});
    up({150, 200});
    EXPECT_EQ(log, (std::vector<std::string>{"long began", "long changed", "long ended"})) << "free to move once begun";
    // Failed presses reach the view whole; recognised ones are cancelled there.
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "ended", "began", "cancelled", "began", "moved", "ended",
                                                     "began", "moved", "cancelled", "began", "cancelled"}));
}

TEST_F(Gestures, PanFollowsTheFingerAndMeasuresSpeed)
{
    auto pan = add<UIPanGestureRecognizer>("pan");
    down({100, 200});
    move({108, 200});
    EXPECT_TRUE(log.empty()) << "within the 10 points";
    up({108, 200});
    EXPECT_EQ(pan->state(), GS::Possible) << "failed, and ready again";
    Point velocity;
    // Added after the failed attempt and run on each report of the second pan, so the variable
    // ends up with the speed at the latest move.
    pan->addAction([&](UIGestureRecognizer&) { velocity = pan->velocityInView(pad.get()); });
    down({100, 200});
    // Six moves of 16 points end at x 196. The first already passes the 10 points and begins the
    // pan.
    for (int i = 1; i <= 6; ++i)
        move({100.0 + i * 16, 200});
    EXPECT_EQ(log.front(), "pan began");
    EXPECT_EQ(log.back(), "pan changed");
    // Counted from where the finger went down, so the points spent on passing the threshold are
    // included: 6 x 16 = 96.
    EXPECT_EQ(pan->translationInView(pad.get()), (Point{96, 0}));
    // 16 points in 0.016 s are 1000 points a second, which relies on the time step that each move
    // takes.
    EXPECT_NEAR(velocity.x, 1000, 1) << "16 points every 16 ms";
    // Makes the present position the new zero: from (196,200) to (206,210) is (10,10), not
    // (106,10).
    pan->setTranslation({0, 0}, pad.get());
    move({206, 210});
    EXPECT_EQ(pan->translationInView(pad.get()), (Point{10, 10}));
    up({206, 210});
    EXPECT_EQ(log.back(), "pan ended");
    // The first touch stayed below the threshold and arrived whole. In the second, the very first
    // move began the pan, so the view got the cancel in place of a move.
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "moved", "ended", "began", "cancelled"}))
        << "the pan took the second touch";
}

TEST_F(Gestures, SwipesByDirection)
{
    using D = UISwipeGestureRecognizerDirection;
    struct Case {
        D allowed;
        Point to;
        double seconds;
        bool recognized;
    };
    // Up means a falling y. The last two cases go the allowed way and still fail: one drifts 60
    // points sideways over 100, the other takes 2.5 s.
    const Case cases[] = {
        {D::Right, {200, 200}, 0.1, true},  {D::Right, {20, 200}, 0.1, false}, {D::Left | D::Right, {20, 200}, 0.1, true},
        {D::Up, {100, 120}, 0.1, true},     {D::Down, {100, 120}, 0.1, false}, {D::Right, {200, 260}, 0.1, false},
        {D::Right, {200, 200}, 2.5, false},
    };
    auto swipe = add<UISwipeGestureRecognizer>("swipe");
    for (const Case& c : cases) {
        log.clear();
        swipe->setDirection(c.allowed);
        down({100, 200});
        const int steps = 5;
        for (int i = 1; i <= steps; ++i) {
            // Each move adds 0.016 s itself, so that much is taken off here. For 0.1 s in five
            // steps, 0.004 + 0.016 makes 0.02 a step. A case shorter than 0.08 s would make the
            // difference negative.
            clock.advance(c.seconds / steps - 0.016);
            move({100 + (c.to.x - 100) * i / steps, 200 + (c.to.y - 200) * i / steps});
        }
        up(c.to);
        EXPECT_EQ(!log.empty(), c.recognized) << c.to.x << "," << c.to.y << " in " << c.seconds;
    }
}

TEST_F(Gestures, PinchScalesWithTwoFingers)
{
    auto pinch = add<UIPinchGestureRecognizer>("pinch");
    // The fingers start 100 points apart, and that distance is scale 1.
    down({100, 200}, 0);
    down({200, 200}, 1);
    // One finger moving is enough: the distance goes from 100 to 150, which is 1.5.
    move({250, 200}, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"pinch began"}));
    EXPECT_NEAR(pinch->scale(), 1.5, 1e-9);
    EXPECT_GT(pinch->velocity(), 0);
    move({150, 200}, 1);
    // Measured against the starting distance and not the last one: 50 / 100 is 0.5, where 50 / 150
    // would give a third.
    EXPECT_NEAR(pinch->scale(), 0.5, 1e-9);
    // Lifting one of the two fingers ends the pinch. The other is lifted afterwards so that no
    // touch is left down in the shared application.
    up({150, 200}, 1);
    EXPECT_EQ(log.back(), "pinch ended");
    up({100, 200}, 0);
}

// Answers each question from a flag that a test can flip between presses. The starting values are
// the answers UIKit assumes when there is no delegate: touches are received, gestures may begin,
// and two do not run together.
class Vetoes : public UIGestureRecognizerDelegate {
public:
    bool receive = true;
    bool begin = true;
    bool together = false;
    bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer&, const UITouch&) override { return receive; }
    bool gestureRecognizerShouldBegin(UIGestureRecognizer&) override { return begin; }
    bool gestureRecognizerShouldRecognizeSimultaneously(UIGestureRecognizer&, UIGestureRecognizer&) override
    {
        return together;
    }
};

TEST_F(Gestures, DelegateVetoesAndSimultaneousRecognition)
{
    auto tap = add<UITapGestureRecognizer>("tap");
    auto vetoes = std::make_shared<Vetoes>();
    tap->setDelegate(vetoes);
    vetoes->receive = false;
    press({100, 200});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "ended"})) << "the view got the tap";
    vetoes->receive = true;
    // Now the recogniser is given the touch but is stopped at the point of recognising, a later
    // step than the refusal above.
    vetoes->begin = false;
    press({100, 200});
    EXPECT_TRUE(log.empty());

    vetoes->begin = true;
    auto pan = add<UIPanGestureRecognizer>("pan");
    auto longPress = add<UILongPressGestureRecognizer>("long");
    // 30 points without a pause: the pan begins, while the same distance is too much for the long
    // press and for the tap.
    down({100, 200});
    move({130, 200});
    up({130, 200});
    EXPECT_EQ(log, (std::vector<std::string>{"pan began", "pan ended"})) << "the pan won; the long press failed";

    log.clear();
    longPress->setDelegate(vetoes);
    // The pan has no delegate of its own, so a yes from the long press's delegate is enough for
    // both to run.
    vetoes->together = true;
    down({100, 200});
    driver.advance(0.6);
    move({130, 200});
    up({130, 200});
    // The hold begins the long press, and the move then begins the pan and changes the press.
    // Within one touch event the pan is logged first, as it was added first.
    EXPECT_EQ(log, (std::vector<std::string>{"long began", "pan began", "long changed", "pan ended", "long ended"}));
}

TEST_F(Gestures, RecognisedTouchesAreCancelledInTheView)
{
    auto tap = add<UITapGestureRecognizer>("tap");
    press({100, 200});
    // A tap is recognised at the lift, so the view, which already had the beginning, gets a cancel
    // where the end would have been.
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "cancelled"}));
    pad->phases.clear();
    tap->setCancelsTouchesInView(false);
    press({100, 200});
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "ended"}));
    // The pad's origin is (0,100), so (100,200) in the window becomes (100,100).
    EXPECT_EQ(pad->last, (Point{100, 100})) << "in the view's own coordinates";
}

TEST_F(Gestures, DelayedTouchesReachTheViewOnlyIfTheRecogniserFails)
{
    auto twice = add<UITapGestureRecognizer>("double");
    twice->setNumberOfTapsRequired(2);
    twice->setDelaysTouchesBegan(true);
    down({100, 200});
    EXPECT_TRUE(pad->phases.empty()) << "held while the recogniser decides";
    // One tap of the two needed, so the recogniser is still undecided and even a finished touch is
    // held back.
    up({100, 200});
    driver.advance(0.2);
    EXPECT_TRUE(pad->phases.empty());
    // The wait for a second tap runs out, and the view gets both held phases in their order.
    driver.advance(0.2);
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "ended"})) << "given once it failed";

    pad->phases.clear();
    press({100, 200});
    press({100, 200});
    // Time enough for held touches to turn up late, so an empty list means that they were dropped
    // and not just delayed.
    driver.advance(1);
    EXPECT_TRUE(pad->phases.empty()) << "dropped: it recognised";
    EXPECT_EQ(log, (std::vector<std::string>{"double ended"}));

    pad->phases.clear();
    // The beginning now passes at once, but the end is still held until the recogniser has
    // decided.
    twice->setDelaysTouchesBegan(false);
    press({100, 200});
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began"})) << "the end waits for the second tap";
    driver.advance(0.4);
    EXPECT_EQ(pad->phases, (std::vector<std::string>{"began", "ended"}));
}

TEST_F(Gestures, TapsOnControlsAreTheControls)
{
    auto tap = add<UITapGestureRecognizer>("tap");
    auto button = fd::make<UIButton>(Rect{{10, 10}, {100, 40}});
    int pressed = 0;
    button->addAction([&](UIControl&, const UIEvent*) { ++pressed; }, UIControlEvents::TouchUpInside);
    pad->addSubview(button);
    drain();
    // The button lies in the pad, so in the window it covers x 10 to 110 and y 110 to 150. The
    // press hits it, and the recogniser on the view around it has to stand back.
    press({60, 130});
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(log.empty());
    // Outside the button but still on the pad: the same recogniser works here, so its silence
    // before was due to the button.
    press({200, 300});
    EXPECT_EQ(log, (std::vector<std::string>{"tap ended"}));
}

TEST_F(Gestures, DisablingEndsTheGesture)
{
    auto pan = add<UIPanGestureRecognizer>("pan");
    down({100, 200});
    move({150, 200});
    // Disabling in the middle of a pan reports a cancel at once, without waiting for the finger to
    // be lifted.
    pan->setEnabled(false);
    EXPECT_EQ(log, (std::vector<std::string>{"pan began", "pan cancelled"}));
    // The finger is still down and has to be moved and lifted; neither adds to the two entries in
    // the log.
    move({160, 200});
    up({160, 200});
    EXPECT_EQ(log.size(), 2u);
    pan->setEnabled(true);
    EXPECT_EQ(pan->state(), GS::Possible);
}

} // namespace
} // namespace tov::ui
