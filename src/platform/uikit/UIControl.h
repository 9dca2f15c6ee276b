// Controls: views with a state (enabled, selected, highlighted) that track
// touches and send actions to their targets for control events. Targets are
// held weakly: an action whose target is gone is not sent.
#pragma once

#include "uikit/UIView.h"

#include <functional>
#include <string>
#include <vector>

namespace tov::ui {

enum class UIControlEvents : std::uint32_t {
    None = 0,
    TouchDown = 1u << 0,
    TouchDownRepeat = 1u << 1,
    TouchDragInside = 1u << 2,
    TouchDragOutside = 1u << 3,
    TouchDragEnter = 1u << 4,
    TouchDragExit = 1u << 5,
    TouchUpInside = 1u << 6,
    TouchUpOutside = 1u << 7,
    TouchCancel = 1u << 8,
    ValueChanged = 1u << 12,
    EditingDidBegin = 1u << 16,
    EditingChanged = 1u << 17,
    EditingDidEnd = 1u << 18,
    EditingDidEndOnExit = 1u << 19,
    AllTouchEvents = 0x00000FFFu,
    AllEditingEvents = 0x000F0000u,
    AllEvents = 0xFFFFFFFFu,
};
TOV_UI_FLAGS(UIControlEvents)

enum class UIControlState : std::uint32_t { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };
TOV_UI_FLAGS(UIControlState)

enum class UIControlContentHorizontalAlignment { Center, Left, Right, Fill };
enum class UIControlContentVerticalAlignment { Center, Top, Bottom, Fill };

class UIControl : public UIView {
    TOV_UI_CLASS(UIControl, UIView)
public:
    using Action = std::function<void(UIControl& sender, const UIEvent* event)>;

    UIControl();
    explicit UIControl(const Rect& frame);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    // Disabled wins; selected and highlighted combine.
    UIControlState state() const;
    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return horizontal_; }
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a);
    UIControlContentVerticalAlignment contentVerticalAlignment() const { return vertical_; }
    void setContentVerticalAlignment(UIControlContentVerticalAlignment a);
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // The action runs while the target lives.
    void addTarget(const Weak<fd::Object>& target, Action action, UIControlEvents events);
    // The same target and method added again only adds the events it lacked.
    template <class T> void addTarget(const Ref<T>& target, void (T::*method)(UIControl&), UIControlEvents events)
    {
        Weak<T> weak = target;
        addTarget(Weak<fd::Object>(target), [weak, method](UIControl& sender, const UIEvent*) {
            if (auto t = weak.lock())
                (t.get()->*method)(sender);
        }, events, std::string(reinterpret_cast<const char*>(&method), sizeof method));
    }
    // An action without a target (a block).
    void addAction(Action action, UIControlEvents events);
    // A block handed its owner: it runs while the owner lives and does not
    // keep it alive (a screen's block on its own views needs no capture of it).
    template <class T>
    void addAction(const Ref<T>& owner, std::function<void(T& owner, UIControl& sender)> action, UIControlEvents events)
    {
        Weak<T> weak = owner;
        addTarget(Weak<fd::Object>(owner), [weak, action = std::move(action)](UIControl& sender, const UIEvent*) {
            if (auto t = weak.lock())
                action(*t, sender);
        }, events);
    }
    // The target's actions for those events (every target's when null).
    void removeTarget(const fd::Object* target, UIControlEvents events);
    UIControlEvents allControlEvents() const;
    void sendActionsForControlEvents(UIControlEvents events, const UIEvent* event = nullptr);

    // ---- tracking (subclasses refine) ----
    virtual bool beginTrackingWithTouch(const UITouch& touch, const UIEvent& event);
    virtual bool continueTrackingWithTouch(const UITouch& touch, const UIEvent& event);
    virtual void endTrackingWithTouch(const UITouch& touch, const UIEvent& event);
    virtual void cancelTrackingWithEvent(const UIEvent* event);

    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void touchesCancelled(const TouchSet& touches, const UIEvent& event) override;

protected:
    // The state changed: redraw and lay out again.
    virtual void stateDidChange();

private:
    struct Target {
        Weak<fd::Object> target;
        Action action;
        UIControlEvents events;
        bool bound = true;
        // The method's bytes, for a target added with one.
        std::string method;
    };
    void addTarget(const Weak<fd::Object>& target, Action action, UIControlEvents events, std::string method);
    bool insideForTracking(const UITouch& touch) const;

    std::vector<Target> targets_;
    UIControlContentHorizontalAlignment horizontal_ = UIControlContentHorizontalAlignment::Center;
    UIControlContentVerticalAlignment vertical_ = UIControlContentVerticalAlignment::Center;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
};

} // namespace tov::ui
