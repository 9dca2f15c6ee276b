// Counting taps and fingers.
#include "uikit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

constexpr double kAllowableMovement = 10;
// The longest pause between two taps of a series, and how far apart they may be.
constexpr double kTapInterval = 0.35;
constexpr double kTapDistance = 40;

} // namespace

void UITapGestureRecognizer::touchesBegan(const TouchSet& touches, const UIEvent&)
{
    // A new touch ends the wait between taps, so the timer can no longer fail the series while
    // this tap is in progress.
    stopTimer();
    setAwaitingTouches(false);
    for (const Ref<UITouch>& t : touches) {
        const Point p = t->locationInView(nullptr);
        // From the second tap on, each finger is measured from where the series began, not from
        // the tap before. Being off by 30 points both ways is about 42.4 away, so it fails.
        if (tapped_ > 0 && std::hypot(p.x - firstTap_.x, p.y - firstTap_.y) > kTapDistance) {
            setState(UIGestureRecognizerState::Failed);
            return;
        }
        if (tapped_ == 0 && down_ == 0 && starts_.empty())
            firstTap_ = p;
        starts_.push_back({t.get(), p});
    }
    down_ += static_cast<int>(touches.size());
    mostDown_ = std::max(mostDown_, down_);
    // With one finger required, a second one down makes down_ 2 and fails at once, without waiting
    // for the lift.
    if (down_ > fingers_)
        setState(UIGestureRecognizerState::Failed);
}

void UITapGestureRecognizer::touchesMoved(const TouchSet& touches, const UIEvent&)
{
    for (const Ref<UITouch>& t : touches) {
        auto it = std::find_if(starts_.begin(), starts_.end(), [&](const auto& s) { return s.first == t.get(); });
        if (it != starts_.end() && movedBeyond(*t, it->second, kAllowableMovement)) {
            setState(UIGestureRecognizerState::Failed);
            return;
        }
    }
}

void UITapGestureRecognizer::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    // The lift position gets the same movement check, which may fail the tap; hence the state test
    // that follows.
    touchesMoved(touches, event);
    if (state() != UIGestureRecognizerState::Possible)
        return;
    down_ -= static_cast<int>(touches.size());
    if (down_ > 0)
        return;
    // Every finger of this tap is up.
    starts_.clear();
    // The peak is compared, so the fingers of one tap may land and lift at different moments.
    if (mostDown_ != fingers_) {
        setState(UIGestureRecognizerState::Failed);
        return;
    }
    mostDown_ = 0;
    // For a double tap the first lift makes tapped_ 1, which starts the wait; the second makes it
    // 2 and recognizes.
    if (++tapped_ >= taps_) {
        setState(UIGestureRecognizerState::Recognized);
        return;
    }
    setAwaitingTouches(true);
    startTimer(kTapInterval);
}

void UITapGestureRecognizer::timerFired()
{
    if (state() == UIGestureRecognizerState::Possible)
        setState(UIGestureRecognizerState::Failed);
}

void UITapGestureRecognizer::reset()
{
    UIGestureRecognizer::reset();
    tapped_ = 0;
    down_ = 0;
    mostDown_ = 0;
    starts_.clear();
}

} // namespace tov::ui
