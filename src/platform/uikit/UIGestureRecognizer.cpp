// The recogniser base: states, targets and touches.
#include "uikit/UIGestureRecognizer.h"

#include "uikit/UIView.h"

#include <algorithm>

namespace tov::ui {

void UIGestureRecognizer::addTarget(const Weak<fd::Object>& target, Action action)
{
    targets_.push_back(Target{target, std::move(action), true});
}

void UIGestureRecognizer::addAction(Action action)
{
    targets_.push_back(Target{{}, std::move(action), false});
}

void UIGestureRecognizer::removeTarget(const fd::Object* target)
{
    std::erase_if(targets_, [&](const Target& t) { return t.bound && t.target.lock().get() == target; });
}

void UIGestureRecognizer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled && (state_ == UIGestureRecognizerState::Began || state_ == UIGestureRecognizerState::Changed))
        setState(UIGestureRecognizerState::Cancelled);
}

UIGestureRecognizerDelegate* UIGestureRecognizer::delegate() const
{
    return delegate_.lock().get();
}

Point UIGestureRecognizer::locationInView(const UIView* view) const
{
    if (touches_.empty())
        return {};
    Point sum;
    for (const Ref<UITouch>& t : touches_) {
        const Point p = t->locationInView(view);
        sum.x += p.x;
        sum.y += p.y;
    }
    const double n = static_cast<double>(touches_.size());
    return {sum.x / n, sum.y / n};
}

void UIGestureRecognizer::trackTouch(const Ref<UITouch>& touch)
{
    if (std::find(touches_.begin(), touches_.end(), touch) == touches_.end())
        touches_.push_back(touch);
}

void UIGestureRecognizer::forgetTouch(const UITouch* touch)
{
    std::erase_if(touches_, [&](const Ref<UITouch>& t) { return t.get() == touch; });
}

void UIGestureRecognizer::reset()
{
    state_ = UIGestureRecognizerState::Possible;
    touches_.clear();
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state)
{
    using S = UIGestureRecognizerState;
    const bool starting = state_ == S::Possible && (state == S::Began || state == S::Recognized);
    if (starting) {
        auto* d = delegate();
        if (d && !d->gestureRecognizerShouldBegin(*this)) {
            state_ = S::Failed;
            return;
        }
        if (view_ && !view_->gestureRecognizerShouldBegin(*this)) {
            state_ = S::Failed;
            return;
        }
    }
    state_ = state;
    if (state == S::Possible || state == S::Failed)
        return;
    const Ref<fd::Object> keep = shared_from_this();
    for (const Target& t : std::vector<Target>(targets_)) {
        if (!t.bound || t.target.lock())
            t.action(*this);
    }
}

} // namespace tov::ui
