// Showing and hiding the emulated keyboard with its notifications.
#include "uikit/UIKeyboard.h"

#include "dispatch/Main.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Context.h"
#include "graphics/Path.h"
#include "graphics/TextLayout.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UIApplication.h"
#include "uikit/UIEvent.h"
#include "uikit/UIScreen.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tov::ui {

namespace {

constexpr double kKeyboardSeconds = 0.25;
constexpr UIViewAnimationCurve kKeyboardCurve = UIViewAnimationCurve::EaseInOut;
// Also the fill of a pressed key, which then blends into the board.
const Color kKeyboardBackground = Color::rgb(209 / 255.0, 213 / 255.0, 219 / 255.0);

// A key: where it stands, what it shows and what a tap on it does (types
// its text, or sends its command).
struct KeyboardKey {
    int row;
    double units;      // its width in key widths
    std::string label; // shown, and the key view's accessibility label
    // Empty for the keys that send a command.
    std::string text;
    // When set, it is sent and the text is ignored.
    std::optional<KeyCommand> command;
};

constexpr int kKeyboardRows = 5;
// The longest row; it sets the width of one key unit for the whole board.
constexpr int kKeyboardKeysPerRow = 10;
constexpr double kKeyboardKeyGap = 6;

// The order matters: layoutSubviews reads each row as one unbroken run of keys, rows ascending,
// and places a row from left to right in table order.
std::vector<KeyboardKey> makeKeyboardKeys()
{
    std::vector<KeyboardKey> keys;
    const char* const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    for (int row = 0; row < 4; ++row) {
        for (const char* c = rows[row]; *c; ++c)
            keys.push_back({row, 1, std::string(1, *c), std::string(1, *c), std::nullopt});
    }
    // The loop ends with the letters of row 3, so delete continues that row at its right end.
    keys.push_back({3, 2, "delete", "", KeyCommand::Backspace});
    keys.push_back({4, 6, "space", " ", std::nullopt});
    keys.push_back({4, 3, "return", "", KeyCommand::Return});
    return keys;
}

// An index into this table is also the index of the key's view in keys_ and the value of pressed_.
const std::vector<KeyboardKey> kKeyboardKeys = makeKeyboardKeys();

// The window and view are made when a keyboard is first wanted. shown is the state being moved to,
// set as a slide starts rather than when it ends; pending says that a decision is already queued.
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

// The same size as shownFrame, with its top at the bottom edge of the screen: on a screen 480 high
// with a keyboard of 216, y is 480 here and 264 when shown.
Rect offscreenFrame()
{
    const Rect screen = UIScreen::mainScreen().bounds();
    return {{0, screen.height()}, {screen.width(), UIScreen::mainScreen().keyboardHeight()}};
}

void postKeyboard(const char* name, const Rect& begin, const Rect& end)
{
    fd::NotificationCenter::defaultCenter().post(
        name, fd::Value(),
        fd::Value::dictionary(
            {{kUIKeyboardFrameBeginUserInfoKey, rectValue(begin)},
             {kUIKeyboardFrameEndUserInfoKey, rectValue(end)},
             {kUIKeyboardAnimationDurationUserInfoKey, fd::Value(kKeyboardSeconds)},
             {kUIKeyboardAnimationCurveUserInfoKey, fd::Value(static_cast<std::int64_t>(kKeyboardCurve))}}));
}

// The keyboard sits just above the window of the field it types into, so a
// field in a window over the screen's (a prompt on its backdrop) can be
// typed into, and a window above both (an alert) stays above it.
void raiseAbove(UIResponder* responder)
{
    KeyboardState& k = keyboardState();
    // A responder that is no view, or has no window, leaves the normal level in force, and a
    // window below normal does not pull the keyboard down with it.
    double level = kUIWindowLevelNormal;
    if (const auto* view = dynamic_cast<const UIView*>(responder); view && view->window())
        level = std::max(level, view->window()->windowLevel());
    if (!k.window) {
        k.window = fd::make<UIKeyboardWindow>(UIScreen::mainScreen().bounds());
        k.view = fd::make<UIKeyboard>(offscreenFrame());
        k.window->addSubview(k.view);
    }
    // Done at each call, as the next field may stand in another window: a field's window at level
    // 5 puts the keyboard at 6.
    k.window->setWindowLevel(level + 1);
}

// The window and view must exist already: raiseAbove makes them before the first show, and a hide
// can only follow a show.
void slideKeyboard(bool showing)
{
    KeyboardState& k = keyboardState();
    const Rect from = showing ? offscreenFrame() : UIKeyboard::shownFrame();
    const Rect to = showing ? UIKeyboard::shownFrame() : offscreenFrame();
    if (showing) {
        // The view is put at the start of its way before the window appears, so it is not seen at
        // an old place first.
        k.view->setFrame(from);
        k.window->setHidden(false);
    }
    // Set before the notification goes out, so an observer that asks isVisible gets the new state.
    k.shown = showing;
    postKeyboard(showing ? kUIKeyboardWillShowNotification : kUIKeyboardWillHideNotification, from, to);
    UIView::animateWithDuration(
        kKeyboardSeconds, 0, animationOptionsForCurve(kKeyboardCurve), [to] { keyboardState().view->setFrame(to); },
        [showing, from, to](bool) {
            KeyboardState& state = keyboardState();
            // The keyboard may have been wanted again while it slid out, or reset may have dropped
            // the window; only a hide that still holds hides the window.
            if (!showing && !state.shown && state.window)
                state.window->setHidden(true);
            postKeyboard(showing ? kUIKeyboardDidShowNotification : kUIKeyboardDidHideNotification, from, to);
        });
}

} // namespace

fd::Value rectValue(const Rect& rect)
{
    return fd::Value::array(
        {fd::Value(rect.minX()), fd::Value(rect.minY()), fd::Value(rect.width()), fd::Value(rect.height())});
}

// The inverse of rectValue; the value must be an array of four numbers in the same order.
Rect rectFromValue(const fd::Value& value)
{
    return {{value[std::size_t{0}].doubleValue(), value[1].doubleValue()},
            {value[2].doubleValue(), value[3].doubleValue()}};
}

void UIKeyboard::drawRect(const Rect&, gfx::Context& c)
{
    c.setFillColor(kKeyboardBackground);
    c.fillRect(bounds());
    // Until layoutSubviews has made the key views this loop does nothing and only the background
    // is drawn.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const Rect frame = keys_[i]->frame();
        c.setFillColor(static_cast<int>(i) == pressed_ ? kKeyboardBackground : Color::white());
        c.fill(gfx::Path::roundedRect(frame, 5));
        const KeyboardKey& key = kKeyboardKeys[i];
        gfx::TextAttributes attributes;
        // Single characters are set larger than the word labels such as "space".
        attributes.font = gfx::Font::systemFont(key.label.size() == 1 ? 20 : 15);
        attributes.foregroundColor = Color::black();
        gfx::TextBox box;
        box.numberOfLines = 1;
        const auto layout = gfx::TextMeasurer::current().layout(gfx::AttributedString(key.label, attributes), box);
        const Size size = layout->size();
        layout->draw(c, {frame.midX() - size.width / 2, frame.midY() - size.height / 2});
    }
}

void UIKeyboard::layoutSubviews()
{
    // The keys are drawn by the keyboard; their views give each a place and a
    // name to find it by.
    if (keys_.empty()) {
        for (const KeyboardKey& key : kKeyboardKeys) {
            auto view = fd::make<UIView>(Rect{});
            view->setAccessibilityLabel(key.label);
            // With touches off here, they reach the keyboard itself, which finds the key by its
            // frame.
            view->setUserInteractionEnabled(false);
            addSubview(view);
            keys_.push_back(std::move(view));
        }
    }
    // Rows of equal height; a row's keys share its width by their widths in
    // key units, with the row centred.
    const double w = bounds().width();
    // A gap stands on both sides of every key, hence one more gap than keys: at a width of 320,
    // (320 - 11 * 6) / 10 gives 25.4 per unit.
    const double unit = (w - (kKeyboardKeysPerRow + 1) * kKeyboardKeyGap) / kKeyboardKeysPerRow;
    // Likewise for rows: a height of 216 gives (216 - 6 * 6) / 5 = 36.
    const double rowHeight = (bounds().height() - (kKeyboardRows + 1) * kKeyboardKeyGap) / kKeyboardRows;
    std::size_t first = 0;
    for (int row = 0; row < kKeyboardRows; ++row) {
        std::size_t last = first;
        double units = 0;
        for (; last < kKeyboardKeys.size() && kKeyboardKeys[last].row == row; ++last)
            units += kKeyboardKeys[last].units;
        const std::size_t count = last - first;
        double x = (w - (units * unit + static_cast<double>(count - 1) * kKeyboardKeyGap)) / 2;
        const double y = kKeyboardKeyGap + row * (rowHeight + kKeyboardKeyGap);
        for (std::size_t i = first; i < last; ++i) {
            // A wide key also takes in the gaps between the units it spans: at 25.4 per unit, the
            // 6 units of space make 152.4 + 30 = 182.4.
            const double width = kKeyboardKeys[i].units * unit + (kKeyboardKeys[i].units - 1) * kKeyboardKeyGap;
            keys_[i]->setFrame({{x, y}, {width, rowHeight}});
            x += width + kKeyboardKeyGap;
        }
        first = last;
    }
    // The caps and labels are painted by drawRect from these frames, so moving the views alone
    // would not change the picture.
    setNeedsDisplay();
}

// A point in the gaps between keys belongs to no key and gives -1.
int UIKeyboard::keyAt(Point point) const
{
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i]->frame().contains(point))
            return static_cast<int>(i);
    }
    return -1;
}

// Takes -1 to let go; the board is redrawn only when the pressed key really changes.
void UIKeyboard::press(int key)
{
    if (key == pressed_)
        return;
    pressed_ = key;
    setNeedsDisplay();
}

void UIKeyboard::touchesBegan(const TouchSet& touches, const UIEvent&)
{
    // Only marks the key; nothing is typed until the finger lifts. The first touch of the set
    // decides.
    press(keyAt(touches.front()->locationInView(this)));
}

// A key let go here is not taken up again when the finger slides back, so lifting it then types
// nothing.
void UIKeyboard::touchesMoved(const TouchSet& touches, const UIEvent&)
{
    // A finger sliding off its key lets go of it.
    if (pressed_ >= 0 && keyAt(touches.front()->locationInView(this)) != pressed_)
        press(-1);
}

void UIKeyboard::touchesEnded(const TouchSet& touches, const UIEvent&)
{
    // Kept aside, because press(-1) clears pressed_ before the key is looked up.
    const int key = pressed_;
    press(-1);
    // The finger must lift on the key it pressed; the place is checked again since the last move
    // may have come before it left the key.
    if (key < 0 || keyAt(touches.front()->locationInView(this)) != key)
        return;
    const KeyboardKey& k = kKeyboardKeys[static_cast<std::size_t>(key)];
    UIApplication& app = UIApplication::sharedApplication();
    if (k.command)
        app.keyCommand(*k.command);
    else
        app.textInput(k.text);
}

void UIKeyboard::touchesCancelled(const TouchSet&, const UIEvent&)
{
    press(-1);
}

void UIKeyboard::firstResponderDidChange()
{
    // Decided once the turn's changes are done: focus moving from one field
    // to the next resigns one before the other becomes first responder.
    KeyboardState& k = keyboardState();
    if (k.pending)
        return;
    // Further changes in the same turn find this set and add no second decision.
    k.pending = true;
    dispatch::performOnMain([] {
        KeyboardState& state = keyboardState();
        // reset clears pending, so a block queued before it does nothing.
        if (!state.pending)
            return;
        state.pending = false;
        UIResponder* responder = UIApplication::sharedApplication().firstResponder();
        // When focus goes from one text field to another, wanted and shown are both true: the
        // keyboard is only raised to the new field's window, without a slide or notifications.
        const bool wanted = responder && responder->acceptsTextInput();
        if (wanted)
            raiseAbove(responder);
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
    // Hidden before the references go, as nothing here can reach the window afterwards.
    if (k.window)
        k.window->setHidden(true);
    k = {};
}

UIView* UIKeyboardWindow::hitTest(Point point, const UIEvent* event)
{
    UIView* hit = UIWindow::hitTest(point, event);
    // A hit on the window itself means that no view of the keyboard lies at the point; null lets
    // the search go on to other windows.
    return hit == this ? nullptr : hit;
}

} // namespace tov::ui
