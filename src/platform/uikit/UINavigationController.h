// Navigation controllers: a stack of controllers of which the top one is
// shown under the navigation bar; pushing slides the new one in from the
// right, popping slides the top one out (0.35 s on the program clock, no
// touches meanwhile). The bar shows the stack's navigation items; its back
// button pops. Changes made during a slide are shown when it ends.
#pragma once

#include "uikit/UINavigationBar.h"
#include "uikit/UIViewController.h"

namespace tov::ui {

class UINavigationController;

class UINavigationControllerDelegate {
public:
    virtual ~UINavigationControllerDelegate() = default;
    virtual void willShowViewController(UINavigationController&, UIViewController&, bool animated) { (void)animated; }
    virtual void didShowViewController(UINavigationController&, UIViewController&, bool animated) { (void)animated; }
};

class UINavigationController : public UIViewController, public UINavigationBarDelegate {
public:
    explicit UINavigationController(Ref<UIViewController> root = nullptr);
    ~UINavigationController() override;

    const std::vector<Ref<UIViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<Ref<UIViewController>> controllers, bool animated);
    UIViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // What the user sees: the top controller, or what it presents.
    UIViewController* visibleViewController() const;
    void pushViewController(const Ref<UIViewController>& controller, bool animated);
    // None when the root is on top.
    Ref<UIViewController> popViewControllerAnimated(bool animated);
    // The controllers popped, bottom first; none when it is not in the stack.
    std::vector<Ref<UIViewController>> popToViewController(const UIViewController& controller, bool animated);
    std::vector<Ref<UIViewController>> popToRootViewControllerAnimated(bool animated);

    UINavigationBar& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    UINavigationControllerDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UINavigationControllerDelegate>& delegate) { delegate_ = delegate; }
    // A slide is running.
    bool isTransitioning() const { return transitioning_; }

    void loadView() override;
    std::vector<UIViewController*> appearanceChildren() const override;
    bool navigationBarShouldPopItem(UINavigationBar& bar, UINavigationItem& item) override;

    TOV_OBJECT(UINavigationController, UIViewController)

private:
    class Container;
    void layoutContent();
    Rect contentFrame() const;
    void show(bool animated);
    void syncBar(bool animated);
    void releaseLeaving();

    std::vector<Ref<UIViewController>> stack_;
    std::vector<Ref<UIViewController>> leaving_;
    Ref<UIViewController> shown_;
    Ref<UINavigationBar> bar_;
    Weak<UINavigationControllerDelegate> delegate_;
    bool barHidden_ = false;
    bool transitioning_ = false;
    bool showAgain_ = false;
};

} // namespace tov::ui
