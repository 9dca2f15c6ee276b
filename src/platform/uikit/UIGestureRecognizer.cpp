// The recogniser base: states, targets, touches and the rules for beginning.
#include "uikit/UIGestureRecognizer.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "uikit/GestureArbiter.h"
#include "uikit/UIView.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

using S = UIGestureRecognizerState;

bool hasRecognized(S s)
{
    return s == S::Began || s == S::Changed || s == S::Ended;
}

} // namespace

UIGestureRecognizer::~UIGestureRecognizer()
{
    // A pending timer is stopped with its owner, so none is left on the run loop for a recogniser
    // that is gone.
    if (timer_)
        timer_->invalidate();
}

void UIGestureRecognizer::startTimer(double seconds)
{
    stopTimer();
    // The callback holds a weak reference, so a pending timer neither keeps the recogniser alive
    // nor calls into a destroyed one.
    Weak<fd::Object> weak = weak_from_this();
    timer_ = dispatch::RunLoop::main()->performAfter(
        seconds,
        [weak] {
            auto self = std::static_pointer_cast<UIGestureRecognizer>(weak.lock());
            if (!self)
                return;
            // Cleared before timerFired, because an override may start the next timer there;
            // clearing afterwards would drop the new one.
            self->timer_.reset();
            self->timerFired();
            // The timer can change the state outside any touch event, so the arbiter is asked to
            // settle from here.
            detail::GestureArbiter::shared().settle(nullptr);
        },
        {std::string(dispatch::kCommonModes)});
}

void UIGestureRecognizer::stopTimer()
{
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

bool UIGestureRecognizer::movedBeyond(const UITouch& touch, Point start, double distance)
{
    const Point p = touch.locationInView(nullptr);
    return std::hypot(p.x - start.x, p.y - start.y) > distance;
}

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
    // Only bound entries match, so blocks added without a target stay.
    std::erase_if(targets_, [&](const Target& t) { return t.bound && t.target.lock().get() == target; });
}

void UIGestureRecognizer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled)
        return;
    // A gesture in progress tells its targets that it was cancelled; a possible one goes straight
    // to the reset and sends nothing.
    if (state_ == S::Began || state_ == S::Changed)
        enter(S::Cancelled);
    deferred_.reset();
    touches_.clear();
    reset();
}

UIGestureRecognizerDelegate* UIGestureRecognizer::delegate() const
{
    return delegate_.lock().get();
}

void UIGestureRecognizer::requireGestureRecognizerToFail(const Ref<UIGestureRecognizer>& other)
{
    // Requiring itself is ignored: once deferred it would count as undecided and so hold itself
    // back.
    if (other && other.get() != this)
        mustFail_.push_back(other);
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
    // The empty case has returned above, so n is at least 1. Touches at (10, 20) and (30, 40) give
    // (20, 30).
    const double n = static_cast<double>(touches_.size());
    return {sum.x / n, sum.y / n};
}

Point UIGestureRecognizer::locationOfTouch(std::size_t index, const UIView* view) const
{
    return index < touches_.size() ? touches_[index]->locationInView(view) : Point{};
}

void UIGestureRecognizer::touchesCancelled(const TouchSet&, const UIEvent&)
{
    // A finished recogniser keeps its state. For a deferred one, still Possible, the Failed passed
    // here makes setState drop the stored decision.
    if (state_ == S::Began || state_ == S::Changed)
        setState(S::Cancelled);
    else if (state_ == S::Possible)
        setState(S::Failed);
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
    stopTimer();
    state_ = S::Possible;
    deferred_.reset();
    awaiting_ = false;
    touches_.clear();
}

bool UIGestureRecognizer::isUndecided() const
{
    // Three things keep a possible recogniser undecided. The awaiting flag covers the pause
    // between taps, when the touch list may be empty.
    return state_ == S::Possible && (deferred_ || awaiting_ || !touches_.empty());
}

bool UIGestureRecognizer::requirementUndecided() const
{
    // Destroyed or disabled recognisers do not hold this one back, and neither does an idle one
    // with no touches.
    return std::any_of(mustFail_.begin(), mustFail_.end(), [](const Weak<UIGestureRecognizer>& w) {
        auto other = w.lock();
        return other && other->isEnabled() && other->isUndecided();
    });
}

bool UIGestureRecognizer::isRuledOut() const
{
    for (const Weak<UIGestureRecognizer>& w : mustFail_) {
        // A required recogniser counts as recognised in Ended as well as in Began and Changed, so
        // a finished tap still rules this one out.
        if (auto other = w.lock(); other && hasRecognized(other->state()))
            return true;
    }
    // Another recogniser already took these touches.
    for (const Ref<UITouch>& t : touches_) {
        for (const Ref<UIGestureRecognizer>& other : t->gestureRecognizers()) {
            // For shared touches only a gesture in progress counts; a recogniser that has already
            // Ended does not block here.
            if (other.get() == this || (other->state() != S::Began && other->state() != S::Changed))
                continue;
            auto* mine = delegate();
            auto* theirs = other->delegate();
            auto* self = const_cast<UIGestureRecognizer*>(this);
            // Consent from either delegate is enough. Each is asked with its own recogniser as the
            // first argument.
            if ((mine && mine->gestureRecognizerShouldRecognizeSimultaneously(*self, *other)) ||
                (theirs && theirs->gestureRecognizerShouldRecognizeSimultaneously(*other, *self)))
                continue;
            return true;
        }
    }
    return false;
}

bool UIGestureRecognizer::delegateAllowsBegin()
{
    if (auto* d = delegate(); d && !d->gestureRecognizerShouldBegin(*this))
        return false;
    return !view_ || view_->gestureRecognizerShouldBegin(*this);
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state)
{
    if (deferred_) {
        // Decided already, waiting for another to fail; only an end to the touches ends that.
        if (state == S::Failed || state == S::Cancelled) {
            deferred_.reset();
            enter(S::Failed);
        }
        return;
    }
    // Recognized has the same value as Ended, so a tap going straight from Possible to Ended
    // passes the checks below, while a pan going from Changed to Ended skips them.
    const bool starting = state_ == S::Possible && (state == S::Began || state == S::Recognized);
    if (starting) {
        // The order matters: conflicts come first, then waiting, and the delegate last. A deferred
        // start therefore asks the delegate only in resolveDeferred, when the start can really
        // happen.
        if (isRuledOut()) {
            enter(S::Failed);
            return;
        }
        if (requirementUndecided()) {
            // The wanted state is stored and state_ stays Possible. A single tap that must wait
            // for a double tap keeps Ended here until the double tap fails.
            deferred_ = state;
            detail::GestureArbiter::shared().noteDeferred(*this);
            return;
        }
        if (!delegateAllowsBegin()) {
            enter(S::Failed);
            return;
        }
    }
    enter(state);
}

void UIGestureRecognizer::resolveDeferred(bool requirementRecognized)
{
    if (!deferred_)
        return;
    // Conflicts are checked again, because another recogniser may have taken the touches during
    // the wait.
    if (requirementRecognized || isRuledOut()) {
        deferred_.reset();
        enter(S::Failed);
        return;
    }
    // Another requirement may still be open; the stored state then stays for a later call.
    if (requirementUndecided())
        return;
    const S state = *deferred_;
    // Cleared before entering, so that code run by the transition no longer sees this recogniser
    // as waiting.
    deferred_.reset();
    enter(delegateAllowsBegin() ? state : S::Failed);
}

void UIGestureRecognizer::enter(UIGestureRecognizerState state)
{
    const S from = state_;
    // Changed may repeat, so every further move reaches the targets; entering another state twice
    // has no effect and sends no second action.
    if (from == state && state != S::Changed)
        return;
    state_ = state;
    if (state != S::Possible)
        awaiting_ = false;
    // An action may release the last outside reference to this recogniser, so it is held until the
    // loop has finished.
    const Ref<fd::Object> keep = shared_from_this();
    // The arbiter hears of the transition before the targets do, and also of Possible and Failed,
    // which send no actions.
    detail::GestureArbiter::shared().noteTransition(*this, from);
    if (state == S::Possible || state == S::Failed)
        return;
    // The loop runs over a copy, so an action may add or remove targets without breaking the
    // iteration. A target removed meanwhile still gets this round if it lives.
    for (const Target& t : std::vector<Target>(targets_)) {
        if (!t.bound || t.target.lock())
            t.action(*this);
    }
}

} // namespace tov::ui
