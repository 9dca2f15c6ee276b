// Loading the view, appearance, containment and modal presentation.
#include "uikit/UIViewController.h"

#include "dispatch/Diagnostics.h"
#include "foundation/RuntimeDefinition.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIWindow.h"
#include "uikit/ViewAnimation.h"

#include <algorithm>

namespace tov::ui {

TOV_DEFINE_OBJECT(UIViewController);

namespace {

// Length of both the presentation and the dismissal, whether the view slides or fades.
constexpr double kPresentSeconds = 0.35;

} // namespace

UIViewController::UIViewController() = default;

// Clears the plain pointers that the view, the children and the presented controller keep to this
// one, as they may outlive it. Each is compared first, so a pointer that already names another
// controller is left alone.
UIViewController::~UIViewController()
{
    if (view_ && view_->viewDelegate() == this)
        view_->setViewDelegate(nullptr);
    for (const Ref<UIViewController>& child : children_) {
        if (child->parent_ == this)
            child->parent_ = nullptr;
    }
    if (presented_ && presented_->presenting_ == this)
        presented_->presenting_ = nullptr;
}

// Compares names up the runtime class chain. UIResponder is answered by name at the end, whether
// or not the chain has it.
bool UIViewController::isKindOfClass(std::string_view name) const
{
    for (const fd::Class* c = objectClass(); c; c = c->superclass()) {
        if (c->name() == name)
            return true;
    }
    return name == "UIResponder";
}

// Null for an unknown name or for a class that is no view controller; the test comes before
// create(), so no object of a foreign class is made.
Ref<UIViewController> UIViewController::controllerWithClassName(std::string_view name)
{
    const fd::Class* c = fd::Class::named(name);
    if (!c || !c->isSubclassOf(staticClass()))
        return nullptr;
    return std::dynamic_pointer_cast<UIViewController>(c->create());
}

// ---- the view ----------------------------------------------------------------------

UIView& UIViewController::view()
{
    return *viewRef();
}

// Loads the view on first use: loadView, then a plain screen-sized view if that set none, then
// viewDidLoad.
Ref<UIView> UIViewController::viewRef()
{
    TOV_ASSERT_MAIN();
    // loading_ stops recursion: a call from within loadView, before setView, gets an empty view
    // that is not stored instead of starting loadView again.
    if (view_ || loading_)
        return view_ ? view_ : fd::make<UIView>();
    loading_ = true;
    loadView();
    if (!view_)
        setView(fd::make<UIView>(UIScreen::mainScreen().bounds()));
    loading_ = false;
    // Holds the controller through viewDidLoad, which may drop the last outside reference.
    // shared_from_this needs an owner, so the view must not be asked for in a constructor.
    const Ref<fd::Object> keep = shared_from_this();
    viewDidLoad();
    return view_;
}

// Moves the responder link from the old view to the new one. Setting null returns the controller
// to the unloaded state, and the next view() loads again.
void UIViewController::setView(Ref<UIView> view)
{
    if (view_ && view_->viewDelegate() == this)
        view_->setViewDelegate(nullptr);
    view_ = std::move(view);
    if (view_)
        view_->setViewDelegate(this);
}

void UIViewController::loadView()
{
    setView(fd::make<UIView>(UIScreen::mainScreen().bounds()));
}

// The chain runs from the view to its controller (through viewDelegate) and from here to the
// view's superview. It reads view_ directly, so asking does not load a view.
UIResponder* UIViewController::nextResponder() const
{
    return view_ ? view_->superview() : nullptr;
}

// ---- title and items ----------------------------------------------------------------------

void UIViewController::setTitle(std::optional<std::string> title)
{
    title_ = std::move(title);
    // title_ is stored first because navigationItem() may create the item from it. A tab bar item
    // is updated only if it exists; one made later takes title_ in tabBarItem().
    navigationItem().setTitle(title_);
    if (tabBarItem_)
        tabBarItem_->setTitle(title_);
}

UINavigationItem& UIViewController::navigationItem()
{
    if (!navigationItem_)
        navigationItem_ = fd::make<UINavigationItem>(title_);
    return *navigationItem_;
}

UITabBarItem& UIViewController::tabBarItem()
{
    if (!tabBarItem_) {
        tabBarItem_ = fd::make<UITabBarItem>();
        tabBarItem_->setTitle(title_);
    }
    return *tabBarItem_;
}

// Takes the item with its own title; title_ is not copied into it. The enclosing tab bar
// controller, if any, is told so that it can take up the change.
void UIViewController::setTabBarItem(Ref<UITabBarItem> item)
{
    tabBarItem_ = std::move(item);
    if (auto* tabs = tabBarController())
        tabs->viewControllersChanged();
}

// ---- containment -------------------------------------------------------------------------------

void UIViewController::addChildViewController(const Ref<UIViewController>& child)
{
    if (!child || child.get() == this)
        return;
    if (child->parent_ == this)
        return;
    // A controller has at most one parent, so it leaves the old one before it is added here.
    child->removeFromParentViewController();
    // Sent while parent_ is still null. didMoveToParentViewController is not sent from here; as on
    // iOS, that is the container's part.
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    child->parent_ = this;
}

void UIViewController::removeFromParentViewController()
{
    UIViewController* parent = parent_;
    if (!parent)
        return;
    // The parent's list may hold the last reference, and the erase below would then destroy this
    // controller in the middle of the method.
    const Ref<fd::Object> keep = shared_from_this();
    auto& siblings = parent->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; }),
                   siblings.end());
    parent_ = nullptr;
    // Sent once parent_ is null, so the override already finds no parent. The view stays in its
    // superview; taking it out is up to the caller.
    didMoveToParentViewController(nullptr);
}

// Starts at the parent, so a navigation controller does not report itself, and the nearest one
// wins. The search also passes through other containers in between.
UINavigationController* UIViewController::navigationController() const
{
    for (const UIViewController* c = parent_; c; c = c->parent_) {
        if (auto* nav = dynamic_cast<const UINavigationController*>(c))
            return const_cast<UINavigationController*>(nav);
    }
    return nullptr;
}

UITabBarController* UIViewController::tabBarController() const
{
    for (const UIViewController* c = parent_; c; c = c->parent_) {
        if (auto* tabs = dynamic_cast<const UITabBarController*>(c))
            return const_cast<UITabBarController*>(tabs);
    }
    return nullptr;
}

// ---- appearance ---------------------------------------------------------------------------------

std::vector<UIViewController*> UIViewController::appearanceChildren() const
{
    std::vector<UIViewController*> out;
    if (!view_)
        return out;
    // Children take part only while their loaded view is inside this view, so a container's hidden
    // children get no appearance calls. view_ is read directly, to avoid loading views just to
    // test them.
    for (const Ref<UIViewController>& c : children_) {
        if (c->view_ && c->view_->isDescendantOfView(view_.get()))
            out.push_back(c.get());
    }
    return out;
}

// First half of a transition; endAppearanceTransition is the second. Repeating the current
// direction does nothing, but reversing is allowed: begin(true), begin(false), end gives
// viewWillAppear, viewWillDisappear, viewDidDisappear, with no viewDidAppear.
void UIViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    const Ref<fd::Object> keep = shared_from_this();
    if (appearing) {
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared)
            return;
        // The view is loaded first, so viewDidLoad comes before viewWillAppear.
        view();
        // Changed before the callback, so a nested call in the same direction returns at once.
        appearance_ = Appearance::Appearing;
        appearingAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared)
            return;
        appearance_ = Appearance::Disappearing;
        appearingAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // The list is built after this controller's own callback, so a child whose view was added in
    // viewWillAppear is included.
    for (UIViewController* child : appearanceChildren())
        child->beginAppearanceTransition(appearing, animated);
}

// Completes whatever begin started, with the animated flag stored then. If no transition is open
// it returns before reaching the children, so an extra call is harmless.
void UIViewController::endAppearanceTransition()
{
    const Ref<fd::Object> keep = shared_from_this();
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(appearingAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(appearingAnimated_);
    } else {
        return;
    }
    for (UIViewController* child : appearanceChildren())
        child->endAppearanceTransition();
}

// ---- modal presentation -----------------------------------------------------------------------------

UIViewController* UIViewController::presentationContext()
{
    // The outermost container presents for everything inside it: from a controller in a navigation
    // controller within a tab bar controller, the host is the tab bar controller.
    UIViewController* c = this;
    while (c->parent_)
        c = c->parent_;
    return c;
}

// presenting_ is set only on the controller that was itself presented, so one nested inside it
// finds the presenter by going up its parents.
UIViewController* UIViewController::presentingViewController() const
{
    for (const UIViewController* c = this; c; c = c->parent_) {
        if (c->presenting_)
            return c->presenting_;
    }
    return nullptr;
}

// Links both controllers, puts the new view over the host in the window and begins both appearance
// transitions; `finish` ends them, at once or when the animation is over.
void UIViewController::presentViewController(const Ref<UIViewController>& controller, bool animated,
                                             std::function<void()> completion)
{
    TOV_ASSERT_MAIN();
    UIViewController* host = presentationContext();
    UIWindow* window = host->view_ ? host->view_->window() : nullptr;
    // A host presents one controller at a time. To stack another, the call has to come from the
    // one already presented, which is its own context.
    if (!controller || host->presented_ || !window || controller->presenting_ || controller->parent_) {
        // A screen that waits for the completion must not wait forever.
        dispatch::reportProgrammingError("presentViewController: " +
                                         (controller ? controller->className() : std::string("nothing")) +
                                         " is not presented (the presenter is busy, not in a window, or it is "
                                         "shown elsewhere)");
        if (completion)
            completion();
        return;
    }
    const Ref<fd::Object> keep = host->shared_from_this();
    // Linked before the view is loaded, so viewDidLoad and viewWillAppear can already find the
    // presenter. The host owns the presented controller; the pointer back is a plain one.
    host->presented_ = controller;
    controller->presenting_ = host;
    const Ref<UIView> shown = controller->viewRef();
    const Rect full = window->bounds();
    shown->setFrame(full);
    window->addSubview(shown);
    host->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    // Laid out at full size before the start position is set, so the animation moves a finished
    // screen.
    shown->layoutIfNeeded();
    // The host may be released while the animation runs, so it is held weakly and its steps are
    // skipped when it is gone. The presented controller is captured strongly and lasts until
    // `finish` has run.
    Weak<fd::Object> weakHost = host->weak_from_this();
    auto finish = [weakHost, controller, completion = std::move(completion), animated] {
        // The check of presented_ below matters when a dismissal came before the animation ended:
        // the host's view is back in the window then and must stay.
        auto h = std::static_pointer_cast<UIViewController>(weakHost.lock());
        // Covered whole: the presenter's view leaves the window until the dismissal.
        if (h && h->view_ && h->presented_ == controller)
            h->view_->removeFromSuperview();
        if (h)
            h->endAppearanceTransition();
        controller->endAppearanceTransition();
        // Pairs with the two begin calls made for an animated presentation only; the counts would
        // go wrong without the test.
        if (animated) {
            UIApplication::sharedApplication().endIgnoringInteractionEvents();
            detail::endMotion();
        }
        if (completion)
            completion();
    };
    if (!animated) {
        finish();
        return;
    }
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    detail::beginMotion();
    if (controller->transition_ == UIModalTransitionStyle::CrossDissolve) {
        // The start value must apply at once, even if the caller presents from inside its own
        // animation block.
        UIView::performWithoutAnimation([&] { shown->setAlpha(0); });
        UIView::animateWithDuration(
            kPresentSeconds, 0, UIViewAnimationOptions::CurveEaseInOut, [&] { shown->setAlpha(1); },
            [finish](bool) { finish(); });
        return;
    }
    // The start position is one window height below: in a window of 320 by 480 the frame goes from
    // y 480 to y 0. The finished flag is ignored, since the transitions must be ended even when
    // the slide is cut short.
    UIView::performWithoutAnimation([&] { shown->setFrame(full.offsetBy(0, full.height())); });
    UIView::animateWithDuration(kPresentSeconds, 0, UIViewAnimationOptions::CurveEaseOut,
                                [&] { shown->setFrame(full); }, [finish](bool) { finish(); });
}

// A controller that has presented something dismisses that, and stays itself, even if it was
// presented too. Otherwise the request goes to its presenter.
void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    TOV_ASSERT_MAIN();
    // The presenter dismisses: this one, or the one that presented this one (or its ancestor).
    UIViewController* host = presented_ ? this : presentingViewController();
    if (!host)
        return;
    host->finishDismissal(animated, std::move(completion));
}

// Runs on the presenter. Where A presents B and B presents C, a call on A first has B dismiss C
// without animation, then takes B away, so only B is seen to move.
void UIViewController::finishDismissal(bool animated, std::function<void()> completion)
{
    const Ref<UIViewController> gone = presented_;
    if (!gone || !gone->view_)
        return;
    // What the presented one presents goes with it.
    if (gone->presented_)
        gone->finishDismissal(false, {});
    // Read after the nested dismissal on purpose: while B was covered its view was out of the
    // window, and dismissing C has just put it back.
    UIWindow* window = gone->view_->window();
    const Ref<fd::Object> keep = shared_from_this();
    if (window && view_) {
        // The presenter's view was out of the window while covered, so it gets the window's
        // present bounds again. It goes below the leaving view, which uncovers it as it moves or
        // fades.
        view_->setFrame(window->bounds());
        window->insertSubviewBelow(view_, gone->view_.get());
    }
    gone->beginAppearanceTransition(false, animated);
    beginAppearanceTransition(true, animated);
    Weak<fd::Object> weakSelf = weak_from_this();
    // Holds the dismissed controller strongly, since resetting presented_ may drop the last other
    // reference while its callbacks are still to run.
    auto finish = [weakSelf, gone, completion = std::move(completion), animated] {
        gone->view_->removeFromSuperview();
        // Faded out: whole again for its next presentation.
        gone->view_->setAlpha(1);
        auto self = std::static_pointer_cast<UIViewController>(weakSelf.lock());
        // The dismissed one still knows its presenter in its viewDidDisappear.
        gone->endAppearanceTransition();
        // Cleared before the presenter's viewDidAppear, so that it can present again from there.
        // The comparison leaves alone a controller presented in the meantime.
        if (self && self->presented_ == gone)
            self->presented_.reset();
        gone->presenting_ = nullptr;
        if (self)
            self->endAppearanceTransition();
        if (animated) {
            UIApplication::sharedApplication().endIgnoringInteractionEvents();
            detail::endMotion();
        }
        if (completion)
            completion();
    };
    if (!animated || !window) {
        finish();
        return;
    }
    UIApplication::sharedApplication().beginIgnoringInteractionEvents();
    detail::beginMotion();
    const Rect full = window->bounds();
    // The style belongs to the dismissed controller, so it leaves the way it came: faded out, or
    // slid down by one window height.
    const bool dissolves = gone->transition_ == UIModalTransitionStyle::CrossDissolve;
    UIView::animateWithDuration(
        kPresentSeconds, 0, dissolves ? UIViewAnimationOptions::CurveEaseInOut : UIViewAnimationOptions::CurveEaseIn,
        [&] {
            if (dissolves)
                gone->view_->setAlpha(0);
            else
                gone->view_->setFrame(full.offsetBy(0, full.height()));
        },
        [finish](bool) { finish(); });
}

} // namespace tov::ui
