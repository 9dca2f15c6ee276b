// Selecting tabs and laying out the selected controller above the bar.
#include "uikit/UITabBarController.h"

#include "foundation/RuntimeDefinition.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"

#include <algorithm>

namespace tov::ui {

// Keeps a list of child controllers, an index into it, and a tab bar whose items mirror the list.
// Selecting, by tap or by code, changes the index and the bar first; showSelected then swaps the
// views and layoutContent places them. The shown controller is tracked apart from the index,
// because the index can change before the view is loaded; loadView catches up.
TOV_DEFINE_OBJECT(UITabBarController);

// The controller's root view, which passes each layout to the controller. The reference back is
// weak, since the controller holds this view.
class UITabBarController::Container : public UIView {
public:
    Container(const Rect& frame, Weak<UITabBarController> owner) : UIView(frame), owner_(std::move(owner)) {}
    void layoutSubviews() override
    {
        if (auto owner = owner_.lock())
            owner->layoutContent();
    }

private:
    Weak<UITabBarController> owner_;
};

UITabBarController::UITabBarController() = default;

UITabBarController::~UITabBarController()
{
    if (bar_)
        bar_->setDelegate({});
}

UITabBar& UITabBarController::tabBar()
{
    if (!bar_) {
        bar_ = fd::make<UITabBar>(Rect{{0, 0}, {UIScreen::mainScreen().bounds().width(), UIScreen::mainScreen().tabBarHeight()}});
        // Needs a shared owner, so the bar is made on first use and not in the constructor.
        // Controllers set earlier are filled in just below, once bar_ exists.
        bar_->setDelegate(std::static_pointer_cast<UITabBarController>(shared_from_this()));
        viewControllersChanged();
    }
    return *bar_;
}

void UITabBarController::loadView()
{
    auto container = fd::make<Container>(UIScreen::mainScreen().bounds(),
                                         std::static_pointer_cast<UITabBarController>(shared_from_this()));
    container->setBackgroundColor(Color::white());
    setView(container);
    // The bar goes in before showSelected, which inserts the content below it.
    container->addSubview(tabBar().ref());
    showSelected(nullptr);
}

void UITabBarController::setViewControllers(std::vector<Ref<UIViewController>> controllers, bool)
{
    TOV_ASSERT_MAIN();
    const Ref<UIViewController> old = shown_;
    // Walks a copy, so the loop stays valid if removing a child alters the list.
    for (const Ref<UIViewController>& c : std::vector(controllers_))
        c->removeFromParentViewController();
    controllers_ = std::move(controllers);
    for (const Ref<UIViewController>& c : controllers_)
        addChildViewController(c);
    if (controllers_.empty())
        selected_ = -1;
    else
        selected_ = std::clamp(selected_, 0, static_cast<int>(controllers_.size()) - 1);
    viewControllersChanged();
    showSelected(old);
}

void UITabBarController::viewControllersChanged()
{
    if (!bar_)
        return;
    std::vector<Ref<UITabBarItem>> items;
    for (const Ref<UIViewController>& c : controllers_)
        items.push_back(std::static_pointer_cast<UITabBarItem>(c->tabBarItem().shared_from_this()));
    bar_->setItems(items);
    // Items are made anew for the bar, so the selection is set again after them.
    if (selected_ >= 0)
        bar_->setSelectedItem(items[static_cast<std::size_t>(selected_)]);
}

UIViewController* UITabBarController::selectedViewController() const
{
    return selected_ >= 0 ? controllers_[static_cast<std::size_t>(selected_)].get() : nullptr;
}

void UITabBarController::setSelectedIndex(int index)
{
    TOV_ASSERT_MAIN();
    // An index out of range or already selected changes nothing.
    if (index < 0 || index >= static_cast<int>(controllers_.size()) || index == selected_)
        return;
    const Ref<UIViewController> old = shown_;
    selected_ = index;
    if (bar_)
        bar_->setSelectedItem(std::static_pointer_cast<UITabBarItem>(
            controllers_[static_cast<std::size_t>(index)]->tabBarItem().shared_from_this()));
    showSelected(old);
}

void UITabBarController::setSelectedViewController(const UIViewController& controller)
{
    auto it = std::find_if(controllers_.begin(), controllers_.end(), [&](const auto& c) { return c.get() == &controller; });
    if (it != controllers_.end())
        setSelectedIndex(static_cast<int>(it - controllers_.begin()));
}

std::vector<UIViewController*> UITabBarController::appearanceChildren() const
{
    // Just the shown child takes part in appearance changes, and only once both views are loaded.
    if (shown_ && shown_->isViewLoaded() && isViewLoaded())
        return {shown_.get()};
    return {};
}

void UITabBarController::showSelected(const Ref<UIViewController>& old)
{
    // Before loading, shown_ stays as it was; loadView calls again with no old controller.
    if (!isViewLoaded())
        return;
    const Ref<UIViewController> target = selected_ >= 0 ? controllers_[static_cast<std::size_t>(selected_)] : nullptr;
    shown_ = target;
    // The same controller stays in place: no view is moved and no appearance callback runs.
    if (old == target) {
        layoutContent();
        return;
    }
    const bool visible = isVisible();
    const Ref<fd::Object> keep = shared_from_this();
    if (target) {
        // Asking for the view loads it if needed; it goes under the bar so that the bar stays on
        // top.
        const Ref<UIView> incoming = target->viewRef();
        viewIfLoaded()->insertSubviewBelow(incoming, bar_.get());
    }
    // Both transitions begin before the old view leaves and end only after the new one has its
    // frame.
    if (visible) {
        if (old)
            old->beginAppearanceTransition(false, false);
        if (target)
            target->beginAppearanceTransition(true, false);
    }
    // A callback above may have selected the old controller again; shown_ then names it, and its
    // view must stay.
    if (old && old->isViewLoaded() && old != shown_)
        old->viewIfLoaded()->removeFromSuperview();
    layoutContent();
    if (visible) {
        if (old)
            old->endAppearanceTransition();
        if (target)
            target->endAppearanceTransition();
    }
}

void UITabBarController::tabBarDidSelectItem(UITabBar&, UITabBarItem& item)
{
    auto it = std::find_if(controllers_.begin(), controllers_.end(),
                           [&](const auto& c) { return c->tabBarItemIfMade().get() == &item; });
    if (it == controllers_.end())
        return;
    // Holds the controller through the delegate calls, which may replace the list.
    const Ref<UIViewController> chosen = *it;
    const Ref<fd::Object> keep = shared_from_this();
    if (UITabBarControllerDelegate* d = delegate(); d && !d->shouldSelectViewController(*this, *chosen)) {
        // Refused: the bar shows the selection it had.
        viewControllersChanged();
        return;
    }
    // A tap on the current tab pops a navigation controller to its root instead of selecting.
    if (chosen == shown_) {
        if (auto* nav = dynamic_cast<UINavigationController*>(chosen.get()))
            nav->popToRootViewControllerAnimated(true);
    } else {
        setSelectedIndex(static_cast<int>(it - controllers_.begin()));
    }
    // Asked for again, as the delegate may have changed meanwhile. It is told of a repeated tap
    // too.
    if (UITabBarControllerDelegate* d = delegate())
        d->didSelectViewController(*this, *chosen);
}

bool UITabBarController::isBottomBarHidden() const
{
    auto* nav = dynamic_cast<const UINavigationController*>(selectedViewController());
    if (!nav)
        return false;
    const auto& stack = nav->viewControllers();
    // One such controller anywhere in the stack hides the bar, so it stays hidden while more are
    // pushed on top.
    return std::any_of(stack.begin(), stack.end(), [](const auto& c) { return c->hidesBottomBarWhenPushed(); });
}

void UITabBarController::bottomBarChanged()
{
    if (!isViewLoaded())
        return;
    layoutContent();
}

void UITabBarController::layoutContent()
{
    if (!isViewLoaded() || !bar_)
        return;
    const Rect b = viewIfLoaded()->bounds();
    const bool hidden = isBottomBarHidden();
    bar_->setHidden(hidden);
    bar_->setFrame({{0, b.height() - UIScreen::mainScreen().tabBarHeight()}, {b.width(), UIScreen::mainScreen().tabBarHeight()}});
    if (!shown_ || !shown_->isViewLoaded())
        return;
    // Content reaches under the bar when the bar is hidden, or when the controller extends to the
    // bottom edge and the bar is translucent or opaque bars are included. In a view 568 high with
    // a bar of 49 it gets 568 then, else 519.
    const bool under = hidden || (any(shown_->edgesForExtendedLayout() & UIRectEdge::Bottom) &&
                                  (bar_->isTranslucent() || shown_->extendedLayoutIncludesOpaqueBars()));
    shown_->view().setFrame({{0, 0}, {b.width(), under ? b.height() : b.height() - UIScreen::mainScreen().tabBarHeight()}});
}

} // namespace tov::ui
