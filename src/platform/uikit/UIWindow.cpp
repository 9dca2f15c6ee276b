// Windows and the delivery of touch events.
#include "uikit/UIWindow.h"

#include "uikit/Display.h"
#include "uikit/UIApplication.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScreen.h"

#include <algorithm>
#include <map>

namespace tov::ui {

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen().bounds()) {}

UIWindow::UIWindow(const Rect& frame) : UIView(frame)
{
    window_ = this;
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
    if (hidden == isHidden())
        return;
    UIView::setHidden(hidden);
    if (hidden)
        Display::shared().windowDidHide(this);
    else
        Display::shared().windowDidShow(this);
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
    firstResponder_ = responder ? responder->weak_from_this() : Weak<fd::Object>();
}

UIResponder* UIWindow::nextResponder() const
{
    return &UIApplication::sharedApplication();
}

namespace {

enum class Step { Began, Moved, Ended, Cancelled };

Step stepOf(UITouchPhase phase)
{
    switch (phase) {
    case UITouchPhase::Began: return Step::Began;
    case UITouchPhase::Ended: return Step::Ended;
    case UITouchPhase::Cancelled: return Step::Cancelled;
    default: return Step::Moved;
    }
}

bool isDone(UIGestureRecognizerState s)
{
    return s == UIGestureRecognizerState::Ended || s == UIGestureRecognizerState::Cancelled ||
           s == UIGestureRecognizerState::Failed;
}

bool takesTouches(UIGestureRecognizerState s)
{
    return s == UIGestureRecognizerState::Began || s == UIGestureRecognizerState::Changed ||
           s == UIGestureRecognizerState::Ended;
}

template <class Handler> void send(Step step, const TouchSet& touches, const UIEvent& event, Handler& h)
{
    switch (step) {
    case Step::Began: h.touchesBegan(touches, event); break;
    case Step::Moved: h.touchesMoved(touches, event); break;
    case Step::Ended: h.touchesEnded(touches, event); break;
    case Step::Cancelled: h.touchesCancelled(touches, event); break;
    }
}

} // namespace

void UIWindow::sendEvent(const UIEvent& event)
{
    TOV_ASSERT_MAIN();
    const Ref<UIView> keep = ref();
    TouchSet changed;
    for (const Ref<UITouch>& t : event.allTouches()) {
        if (t->window() == this && t->phase() != UITouchPhase::Stationary)
            changed.push_back(t);
    }
    if (changed.empty())
        return;

    // Recognisers see the touches first.
    std::vector<Ref<UIGestureRecognizer>> involved;
    for (const Ref<UITouch>& t : changed) {
        for (const Ref<UIGestureRecognizer>& r : t->gestureRecognizers()) {
            if (std::find(involved.begin(), involved.end(), r) == involved.end())
                involved.push_back(r);
        }
    }
    for (const Ref<UIGestureRecognizer>& r : involved) {
        if (!r->isEnabled() || isDone(r->state()))
            continue;
        std::map<Step, TouchSet> byStep;
        for (const Ref<UITouch>& t : changed) {
            const auto& list = t->gestureRecognizers();
            if (std::find(list.begin(), list.end(), r) != list.end())
                byStep[stepOf(t->phase())].push_back(t);
        }
        for (auto& [step, touches] : byStep) {
            if (step == Step::Began) {
                for (const Ref<UITouch>& t : touches)
                    r->trackTouch(t);
            }
            send(step, touches, event, *r);
        }
    }
    // A recognised gesture takes its touches away from the views.
    std::map<UIView*, TouchSet> cancelled;
    for (const Ref<UIGestureRecognizer>& r : involved) {
        if (!takesTouches(r->state()) || !r->cancelsTouchesInView())
            continue;
        for (const Ref<UITouch>& t : r->touches()) {
            if (t->deliveredToView() && t->view()) {
                t->setDeliveredToView(false);
                // A touch that only begins now never reached its view.
                if (t->phase() != UITouchPhase::Began)
                    cancelled[t->view()].push_back(t);
            }
        }
    }
    for (auto& [view, touches] : cancelled)
        view->touchesCancelled(touches, event);

    // Then the views, grouped by view and phase.
    std::map<std::pair<UIView*, Step>, TouchSet> toViews;
    std::vector<std::pair<UIView*, Step>> order;
    for (const Ref<UITouch>& t : changed) {
        if (!t->deliveredToView() || !t->view())
            continue;
        const auto key = std::make_pair(t->view(), stepOf(t->phase()));
        if (!toViews.count(key))
            order.push_back(key);
        toViews[key].push_back(t);
    }
    for (const auto& key : order) {
        const Ref<UIView> view = key.first->ref();
        send(key.second, toViews[key], event, *view);
    }

    // Recognisers whose touches are over start again.
    for (const Ref<UITouch>& t : changed) {
        if (t->phase() != UITouchPhase::Ended && t->phase() != UITouchPhase::Cancelled)
            continue;
        for (const Ref<UIGestureRecognizer>& r : t->gestureRecognizers()) {
            r->forgetTouch(t.get());
            if (r->touches().empty() && isDone(r->state()))
                r->reset();
        }
    }
}

} // namespace tov::ui
