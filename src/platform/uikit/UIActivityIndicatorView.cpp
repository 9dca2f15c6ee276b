// The activity indicator's spokes.
#include "uikit/UIActivityIndicatorView.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "graphics/Context.h"

#include <cmath>
#include <numbers>

namespace tov::ui {

namespace {

constexpr int kSpokes = 12;
// Twelve steps of a twelfth of a second bring the brightest spoke round once a second.
constexpr double kStep = 1.0 / 12;

double sideFor(UIActivityIndicatorViewStyle style)
{
    return style == UIActivityIndicatorViewStyle::WhiteLarge ? 37 : 20;
}

} // namespace

UIActivityIndicatorView::UIActivityIndicatorView() : UIActivityIndicatorView(UIActivityIndicatorViewStyle::White) {}

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(Rect{{0, 0}, {sideFor(style), sideFor(style)}}), style_(style)
{
    setDrawsDirectly();
    setOpaque(false);
    setUserInteractionEnabled(false);
    // Starts hidden to match the defaults: not animating, and hidesWhenStopped_ true.
    setHidden(true);
}

// Keeps the given frame instead of the style's size; drawRect() fits the spokes to its shorter
// side.
UIActivityIndicatorView::UIActivityIndicatorView(const Rect& frame) : UIView(frame)
{
    setDrawsDirectly();
    setOpaque(false);
    setUserInteractionEnabled(false);
    setHidden(true);
}

UIActivityIndicatorView::~UIActivityIndicatorView()
{
    stopTimer();
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style)
{
    style_ = style;
    const Rect f = frame();
    const double side = sideFor(style);
    // Resized about its centre: a 20 by 20 frame at (10, 10) that becomes 37 wide moves to (1.5,
    // 1.5).
    setFrame(Rect{{f.midX() - side / 2, f.midY() - side / 2}, {side, side}});
    contentDidChange();
}

Color UIActivityIndicatorView::color() const
{
    if (color_)
        return *color_;
    return style_ == UIActivityIndicatorViewStyle::Gray ? Color::grey(0.5) : Color::white();
}

void UIActivityIndicatorView::setColor(std::optional<Color> color)
{
    color_ = std::move(color);
    contentDidChange();
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    hidesWhenStopped_ = hides;
    // Takes effect at once when stopped; during an animation it waits for stopAnimating().
    if (!animating_)
        setHidden(hides);
}

void UIActivityIndicatorView::startAnimating()
{
    // A repeated start keeps start_, so the running turn does not jump back to the first spoke.
    if (animating_)
        return;
    animating_ = true;
    start_ = dispatch::Clock::now();
    setHidden(false);
    contentDidChange();
    schedule();
}

void UIActivityIndicatorView::stopAnimating()
{
    if (!animating_)
        return;
    animating_ = false;
    stopTimer();
    if (hidesWhenStopped_)
        setHidden(true);
    contentDidChange();
}

int UIActivityIndicatorView::currentStep() const
{
    if (!animating_)
        return 0;
    // Derived from the clock, not from counted ticks, so a late or missed tick causes no drift.
    // After 1.25 s the quotient is 15, which gives spoke 3. The small addend keeps a quotient that
    // rounding left just under a whole number from falling to the step before.
    return static_cast<int>(std::floor((dispatch::Clock::now() - start_) / kStep + 1e-9)) % kSpokes;
}

void UIActivityIndicatorView::stopTimer()
{
    // The run loop was given the timer too, so it is invalidated before this reference is dropped.
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

// The timer exists only while the view is in a window. start_ is kept, so on return the spokes
// stand where they would have been without the break.
void UIActivityIndicatorView::didMoveToWindow()
{
    stopTimer();
    if (animating_ && window())
        schedule();
}

void UIActivityIndicatorView::schedule()
{
    stopTimer();
    if (!animating_ || !window())
        return;
    // The view holds the timer and the timer holds this callback; a strong reference here would
    // close a cycle and keep the view alive.
    Weak<UIActivityIndicatorView> weak = std::static_pointer_cast<UIActivityIndicatorView>(shared_from_this());
    timer_ = dispatch::Timer::make(kStep, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
        if (auto self = weak.lock())
            self->contentDidChange();
    });
    // Keep the steps on the grid that started with the animation.
    const double now = dispatch::Clock::now();
    // Finds the next multiple of kStep after start_: 0.30 s in, 3.6 steps round down to 3, so the
    // first tick comes at step 4, about 0.333 s. Later ticks then fall where currentStep()
    // changes.
    const double next = start_ + (std::floor((now - start_) / kStep + 1e-9) + 1) * kStep;
    timer_->setFireTime(next);
    dispatch::RunLoop::main()->addTimer(timer_, dispatch::kCommonModes);
}

Size UIActivityIndicatorView::sizeThatFits(Size) const
{
    const double side = sideFor(style_);
    return {side, side};
}

void UIActivityIndicatorView::drawRect(const Rect&, gfx::Context& context)
{
    const Rect b = bounds();
    const double side = std::min(b.width(), b.height());
    const double outer = side / 2;
    const double inner = outer * 0.5;
    const double width = side * (style_ == UIActivityIndicatorViewStyle::WhiteLarge ? 0.09 : 0.1);
    const int step = currentStep();
    const Color base = color();
    context.setLineWidth(width);
    context.setLineCap(gfx::LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        // The brightest spoke is the current step; those behind it fade.
        const int age = (step - i + kSpokes) % kSpokes;
        // Age 0 is drawn at full alpha and age 11, the spoke just ahead of the brightest, at 0.25.
        // The factor multiplies the colour's own alpha.
        const double alpha = 1.0 - 0.75 * age / (kSpokes - 1);
        // Spoke 0 points straight up, and the angle grows clockwise because y runs downwards;
        // spoke 3 points right.
        const double angle = -std::numbers::pi / 2 + i * 2 * std::numbers::pi / kSpokes;
        const double c = std::cos(angle), s = std::sin(angle);
        context.setStrokeColor(base.withAlpha(base.alpha * alpha));
        // The outer end is pulled in by half the line width to leave room for the round cap. With
        // side 20 and width 2, the line runs from radius 5 to 9 and its cap reaches 10.
        const Point points[2] = {{b.midX() + c * inner, b.midY() + s * inner},
                                 {b.midX() + c * (outer - width / 2), b.midY() + s * (outer - width / 2)}};
        context.strokeLineSegments(points);
    }
}

} // namespace tov::ui
