// Direction, length and time of a swipe.
#include "uikit/UISwipeGestureRecognizer.h"

#include <cmath>

namespace tov::ui {

namespace {

using S = UIGestureRecognizerState;
using D = UISwipeGestureRecognizerDirection;
// Judges a stroke from where the touches came down to where they are now: touchesBegan takes the
// start point and time, touchesMoved decides, and touchesEnded fails whatever is still undecided.
constexpr double kMinimumLength = 30;
constexpr double kMaximumDuration = 0.5;

} // namespace

void UISwipeGestureRecognizer::touchesBegan(const TouchSet&, const UIEvent& event)
{
    if (static_cast<int>(touches().size()) > fingers_) {
        setState(S::Failed);
        return;
    }
    // With several fingers, each later touch down restarts both point and clock.
    start_ = locationInView(nullptr);
    startTime_ = event.timestamp();
}

void UISwipeGestureRecognizer::touchesMoved(const TouchSet&, const UIEvent& event)
{
    if (state() != S::Possible || static_cast<int>(touches().size()) != fingers_)
        return;
    const Point p = locationInView(nullptr);
    const double dx = p.x - start_.x, dy = p.y - start_.y;
    const bool horizontal = std::fabs(dx) >= std::fabs(dy);
    const double along = horizontal ? std::fabs(dx) : std::fabs(dy);
    const double across = horizontal ? std::fabs(dy) : std::fabs(dx);
    // A short stroke has no reliable direction yet, so it stays undecided until it grows or its
    // time runs out.
    if (along < kMinimumLength) {
        if (event.timestamp() - startTime_ > kMaximumDuration)
            setState(S::Failed);
        return;
    }
    const D way = horizontal ? (dx > 0 ? D::Right : D::Left) : (dy > 0 ? D::Down : D::Up);
    // A stroke 40 points right and 20 down passes as Right (20 <= 40 / 2); 21 down fails.
    if (any(direction_ & way) && across <= along / 2 && event.timestamp() - startTime_ <= kMaximumDuration)
        setState(S::Recognized);
    else
        setState(S::Failed);
}

void UISwipeGestureRecognizer::touchesEnded(const TouchSet&, const UIEvent&)
{
    if (state() == S::Possible)
        setState(S::Failed);
}

} // namespace tov::ui
