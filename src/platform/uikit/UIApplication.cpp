// The application object: life-cycle notifications and the input entry.
#include "uikit/UIApplication.h"

#include "device/Device.h"
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/SignalStack.h"
#include "foundation/NotificationCenter.h"
#include "graphics/TextMeasurer.h"
#include "uikit/Display.h"
#include "uikit/UIAlertPanel.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIControl.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIWindow.h"
#include "uikit/ViewAnimation.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tov::ui {

namespace {

// Taps closer than this in time and place count as one series.
constexpr double kMultiTapInterval = 0.35;
// A straight line in screen points from where the last finger lifted to where the new one lands;
// exactly 20 still counts.
constexpr double kMultiTapDistance = 20;

// A single tap on an enabled control is the control's, not that of a tap
// recogniser of a view around it.
bool leftToControl(const UIView* hit, const UIGestureRecognizer& r)
{
    // Only a control that was itself hit counts, not one further up. Recognisers on the control
    // itself, and those wanting two taps or two fingers, still get the touch.
    auto* control = dynamic_cast<const UIControl*>(hit);
    if (!control || !control->isEnabled() || r.view() == hit)
        return false;
    auto* tap = dynamic_cast<const UITapGestureRecognizer*>(&r);
    return tap && tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1;
}

std::vector<Ref<UIGestureRecognizer>> recognizersFor(UIView* view, const UITouch& touch)
{
    // Walks from the hit view up to the root, so the innermost view's recognisers come first.
    // deliverTouch calls this only when a finger goes down, so the list stays the same until that
    // finger lifts.
    std::vector<Ref<UIGestureRecognizer>> out;
    for (UIView* v = view; v; v = v->superview()) {
        for (const Ref<UIGestureRecognizer>& r : v->gestureRecognizers()) {
            if (!r->isEnabled() || leftToControl(view, *r))
                continue;
            // The delegate is asked last, and only about recognisers that are enabled and not
            // already ruled out by the control.
            if (auto* d = r->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(*r, touch))
                continue;
            out.push_back(r);
        }
    }
    return out;
}

Point toWindow(const UIWindow& window, Point screen)
{
    // The window's transform to the root is inverted, so a window that is moved or scaled is still
    // hit in its own coordinates.
    return window.layer().transformToRoot().inverted().apply(screen);
}

} // namespace

UIApplication& UIApplication::sharedApplication()
{
    // Lives for the whole process, like the phone's.
    static UIApplication* application = new UIApplication;
    return *application;
}

UIApplication::UIApplication() = default;

void UIApplication::reset()
{
    // The fields are set directly, so no life-cycle call or resignKeyWindow comes from them.
    // Alerts and keyboard are cleared last, when the application already reads as fresh.
    delegate_.reset();
    state_ = UIApplicationState::Inactive;
    keyWindow_.reset();
    touches_.clear();
    host_ = nullptr;
    inputStarted_ = false;
    ignoring_ = 0;
    badge_ = 0;
    networkIndicator_ = false;
    statusBarHidden_ = false;
    terminated_ = false;
    launched_ = false;
    lastTapTime_ = -1;
    lastTapCount_ = 0;
    opener_ = nullptr;
    UIAlertPanel::dismissAll();
    UIKeyboard::reset();
}

void UIApplication::post(const char* name)
{
    fd::NotificationCenter::defaultCenter().post(name);
}

void UIApplication::launch(const fd::Value& options)
{
    TOV_ASSERT_MAIN();
    launched_ = true;
    // The delegate sees Inactive while it launches. Its return value is not used, and
    // becomeActive() follows in either case, so the order is: delegate, launch notification, then
    // the same pair for becoming active.
    state_ = UIApplicationState::Inactive;
    if (delegate_)
        delegate_->didFinishLaunching(*this, options);
    post(kUIApplicationDidFinishLaunchingNotification);
    becomeActive();
}

void UIApplication::becomeActive()
{
    if (state_ == UIApplicationState::Active)
        return;
    // The state changes before the delegate is told, whereas resignActive changes it afterwards;
    // applicationState() therefore reads Active inside both callbacks.
    state_ = UIApplicationState::Active;
    if (delegate_)
        delegate_->applicationDidBecomeActive(*this);
    post(kUIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive()
{
    if (state_ != UIApplicationState::Active)
        return;
    if (delegate_)
        delegate_->applicationWillResignActive(*this);
    post(kUIApplicationWillResignActiveNotification);
    state_ = UIApplicationState::Inactive;
}

void UIApplication::enterBackground()
{
    // From Active the delegate hears of resigning first and then of the background; from Inactive
    // it hears only of the background. A second call in the background does nothing.
    resignActive();
    if (state_ == UIApplicationState::Background)
        return;
    state_ = UIApplicationState::Background;
    if (delegate_)
        delegate_->applicationDidEnterBackground(*this);
    post(kUIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground()
{
    if (state_ != UIApplicationState::Background)
        return;
    // The delegate and the observers still read Background here; the state then passes through
    // Inactive to Active.
    if (delegate_)
        delegate_->applicationWillEnterForeground(*this);
    post(kUIApplicationWillEnterForegroundNotification);
    state_ = UIApplicationState::Inactive;
    becomeActive();
}

void UIApplication::terminate()
{
    if (terminated_)
        return;
    if (delegate_)
        delegate_->applicationWillTerminate(*this);
    post(kUIApplicationWillTerminateNotification);
    // Set before the loop is stopped, so that run() finds it when the loop returns and does not
    // start the loop again.
    terminated_ = true;
    dispatch::RunLoop::main()->stop();
}

void UIApplication::receiveMemoryWarning()
{
    // The measurer's cache is emptied before the delegate and the observers are told.
    gfx::TextMeasurer::current().purge();
    if (delegate_)
        delegate_->applicationDidReceiveMemoryWarning(*this);
    post(kUIApplicationDidReceiveMemoryWarningNotification);
}

void UIApplication::run()
{
    TOV_ASSERT_MAIN();
    // A stop of the main loop by anything other than terminate() only starts it again. Once
    // terminated, run() returns at once until reset() clears the flag.
    while (!terminated_)
        dispatch::RunLoop::main()->run();
}

// ---- windows ---------------------------------------------------------------------

std::vector<UIWindow*> UIApplication::windows() const
{
    return Display::shared().windows();
}

UIWindow* UIApplication::keyWindow() const
{
    // The window is held weakly, so after its destruction the lock gives null, the cast passes
    // null on, and callers see no key window.
    return dynamic_cast<UIWindow*>(keyWindow_.lock().get());
}

void UIApplication::setKeyWindow(UIWindow* window)
{
    UIWindow* old = keyWindow();
    if (old == window)
        return;
    // Stored before either window is told, so keyWindow() already gives the new one inside
    // resignKeyWindow. A null window leaves no key window.
    keyWindow_ = window ? window->weak_from_this() : Weak<fd::Object>();
    if (old)
        old->resignKeyWindow();
    if (window)
        window->becomeKeyWindow();
    // The first responder is read through the key window, so a new key window can change it
    // without any responder having moved.
    firstResponderDidChange();
}

UIResponder* UIApplication::firstResponder() const
{
    UIWindow* key = keyWindow();
    return key ? key->firstResponder() : nullptr;
}

void UIApplication::setTextInputHost(TextInputHost* host)
{
    // The old host is stopped only if it was started. The host is not owned: it must outlive its
    // use here or be replaced by null first. The closing call starts the new host at once when a
    // text responder is already first.
    if (host_ && inputStarted_)
        host_->stopTextInput();
    host_ = host;
    inputStarted_ = false;
    firstResponderDidChange();
}

bool UIApplication::canOpenURL(const std::string& url) const
{
    // Without a colon, find gives npos and the whole text becomes the scheme, so a bare "http"
    // would match; the test for a colon below refuses it. Lowering the case lets "HTTP:" through,
    // and a line break anywhere refuses the address.
    std::string scheme = url.substr(0, url.find(':'));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return url.find(':') != std::string::npos && (scheme == "http" || scheme == "https") &&
           url.find_first_of("\n\r") == std::string::npos;
}

bool UIApplication::openURL(const std::string& url)
{
    if (!canOpenURL(url))
        return false;
    // The scheme has been checked by now, so a replacement opener sees only addresses that the
    // desktop's would get, and its answer is returned as it is.
    if (opener_)
        return opener_(url);
    // The address is one argument of the opener, never a shell's input.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    // The opener gets the signals' default actions: an ignored SIGPIPE would outlive the exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set of signals takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The name is looked up in PATH. The result is an error number and not -1, hence the
    // comparison with 0; success means that the opener started, not that it showed the page.
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    // Reaped on a thread of its own so that no zombie stays behind.
    std::thread([pid] {
        dispatch::detail::SignalStack signalStack;
        // Waits for this one child only, so other children's exit statuses are left alone. The pid
        // is captured by value because openURL returns before the child ends.
        waitpid(pid, nullptr, 0);
    }).detach();
    return true;
}

void UIApplication::firstResponderDidChange()
{
    // The keyboard is told even when there is no host.
    UIKeyboard::firstResponderDidChange();
    if (!host_)
        return;
    UIResponder* responder = firstResponder();
    if (responder && responder->acceptsTextInput()) {
        // Called each time while a text responder is first, even if input is already running, so a
        // host must accept repeated starts, each with the current rectangle. stopTextInput comes
        // only after a start.
        host_->startTextInput(responder->textInputRect());
        inputStarted_ = true;
        return;
    }
    if (inputStarted_) {
        host_->stopTextInput();
        inputStarted_ = false;
    }
}

Rect UIApplication::statusBarFrame() const
{
    if (statusBarHidden_)
        return {};
    const auto s = device::Device::settings();
    return Rect{{0, 0}, {s.screenWidth, s.statusBarHeight}};
}

bool UIApplication::isAnimating() const
{
    return detail::isMoving();
}

void UIApplication::endIgnoringInteractionEvents()
{
    // Calls nest: after two begins and one end, touches are still ignored. A surplus end leaves
    // the count at 0, so that the next begin takes effect.
    if (ignoring_ > 0)
        --ignoring_;
}

// ---- events ------------------------------------------------------------------------------

void UIApplication::sendEvent(const UIEvent& event)
{
    TOV_ASSERT_MAIN();
    // Each window appears once however many fingers it has, and gets the whole event, including
    // touches that belong to other windows.
    std::vector<UIWindow*> windows;
    for (const Ref<UITouch>& t : event.allTouches()) {
        if (t->window() && std::find(windows.begin(), windows.end(), t->window()) == windows.end())
            windows.push_back(t->window());
    }
    for (UIWindow* w : windows)
        w->sendEvent(event);
}

void UIApplication::deliverTouch(int finger, UITouchPhase phase, Point screenPoint)
{
    TOV_ASSERT_MAIN();
    const double now = dispatch::Clock::now();
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Ref<UITouch>& t) { return t->identifier() == finger; });
    if (phase == UITouchPhase::Began) {
        // A finger that is already down, or one that lands while events are ignored, is dropped;
        // its later moves and its lift then find no touch and are dropped too. A touch that began
        // earlier still runs to its end.
        if (it != touches_.end() || ignoring_ > 0)
            return;
        const std::vector<UIWindow*> shown = windows();
        UIWindow* window = nullptr;
        UIView* hit = nullptr;
        // The windows come bottom first, so going backwards asks the topmost first and stops at
        // the first hit.
        for (auto w = shown.rbegin(); w != shown.rend() && !hit; ++w) {
            hit = (*w)->hitTest(toWindow(**w, screenPoint), nullptr);
            window = *w;
        }
        if (!hit)
            return;
        auto touch = fd::make<UITouch>();
        touch->setIdentifier(finger);
        touch->setPhase(UITouchPhase::Began);
        touch->setTimestamp(now);
        touch->setWindow(std::static_pointer_cast<UIWindow>(window->shared_from_this()));
        touch->setView(hit->ref());
        touch->moveTo(toWindow(*window, screenPoint));
        // After a lift at 1.00 s, a finger landing nearby at 1.30 s has tap count 2, and one at
        // 1.40 s starts again at 1. A negative lastTapTime_ means no tap yet.
        const bool series = lastTapTime_ >= 0 && now - lastTapTime_ <= kMultiTapInterval &&
                            std::hypot(screenPoint.x - lastTapPoint_.x, screenPoint.y - lastTapPoint_.y) <= kMultiTapDistance;
        touch->setTapCount(series ? lastTapCount_ + 1 : 1);
        // Comes after the other fields because recognisers' delegates are shown the touch and may
        // read its view, place or tap count.
        touch->setRecognizers(recognizersFor(hit, *touch));
        touches_.push_back(touch);
        it = touches_.end() - 1;
    } else {
        if (it == touches_.end())
            return;
        (*it)->setPhase(phase);
        (*it)->setTimestamp(now);
        (*it)->moveTo(toWindow(*(*it)->window(), screenPoint));
    }
    // A reference of its own: handlers run by sendEvent may change touches_, after which the
    // iterator could not be used.
    const Ref<UITouch> touch = *it;
    // One call reports one finger, but the event carries all of them, so the others must not keep
    // an old Began or Moved.
    for (const Ref<UITouch>& other : touches_) {
        if (other != touch)
            other->setPhase(UITouchPhase::Stationary);
    }
    const UIEvent event(now, touches_);
    sendEvent(event);
    if (phase == UITouchPhase::Ended || phase == UITouchPhase::Cancelled) {
        // Removed only after sending, so the windows still find the ended touch in the event. A
        // cancelled touch leaves the tap series as it was.
        std::erase(touches_, touch);
        if (phase == UITouchPhase::Ended) {
            lastTapTime_ = now;
            lastTapPoint_ = screenPoint;
            lastTapCount_ = touch->tapCount();
        }
    }
}

void UIApplication::touchDown(Point screenPoint, int finger)
{
    deliverTouch(finger, UITouchPhase::Began, screenPoint);
}

void UIApplication::touchMove(Point screenPoint, int finger)
{
    deliverTouch(finger, UITouchPhase::Moved, screenPoint);
}

void UIApplication::touchUp(Point screenPoint, int finger)
{
    deliverTouch(finger, UITouchPhase::Ended, screenPoint);
}

void UIApplication::touchCancel(int finger)
{
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Ref<UITouch>& t) { return t->identifier() == finger; });
    if (it == touches_.end())
        return;
    const Ref<UITouch> touch = *it;
    // No point is given, so the last one is used. It is turned from window to screen coordinates
    // because deliverTouch converts it back.
    deliverTouch(finger, UITouchPhase::Cancelled,
                 touch->window()->layer().transformToRoot().apply(touch->locationInView(nullptr)));
}

void UIApplication::textInput(std::string_view text)
{
    TOV_ASSERT_MAIN();
    // Text is dropped when there is no first responder or it takes no text; markedText and
    // keyCommand keep the same rule.
    if (UIResponder* r = firstResponder(); r && r->acceptsTextInput())
        r->insertText(text);
}

void UIApplication::markedText(std::string_view text, std::uint32_t cursor)
{
    TOV_ASSERT_MAIN();
    if (UIResponder* r = firstResponder(); r && r->acceptsTextInput())
        r->setMarkedText(text, cursor);
}

void UIApplication::keyCommand(KeyCommand command)
{
    TOV_ASSERT_MAIN();
    if (UIResponder* r = firstResponder(); r && r->acceptsTextInput())
        r->handleKeyCommand(command);
}

namespace {

void scrollViewsToTop(UIView& view, std::vector<UIScrollView*>& out)
{
    // A hidden or nearly transparent view rules out everything inside it as well.
    if (view.isHidden() || view.alpha() <= 0.01)
        return;
    if (auto* scroll = dynamic_cast<UIScrollView*>(&view); scroll && scroll->scrollsToTop())
        out.push_back(scroll);
    // The search goes on inside a scroll view that was found, so a nested one counts as a second
    // candidate.
    for (const Ref<UIView>& sub : view.subviews())
        scrollViewsToTop(*sub, out);
}

} // namespace

void UIApplication::statusBarTapped()
{
    TOV_ASSERT_MAIN();
    UIWindow* key = keyWindow();
    if (!key)
        return;
    std::vector<UIScrollView*> found;
    scrollViewsToTop(*key, found);
    // With more than one candidate the phone does nothing.
    if (found.size() == 1)
        found.front()->scrollToTop();
}

void UIApplication::scrollWheel(Point screenPoint, double dx, double dy)
{
    TOV_ASSERT_MAIN();
    const std::vector<UIWindow*> shown = windows();
    for (auto w = shown.rbegin(); w != shown.rend(); ++w) {
        UIView* hit = (*w)->hitTest(toWindow(**w, screenPoint), nullptr);
        if (!hit)
            continue;
        // The innermost view is offered the wheel first, then its parents, until one takes it.
        for (UIView* v = hit; v; v = v->superview()) {
            if (v->handleScrollWheel(dx, dy))
                return;
        }
        // The topmost window that was hit keeps the wheel even if none of its views takes it;
        // windows below are not asked.
        return;
    }
}

} // namespace tov::ui
