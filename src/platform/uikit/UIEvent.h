// Touches and touch events. One UITouch follows one finger (or the mouse)
// from down to up; an event carries the touches that changed and knows all
// touches in progress.
#pragma once

#include "uikit/UIResponder.h"

#include <vector>

namespace tov::ui {

class UIView;
class UIWindow;
class UIGestureRecognizer;

enum class UITouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class UITouch : public fd::Object {
public:
    std::string className() const override { return "UITouch"; }

    UITouchPhase phase() const { return phase_; }
    double timestamp() const { return timestamp_; }
    // Taps in a row at one place (1 for a single tap).
    int tapCount() const { return tapCount_; }
    // The view hit when the touch began; it keeps getting the touch.
    UIView* view() const { return view_.get(); }
    UIWindow* window() const { return window_.get(); }
    // In the coordinates of `view` (the window's when null).
    Point locationInView(const UIView* view) const;
    Point previousLocationInView(const UIView* view) const;
    const std::vector<Ref<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // ---- set by the event path ----
    void setPhase(UITouchPhase phase) { phase_ = phase; }
    void setTimestamp(double t) { timestamp_ = t; }
    void setTapCount(int n) { tapCount_ = n; }
    void setView(Ref<UIView> view) { view_ = std::move(view); }
    void setWindow(Ref<UIWindow> window) { window_ = std::move(window); }
    void moveTo(Point windowPoint);
    void setRecognizers(std::vector<Ref<UIGestureRecognizer>> r) { recognizers_ = std::move(r); }
    int identifier() const { return id_; }
    void setIdentifier(int id) { id_ = id; }
    // The view no longer gets this touch (a recogniser cancelled it there).
    bool deliveredToView() const { return toView_; }
    void setDeliveredToView(bool v) { toView_ = v; }
    // The view has seen the touch begin.
    bool viewBegan() const { return viewBegan_; }
    void setViewBegan(bool began) { viewBegan_ = began; }
    // Phases held back from the view while a recogniser decides, oldest first.
    std::vector<UITouchPhase>& heldPhases() { return held_; }

private:
    UITouchPhase phase_ = UITouchPhase::Began;
    double timestamp_ = 0;
    int tapCount_ = 1;
    int id_ = 0;
    bool toView_ = true;
    bool viewBegan_ = false;
    std::vector<UITouchPhase> held_;
    Ref<UIView> view_;
    Ref<UIWindow> window_;
    Point location_;
    Point previous_;
    std::vector<Ref<UIGestureRecognizer>> recognizers_;
};

class UIEvent {
public:
    enum class Type { Touches };

    UIEvent(double timestamp, std::vector<Ref<UITouch>> all) : timestamp_(timestamp), all_(std::move(all)) {}

    Type type() const { return Type::Touches; }
    double timestamp() const { return timestamp_; }
    const std::vector<Ref<UITouch>>& allTouches() const { return all_; }
    std::vector<Ref<UITouch>> touchesForView(const UIView* view) const;

private:
    double timestamp_;
    std::vector<Ref<UITouch>> all_;
};

} // namespace tov::ui
