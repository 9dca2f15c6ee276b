// Gesture recognisers: objects attached to a view that see its touches
// before the view does and turn them into gestures. The window hands every
// touch to the recognisers of the hit view and its ancestors first (a
// single-tap recogniser of an ancestor leaves a tap on a control to the
// control), then to the views.
//
// The rules the event path keeps:
// - Exclusive: when one recogniser begins or recognises, the others that
//   share its touches and are still possible fail, unless a delegate lets
//   the two recognise simultaneously.
// - requireGestureRecognizerToFail: a recogniser that would begin or
//   recognise while the other is still undecided waits; it goes on when the
//   other fails and fails when the other recognises.
// - cancelsTouchesInView: once recognised, its touches are cancelled in the
//   views (touchesCancelled) and no longer delivered there.
// - delaysTouchesBegan: the views get nothing of a touch while the
//   recogniser is undecided; what was held is delivered when it fails and
//   dropped when it recognises. delaysTouchesEnded holds a touch's end the
//   same way (a double-tap recogniser holds the first tap's end).
// Timers (long press, the pause between taps) run on the program clock.
#pragma once

#include "uikit/UIEvent.h"

#include <functional>
#include <optional>
#include <vector>

namespace tov::dispatch {
class Timer;
}

namespace tov::ui {

class UIView;
namespace detail {
class GestureArbiter;
}

enum class UIGestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized = Ended };

class UIGestureRecognizer;

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer) { (void)recognizer; return true; }
    virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer& recognizer, const UITouch& touch)
    {
        (void)recognizer, (void)touch;
        return true;
    }
    virtual bool gestureRecognizerShouldRecognizeSimultaneously(UIGestureRecognizer& a, UIGestureRecognizer& b)
    {
        (void)a, (void)b;
        return false;
    }
};

class UIGestureRecognizer : public fd::Object {
public:
    using Action = std::function<void(UIGestureRecognizer&)>;

    ~UIGestureRecognizer() override;
    std::string className() const override { return "UIGestureRecognizer"; }
    virtual bool isKindOfClass(std::string_view name) const { return name == "UIGestureRecognizer"; }

    // The action runs while the target lives (every state change but to Possible and Failed).
    void addTarget(const Weak<fd::Object>& target, Action action);
    template <class T> void addTarget(const Ref<T>& target, void (T::*method)(UIGestureRecognizer&))
    {
        Weak<T> weak = target;
        addTarget(Weak<fd::Object>(target), [weak, method](UIGestureRecognizer& r) {
            if (auto t = weak.lock())
                (t.get()->*method)(r);
        });
    }
    // An action without a target (a block).
    void addAction(Action action);
    // A block handed its owner: it runs while the owner lives and does not keep it alive.
    template <class T> void addAction(const Ref<T>& owner, std::function<void(T& owner, UIGestureRecognizer&)> action)
    {
        Weak<T> weak = owner;
        addTarget(Weak<fd::Object>(owner), [weak, action = std::move(action)](UIGestureRecognizer& r) {
            if (auto t = weak.lock())
                action(*t, r);
        });
    }
    // Removes every action of the target.
    void removeTarget(const fd::Object* target);

    UIGestureRecognizerState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    // Disabling ends a gesture in progress (cancelled) and forgets its touches.
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouches_ = cancels; }
    bool delaysTouchesBegan() const { return delaysBegan_; }
    void setDelaysTouchesBegan(bool delays) { delaysBegan_ = delays; }
    bool delaysTouchesEnded() const { return delaysEnded_; }
    void setDelaysTouchesEnded(bool delays) { delaysEnded_ = delays; }
    UIView* view() const { return view_; }
    UIGestureRecognizerDelegate* delegate() const;
    void setDelegate(const Weak<UIGestureRecognizerDelegate>& delegate) { delegate_ = delegate; }
    void requireGestureRecognizerToFail(const Ref<UIGestureRecognizer>& other);
    const std::vector<Weak<UIGestureRecognizer>>& failureRequirements() const { return mustFail_; }

    // The centroid of the touches, in the view's coordinates (the window's when null).
    Point locationInView(const UIView* view) const;
    Point locationOfTouch(std::size_t index, const UIView* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // ---- what the event path calls ----
    virtual void touchesBegan(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    virtual void touchesMoved(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    virtual void touchesEnded(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    // Ends a gesture in progress as cancelled, a possible one as failed.
    virtual void touchesCancelled(const TouchSet& touches, const UIEvent& event);
    // Back to Possible once its touches have ended (subclasses clear their own state too).
    virtual void reset();
    void attach(UIView* view) { view_ = view; }
    void trackTouch(const Ref<UITouch>& touch);
    void forgetTouch(const UITouch* touch);
    const TouchSet& touches() const { return touches_; }
    // Still possible and not decided: tracking touches, waiting for a next
    // tap, or waiting for a recogniser it requires to fail.
    bool isUndecided() const;
    // Waiting for a recogniser it requires to fail (it takes no touches meanwhile).
    bool isWaitingForFailure() const { return deferred_.has_value(); }

protected:
    // Moves to the state and sends the actions; beginning is subject to the
    // delegate, the view, the recognisers it must wait for and the ones
    // already recognising the same touches.
    void setState(UIGestureRecognizerState state);
    // Waiting between touches for the gesture to go on (the next tap).
    void setAwaitingTouches(bool awaiting) { awaiting_ = awaiting; }
    // One timer on the program clock; timerFired runs when it expires.
    void startTimer(double seconds);
    void stopTimer();
    virtual void timerFired() {}
    // A touch moved from where it went down by more than `distance` points (window).
    static bool movedBeyond(const UITouch& touch, Point start, double distance);

private:
    friend class detail::GestureArbiter;
    struct Target {
        Weak<fd::Object> target;
        Action action;
        bool bound = true; // runs only while the target lives
    };
    void enter(UIGestureRecognizerState state);
    // Whether a recogniser it waits for, or one recognising its touches, rules it out.
    bool isRuledOut() const;
    bool delegateAllowsBegin();
    bool requirementUndecided() const;
    // The recogniser it waited for has decided.
    void resolveDeferred(bool requirementRecognized);

    UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
    std::optional<UIGestureRecognizerState> deferred_;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
    bool delaysBegan_ = false;
    bool delaysEnded_ = true;
    bool awaiting_ = false;
    UIView* view_ = nullptr;
    Weak<UIGestureRecognizerDelegate> delegate_;
    std::vector<Target> targets_;
    std::vector<Weak<UIGestureRecognizer>> mustFail_;
    TouchSet touches_;
    Ref<dispatch::Timer> timer_;
};

} // namespace tov::ui
