// The press timer and the movement allowed before it fires.
#include "uikit/UILongPressGestureRecognizer.h"

#include <algorithm>

namespace tov::ui {

using S = UIGestureRecognizerState;

// Fingers add up over several calls: with two required, the first touch is just recorded, the
// second starts the timer and a third fails the gesture. A finger landing after the press has
// begun is recorded too but changes nothing.
void UILongPressGestureRecognizer::touchesBegan(const TouchSet& touches, const UIEvent&)
{
    for (const Ref<UITouch>& t : touches)
        starts_.push_back({t.get(), t->locationInView(nullptr)});
    if (state() != S::Possible)
        return;
    if (static_cast<int>(starts_.size()) > fingers_) {
        setState(S::Failed);
        return;
    }
    if (static_cast<int>(starts_.size()) == fingers_)
        startTimer(duration_);
}

void UILongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const UIEvent&)
{
    // Once the press has begun, movement_ no longer applies and the fingers may travel any
    // distance.
    if (state() == S::Began || state() == S::Changed) {
        setState(S::Changed);
        return;
    }
    for (const Ref<UITouch>& t : touches) {
        auto it = std::find_if(starts_.begin(), starts_.end(), [&](const auto& s) { return s.first == t.get(); });
        if (it != starts_.end() && movedBeyond(*t, it->second, movement_)) {
            stopTimer();
            setState(S::Failed);
            return;
        }
    }
}

void UILongPressGestureRecognizer::touchesEnded(const TouchSet&, const UIEvent&)
{
    stopTimer();
    if (state() == S::Began || state() == S::Changed)
        setState(S::Ended);
    else if (state() == S::Possible)
        setState(S::Failed);
}

void UILongPressGestureRecognizer::timerFired()
{
    // The state check keeps a press that has already failed, say through an extra finger, from
    // beginning if its timer still fires.
    if (state() == S::Possible)
        setState(S::Began);
}

void UILongPressGestureRecognizer::reset()
{
    UIGestureRecognizer::reset();
    starts_.clear();
}

} // namespace tov::ui
