// Windows and the delivery of touch events.
#include "uikit/UIWindow.h"

#include "uikit/Display.h"
#include "uikit/GestureArbiter.h"
#include "uikit/UIApplication.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewController.h"

#include <algorithm>

namespace tov::ui {

// Ties a window to the display, to its root controller and to the touches meant for it. Showing or
// hiding tells the display first, then runs the root controller's appearance transition; swapping
// controllers runs one for the old and one for the new. An event passes through the gesture
// recognisers, then the shared arbiter settles them, and only then do the views get the touches
// that are not held back.
UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen().bounds()) {}

UIWindow::UIWindow(const Rect& frame) : UIView(frame)
{
    // A window is its own window.
    window_ = this;
    // Set on the layer and not through setHidden, so the display is not told about a window that
    // was never shown.
    layer().setHidden(true);
}

UIWindow::~UIWindow()
{
    // The subviews leave while this is still a window they can ask.
    for (const Ref<UIView>& sub : std::vector<Ref<UIView>>(subviews_))
        sub->moveToWindow(nullptr);
    window_ = nullptr;
}

void UIWindow::setHidden(bool hidden)
{
    // Without a change nobody is told, so calling makeKeyAndVisible on a shown window starts no
    // second appearance transition.
    if (hidden == isHidden())
        return;
    UIView::setHidden(hidden);
    if (hidden)
        Display::shared().windowDidHide(this);
    else
        Display::shared().windowDidShow(this);
    if (root_) {
        // Held locally because the controller's callbacks may replace root_ before the transition
        // has ended.
        const Ref<UIViewController> root = root_;
        root->beginAppearanceTransition(!hidden, false);
        // Laid out between the two halves, so the root view has the window's size before its
        // appearance ends.
        if (!hidden)
            layoutIfNeeded();
        root->endAppearanceTransition();
    }
}

void UIWindow::setRootViewController(Ref<UIViewController> controller)
{
    TOV_ASSERT_MAIN();
    if (controller == root_)
        return;
    // root_ names the new controller before any callback runs, so a callback that asks for the
    // root gets the new one.
    const Ref<UIViewController> old = std::move(root_);
    root_ = std::move(controller);
    const bool shown = !isHidden();
    if (old && shown)
        old->beginAppearanceTransition(false, false);
    if (root_) {
        const Ref<UIView> v = root_->viewRef();
        v->setFrame(bounds());
        addSubview(v);
        if (shown)
            root_->beginAppearanceTransition(true, false);
    }
    // The old view is taken out only if it is still here; it may never have been loaded, or may
    // have moved to another parent.
    if (old && old->isViewLoaded() && old->viewIfLoaded()->superview() == this)
        old->viewIfLoaded()->removeFromSuperview();
    if (shown)
        layoutIfNeeded();
    if (old && shown)
        old->endAppearanceTransition();
    if (root_ && shown)
        root_->endAppearanceTransition();
}

void UIWindow::layoutSubviews()
{
    // Asking isViewLoaded first keeps a layout pass from loading the view.
    if (root_ && root_->isViewLoaded() && root_->viewIfLoaded()->superview() == this)
        root_->viewIfLoaded()->setFrame(bounds());
}

void UIWindow::makeKeyAndVisible()
{
    setHidden(false);
    makeKeyWindow();
}

void UIWindow::makeKeyWindow()
{
    UIApplication::sharedApplication().setKeyWindow(this);
}

bool UIWindow::isKeyWindow() const
{
    return UIApplication::sharedApplication().keyWindow() == this;
}

void UIWindow::setWindowLevel(double level)
{
    level_ = level;
    Display::shared().windowLevelDidChange();
}

UIResponder* UIWindow::firstResponder() const
{
    return dynamic_cast<UIResponder*>(firstResponder_.lock().get());
}

void UIWindow::setFirstResponder(UIResponder* responder)
{
    // Held weakly: the window does not keep the responder alive, and firstResponder gives null
    // once it is gone.
    firstResponder_ = responder ? responder->weak_from_this() : Weak<fd::Object>();
}

UIResponder* UIWindow::nextResponder() const
{
    return &UIApplication::sharedApplication();
}

namespace {

bool isDone(UIGestureRecognizerState s)
{
    return s == UIGestureRecognizerState::Ended || s == UIGestureRecognizerState::Cancelled ||
           s == UIGestureRecognizerState::Failed;
}

void feed(UIGestureRecognizer& r, UITouchPhase phase, const TouchSet& touches, const UIEvent& event)
{
    switch (phase) {
    case UITouchPhase::Began: r.touchesBegan(touches, event); break;
    case UITouchPhase::Ended: r.touchesEnded(touches, event); break;
    case UITouchPhase::Cancelled: r.touchesCancelled(touches, event); break;
    // Stationary would land here too, but sendEvent drops those touches beforehand.
    default: r.touchesMoved(touches, event); break;
    }
}

} // namespace

void UIWindow::sendEvent(const UIEvent& event)
{
    TOV_ASSERT_MAIN();
    // A handler may let go of the last reference to this window while the event is still being
    // delivered.
    const Ref<UIView> keep = ref();
    TouchSet changed;
    for (const Ref<UITouch>& t : event.allTouches()) {
        if (t->window() == this && t->phase() != UITouchPhase::Stationary)
            changed.push_back(t);
    }
    if (changed.empty())
        return;
    auto& arbiter = detail::GestureArbiter::shared();

    // Recognisers see the touches first.
    std::vector<Ref<UIGestureRecognizer>> involved;
    // A recogniser shared by several touches is listed once, in the order first met.
    for (const Ref<UITouch>& t : changed) {
        for (const Ref<UIGestureRecognizer>& r : t->gestureRecognizers()) {
            if (std::find(involved.begin(), involved.end(), r) == involved.end())
                involved.push_back(r);
        }
    }
    for (const Ref<UIGestureRecognizer>& r : involved) {
        if (!r->isEnabled() || isDone(r->state()))
            continue;
        // Touches are grouped so that a recogniser gets one call per phase: two that began and one
        // that moved make a Began call with two touches and a Moved call with one.
        std::vector<std::pair<UITouchPhase, TouchSet>> byPhase;
        for (const Ref<UITouch>& t : changed) {
            const auto& list = t->gestureRecognizers();
            if (std::find(list.begin(), list.end(), r) == list.end())
                continue;
            // Tracking comes before the waiting check below, so a waiting recogniser still learns
            // of new touches.
            if (t->phase() == UITouchPhase::Began)
                r->trackTouch(t);
            auto it = std::find_if(byPhase.begin(), byPhase.end(), [&](const auto& p) { return p.first == t->phase(); });
            if (it == byPhase.end())
                byPhase.push_back({t->phase(), {t}});
            else
                it->second.push_back(t);
        }
        // A recogniser waiting for another to fail has decided: it only tracks.
        if (r->isWaitingForFailure())
            continue;
        for (auto& [phase, touches] : byPhase)
            feed(*r, phase, touches, event);
    }
    arbiter.settle(&event);

    // Then the views, unless a recogniser holds the touch back.
    std::vector<std::pair<UITouchPhase, TouchSet>> toViews;
    for (const Ref<UITouch>& t : changed) {
        if (!t->deliveredToView() || !t->view())
            continue;
        const UITouchPhase phase = t->phase();
        // The view never heard of this touch, so its held phases are dropped and no cancel is
        // sent.
        if (phase == UITouchPhase::Cancelled && !t->heldPhases().empty() && !t->viewBegan()) {
            t->heldPhases().clear();
            continue;
        }
        // Once one phase is held, later ones queue behind it even if the arbiter would not delay
        // them, so a view cannot get Ended before a held Began. A cancel is never held.
        if (phase != UITouchPhase::Cancelled && (!t->heldPhases().empty() || arbiter.delays(*t, phase))) {
            arbiter.hold(t, phase);
            continue;
        }
        auto it = std::find_if(toViews.begin(), toViews.end(), [&](const auto& p) { return p.first == phase; });
        if (it == toViews.end())
            toViews.push_back({phase, {t}});
        else
            it->second.push_back(t);
    }
    for (auto& [phase, touches] : toViews)
        detail::GestureArbiter::sendToViews(touches, phase, event);

    // Recognisers whose touches are over start again; held touches may go now.
    TouchSet finished;
    for (const Ref<UITouch>& t : changed) {
        if (t->phase() == UITouchPhase::Ended || t->phase() == UITouchPhase::Cancelled)
            finished.push_back(t);
    }
    // Comes last, after recognisers and views have had the final phase of these touches.
    arbiter.touchesFinished(finished);
}

} // namespace tov::ui
