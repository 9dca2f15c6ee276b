// Showing and hiding the emulated keyboard with its notifications.
#include "uikit/UIKeyboard.h"

#include "dispatch/Main.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Context.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"

namespace tov::ui {

namespace {

constexpr double kKeyboardSeconds = 0.25;
constexpr UIViewAnimationCurve kKeyboardCurve = UIViewAnimationCurve::EaseInOut;

struct KeyboardState {
    Ref<UIKeyboardWindow> window;
    Ref<UIKeyboard> view;
    bool shown = false;
    bool pending = false;
};

KeyboardState& keyboardState()
{
    static KeyboardState state;
    return state;
}

Rect offscreenFrame()
{
    const Rect screen = UIScreen::mainScreen().bounds();
    return {{0, screen.height()}, {screen.width(), UIScreen::mainScreen().keyboardHeight()}};
}

void postKeyboard(const char* name, const Rect& begin, const Rect& end)
{
    fd::NotificationCenter::defaultCenter().post(
        name, fd::Value(),
        fd::Value::dictionary({{kUIKeyboardFrameBeginUserInfoKey, rectValue(begin)},
                               {kUIKeyboardFrameEndUserInfoKey, rectValue(end)},
                               {kUIKeyboardAnimationDurationUserInfoKey, fd::Value(kKeyboardSeconds)},
                               {kUIKeyboardAnimationCurveUserInfoKey,
                                fd::Value(static_cast<std::int64_t>(kKeyboardCurve))}}));
}

void slideKeyboard(bool showing)
{
    KeyboardState& k = keyboardState();
    const Rect from = showing ? offscreenFrame() : UIKeyboard::shownFrame();
    const Rect to = showing ? UIKeyboard::shownFrame() : offscreenFrame();
    if (showing) {
        if (!k.window) {
            k.window = fd::make<UIKeyboardWindow>(UIScreen::mainScreen().bounds());
            k.window->setWindowLevel(kUIWindowLevelNormal + 1);
            k.view = fd::make<UIKeyboard>(from);
            k.window->addSubview(k.view);
        }
        k.view->setFrame(from);
        k.window->setHidden(false);
    }
    k.shown = showing;
    postKeyboard(showing ? kUIKeyboardWillShowNotification : kUIKeyboardWillHideNotification, from, to);
    UIView::animateWithDuration(
        kKeyboardSeconds, 0, animationOptionsForCurve(kKeyboardCurve), [to] { keyboardState().view->setFrame(to); },
        [showing, from, to](bool) {
            KeyboardState& state = keyboardState();
            if (!showing && !state.shown && state.window)
                state.window->setHidden(true);
            postKeyboard(showing ? kUIKeyboardDidShowNotification : kUIKeyboardDidHideNotification, from, to);
        });
}

} // namespace

fd::Value rectValue(const Rect& rect)
{
    return fd::Value::array({fd::Value(rect.minX()), fd::Value(rect.minY()), fd::Value(rect.width()),
                             fd::Value(rect.height())});
}

Rect rectFromValue(const fd::Value& value)
{
    return {{value[std::size_t{0}].doubleValue(), value[1].doubleValue()}, {value[2].doubleValue(), value[3].doubleValue()}};
}

void UIKeyboard::drawRect(const Rect&, gfx::Context& c)
{
    c.setFillColor(Color::rgb(209 / 255.0, 213 / 255.0, 219 / 255.0));
    c.fillRect(bounds());
    c.setFillColor(Color::white());
    // Three rows of keys and a space bar, as a hint of what it stands for.
    const double w = bounds().width();
    const int perRow[] = {10, 9, 7};
    const double key = (w - 11 * 6) / 10;
    for (int row = 0; row < 3; ++row) {
        const double inset = (w - perRow[row] * (key + 6) + 6) / 2;
        for (int i = 0; i < perRow[row]; ++i)
            c.fillRect({{inset + i * (key + 6), 12 + row * 54.0}, {key, 42}});
    }
    c.fillRect({{w / 4, 174}, {w / 2, 36}});
}

void UIKeyboard::firstResponderDidChange()
{
    // Decided once the turn's changes are done: focus moving from one field
    // to the next resigns one before the other becomes first responder.
    KeyboardState& k = keyboardState();
    if (k.pending)
        return;
    k.pending = true;
    dispatch::performOnMain([] {
        KeyboardState& state = keyboardState();
        if (!state.pending)
            return;
        state.pending = false;
        UIResponder* responder = UIApplication::sharedApplication().firstResponder();
        const bool wanted = responder && responder->acceptsTextInput();
        if (wanted != state.shown)
            slideKeyboard(wanted);
    });
}

bool UIKeyboard::isVisible()
{
    return keyboardState().shown;
}

Rect UIKeyboard::shownFrame()
{
    const Rect screen = UIScreen::mainScreen().bounds();
    const double height = UIScreen::mainScreen().keyboardHeight();
    return {{0, screen.height() - height}, {screen.width(), height}};
}

void UIKeyboard::reset()
{
    KeyboardState& k = keyboardState();
    if (k.window)
        k.window->setHidden(true);
    k = {};
}

UIView* UIKeyboardWindow::hitTest(Point point, const UIEvent* event)
{
    UIView* hit = UIWindow::hitTest(point, event);
    return hit == this ? nullptr : hit;
}

} // namespace tov::ui
