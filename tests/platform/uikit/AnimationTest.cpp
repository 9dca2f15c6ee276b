// View animation blocks and layer animations on the virtual clock.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/CAAnimation.h"

#include <cmath>
#include <numbers>

namespace tov::ui {
namespace {

using Animations = UIKitTest;

// Presentation values are asked for at an explicit time, so the tests pass this reading, which
// moves on when the driver advances.
double now()
{
    return dispatch::Clock::now();
}

TEST(TimingFunction, CurvesFromStartToEnd)
{
    struct Case {
        CAMediaTimingFunction f;
        double at, expected, tolerance;
    };
    // Ease in and ease out mirror each other, so their values half way add up to 1 (0.315 +
    // 0.685). The start has no tolerance and must be exactly 0. The last row asks for time 2, past
    // the end, where the curve must hold at 1.
    const Case cases[] = {
        {CAMediaTimingFunction::linear(), 0.25, 0.25, 1e-6},
        {CAMediaTimingFunction::easeInEaseOut(), 0.5, 0.5, 1e-6},
        {CAMediaTimingFunction::easeIn(), 0.5, 0.315, 0.01},
        {CAMediaTimingFunction::easeOut(), 0.5, 0.685, 0.01},
        {CAMediaTimingFunction::easeInEaseOut(), 0, 0, 0},
        {CAMediaTimingFunction::easeInEaseOut(), 1, 1, 1e-9},
        {CAMediaTimingFunction::easeOut(), 2, 1, 1e-9},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.f.evaluate(c.at), c.expected, c.tolerance) << c.at;
}

TEST(LayerValuesInterpolation, TransformsTurnScaleAndMove)
{
    // Half of a quarter turn must be a true turn by 45 degrees, with both entries about 0.707.
    // Averaging the matrix entries would give 0.5 for each, which also shrinks the layer half way.
    const CAValue half = interpolate(AffineTransform{}, AffineTransform::rotation(std::numbers::pi / 2), 0.5);
    const auto& t = std::get<AffineTransform>(half);
    EXPECT_NEAR(t.a, std::cos(std::numbers::pi / 4), 1e-9);
    EXPECT_NEAR(t.b, std::sin(std::numbers::pi / 4), 1e-9);
    // The translation has a scale of 1, so half way the scale is (1.5 + 1) / 2 = 1.25 while the
    // offset has gone from 0 to 5.
    const auto scaled = std::get<AffineTransform>(
        interpolate(AffineTransform::scaling(1.5, 1.5), AffineTransform::translation(10, 0), 0.5));
    EXPECT_NEAR(scaled.a, 1.25, 1e-9);
    EXPECT_NEAR(scaled.tx, 5, 1e-9);
    const auto colour = std::get<std::optional<Color>>(interpolate(std::optional<Color>(), Color::white(), 0.5));
    EXPECT_NEAR(colour->alpha, 0.5, 1e-9) << "no colour fades in";
    // A point and a number cannot be blended, so the result is the target 1.0 itself and not
    // something half way to it.
    EXPECT_EQ(std::get<double>(interpolate(Point{0, 0}, 1.0, 0.5)), 1.0) << "kinds differ: the target";
}

TEST_F(Animations, ModelChangesAtOncePresentationFollowsTheClock)
{
    auto window = showWindow();
    auto v = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
    window->addSubview(v);
    std::vector<bool> completions;
    // The linear curve makes the shown value easy to work out at a given time; the default curve
    // would need a tolerance as wide as its shape.
    UIView::animateWithDuration(
        1.0, 0, UIViewAnimationOptions::CurveLinear, [&] { v->setFrame({{100, 0}, {100, 100}}); },
        [&](bool finished) { completions.push_back(finished); });
    EXPECT_EQ(v->frame().origin.x, 100) << "the model value changed at once";
    // The position is the centre: 50 for the old frame and 150 for the new one. No time has passed
    // yet, so the old centre is shown, and half a second later it is 50 + 100 * 0.5 = 100.
    EXPECT_NEAR(v->layer().presentationValues(now()).position.x, 50, 1e-6);
    driver.advance(0.5);
    EXPECT_NEAR(v->layer().presentationValues(now()).position.x, 100, 1e-9);
    EXPECT_TRUE(completions.empty());
    // The clock is now at 1.1 seconds, past the end, so the completion has run once with true and
    // the layer has dropped its animation.
    driver.advance(0.6);
    EXPECT_EQ(completions, (std::vector<bool>{true}));
    EXPECT_FALSE(v->layer().hasAnimations());
}

TEST_F(Animations, DelayShowsTheOldValueFirst)
{
    auto v = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    // Set outside a block, so this is the plain starting value that the delayed fade has to show
    // while it waits.
    v->setAlpha(0);
    bool done = false;
    // The delay comes on top of the duration: the fade runs from 0.2 to 0.5 seconds. The checks
    // fall at 0.1 (waiting), 0.4 (running) and 0.6 (over).
    UIView::animateWithDuration(0.3, 0.2, UIViewAnimationOptions::None, [&] { v->setAlpha(1); },
                                [&](bool) { done = true; });
    driver.advance(0.1);
    EXPECT_EQ(v->layer().presentationValues(now()).opacity, 0) << "still waiting";
    driver.advance(0.3);
    EXPECT_FALSE(done);
    // Past the end, not onto it: summed steps may round just short of it.
    driver.advance(0.2);
    EXPECT_TRUE(done) << "finished without being drawn (not in a window)";
}

TEST_F(Animations, ReplacedAnimationsFinishFalse)
{
    auto v = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    std::vector<std::string> calls;
    UIView::animateWithDuration(1, [&] { v->setCenter({100, 100}); }, [&](bool f) { calls.push_back(f ? "first yes" : "first no"); });
    driver.advance(0.5);
    // The same property is animated again, so this animation takes the place of the first, whose
    // completion then gets false. Without the option to begin from the current state it would
    // start at the model value, 100.
    UIView::animateWithDuration(1, 0, UIViewAnimationOptions::BeginFromCurrentState | UIViewAnimationOptions::CurveLinear,
                                [&] { v->setCenter({0, 0}); },
                                [&](bool f) { calls.push_back(f ? "second yes" : "second no"); });
    // Read before the clock moves, so this is the very first value of the second animation. The
    // centre went from 5 towards 100, which is 52.5 half way and inside the allowed 50 to 60.
    const Point start = v->layer().presentationValues(now()).position;
    EXPECT_NEAR(start.x, 55, 5) << "from where it was shown (ease in and out half way)";
    driver.advance(1.1);
    // One list for both completions also checks their order: the replaced animation reports before
    // its successor ends.
    EXPECT_EQ(calls, (std::vector<std::string>{"first no", "second yes"}));
}

TEST_F(Animations, ZeroDurationAndDisabledAnimationsCompleteOnTheLoop)
{
    auto v = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
    int completed = 0;
    // Adding the flag counts only completions that report true, so a completion with false would
    // leave the count too low.
    UIView::animateWithDuration(0, [&] { v->setAlpha(0.5); }, [&](bool f) { completed += f; });
    EXPECT_FALSE(v->layer().hasAnimations());
    EXPECT_EQ(completed, 0) << "never inside the call";
    // The completion waits on the loop even when there is nothing to animate, so callers can rely
    // on the code after the call running first.
    drain();
    EXPECT_EQ(completed, 1);
    // The inner call wins over the block around it: the alpha changes, but no animation is added.
    UIView::animateWithDuration(1, [&] { UIView::performWithoutAnimation([&] { v->setAlpha(1); }); });
    EXPECT_FALSE(v->layer().hasAnimations());
    UIView::setAnimationsEnabled(false);
    UIView::animateWithDuration(1, [&] { v->setAlpha(0); }, [&](bool f) { completed += f; });
    // The switch belongs to the class and not to one view, so it is turned on again for whatever
    // runs next. The block has already run by now and was not animated.
    UIView::setAnimationsEnabled(true);
    EXPECT_FALSE(v->layer().hasAnimations());
    drain();
    EXPECT_EQ(completed, 2);
}

TEST_F(Animations, MovingViewsTakeNoTouchesUnlessAllowed)
{
    auto window = showWindow();
    auto v = fd::make<UIView>(Rect{{0, 0}, {100, 100}});
    window->addSubview(v);
    drain();
    // The alpha stays high on purpose. The hit after the animation shows that 0.9 alone does not
    // stop touches, so the miss here comes from the movement.
    UIView::animateWithDuration(1, [&] { v->setAlpha(0.9); });
    EXPECT_NE(window->hitTest({50, 50}, nullptr), v.get());
    driver.advance(1.1);
    EXPECT_EQ(window->hitTest({50, 50}, nullptr), v.get());
    UIView::animateWithDuration(1, 0, UIViewAnimationOptions::AllowUserInteraction, [&] { v->setAlpha(1); });
    EXPECT_EQ(window->hitTest({50, 50}, nullptr), v.get());
}

class Stretching : public UIView {
public:
    using UIView::UIView;
    // The child's width follows the parent's bounds whenever layout runs. Whether that change is
    // animated therefore depends on layout running inside or outside the animation block.
    void layoutSubviews() override { child->setFrame({{0, 0}, {bounds().size.width, 10}}); }
    // Only created here; the test has to add it to the parent itself.
    Ref<UIView> child = fd::make<UIView>();
};

TEST_F(Animations, LayoutSubviewsOptionAnimatesTheLayoutToo)
{
    auto parent = fd::make<Stretching>(Rect{{0, 0}, {100, 100}});
    parent->addSubview(parent->child);
    // Lays the child out at width 100 before any block, so that the change to 200 below is the
    // only one that can be animated.
    parent->layoutIfNeeded();
    UIView::animateWithDuration(1, 0, UIViewAnimationOptions::LayoutSubviews, [&] { parent->setFrame({{0, 0}, {200, 100}}); });
    EXPECT_TRUE(parent->child->layer().hasAnimations());
    EXPECT_EQ(parent->child->frame().size.width, 200);
    // Without the option the new frame does not lay out the subviews at once, and nothing drains
    // the loop here, so the child keeps the 200 from the block before.
    UIView::animateWithDuration(1, [&] { parent->setFrame({{0, 0}, {50, 100}}); });
    EXPECT_EQ(parent->child->frame().size.width, 200) << "laid out later, outside the block";
}

TEST_F(Animations, LayerAnimationsOfStrokeEndAndGroups)
{
    auto ring = fd::make<CAShapeLayer>();
    auto stroke = CABasicAnimation::animationWithKeyPath("strokeEnd");
    ASSERT_TRUE(stroke);
    stroke->setFromValue(0.0);
    stroke->setToValue(1.0);
    stroke->setDuration(2);
    stroke->setTimingFunction(CAMediaTimingFunction::linear());
    // Keeps the finished animation on the layer, where it goes on showing its last value until
    // someone removes it.
    stroke->setRemovedOnCompletion(false);
    bool stopped = false;
    stroke->setCompletion([&](bool) { stopped = true; });
    // The model value is 0, so the 1 read after the end can only come from the kept animation.
    ring->setStrokeEnd(0);
    ring->addAnimation(stroke, "draw");
    driver.advance(1);
    EXPECT_NEAR(ring->presentationValues(now()).strokeEnd, 0.5, 1e-6);
    driver.advance(5);
    EXPECT_TRUE(ring->hasAnimations()) << "kept after the end";
    // Being attached and being in motion are separate: a kept animation still counts for the first
    // but no longer for the second.
    EXPECT_FALSE(ring->isAnimating(now()));
    EXPECT_EQ(ring->presentationValues(now()).strokeEnd, 1);
    EXPECT_FALSE(stopped);
    // For a kept animation the completion comes with the removal, not with the end of its two
    // seconds.
    ring->removeAllAnimations();
    EXPECT_TRUE(stopped);
    // A key path that cannot be animated gives an empty reference, so a caller must check the
    // result before using it.
    EXPECT_FALSE(CABasicAnimation::animationWithKeyPath("cornerRadius"));

    auto layer = fd::make<CALayer>();
    auto fade = fd::make<CABasicAnimation>(CALayerProperty::Opacity);
    // No start value is given, so the fade begins at the layer's own opacity of 1 and shows 0.5
    // after half a second.
    fade->setToValue(0.0);
    fade->setTimingFunction(CAMediaTimingFunction::linear());
    fade->setDuration(1);
    auto move = fd::make<CABasicAnimation>(CALayerProperty::Position);
    move->setFromValue(Point{0, 0});
    move->setToValue(Point{100, 0});
    move->setBeginTime(1); // a second into the group
    move->setTimingFunction(CAMediaTimingFunction::linear());
    move->setDuration(2);
    auto group = fd::make<CAAnimationGroup>();
    group->setAnimations({fade, move});
    group->setDuration(2);
    layer->addAnimation(group, "both");
    driver.advance(0.5);
    LayerValues v = layer->presentationValues(now());
    EXPECT_NEAR(v.opacity, 0.5, 1e-6);
    EXPECT_EQ(v.position.x, 0);
    // The time in the group is 1.5 seconds. The move began at 1 and has done 0.5 of its 2 seconds,
    // a quarter of the way to 100.
    driver.advance(1);
    v = layer->presentationValues(now());
    EXPECT_NEAR(v.position.x, 25, 1e-6);
    // At 2.5 seconds the group's 2 are over, although the move by itself would have run until 3.
    driver.advance(1);
    EXPECT_FALSE(layer->hasAnimations()) << "the group ends the moves cut short";
}

} // namespace
} // namespace tov::ui
