// Gesture recognisers: objects attached to a view that see its touches
// before the view does and turn them into gestures. This is the base the
// recognisers are built on: states, targets, the delegate and the place in
// the event path (the window hands every touch to the recognisers of the hit
// view and its ancestors first; a recogniser that begins or recognises a
// gesture with cancelsTouchesInView cancels those touches in the views).
// Not here yet: the kinds of recogniser, delayed touch delivery, and waiting
// for the recognisers named by requireGestureRecognizerToFail (kept for them).
#pragma once

#include "uikit/UIEvent.h"

#include <functional>
#include <vector>

namespace tov::ui {

class UIView;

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
    // Removes every action of the target.
    void removeTarget(const fd::Object* target);

    UIGestureRecognizerState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouches_ = cancels; }
    UIView* view() const { return view_; }
    UIGestureRecognizerDelegate* delegate() const;
    void setDelegate(const Weak<UIGestureRecognizerDelegate>& delegate) { delegate_ = delegate; }
    // Kept for the recognisers that wait for another to fail.
    void requireGestureRecognizerToFail(const Ref<UIGestureRecognizer>& other) { mustFail_.push_back(other); }
    const std::vector<Weak<UIGestureRecognizer>>& failureRequirements() const { return mustFail_; }

    // The centroid of the touches, in the view's coordinates (the window's when null).
    Point locationInView(const UIView* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // ---- what the event path calls ----
    virtual void touchesBegan(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    virtual void touchesMoved(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    virtual void touchesEnded(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    virtual void touchesCancelled(const TouchSet& touches, const UIEvent& event) { (void)touches, (void)event; }
    // Back to Possible once its touches have ended.
    virtual void reset();
    void attach(UIView* view) { view_ = view; }
    void trackTouch(const Ref<UITouch>& touch);
    void forgetTouch(const UITouch* touch);
    const TouchSet& touches() const { return touches_; }

protected:
    // Moves to the state and sends the actions (the delegate may veto a beginning).
    void setState(UIGestureRecognizerState state);

private:
    struct Target {
        Weak<fd::Object> target;
        Action action;
        bool bound = true; // runs only while the target lives
    };
    UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
    UIView* view_ = nullptr;
    Weak<UIGestureRecognizerDelegate> delegate_;
    std::vector<Target> targets_;
    std::vector<Weak<UIGestureRecognizer>> mustFail_;
    TouchSet touches_;
};

} // namespace tov::ui
