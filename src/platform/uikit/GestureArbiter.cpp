// Exclusivity, failure requirements, cancelled and delayed touches.
#include "uikit/GestureArbiter.h"

#include "dispatch/Clock.h"
#include "uikit/UIView.h"

#include <algorithm>
#include <map>

namespace tov::ui::detail {

namespace {

using S = UIGestureRecognizerState;

// One yes from either delegate is enough. Each is asked with its own recogniser first, and b's
// delegate is asked only when a's has not agreed.
bool simultaneous(UIGestureRecognizer& a, UIGestureRecognizer& b)
{
    if (auto* d = a.delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneously(a, b))
        return true;
    auto* d = b.delegate();
    return d && d->gestureRecognizerShouldRecognizeSimultaneously(b, a);
}

// Compares locked pointers, so an item already in a list of weak references is found by identity.
template <class List, class T> void addOnce(List& list, const Ref<T>& item)
{
    if (std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.lock() == item; }) == list.end())
        list.push_back(item);
}

} // namespace

GestureArbiter& GestureArbiter::shared()
{
    static GestureArbiter* arbiter = new GestureArbiter;
    return *arbiter;
}

// Only the old state is queued; settle() reads the new one when it gets to the entry. Nothing else
// follows until settle() runs.
void GestureArbiter::noteTransition(UIGestureRecognizer& recognizer, UIGestureRecognizerState from)
{
    auto self = std::static_pointer_cast<UIGestureRecognizer>(recognizer.shared_from_this());
    transitions_.push_back({self, from});
    consider(recognizer);
}

void GestureArbiter::noteDeferred(UIGestureRecognizer& recognizer)
{
    addOnce(deferred_, std::static_pointer_cast<UIGestureRecognizer>(recognizer.shared_from_this()));
    consider(recognizer);
}

// Candidates are the recognisers resetIdle() looks at. One that is not noted here is not reset
// when its gesture ends.
void GestureArbiter::consider(UIGestureRecognizer& recognizer)
{
    addOnce(candidates_, std::static_pointer_cast<UIGestureRecognizer>(recognizer.shared_from_this()));
}

void GestureArbiter::settle(const UIEvent* event)
{
    // A nested call returns at once: the transitions it would handle are in the queue, and the
    // outer loop runs until that is empty.
    if (settling_)
        return;
    settling_ = true;
    while (!transitions_.empty()) {
        // Copied and removed before it is handled, because the handling can append to transitions_
        // and move its elements.
        const Transition t = transitions_.front();
        transitions_.erase(transitions_.begin());
        auto r = t.recognizer.lock();
        if (!r)
            continue;
        const S now = r->state();
        // The state is the present one, not the one at the time of noting. A recogniser that went
        // from Possible to Began and then to Ended before settling has two entries, and only the
        // first, from Possible, counts as a start.
        if (t.from == S::Possible && (now == S::Began || now == S::Ended))
            started(*r, event);
        else if (now == S::Failed)
            releaseDependents(*r, false);
    }
    settling_ = false;
    // Held touches come after all transitions, since whether a phase is still delayed depends on
    // which recognisers have decided.
    flushHeld();
    resetIdle();
}

void GestureArbiter::started(UIGestureRecognizer& recognizer, const UIEvent* event)
{
    // The others on these touches fail, unless they may go along.
    for (const Ref<UITouch>& t : TouchSet(recognizer.touches())) {
        for (const Ref<UIGestureRecognizer>& other : t->gestureRecognizers()) {
            if (other.get() == &recognizer || other->state() != S::Possible || simultaneous(recognizer, *other))
                continue;
            // A recogniser waiting for another's failure is still Possible, so it can be failed
            // here. Its deferred result is dropped first, so that it cannot take effect later.
            other->deferred_.reset();
            other->enter(S::Failed);
        }
    }
    // Dependents are settled before touches are cancelled in views. The flag tells them that the
    // recogniser they waited for recognised instead of failing.
    releaseDependents(recognizer, true);
    if (recognizer.cancelsTouchesInView())
        cancelInViews(recognizer, event);
}

void GestureArbiter::releaseDependents(UIGestureRecognizer& recognizer, bool recognized)
{
    // Strong references are gathered first, because resolving a recogniser can change deferred_
    // during the walk.
    std::vector<Ref<UIGestureRecognizer>> waiting;
    for (const Weak<UIGestureRecognizer>& w : deferred_) {
        if (auto d = w.lock())
            waiting.push_back(d);
    }
    for (const Ref<UIGestureRecognizer>& d : waiting) {
        const auto& needs = d->failureRequirements();
        const bool dependent =
            std::any_of(needs.begin(), needs.end(), [&](const auto& w) { return w.lock().get() == &recognizer; });
        if (dependent && d->isWaitingForFailure())
            d->resolveDeferred(recognized);
    }
    // Recognisers that still wait, for instance on a second requirement, stay in the list for a
    // later call.
    std::erase_if(deferred_, [](const Weak<UIGestureRecognizer>& w) {
        auto d = w.lock();
        return !d || !d->isWaitingForFailure();
    });
}

void GestureArbiter::cancelInViews(UIGestureRecognizer& recognizer, const UIEvent* event)
{
    std::map<UIView*, TouchSet> cancelled;
    // Its touches, and those of earlier taps it held back from the views.
    TouchSet touches = recognizer.touches();
    for (const Ref<UITouch>& t : held_) {
        const auto& list = t->gestureRecognizers();
        if (std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == &recognizer; }) != list.end() &&
            std::find(touches.begin(), touches.end(), t) == touches.end())
            touches.push_back(t);
    }
    for (const Ref<UITouch>& t : touches) {
        if (!t->deliveredToView() || !t->view())
            continue;
        // From here the touch no longer goes to its view, and its held phases are dropped. A view
        // that never saw the touch begin gets no cancellation either, so it sees nothing of the
        // touch.
        t->setDeliveredToView(false);
        t->heldPhases().clear();
        if (t->viewBegan())
            cancelled[t->view()].push_back(t);
    }
    for (auto& [view, touches] : cancelled) {
        // Holds the view through its own handler, which may remove it from the hierarchy.
        const Ref<UIView> keep = view->ref();
        if (event) {
            view->touchesCancelled(touches, *event);
        } else {
            const UIEvent made(dispatch::Clock::now(), touches);
            view->touchesCancelled(touches, made);
        }
    }
}

bool GestureArbiter::delays(const UITouch& touch, UITouchPhase phase) const
{
    // A cancellation is not held back, whatever the recognisers ask for.
    if (phase == UITouchPhase::Cancelled)
        return false;
    for (const Ref<UIGestureRecognizer>& r : touch.gestureRecognizers()) {
        if (!r->isEnabled() || !r->isUndecided())
            continue;
        // Delaying the beginning holds every later phase too, so a view does not see a move or an
        // end before the beginning. With only delaysTouchesEnded set, Began and Moved pass and
        // Ended waits.
        if (r->delaysTouchesBegan())
            return true;
        if (phase == UITouchPhase::Ended && r->delaysTouchesEnded())
            return true;
    }
    return false;
}

void GestureArbiter::hold(const Ref<UITouch>& touch, UITouchPhase phase)
{
    // Phases are kept in order of arrival, while the touch itself is listed once in held_.
    touch->heldPhases().push_back(phase);
    if (std::find(held_.begin(), held_.end(), touch) == held_.end())
        held_.push_back(touch);
}

// Groups keep the order in which their views first appear in the touches. Each touch must have a
// view, which flushHeld() checks before calling.
void GestureArbiter::sendToViews(const TouchSet& touches, UITouchPhase phase, const UIEvent& event)
{
    std::vector<std::pair<UIView*, TouchSet>> groups;
    for (const Ref<UITouch>& t : touches) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == t->view(); });
        if (it == groups.end())
            groups.push_back({t->view(), {t}});
        else
            it->second.push_back(t);
        // Marked before delivery, so a cancellation set off by the handler itself still reaches
        // the view.
        if (phase == UITouchPhase::Began)
            t->setViewBegan(true);
    }
    for (auto& [view, set] : groups) {
        const Ref<UIView> keep = view->ref();
        switch (phase) {
        case UITouchPhase::Began: view->touchesBegan(set, event); break;
        case UITouchPhase::Ended: view->touchesEnded(set, event); break;
        case UITouchPhase::Cancelled: view->touchesCancelled(set, event); break;
        default: view->touchesMoved(set, event); break;
        }
    }
}

void GestureArbiter::flushHeld()
{
    // Works on a copy, since a handler can cause touches to be held or released while this runs.
    for (const Ref<UITouch>& t : std::vector<Ref<UITouch>>(held_)) {
        auto& phases = t->heldPhases();
        if (!t->deliveredToView() || !t->view())
            phases.clear();
        // The delay is asked about again for each phase. With Began and Ended held, Began can go
        // out once the recogniser that delayed it has failed, while Ended stays if another
        // recogniser still delays endings.
        while (!phases.empty() && !delays(*t, phases.front())) {
            const UITouchPhase phase = phases.front();
            // Removed before delivery, so a nested flush does not send the same phase twice.
            phases.erase(phases.begin());
            // The view sees the phase it missed; the touch is put back after.
            const UITouchPhase current = t->phase();
            t->setPhase(phase);
            const UIEvent event(dispatch::Clock::now(), {t});
            sendToViews({t}, phase, event);
            t->setPhase(current);
        }
        if (phases.empty())
            std::erase(held_, t);
    }
}

void GestureArbiter::touchesFinished(const TouchSet& touches)
{
    for (const Ref<UITouch>& t : touches) {
        for (const Ref<UIGestureRecognizer>& r : t->gestureRecognizers()) {
            r->forgetTouch(t.get());
            // Losing its last touch may end the gesture, so the recogniser is put up for the check
            // in resetIdle() below.
            consider(*r);
        }
    }
    flushHeld();
    resetIdle();
}

void GestureArbiter::resetIdle()
{
    std::vector<Ref<UIGestureRecognizer>> all;
    for (const Weak<UIGestureRecognizer>& w : candidates_) {
        if (auto r = w.lock())
            all.push_back(r);
    }
    // Emptied before the resets, so recognisers noted during them are kept for the next pass.
    candidates_.clear();
    for (const Ref<UIGestureRecognizer>& r : all) {
        // A recogniser with touches down, or one waiting for another to fail, is still in use; a
        // reset now would lose its progress.
        if (!r->touches().empty() || r->isWaitingForFailure()) {
            candidates_.push_back(r);
            continue;
        }
        if (r->state() == S::Possible && r->isUndecided()) {
            candidates_.push_back(r); // waiting for its next touch
            continue;
        }
        r->reset();
    }
}

} // namespace tov::ui::detail
