// The application object: its delegate and life-cycle (launched, active,
// resign active, background, foreground, terminate, memory warning, each
// with its notification), the windows, and the one entry for input from the
// window system or the test driver. Touches, keys and input-method text all
// arrive on the main run loop and go through sendEvent and the first
// responder, whoever produced them.
#pragma once

#include <functional>

#include "foundation/Value.h"
#include "uikit/ApplicationNotifications.h"
#include "uikit/UIEvent.h"
#include "uikit/UIResponder.h"

#include <memory>
#include <string>
#include <vector>

namespace tov::ui {

class UIWindow;
class UIApplication;

enum class UIApplicationState { Active, Inactive, Background };

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool didFinishLaunching(UIApplication& application, const fd::Value& options)
    {
        (void)application, (void)options;
        return true;
    }
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
    virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
};

// Where text input goes outside the program: the window system's input
// method (started while a text responder is first) and its caret rectangle.
class TextInputHost {
public:
    virtual ~TextInputHost() = default;
    virtual void startTextInput(const Rect& caretInScreen) = 0;
    virtual void stopTextInput() = 0;
};

class UIApplication : public UIResponder {
    TOV_UI_CLASS(UIApplication, UIResponder)
public:
    static UIApplication& sharedApplication();

    const std::shared_ptr<UIApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    UIApplicationState applicationState() const { return state_; }

    // ---- life-cycle --------------------------------------------------------
    // didFinishLaunching, then active.
    void launch(const fd::Value& options = fd::Value());
    void becomeActive();
    void resignActive();
    // Resigns active first when needed.
    void enterBackground();
    void enterForeground();
    void terminate();
    void receiveMemoryWarning();
    bool isTerminated() const { return terminated_; }
    // Runs the main run loop until terminate().
    void run();

    // ---- windows ---------------------------------------------------------------
    // The visible windows, bottom first.
    std::vector<UIWindow*> windows() const;
    UIWindow* keyWindow() const;
    void setKeyWindow(UIWindow* window);
    // The key window's first responder.
    UIResponder* firstResponder() const;
    void firstResponderDidChange();
    void setTextInputHost(TextInputHost* host);

    // ---- events -------------------------------------------------------------------
    void sendEvent(const UIEvent& event);
    // A finger (or the mouse button) at a point of the screen, in points.
    void touchDown(Point screenPoint, int finger = 0);
    void touchMove(Point screenPoint, int finger = 0);
    void touchUp(Point screenPoint, int finger = 0);
    void touchCancel(int finger = 0);
    // Text committed by the keyboard or an input method, to the first responder.
    void textInput(std::string_view text);
    void markedText(std::string_view text, std::uint32_t cursor);
    void keyCommand(KeyCommand command);
    // The scroll wheel over a point: the scroll view under it scrolls.
    void scrollWheel(Point screenPoint, double dx, double dy);
    // A tap on the status bar: the one scroll view of the key window that
    // scrolls to top does. No status bar is drawn, so no touch comes from
    // there by itself: the test driver and scenario files send it.
    void statusBarTapped();

    // Hands an http or https address to the desktop's opener (xdg-open, run
    // without a shell); other schemes are refused. False when refused or the
    // opener could not start.
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    // Tests put something in the desktop's place; null restores it.
    void setURLOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }
    void beginIgnoringInteractionEvents() { ++ignoring_; }
    void endIgnoringInteractionEvents();
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // ---- small state the screens set ---------------------------------------------------
    long applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(long badge) { badge_ = badge; }
    bool isNetworkActivityIndicatorVisible() const { return networkIndicator_; }
    void setNetworkActivityIndicatorVisible(bool visible) { networkIndicator_ = visible; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    Rect statusBarFrame() const;

    // Whether something moves by itself: a view animation, a decelerating or
    // animated scroll, a controller transition (the test driver waits for it).
    bool isAnimating() const;
    // Whether a finger is down.
    bool isTouching() const { return !touches_.empty(); }

    // Back to a fresh state (tests): no delegate, inactive, no touches.
    void reset();

private:
    UIApplication();
    void post(const char* name);
    void deliverTouch(int finger, UITouchPhase phase, Point screenPoint);

    std::shared_ptr<UIApplicationDelegate> delegate_;
    UIApplicationState state_ = UIApplicationState::Inactive;
    Weak<fd::Object> keyWindow_;
    std::function<bool(const std::string&)> opener_;
    std::vector<Ref<UITouch>> touches_;
    TextInputHost* host_ = nullptr;
    bool inputStarted_ = false;
    int ignoring_ = 0;
    long badge_ = 0;
    bool networkIndicator_ = false;
    bool statusBarHidden_ = false;
    bool terminated_ = false;
    bool launched_ = false;
    double lastTapTime_ = -1;
    Point lastTapPoint_;
    int lastTapCount_ = 0;
};

} // namespace tov::ui
