// The turn of two fingers.
#include "widgets/crop/RotationGestureRecognizer.h"

#include <cmath>
#include <numbers>

namespace tov {

namespace {

using S = ui::UIGestureRecognizerState;

// The difference of two angles in (-pi, pi], so a turn across the axis does not jump.
double turn(double from, double to)
{
    // std::remainder takes off the nearest whole number of full turns, so going from 3.1 to -3.1
    // gives about 0.083 and not -6.2.
    double d = std::remainder(to - from, 2 * std::numbers::pi);
    // The remainder can be exactly -pi; moving it to +pi gives a half turn one value, whichever
    // way it was reached.
    if (d <= -std::numbers::pi)
        d += 2 * std::numbers::pi;
    return d;
}

} // namespace

bool RotationGestureRecognizer::angle(double& out) const
{
    if (touches().size() < 2)
        return false;
    const ui::Point a = touches()[0]->locationInView(nullptr);
    const ui::Point b = touches()[1]->locationInView(nullptr);
    out = std::atan2(b.y - a.y, b.x - a.x);
    return true;
}

// Makes the present line between the fingers the new zero, so the next move reports the given
// value plus only what is turned from here. Without two touches the old start angle stays.
void RotationGestureRecognizer::setRotation(double rotation)
{
    base_ = rotation;
    rotation_ = rotation;
    double now = 0;
    if (angle(now))
        initial_ = now;
}

void RotationGestureRecognizer::touchesBegan(const ui::TouchSet&, const ui::UIEvent&)
{
    if (touches().size() > 2 && state() == S::Possible) {
        setState(S::Failed);
        return;
    }
    tracking_ = angle(initial_);
}

void RotationGestureRecognizer::touchesMoved(const ui::TouchSet&, const ui::UIEvent&)
{
    double now = 0;
    if (!tracking_ || !angle(now))
        return;
    const double turned = turn(initial_, now);
    // The threshold counts only until the gesture begins. The first report carries the whole turn
    // so far, as initial_ is not moved when the threshold is passed.
    if (state() == S::Possible && std::fabs(turned) <= kHysteresis)
        return;
    rotation_ = base_ + turned;
    setState(state() == S::Possible ? S::Began : S::Changed);
}

void RotationGestureRecognizer::touchesEnded(const ui::TouchSet&, const ui::UIEvent&)
{
    if (state() == S::Began || state() == S::Changed)
        setState(S::Ended);
    else if (state() == S::Possible)
        setState(S::Failed);
}

void RotationGestureRecognizer::reset()
{
    UIGestureRecognizer::reset();
    initial_ = 0;
    base_ = 0;
    rotation_ = 0;
    tracking_ = false;
}

} // namespace tov
