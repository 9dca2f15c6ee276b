// The stack, the bar, and the slides between controllers.
#include "uikit/UINavigationController.h"

#include "foundation/RuntimeDefinition.h"
#include "uikit/HeapTrim.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBarController.h"
#include "uikit/ViewAnimation.h"

#include <algorithm>
#include <utility>

namespace tov::ui {

// Shows the top of a stack of child controllers under a navigation bar. The methods that change
// the stack put removed controllers in leaving_ and lead to show, which copies the stack's items
// to the bar, swaps the old view for the new one, with a slide if asked for and visible, and at
// the end lets go of what left. While a slide runs, transitioning_ holds back further swaps and
// showAgain_ remembers that one is due. The bar and the view are made on first use, so the stack
// may be filled before either exists.
TOV_DEFINE_OBJECT(UINavigationController);

namespace {

constexpr double kSlideSeconds = 0.35;
// How far the controller underneath moves while the other slides over it.
constexpr double kUnderShift = 0.3;

} // namespace

// The controller's view: lays out the bar and the shown controller.
class UINavigationController::Container : public UIView {
public:
    Container(const Rect& frame, Weak<UINavigationController> owner) : UIView(frame), owner_(std::move(owner)) {}
    void layoutSubviews() override
    {
        if (auto owner = owner_.lock())
            owner->layoutContent();
    }

private:
    Weak<UINavigationController> owner_;
};

UINavigationController::UINavigationController(Ref<UIViewController> root)
{
    if (root) {
        addChildViewController(root);
        stack_.push_back(std::move(root));
    }
}

UINavigationController::~UINavigationController()
{
    if (bar_)
        bar_->setDelegate({});
}

UINavigationBar& UINavigationController::navigationBar()
{
    if (!bar_) {
        // Made here and not in the constructor, because shared_from_this needs an existing owner.
        // bar_ is set before syncBar, which returns at once without a bar and here picks up the
        // controllers already on the stack.
        bar_ = fd::make<UINavigationBar>(Rect{{0, 0}, {UIScreen::mainScreen().bounds().width(), UIScreen::mainScreen().navigationBarHeight()}});
        bar_->setDelegate(std::static_pointer_cast<UINavigationController>(shared_from_this()));
        syncBar(false);
    }
    return *bar_;
}

void UINavigationController::loadView()
{
    auto container = fd::make<Container>(UIScreen::mainScreen().bounds(),
                                         std::static_pointer_cast<UINavigationController>(shared_from_this()));
    container->setBackgroundColor(Color::white());
    // The view is set before show is called, as show stops early while no view is loaded. The bar
    // goes in first so that content can be inserted beneath it.
    setView(container);
    container->addSubview(navigationBar().ref());
    bar_->setHidden(barHidden_);
    show(false);
}

UIViewController* UINavigationController::visibleViewController() const
{
    if (UIViewController* presented = presentedViewController())
        return presented;
    return topViewController();
}

std::vector<UIViewController*> UINavigationController::appearanceChildren() const
{
    if (shown_ && shown_->isViewLoaded() && isViewLoaded())
        return {shown_.get()};
    return {};
}

// ---- the stack ------------------------------------------------------------------------

void UINavigationController::pushViewController(const Ref<UIViewController>& controller, bool animated)
{
    TOV_ASSERT_MAIN();
    // A null controller, or one already on the stack, is ignored.
    if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end())
        return;
    addChildViewController(controller);
    stack_.push_back(controller);
    controller->didMoveToParentViewController(this);
    show(animated);
}

Ref<UIViewController> UINavigationController::popViewControllerAnimated(bool animated)
{
    TOV_ASSERT_MAIN();
    if (stack_.size() < 2)
        return nullptr;
    Ref<UIViewController> popped = stack_.back();
    stack_.pop_back();
    popped->willMoveToParentViewController(nullptr);
    leaving_.push_back(popped);
    show(animated);
    return popped;
}

std::vector<Ref<UIViewController>> UINavigationController::popToViewController(const UIViewController& controller,
                                                                               bool animated)
{
    TOV_ASSERT_MAIN();
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const auto& c) { return c.get() == &controller; });
    if (it == stack_.end())
        return {};
    // Copied before the erase drops them. For a stack A, B, C, D and target B this takes C and D;
    // a target already on top gives an empty list and no transition.
    std::vector<Ref<UIViewController>> popped(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    for (const Ref<UIViewController>& c : popped) {
        c->willMoveToParentViewController(nullptr);
        leaving_.push_back(c);
    }
    if (!popped.empty())
        show(animated);
    return popped;
}

std::vector<Ref<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated)
{
    if (stack_.empty())
        return {};
    return popToViewController(*stack_.front(), animated);
}

void UINavigationController::setViewControllers(std::vector<Ref<UIViewController>> controllers, bool animated)
{
    TOV_ASSERT_MAIN();
    // Walks a copy, since willMoveToParentViewController can run controller code that changes
    // stack_.
    for (const Ref<UIViewController>& c : std::vector(stack_)) {
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
            c->willMoveToParentViewController(nullptr);
            leaving_.push_back(c);
        }
    }
    for (const Ref<UIViewController>& c : controllers)
        addChildViewController(c);
    stack_ = std::move(controllers);
    show(animated);
}

// Popped controllers keep their parent until the transition that took them
// off has ended (their viewDidDisappear may still reach the bar).
void UINavigationController::releaseLeaving()
{
    bool released = false;
    // leaving_ is emptied first, so a controller popped during the removals waits for a later
    // call. One that is back on the stack or has another parent by now is left alone.
    for (const Ref<UIViewController>& c : std::exchange(leaving_, {})) {
        if (c->parentViewController() == this && std::find(stack_.begin(), stack_.end(), c) == stack_.end()) {
            c->removeFromParentViewController();
            released = true;
        }
    }
    // What a closed screen held (a list's thousands of rows) is freed once
    // its transition lets it go: the heap's pages left free then go back to
    // the system, not kept resident beside what the next screens hold.
    if (released)
        trimHeapSoon();
}

void UINavigationController::syncBar(bool animated)
{
    if (!bar_)
        return;
    std::vector<Ref<UINavigationItem>> items;
    for (const Ref<UIViewController>& c : stack_)
        items.push_back(std::static_pointer_cast<UINavigationItem>(c->navigationItem().shared_from_this()));
    bar_->setItems(std::move(items), animated);
}

bool UINavigationController::navigationBarShouldPopItem(UINavigationBar&, UINavigationItem&)
{
    // The stack pops, and the bar's items follow it.
    popViewControllerAnimated(true);
    // The pop has already given the bar the shorter list through syncBar, so true would make the
    // bar pop a second item.
    return false;
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool animated)
{
    barHidden_ = hidden;
    if (!bar_ || !isViewLoaded())
        return;
    if (!animated || !viewIfLoaded()->window()) {
        bar_->setHidden(hidden);
        layoutContent();
        return;
    }
    // The bar slides up out of sight, or down into it.
    const Rect shown = bar_->frame();
    // A bar at y 20 and 44 high moves up by 64, so its bottom edge ends at 0.
    const Rect away = shown.offsetBy(0, -shown.maxY());
    bar_->setHidden(false);
    UIView::performWithoutAnimation([&] { bar_->setFrame(hidden ? shown : away); });
    Weak<fd::Object> weak = weak_from_this();
    UIView::animateWithDuration(
        0.2,
        [&] {
            // The bar moves first because contentFrame reads its bottom edge when the bar is being
            // shown.
            bar_->setFrame(hidden ? away : shown);
            if (shown_ && shown_->isViewLoaded())
                shown_->view().setFrame(contentFrame());
        },
        [weak, hidden](bool) {
            auto self = std::static_pointer_cast<UINavigationController>(weak.lock());
            // A later call may have reversed the choice while this slide ran; then that call's
            // state stands.
            if (self && self->barHidden_ == hidden)
                self->bar_->setHidden(hidden);
        });
}

// ---- layout --------------------------------------------------------------------------------

Rect UINavigationController::contentFrame() const
{
    const Rect b = viewIfLoaded() ? viewIfLoaded()->bounds() : UIScreen::mainScreen().bounds();
    double top = 0;
    if (!barHidden_ && bar_) {
        // Content starts at the top if its controller extends under the top edge and either the
        // bar is translucent or the controller accepts opaque bars. Otherwise a bar from y 20 to
        // 64 in a view 568 high leaves 504 points from y 64.
        const bool under = shown_ && any(shown_->edgesForExtendedLayout() & UIRectEdge::Top) &&
                           (bar_->isTranslucent() || shown_->extendedLayoutIncludesOpaqueBars());
        top = under ? 0 : bar_->frame().maxY();
    }
    return {{0, top}, {b.width(), std::max(0.0, b.height() - top)}};
}

void UINavigationController::layoutContent()
{
    if (!isViewLoaded())
        return;
    UIView& v = *viewIfLoaded();
    // Under the status bar the bar starts below it, its background reaching up.
    double statusBar = UIApplication::sharedApplication().statusBarFrame().height();
    // Only the part of the status bar that overlaps the view counts: with 20 points of status bar,
    // a view at window y 0 gets 20 and one at y 20 gets 0.
    if (v.window())
        statusBar = std::max(0.0, statusBar - v.convertPointToView({0, 0}, nullptr).y);
    bar_->setFrame({{0, statusBar}, {v.bounds().width(), UIScreen::mainScreen().navigationBarHeight()}});
    bar_->setBackgroundExtension(statusBar);
    // During a slide the animation owns the frames, and setting one here would break into it.
    if (!transitioning_ && shown_ && shown_->isViewLoaded())
        shown_->view().setFrame(contentFrame());
}

void UINavigationController::show(bool animated)
{
    syncBar(animated && isViewLoaded() && viewIfLoaded()->window());
    if (auto* tabs = tabBarController())
        tabs->bottomBarChanged();
    // With no view there is nothing to swap yet; loadView calls show again later.
    if (!isViewLoaded()) {
        releaseLeaving();
        return;
    }
    // Several changes during a slide end in one unanimated swap to whatever is on top when it
    // finishes.
    if (transitioning_) {
        showAgain_ = true;
        return;
    }
    const Ref<UIViewController> target = stack_.empty() ? nullptr : stack_.back();
    if (target == shown_) {
        releaseLeaving();
        return;
    }
    const Ref<UIViewController> old = shown_;
    // Set before contentFrame is used below, which asks shown_ about its edges.
    shown_ = target;
    const bool visible = isVisible();
    animated = animated && visible && old && target && viewIfLoaded()->window();
    // Forward when the old one stays in the stack (it goes under the new one).
    const bool forward = !old || std::find(stack_.begin(), stack_.end(), old) != stack_.end();
    const Ref<fd::Object> keep = shared_from_this();
    if (target) {
        if (UINavigationControllerDelegate* d = delegate())
            d->willShowViewController(*this, *target, animated);
        const Ref<UIView> incoming = target->viewRef();
        // On a pop the incoming view goes beneath the one sliding away, which uncovers it;
        // otherwise it goes above the old content, just beneath the bar.
        if (old && old->isViewLoaded() && !forward)
            viewIfLoaded()->insertSubviewBelow(incoming, old->viewIfLoaded().get());
        else
            viewIfLoaded()->insertSubviewBelow(incoming, bar_.get());
        incoming->setFrame(contentFrame());
    }
    if (visible) {
        if (old)
            old->beginAppearanceTransition(false, animated);
        if (target)
            target->beginAppearanceTransition(true, animated);
    }
    Weak<fd::Object> weak = weak_from_this();
    // The two controllers are captured strongly so that their appearance calls can be finished,
    // this one weakly so that a running slide does not keep it alive. Appearance, ignored events
    // and motion are ended before the check of self, because each was begun earlier and must be
    // matched even if this controller is gone.
    auto finish = [weak, old, target, visible, animated] {
        auto self = std::static_pointer_cast<UINavigationController>(weak.lock());
        if (old && old->isViewLoaded() && (!self || self->shown_ != old))
            old->viewIfLoaded()->removeFromSuperview();
        if (visible) {
            if (old)
                old->endAppearanceTransition();
            if (target)
                target->endAppearanceTransition();
        }
        if (animated) {
            UIApplication::sharedApplication().endIgnoringInteractionEvents();
            detail::endMotion();
        }
        if (!self)
            return;
        // Cleared before the delegate call, so that a push made there can start its own
        // transition.
        self->transitioning_ = false;
        if (target)
            if (UINavigationControllerDelegate* d = self->delegate())
                d->didShowViewController(*self, *target, animated);
        if (self->showAgain_) {
            self->showAgain_ = false;
            self->show(false);
            return;
        }
        self->releaseLeaving();
    };
    if (!animated) {
        finish();
        return;
    }
    transitioning_ = true;
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    detail::beginMotion();
    const Rect frame = contentFrame();
    const double w = frame.width();
    UIView& in = target->view();
    UIView& out = old->view();
    // With a width of 320 a push starts the new view at x 320 and moves the old one to -96; a pop
    // starts the new one at -96 and moves the old one to 320.
    UIView::performWithoutAnimation(
        [&] { in.setFrame(forward ? frame.offsetBy(w, 0) : frame.offsetBy(-w * kUnderShift, 0)); });
    UIView::animateWithDuration(
        kSlideSeconds, 0, UIViewAnimationOptions::CurveEaseInOut,
        [&] {
            in.setFrame(frame);
            out.setFrame(forward ? frame.offsetBy(-w * kUnderShift, 0) : frame.offsetBy(w, 0));
        },
        [finish](bool) { finish(); });
}

} // namespace tov::ui
