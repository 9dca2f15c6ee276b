// The emulated on-screen keyboard: while a responder that takes text is the
// first responder, a keyboard view of the device's keyboard height stands at
// the bottom of the screen in a window of its own. Showing and hiding slide
// it on the program clock and post the will/did show and hide notifications
// with the begin and end frames (screen points), the duration and the curve.
// Its keys (digits, letters, space, delete, return) show their labels and a
// tap on one types into the first responder, as the host's keyboard and
// input methods do.
#pragma once

#include "foundation/Value.h"
#include "uikit/UIWindow.h"

#include <vector>

namespace tov::ui {

inline constexpr const char* kUIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kUIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kUIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kUIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
// Rectangles as arrays of x, y, width, height (rectValue/rectFromValue).
inline constexpr const char* kUIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kUIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
// Seconds (double) and a UIViewAnimationCurve (integer).
inline constexpr const char* kUIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kUIKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

fd::Value rectValue(const Rect& rect);
Rect rectFromValue(const fd::Value& value);

// The keyboard's view.
class UIKeyboard : public UIView {
    TOV_UI_CLASS(UIKeyboard, UIView)
public:
    using UIView::UIView;
    void drawRect(const Rect& rect, gfx::Context& context) override;
    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void touchesCancelled(const TouchSet& touches, const UIEvent& event) override;

    // Shows or hides the keyboard for the application's first responder now.
    static void firstResponderDidChange();
    // Whether it is shown or showing.
    static bool isVisible();
    // Its frame on the screen when shown.
    static Rect shownFrame();
    // Takes it away without notifications (a fresh application).
    static void reset();

private:
    // The key at a point of the keyboard, or -1.
    int keyAt(Point point) const;
    void press(int key);

    // One view per key, in the order of the key table.
    std::vector<Ref<UIView>> keys_;
    int pressed_ = -1;
};

// The window the keyboard stands in, above the normal windows; never key.
class UIKeyboardWindow : public UIWindow {
    TOV_UI_CLASS(UIKeyboardWindow, UIWindow)
public:
    using UIWindow::UIWindow;
    // Only the keyboard takes touches; the rest of the window lets them through.
    UIView* hitTest(Point point, const UIEvent* event) override;
};

} // namespace tov::ui
