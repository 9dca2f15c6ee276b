// Control state, target-action and touch tracking.
#include "uikit/UIControl.h"

#include "uikit/ActionSender.h"
#include "uikit/UIEvent.h"

#include <optional>

namespace tov::ui {

namespace {

// How far outside its bounds a tracked touch still counts as inside.
constexpr double kTrackingSlop = 70;

} // namespace

// Holds the enabled, selected and highlighted flags, follows a touch from press to release and
// passes the resulting events to the registered actions. The touch handlers update tracking_,
// touchInside_ and the highlight first and send events afterwards, so an action sees the state
// that belongs to its event. Flag changes go through stateDidChange, which subclasses extend to
// refresh what they show.
UIControl::UIControl() : UIControl(Rect{}) {}

UIControl::UIControl(const Rect& frame) : UIView(frame) {}

void UIControl::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    // Once disabled, the touch handlers return early, so the rest of the touch would never clear
    // tracking or the highlight. The event is null because no touch caused this, and TouchCancel
    // is not sent.
    if (!enabled && tracking_)
        cancelTrackingWithEvent(nullptr);
    stateDidChange();
}

void UIControl::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    stateDidChange();
}

void UIControl::setHighlighted(bool highlighted)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    stateDidChange();
}

UIControlState UIControl::state() const
{
    // The highlight is left out here: disabled and selected gives 2 | 4 = 6, whatever the
    // highlighted flag holds.
    if (!enabled_)
        return UIControlState::Disabled | (selected_ ? UIControlState::Selected : UIControlState::Normal);
    UIControlState s = UIControlState::Normal;
    if (highlighted_)
        s = s | UIControlState::Highlighted;
    if (selected_)
        s = s | UIControlState::Selected;
    return s;
}

void UIControl::setContentHorizontalAlignment(UIControlContentHorizontalAlignment a)
{
    horizontal_ = a;
    setNeedsLayout();
}

void UIControl::setContentVerticalAlignment(UIControlContentVerticalAlignment a)
{
    vertical_ = a;
    setNeedsLayout();
}

void UIControl::stateDidChange()
{
    setNeedsLayout();
    setNeedsDisplay();
}

void UIControl::addTarget(const Weak<fd::Object>& target, Action action, UIControlEvents events)
{
    targets_.push_back(Target{target, std::move(action), events, true, {}});
}

void UIControl::addTarget(const Weak<fd::Object>& target, Action action, UIControlEvents events, std::string method)
{
    const Ref<fd::Object> owner = target.lock();
    for (Target& t : targets_) {
        // Only entries added with a method can merge. Other actions have an empty method, as two
        // std::function objects cannot be compared, so adding one twice makes it run twice.
        if (t.bound && !t.method.empty() && t.method == method && t.target.lock() == owner) {
            t.events = t.events | events;
            return;
        }
    }
    targets_.push_back(Target{target, std::move(action), events, true, std::move(method)});
}

void UIControl::addAction(Action action, UIControlEvents events)
{
    targets_.push_back(Target{{}, std::move(action), events, false, {}});
}

void UIControl::removeTarget(const fd::Object* target, UIControlEvents events)
{
    for (Target& t : targets_) {
        // Actions without a target match only a null argument, which stands for every entry.
        if (!target || (t.bound && t.target.lock().get() == target))
            t.events = t.events & ~events;
    }
    // An entry goes only when no event is left; one added for TouchDown and TouchUpInside survives
    // the removal of either.
    std::erase_if(targets_, [](const Target& t) { return !any(t.events); });
}

UIControlEvents UIControl::allControlEvents() const
{
    UIControlEvents all = UIControlEvents::None;
    for (const Target& t : targets_)
        all = all | t.events;
    return all;
}

void UIControl::sendActionsForControlEvents(UIControlEvents events, const UIEvent* event)
{
    // An action may drop the last other reference to this control, so it is held until the loop is
    // done.
    const Ref<UIView> keep = ref();
    // A tap's action: what it sends may hold this control disabled.
    std::optional<ActionSender::Scope> sender;
    if (any(events & UIControlEvents::TouchUpInside))
        sender.emplace(*this);
    // Runs over a copy, because an action may add or remove targets and so invalidate iteration.
    // An entry removed meanwhile still runs in this round.
    for (const Target& t : std::vector<Target>(targets_)) {
        // Several events can arrive in one call; an entry matching more than one of them still
        // runs once.
        if (!any(t.events & events))
            continue;
        // The target stays alive while its action runs.
        const Ref<fd::Object> target = t.bound ? t.target.lock() : nullptr;
        if (t.bound && !target)
            continue;
        t.action(*this, event);
    }
}

bool UIControl::insideForTracking(const UITouch& touch) const
{
    // Negative insets grow the rectangle: for a control 100 wide, x from -70 to 170 counts as
    // inside.
    return bounds().insetBy(-kTrackingSlop, -kTrackingSlop).contains(touch.locationInView(this));
}

bool UIControl::beginTrackingWithTouch(const UITouch&, const UIEvent&)
{
    return true;
}

bool UIControl::continueTrackingWithTouch(const UITouch&, const UIEvent&)
{
    return true;
}

void UIControl::endTrackingWithTouch(const UITouch&, const UIEvent&) {}

void UIControl::cancelTrackingWithEvent(const UIEvent*)
{
    tracking_ = false;
    setHighlighted(false);
}

void UIControl::touchesBegan(const TouchSet& touches, const UIEvent& event)
{
    if (!enabled_ || touches.empty())
        return;
    const UITouch& touch = *touches.front();
    touchInside_ = true;
    // A false result only switches off the later continue and end hooks; the highlight and events
    // go on.
    tracking_ = beginTrackingWithTouch(touch, event);
    setHighlighted(true);
    UIControlEvents events = UIControlEvents::TouchDown;
    if (touch.tapCount() > 1)
        events = events | UIControlEvents::TouchDownRepeat;
    sendActionsForControlEvents(events, &event);
}

void UIControl::touchesMoved(const TouchSet& touches, const UIEvent& event)
{
    if (!enabled_ || touches.empty())
        return;
    const UITouch& touch = *touches.front();
    // Kept from the previous move so that enter and exit are sent only on a crossing, together
    // with the plain drag event.
    const bool wasInside = touchInside_;
    touchInside_ = insideForTracking(touch);
    setHighlighted(touchInside_);
    if (tracking_)
        tracking_ = continueTrackingWithTouch(touch, event);
    UIControlEvents events = touchInside_ ? UIControlEvents::TouchDragInside : UIControlEvents::TouchDragOutside;
    if (wasInside != touchInside_)
        events = events | (touchInside_ ? UIControlEvents::TouchDragEnter : UIControlEvents::TouchDragExit);
    sendActionsForControlEvents(events, &event);
}

void UIControl::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    if (!enabled_ || touches.empty())
        return;
    const UITouch& touch = *touches.front();
    touchInside_ = insideForTracking(touch);
    if (tracking_)
        endTrackingWithTouch(touch, event);
    // Cleared before sending, so an action that disables the control does not set off a cancel.
    // touchInside_ stays readable until the actions have run.
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(touchInside_ ? UIControlEvents::TouchUpInside : UIControlEvents::TouchUpOutside, &event);
    touchInside_ = false;
}

void UIControl::touchesCancelled(const TouchSet&, const UIEvent& event)
{
    if (!enabled_)
        return;
    cancelTrackingWithEvent(&event);
    touchInside_ = false;
    sendActionsForControlEvents(UIControlEvents::TouchCancel, &event);
}

} // namespace tov::ui
