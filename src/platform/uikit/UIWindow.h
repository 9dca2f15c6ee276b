// Windows: the root views of what the screen shows, stacked by level. A
// window starts hidden; makeKeyAndVisible shows it and makes it the key
// window, which gets keyboard input. The window delivers touch events to
// the views they hit, through the gesture recognisers first.
#pragma once

#include "uikit/UIView.h"

namespace tov::ui {

class UIViewController;

inline constexpr double kUIWindowLevelNormal = 0;
inline constexpr double kUIWindowLevelStatusBar = 1000;
inline constexpr double kUIWindowLevelAlert = 2000;

class UIWindow : public UIView {
    TOV_UI_CLASS(UIWindow, UIView)
public:
    // The screen's bounds.
    UIWindow();
    explicit UIWindow(const Rect& frame);
    ~UIWindow() override;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}
    double windowLevel() const { return level_; }
    void setWindowLevel(double level);
    void setHidden(bool hidden) override;
    void layoutSubviews() override;

    // Its view fills the window; it appears while the window is shown.
    const Ref<UIViewController>& rootViewController() const { return root_; }
    void setRootViewController(Ref<UIViewController> controller);

    // The responder that takes text input in this window.
    UIResponder* firstResponder() const;
    void setFirstResponder(UIResponder* responder);

    // Delivers a touch event: recognisers, then the views.
    void sendEvent(const UIEvent& event);
    UIResponder* nextResponder() const override;

private:
    double level_ = kUIWindowLevelNormal;
    Weak<fd::Object> firstResponder_;
    Ref<UIViewController> root_;
};

} // namespace tov::ui
