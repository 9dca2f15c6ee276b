// The custom tab bar controller: children, the bar's place, and the transitions.
#include "widgets/tabbar/CustomTabBarController.h"

#include "uikit/UINavigationController.h"

#include <algorithm>
#include <map>

namespace tov {

namespace {

// The tab buttons of screen controllers, dropped with their controllers.
std::map<fd::Weak<fd::Object>, fd::Ref<CustomTabBarItem>, std::owner_less<>>& carriedItems()
{
    // The weak keys do not keep controllers alive. owner_less compares ownership rather than the
    // pointed-to object, so an entry keeps its place in the order after its controller is gone.
    static std::map<fd::Weak<fd::Object>, fd::Ref<CustomTabBarItem>, std::owner_less<>> items;
    return items;
}

} // namespace

fd::Ref<CustomTabBarItem> ct_tabBarItem(const ui::UIViewController& controller)
{
    TOV_ASSERT_MAIN();
    auto& items = carriedItems();
    // The map's key type is not const, hence the cast; the controller itself is not changed. It
    // must be owned by a shared pointer, or shared_from_this throws.
    auto found = items.find(fd::Weak<fd::Object>(std::const_pointer_cast<fd::Object>(controller.shared_from_this())));
    return found == items.end() ? nullptr : found->second;
}

void ct_setTabBarItem(ui::UIViewController& controller, fd::Ref<CustomTabBarItem> item)
{
    TOV_ASSERT_MAIN();
    auto& items = carriedItems();
    // Entries of destroyed controllers are cleared on each write, so their buttons may live on
    // until the next call here.
    std::erase_if(items, [](const auto& entry) { return entry.first.expired(); });
    items[fd::Weak<fd::Object>(controller.shared_from_this())] = std::move(item);
}

CustomTabBarController::CustomTabBarController(const std::shared_ptr<CustomTabBarControllerDelegate>& delegate)
    : delegate_(delegate)
{}

CustomTabBarController::~CustomTabBarController() = default;

CustomTabBar& CustomTabBarController::tabBar()
{
    // Made on first use, so items and a position can be given to the bar before the controller's
    // view loads.
    if (!tabBar_)
        tabBar_ = fd::make<CustomTabBar>(ui::Rect{});
    return *tabBar_;
}

ui::UIViewController* CustomTabBarController::selectedViewController() const
{
    return selectedIndex_ < viewControllers_.size() ? viewControllers_[selectedIndex_].get() : nullptr;
}

void CustomTabBarController::setSelectedViewController(const ui::UIViewController* controller)
{
    // A null or unknown controller leaves this value and so clears the selection. If a controller
    // is listed twice, the last place wins.
    std::size_t index = kNoSelection;
    for (std::size_t i = 0; i < viewControllers_.size(); ++i) {
        if (viewControllers_[i].get() == controller)
            index = i;
    }
    setSelectedIndex(index);
}

// Does no range check: updateUI treats an index past the children as no selection. Setting the
// current index again does nothing.
void CustomTabBarController::setSelectedIndex(std::size_t index)
{
    if (index == selectedIndex_)
        return;
    // updateUI and transition need both indexes, to find the outgoing child and the direction of
    // travel.
    oldSelectedIndex_ = selectedIndex_;
    selectedIndex_ = index;
    updateUI();
}

void CustomTabBarController::setTabBarItems(std::vector<fd::Ref<CustomTabBarItem>> items)
{
    if (items == tabBarItems_)
        return;
    // An old item may still be held elsewhere, for example in carriedItems, and would otherwise go
    // on reporting presses here.
    for (const auto& item : tabBarItems_)
        item->removeTarget(this, ui::UIControlEvents::TouchDown);
    tabBarItems_ = std::move(items);
    // The controller owns the items and the items keep the handler, so a strong reference in it
    // would form a cycle.
    fd::Weak<CustomTabBarController> weak = std::static_pointer_cast<CustomTabBarController>(shared_from_this());
    for (const auto& item : tabBarItems_) {
        item->addTarget(
            weak,
            [weak](ui::UIControl& sender, const ui::UIEvent*) {
                if (auto controller = weak.lock())
                    controller->handleItemPressed(static_cast<CustomTabBarItem&>(sender));
            },
            ui::UIControlEvents::TouchDown);
    }
    tabBar().setItems(tabBarItems_);
}

void CustomTabBarController::setTabBarPosition(CustomTabBarPosition position)
{
    if (position == tabBarPosition_)
        return;
    tabBarPosition_ = position;
    tabBar().setPosition(position);
    // Before the view loads there is nothing to place: loading it places the bar.
    if (!isViewLoaded())
        return;
    setupTabBarForPosition(position);
    // The bar has moved already; the children get their new frames in the layout pass, through
    // viewWillLayoutSubviews.
    view().setNeedsLayout();
}

bool CustomTabBarController::tabBarHidden() const
{
    // Also reports a bar view that was hidden directly. childViewControllerFrame looks at the flag
    // alone, so in that case the children still leave room for the bar.
    return tabBarHidden_ || (tabBar_ && tabBar_->isHidden());
}

void CustomTabBarController::setTabBarHidden(bool hidden, bool animated)
{
    if (hidden == tabBarHidden_)
        return;
    tabBarHidden_ = hidden;
    ui::UIViewController* selected = selectedViewController();
    if (!animated) {
        if (selected)
            selected->view().setFrame(childViewControllerFrame());
        layout();
        return;
    }
    // Keeps viewWillLayoutSubviews from calling layout, which would set the frames again in the
    // middle of the animation.
    animationActive_ = true;
    fd::Weak<CustomTabBarController> weak = std::static_pointer_cast<CustomTabBarController>(shared_from_this());
    // The first block captures locals by reference and so relies on running before this function
    // returns. The completion may run later, hence its weak reference.
    ui::UIView::animateWithDuration(
        double(0.3f),
        [&] {
            if (selected)
                selected->view().setFrame(childViewControllerFrame());
        },
        [weak](bool) {
            if (auto controller = weak.lock()) {
                controller->animationActive_ = false;
                controller->layout();
            }
        });
}

ui::Size CustomTabBarController::sizeOfItem(std::size_t index, CustomTabBarPosition position)
{
    auto delegate = delegate_.lock();
    // Without a delegate the size is empty, which also gives a bar with children no thickness.
    if (!delegate || index >= viewControllers_.size())
        return {};
    return delegate->sizeOfItemForViewController(*this, *viewControllers_[index], index, position);
}

double CustomTabBarController::widthOrHeightOfTabBarForPosition(CustomTabBarPosition position) const
{
    if (viewControllers_.empty())
        return kEmptyBarThickness;
    // The first child's item sets the thickness for the whole bar. If the delegate answers 80 by
    // 60, the bar is 80 wide at the left or right and 60 high at the top or bottom. The cast is
    // needed because the delegate receives a non-const controller.
    const ui::Size size = const_cast<CustomTabBarController*>(this)->sizeOfItem(0, position);
    const bool vertical = position == CustomTabBarPosition::Left || position == CustomTabBarPosition::Right;
    return vertical ? size.width : size.height;
}

ui::Rect CustomTabBarController::childViewControllerFrame() const
{
    // Uses viewIfLoaded so that asking for the frame does not load the view. With a view of 320 by
    // 480 and a bar of 50 at the bottom, the result is 320 by 430.
    const ui::Rect b = viewIfLoaded() ? viewIfLoaded()->bounds() : ui::Rect{};
    const double t = tabBarHidden_ ? 0 : widthOrHeightOfTabBarForPosition(tabBarPosition_);
    ui::EdgeInsets insets;
    switch (tabBarPosition_) {
    case CustomTabBarPosition::Top: insets.top = t; break;
    case CustomTabBarPosition::Right: insets.right = t; break;
    case CustomTabBarPosition::Bottom: insets.bottom = t; break;
    case CustomTabBarPosition::Left: insets.left = t; break;
    }
    return b.insetBy(insets);
}

void CustomTabBarController::setupTabBarForPosition(CustomTabBarPosition position)
{
    using Mask = ui::UIViewAutoresizing;
    const double t = widthOrHeightOfTabBarForPosition(position);
    const ui::Rect b = view().bounds();
    const double w = b.width(), h = b.height();
    CustomTabBar& bar = tabBar();
    // Each mask stretches the bar along its edge and leaves the margin on the far side flexible,
    // so the bar stays attached when the view resizes. On the right, a view 320 wide and a bar of
    // 60 put it at x = 260.
    switch (position) {
    case CustomTabBarPosition::Top:
        bar.setFrame(ui::Rect{{0, 0}, {w, t}});
        bar.setAutoresizingMask(Mask::FlexibleWidth | Mask::FlexibleBottomMargin);
        break;
    case CustomTabBarPosition::Right:
        bar.setFrame(ui::Rect{{w - t, 0}, {t, h}});
        bar.setAutoresizingMask(Mask::FlexibleLeftMargin | Mask::FlexibleHeight);
        break;
    case CustomTabBarPosition::Bottom:
        bar.setFrame(ui::Rect{{0, h - t}, {w, t}});
        bar.setAutoresizingMask(Mask::FlexibleWidth | Mask::FlexibleTopMargin);
        break;
    case CustomTabBarPosition::Left:
        bar.setFrame(ui::Rect{{0, 0}, {t, h}});
        bar.setAutoresizingMask(Mask::FlexibleRightMargin | Mask::FlexibleHeight);
        break;
    }
    bar.setNeedsLayout();
    // setTabBarItems can supply a list whose length differs from the children's, so the loop stops
    // at the shorter one.
    for (std::size_t i = 0; i < viewControllers_.size() && i < tabBarItems_.size(); ++i)
        tabBarItems_[i]->setSize(sizeOfItem(i, position));
}

void CustomTabBarController::layout()
{
    const ui::Rect frame = childViewControllerFrame();
    for (const auto& child : viewControllers_)
        child->view().setFrame(frame);
    setupTabBarForPosition(tabBarPosition_);
}

void CustomTabBarController::setViewControllers(std::vector<fd::Ref<ui::UIViewController>> controllers)
{
    if (controllers == viewControllers_)
        return;
    for (const auto& child : viewControllers_) {
        // UIKit's containment order: announce the removal, take the view out, then cut the parent
        // link. Checking isViewLoaded avoids loading a view only to remove it.
        child->willMoveToParentViewController(nullptr);
        if (child->isViewLoaded())
            child->view().removeFromSuperview();
        child->removeFromParentViewController();
    }
    std::vector<fd::Ref<CustomTabBarItem>> items;
    for (const auto& child : controllers) {
        auto item = ct_tabBarItem(*child);
        // A child without a button of its own gets a blank one, so that item i always belongs to
        // child i.
        items.push_back(item ? item : fd::make<CustomTabBarItem>());
    }
    setTabBarItems(std::move(items));
    viewControllers_ = std::move(controllers);
    // Taken after viewControllers_ is replaced, since the bar's thickness comes from the new first
    // child.
    const ui::Rect frame = childViewControllerFrame();
    for (const auto& child : viewControllers_) {
        addChildViewController(child);
        child->didMoveToParentViewController(this);
        child->view().setFrame(frame);
        child->view().setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth |
                                          ui::UIViewAutoresizing::FlexibleHeight);
        child->view().setClipsToBounds(true);
    }
    layout();
    if (selectedIndex_ == kNoSelection && !viewControllers_.empty()) {
        // The view goes in first, so when setSelectedIndex reaches showAlone it finds the child in
        // place and returns without an animation.
        view().insertSubviewBelow(viewControllers_[0]->viewRef(), tabBar_.get());
        setSelectedIndex(0);
        return;
    }
    updateUI();
}

void CustomTabBarController::updateUI()
{
    if (selectedIndex_ == kNoSelection || selectedIndex_ >= viewControllers_.size()) {
        tabBar().deselectSelectedItem();
        return;
    }
    tabBar().selectItemAtIndex(selectedIndex_);
    // With no usable previous child there is nothing to animate from, so the new one simply
    // appears.
    if (oldSelectedIndex_ == kNoSelection || oldSelectedIndex_ >= viewControllers_.size()) {
        showAlone(*viewControllers_[selectedIndex_]);
        return;
    }
    transition(*viewControllers_[oldSelectedIndex_], *viewControllers_[selectedIndex_]);
}

void CustomTabBarController::showAlone(ui::UIViewController& child)
{
    // A cleared selection leaves the last child's view up: the new child's takes its place.
    for (const auto& other : viewControllers_) {
        if (other.get() != &child && other->isViewLoaded() && other->view().superview() == &view())
            other->view().removeFromSuperview();
    }
    // A child that is already up keeps its frame and its place in the view order.
    if (child.view().superview() == &view())
        return;
    child.view().setFrame(childViewControllerFrame());
    view().insertSubviewBelow(child.viewRef(), tabBar_.get());
}

ui::UIViewAnimationOptions CustomTabBarController::currentActiveAnimationOptions() const
{
    switch (animation_) {
    case CustomTabBarAnimation::None: return ui::UIViewAnimationOptions::None;
    case CustomTabBarAnimation::CrossDissolve: return ui::UIViewAnimationOptions::TransitionCrossDissolve;
    case CustomTabBarAnimation::PageCurl:
        // Moving to a lower index turns the page back down; moving to a higher one curls it up.
        return selectedIndex_ < oldSelectedIndex_ ? ui::UIViewAnimationOptions::TransitionCurlDown
                                                  : ui::UIViewAnimationOptions::TransitionCurlUp;
    case CustomTabBarAnimation::Slide:
    case CustomTabBarAnimation::SlideAndShrink: return ui::UIViewAnimationOptions::LayoutSubviews;
    }
    return ui::UIViewAnimationOptions::None;
}

void CustomTabBarController::transition(ui::UIViewController& from, ui::UIViewController& to)
{
    const bool slides =
        animation_ == CustomTabBarAnimation::Slide || animation_ == CustomTabBarAnimation::SlideAndShrink;
    const bool shrinks = animation_ == CustomTabBarAnimation::SlideAndShrink;
    const bool fades = animation_ == CustomTabBarAnimation::CrossDissolve;
    const bool curls = animation_ == CustomTabBarAnimation::PageCurl;
    const bool forward = selectedIndex_ > oldSelectedIndex_;
    const bool vertical = tabBar().isVertical();
    const ui::Rect frame = childViewControllerFrame();
    ui::UIView& oldView = from.view();
    ui::UIView& newView = to.view();
    const double along = vertical ? frame.height() : frame.width();
    // Shifts along the bar's axis. With a horizontal bar and a frame 320 wide, going forward
    // starts the new view at +320 and ends the old one at -320.
    auto shifted = [&](const ui::Rect& r, double by) { return vertical ? r.offsetBy(0, by) : r.offsetBy(by, 0); };

    newView.setFrame(slides ? shifted(frame, forward ? along : -along) : frame);
    view().insertSubviewBelow(to.viewRef(), tabBar_.get());
    // A layout pass during the slide would put both views back at the resting frame.
    if (slides)
        animationActive_ = true;
    if (shrinks) {
        ui::UIView::animateWithDuration(kShrinkDuration, [&] {
            oldView.setTransform(ui::AffineTransform::scaling(0.98, 0.98));
            newView.setTransform(ui::AffineTransform::scaling(0.98, 0.98));
        });
    }
    // Blocks taps on the bar until finish runs, so that a tap cannot start a second transition
    // over this one.
    tabBar().setUserInteractionEnabled(false);
    fd::Weak<CustomTabBarController> weak = std::static_pointer_cast<CustomTabBarController>(shared_from_this());
    // Strong references keep both views alive until the completion, even if the children are
    // replaced meanwhile.
    fd::Ref<ui::UIView> oldRef = from.viewRef();
    fd::Ref<ui::UIView> newRef = to.viewRef();
    auto finish = [weak, oldRef, newRef, shrinks](bool) {
        auto controller = weak.lock();
        if (!controller)
            return;
        oldRef->removeFromSuperview();
        oldRef->setAlpha(1);
        controller->tabBar().setUserInteractionEnabled(true);
        // Without a shrink the transition ends here. Otherwise animationActive_ stays set while a
        // second animation scales the views back.
        if (!shrinks) {
            controller->animationActive_ = false;
            controller->tellDidSelect();
            return;
        }
        ui::UIView::animateWithDuration(
            kShrinkDuration,
            [&] {
                oldRef->setTransform({});
                newRef->setTransform({});
            },
            [weak, newRef](bool) {
                if (auto controller = weak.lock()) {
                    // In UIKit a view's frame is not meaningful under a scaling transform, so the
                    // resting frame is set once the transform is gone.
                    newRef->setFrame(controller->childViewControllerFrame());
                    controller->animationActive_ = false;
                    controller->tellDidSelect();
                }
            });
    };
    if (curls || fades) {
        // The old page rolls away over the new one, or fades out over it.
        ui::UIView::transitionFromView(oldView, newView, animationDuration(), currentActiveAnimationOptions(),
                                       std::move(finish));
        return;
    }
    // Slides and None come this way. For None the block changes nothing, but finish still removes
    // the old view and reports the selection.
    ui::UIView::animateWithDuration(
        animationDuration(), 0, currentActiveAnimationOptions(),
        [&] {
            if (slides) {
                // The new view must take the old one's frame before that is shifted; in the other
                // order it would follow the old view off screen.
                newView.setFrame(oldView.frame());
                oldView.setFrame(shifted(oldView.frame(), forward ? -along : along));
            }
        },
        std::move(finish));
}

// Called when a transition ends, so a child put up by showAlone is not reported. It reads the
// selection at that moment, not the one from when the transition began.
void CustomTabBarController::tellDidSelect()
{
    auto delegate = delegate_.lock();
    ui::UIViewController* selected = selectedViewController();
    if (delegate && delegate->answersDidSelect() && selected)
        delegate->didSelectViewController(*this, *selected, selectedIndex_);
}

void CustomTabBarController::handleItemPressed(CustomTabBarItem& item)
{
    const auto found = std::find_if(tabBarItems_.begin(), tabBarItems_.end(),
                                    [&](const auto& candidate) { return candidate.get() == &item; });
    const std::size_t index = std::size_t(found - tabBarItems_.begin());
    // An item with no child behind it, such as a third item over two children, does nothing.
    if (index >= viewControllers_.size())
        return;
    auto delegate = delegate_.lock();
    // The delegate is also asked when the pressed tab is already selected, so a refusal stops the
    // pop to the root as well.
    if (delegate && delegate->answersShouldSelect() &&
        !delegate->shouldSelectViewController(*this, *viewControllers_[index], index))
        return;
    if (index != selectedIndex_) {
        setSelectedIndex(index);
        return;
    }
    if (auto* navigation = dynamic_cast<ui::UINavigationController*>(viewControllers_[index].get()))
        navigation->popToRootViewControllerAnimated(true);
}

void CustomTabBarController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    CustomTabBar& bar = tabBar();
    // The bar may have been set up before the view loaded; for equal items or the same position
    // these calls return early.
    bar.setItems(tabBarItems_);
    bar.setPosition(tabBarPosition_);
    setupTabBarForPosition(tabBarPosition_);
    view().addSubview(tabBar_);
}

void CustomTabBarController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Marks the selected item again, because giving the bar new items does not set their selected
    // flags.
    if (selectedIndex_ != kNoSelection)
        tabBar().selectItemAtIndex(selectedIndex_);
}

void CustomTabBarController::viewWillLayoutSubviews()
{
    UIViewController::viewWillLayoutSubviews();
    // While a slide or a change of the bar's visibility runs, its completion restores the layout
    // instead.
    if (!animationActive_)
        layout();
}

std::vector<ui::UIViewController*> CustomTabBarController::appearanceChildren() const
{
    // Only the selected child counts as on screen, although layout loads and sizes the views of
    // all children.
    if (auto* selected = selectedViewController())
        return {selected};
    return {};
}

} // namespace tov
