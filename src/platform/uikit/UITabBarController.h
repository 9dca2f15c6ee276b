// Tab bar controllers: controllers side by side, one shown at a time above
// the tab bar, which shows each one's tab bar item. A tap on a tab selects
// its controller (the delegate may refuse); a tap on the selected tab of a
// navigation controller pops it to its root. The bar hides while the
// selected navigation stack holds a controller that hides the bottom bar.
#pragma once

#include "uikit/UITabBar.h"
#include "uikit/UIViewController.h"

namespace tov::ui {

class UITabBarController;

class UITabBarControllerDelegate {
public:
    virtual ~UITabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(UITabBarController&, UIViewController&) { return true; }
    virtual void didSelectViewController(UITabBarController&, UIViewController&) {}
};

class UITabBarController : public UIViewController, public UITabBarDelegate {
public:
    UITabBarController();
    ~UITabBarController() override;

    const std::vector<Ref<UIViewController>>& viewControllers() const { return controllers_; }
    void setViewControllers(std::vector<Ref<UIViewController>> controllers, bool animated = false);
    // -1 with no controllers.
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    UIViewController* selectedViewController() const;
    void setSelectedViewController(const UIViewController& controller);
    UITabBar& tabBar();
    UITabBarControllerDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const Weak<UITabBarControllerDelegate>& delegate) { delegate_ = delegate; }
    // Whether the bar is hidden for the selected navigation stack now.
    bool isBottomBarHidden() const;

    void loadView() override;
    std::vector<UIViewController*> appearanceChildren() const override;
    void tabBarDidSelectItem(UITabBar& bar, UITabBarItem& item) override;

    // ---- for the controllers inside ----
    void bottomBarChanged();
    void viewControllersChanged();

    TOV_OBJECT(UITabBarController, UIViewController)

private:
    class Container;
    void layoutContent();
    void showSelected(const Ref<UIViewController>& old);

    std::vector<Ref<UIViewController>> controllers_;
    Ref<UIViewController> shown_;
    Ref<UITabBar> bar_;
    Weak<UITabBarControllerDelegate> delegate_;
    int selected_ = -1;
};

} // namespace tov::ui
