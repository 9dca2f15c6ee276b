// View controllers: each owns a root view, made on first access (loadView,
// then viewDidLoad), and hears when that view appears and disappears and
// when it lays out. Controllers contain others (navigation, tab bar, and
// custom containers) and present others modally over the whole window.
//
// Appearance: every transition calls each controller's will- and
// did-appear or disappear once, in this order: the one leaving "will
// disappear", the one coming "will appear", then (after the animation, if
// any) the one leaving "did disappear" and the one coming "did appear".
// A container calls its visible children right after itself.
//
// Controllers take part in the runtime (TOV_OBJECT), so a screen can be made
// by its class name. Interface files are not read: a screen builds its views
// in code (loadView or viewDidLoad).
#pragma once

#include "foundation/Runtime.h"
#include "uikit/UIResponder.h"
#include "uikit/UIView.h"

#include <functional>
#include <string_view>
#include <vector>

namespace tov::ui {

class UINavigationItem;
class UITabBarItem;
class UINavigationController;
class UITabBarController;

enum class UIRectEdge : std::uint32_t { None = 0, Top = 1, Left = 2, Bottom = 4, Right = 8, All = 15 };
TOV_UI_FLAGS(UIRectEdge)

enum class UIStatusBarStyle { Default = 0, LightContent = 1 };

// How a presented controller's view comes and goes, numbered as the phone numbers them.
enum class UIModalTransitionStyle { CoverVertical = 0, CrossDissolve = 2 };

class UIViewController : public UIResponder {
public:
    UIViewController();
    ~UIViewController() override;
    std::string className() const override { return fd::Object::className(); }
    bool isKindOfClass(std::string_view name) const override;

    // A new controller of the registered class of that name (null when there
    // is none or it is not a controller).
    static Ref<UIViewController> controllerWithClassName(std::string_view name);

    // ---- the view ----------------------------------------------------------------
    // Made on first access.
    UIView& view();
    Ref<UIView> viewRef();
    const Ref<UIView>& viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(Ref<UIView> view);
    // Makes the root view: a plain view of the screen's size.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    // Around each layout of the root view.
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // ---- title and items -----------------------------------------------------------------
    const std::optional<std::string>& title() const { return title_; }
    // Also the navigation item's title, and the tab bar item's once it exists.
    void setTitle(std::optional<std::string> title);
    UINavigationItem& navigationItem();
    UITabBarItem& tabBarItem();
    const Ref<UITabBarItem>& tabBarItemIfMade() const { return tabBarItem_; }
    void setTabBarItem(Ref<UITabBarItem> item);
    // Pushed on a navigation stack, the tab bar hides.
    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBar_ = hides; }

    // ---- containment ---------------------------------------------------------------------
    UIViewController* parentViewController() const { return parent_; }
    const std::vector<Ref<UIViewController>>& childViewControllers() const { return children_; }
    // Calls the child's willMoveToParentViewController.
    void addChildViewController(const Ref<UIViewController>& child);
    // Calls didMoveToParentViewController(nullptr).
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(UIViewController* parent) { (void)parent; }
    virtual void didMoveToParentViewController(UIViewController* parent) { (void)parent; }
    // The nearest ancestor of that kind (or this one).
    UINavigationController* navigationController() const;
    UITabBarController* tabBarController() const;

    // ---- modal presentation ------------------------------------------------------------------
    // Covers the window with the controller's view, animated by its
    // transition style: sliding up, or fading in. The controller that
    // presents is this one's top ancestor; one that already presents
    // another presents nothing more.
    void presentViewController(const Ref<UIViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents, or this controller (its
    // ancestor) when it is the presented one.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    UIViewController* presentedViewController() const { return presented_.get(); }
    // For a presented controller and the controllers inside it: who presented it.
    UIViewController* presentingViewController() const;
    // How this controller is presented and dismissed with animation.
    UIModalTransitionStyle modalTransitionStyle() const { return transition_; }
    void setModalTransitionStyle(UIModalTransitionStyle style) { transition_ = style; }

    // ---- appearance -------------------------------------------------------------------------
    // For containers: starts or ends a transition of this controller's view
    // (each callback at most once per transition).
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    // The children whose appearance follows this controller's (the visible ones).
    virtual std::vector<UIViewController*> appearanceChildren() const;
    bool isVisible() const { return appearance_ == Appearance::Appeared; }

    // ---- layout settings ------------------------------------------------------------------------
    // The edges along which the view reaches under bars (all by default).
    UIRectEdge edgesForExtendedLayout() const { return edges_; }
    void setEdgesForExtendedLayout(UIRectEdge edges) { edges_ = edges; }
    // Whether it also reaches under opaque bars.
    bool extendedLayoutIncludesOpaqueBars() const { return underOpaqueBars_; }
    void setExtendedLayoutIncludesOpaqueBars(bool includes) { underOpaqueBars_ = includes; }
    virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }

    // The next responder of the root view: the view's superview.
    UIResponder* nextResponder() const override;

    // ---- for the view layer ----
    void rootViewWillLayout() { viewWillLayoutSubviews(); }
    void rootViewDidLayout() { viewDidLayoutSubviews(); }
    // The parent link set by containers that manage children themselves.
    void setParent(UIViewController* parent) { parent_ = parent; }

    TOV_OBJECT(UIViewController, fd::Object)

protected:
    // The root-most controller that presents for this one.
    UIViewController* presentationContext();

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    void finishDismissal(bool animated, std::function<void()> completion);

    Ref<UIView> view_;
    std::optional<std::string> title_;
    Ref<UINavigationItem> navigationItem_;
    Ref<UITabBarItem> tabBarItem_;
    UIViewController* parent_ = nullptr;
    std::vector<Ref<UIViewController>> children_;
    Ref<UIViewController> presented_;
    UIViewController* presenting_ = nullptr;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearingAnimated_ = false;
    bool loading_ = false;
    bool hidesBottomBar_ = false;
    bool underOpaqueBars_ = false;
    UIRectEdge edges_ = UIRectEdge::All;
    UIModalTransitionStyle transition_ = UIModalTransitionStyle::CoverVertical;
};

} // namespace tov::ui
