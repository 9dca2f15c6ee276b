// The spread of two fingers.
#include "uikit/UIPinchGestureRecognizer.h"

#include <cmath>

namespace tov::ui {

namespace {

using S = UIGestureRecognizerState;
constexpr double kPinchHysteresis = 5;

} // namespace

double UIPinchGestureRecognizer::spread() const
{
    // Zero stands for no distance to measure; touchesMoved ignores moves while the reference
    // distance is zero.
    if (touches().size() < 2)
        return 0;
    const Point a = touches()[0]->locationInView(nullptr);
    const Point b = touches()[1]->locationInView(nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

void UIPinchGestureRecognizer::setScale(double scale)
{
    // The present distance becomes the reference for the new scale: after setScale(1) at 200
    // points, spreading to 300 gives 1 * 300 / 200 = 1.5.
    base_ = scale;
    scale_ = scale;
    initial_ = spread();
}

void UIPinchGestureRecognizer::touchesBegan(const TouchSet&, const UIEvent& event)
{
    // A third finger fails the pinch only before it has begun; a running one goes on, measured
    // between the first two touches.
    if (touches().size() > 2 && state() == S::Possible) {
        setState(S::Failed);
        return;
    }
    if (touches().size() == 2) {
        initial_ = spread();
        lastTime_ = event.timestamp();
    }
}

void UIPinchGestureRecognizer::touchesMoved(const TouchSet&, const UIEvent& event)
{
    if (touches().size() < 2 || initial_ <= 0)
        return;
    const double d = spread();
    // Closing and opening both count, and a change of exactly 5 points is not yet enough.
    if (state() == S::Possible && std::fabs(d - initial_) <= kPinchHysteresis)
        return;
    const double next = base_ * d / initial_;
    const double dt = event.timestamp() - lastTime_;
    // lastTime_ stands still until the pinch begins, so the first velocity is averaged since the
    // reference was taken: from 100 to 106 points in 0.2 s the scale is 1.06 and the velocity 0.3.
    velocity_ = dt > 0 ? (next - scale_) / dt : 0;
    scale_ = next;
    lastTime_ = event.timestamp();
    setState(state() == S::Possible ? S::Began : S::Changed);
}

void UIPinchGestureRecognizer::touchesEnded(const TouchSet&, const UIEvent&)
{
    if (state() == S::Began || state() == S::Changed)
        setState(S::Ended);
    else if (state() == S::Possible)
        setState(S::Failed);
}

void UIPinchGestureRecognizer::reset()
{
    UIGestureRecognizer::reset();
    initial_ = 0;
    // Without this, a scale set during one pinch would multiply the next.
    base_ = 1;
    scale_ = 1;
    velocity_ = 0;
}

} // namespace tov::ui
