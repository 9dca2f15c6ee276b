// The text prompt: its field, what may be typed, and the keyboard.
#include "widgets/block-alert/CallbackTextPromptAlertView.h"

#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Text.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UIScreen.h"

#include <algorithm>

namespace tov {

namespace {

// Builds a card's text field, filters what is typed into it and keeps the card clear of the
// keyboard. The factories construct the prompt first and attach it as the field's delegate
// afterwards, since the constructor has no shared reference to hand out. Once attached, the field
// asks the prompt about edits and the return key. Showing subscribes to the keyboard notice and
// starts a timer that focuses the field; dismissal undoes both.
std::u32string codePoints(std::string_view text)
{
    std::u32string out;
    for (char16_t unit : fd::text::toUtf16(text))
        out.push_back(unit);
    // Pairs of surrogates are folded back into one character.
    std::u32string folded;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] >= 0xD800 && out[i] < 0xDC00 && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000) {
            // For example, the units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra increment skips the low half; a surrogate without its partner is kept as
            // it is.
            folded.push_back(0x10000 + ((out[i] - 0xD800) << 10) + (out[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        folded.push_back(out[i]);
    }
    return folded;
}

} // namespace

fd::Ref<CallbackTextPromptAlertView> CallbackTextPromptAlertView::promptWithTitle(
    std::optional<std::string> title, std::optional<std::string> message, std::optional<std::string> defaultText,
    CallBack block)
{
    auto prompt = fd::make<CallbackTextPromptAlertView>(std::move(title), std::move(message), std::move(defaultText),
                                                        std::move(block));
    // Without a callback the delegate stays unset until a length or character limit is given.
    if (prompt->callBack_)
        prompt->becomeFieldDelegate();
    return prompt;
}

fd::Ref<CallbackTextPromptAlertView> CallbackTextPromptAlertView::promptWithTitle(std::optional<std::string> title,
                                                                                  std::optional<std::string> message,
                                                                                  fd::Ref<ui::UITextField>* textField,
                                                                                  CallBack block)
{
    auto prompt = promptWithTitle(std::move(title), std::move(message), std::nullopt, std::move(block));
    if (textField)
        *textField = prompt->textField_;
    return prompt;
}

CallbackTextPromptAlertView::CallbackTextPromptAlertView(std::optional<std::string> title,
                                                         std::optional<std::string> message,
                                                         std::optional<std::string> defaultText, CallBack block)
    : CallbackAlertView(std::move(title), std::move(message)), callBack_(std::move(block))
{
    const double width = view()->bounds().width();
    textField_ = fd::make<ui::UITextField>(ui::Rect{{12, height_}, {width - 24, kFieldHeight}});
    textField_->setContentVerticalAlignment(ui::UIControlContentVerticalAlignment::Center);
    textField_->setAutocapitalizationType(ui::UITextAutocapitalizationType::Words);
    textField_->setBorderStyle(ui::UITextBorderStyle::RoundedRect);
    textField_->setTextAlignment(gfx::TextAlignment::Center);
    textField_->setClearButtonMode(ui::UITextFieldViewMode::Always);
    if (defaultText)
        textField_->setText(*defaultText);
    view()->addSubview(textField_);
    // Moves the layout position past the field: its 31 points plus a gap of 5.
    height_ += 36;
}

CallbackTextPromptAlertView::~CallbackTextPromptAlertView()
{
    if (focus_)
        focus_->invalidate();
}

void CallbackTextPromptAlertView::becomeFieldDelegate()
{
    // Needs the prompt to be owned by a shared reference already, so this can't run from the
    // constructor.
    textField_->setDelegate(std::static_pointer_cast<CallbackTextPromptAlertView>(shared_from_this()));
}

void CallbackTextPromptAlertView::setMaxLength(long length)
{
    maxLength_ = length;
    becomeFieldDelegate();
}

void CallbackTextPromptAlertView::setAllowableCharacters(std::string_view characters)
{
    const std::u32string points = codePoints(characters);
    // An empty string still stores a set, which then refuses every insertion; that differs from
    // having no set, which allows everything.
    allowed_ = std::set<char32_t>(points.begin(), points.end());
    becomeFieldDelegate();
}

void CallbackTextPromptAlertView::show()
{
    // Both callbacks hold the prompt weakly, so neither the subscription nor the timer prolongs
    // its life.
    fd::Weak<CallbackTextPromptAlertView> weak = std::static_pointer_cast<CallbackTextPromptAlertView>(shared_from_this());
    keyboard_ = fd::NotificationCenter::defaultCenter().subscribe(
        ui::kUIKeyboardWillShowNotification, fd::Value(), [weak](const fd::Notification& notification) {
            if (auto prompt = weak.lock())
                prompt->keyboardWillShow(notification);
        });
    CallbackAlertView::show();
    focus_ = dispatch::RunLoop::main()->performAfter(kFocusDelay, [weak] {
        // The card may be dismissed before the delay ends, hence the check for a view.
        if (auto prompt = weak.lock(); prompt && prompt->view())
            prompt->textField_->becomeFirstResponder();
    });
}

void CallbackTextPromptAlertView::dismissWithClickedButtonIndex(long index, bool animated)
{
    // The base class may release the reference that keeps the alert alive, and members are still
    // used after that call.
    auto keep = shared_from_this();
    CallbackAlertView::dismissWithClickedButtonIndex(index, animated);
    if (focus_)
        focus_->invalidate();
    keyboard_.reset();
}

double CallbackTextPromptAlertView::maximumHeight() const
{
    // Below the status bar's height, above the keyboard.
    const ui::UIScreen& screen = ui::UIScreen::mainScreen();
    return screen.bounds().height() - screen.keyboardHeight() - kBounce;
}

void CallbackTextPromptAlertView::keyboardWillShow(const fd::Notification& notification)
{
    if (!view())
        return;
    // With a 480-point screen and a 216-point keyboard, a 200-point card reaching below 264 moves
    // to y = 64. A 300-point card would get -36 and is held at 0.
    const double keyboard = ui::rectFromValue(notification.userInfo[ui::kUIKeyboardFrameBeginUserInfoKey]).height();
    const double screen = ui::UIScreen::mainScreen().bounds().height();
    const ui::Rect frame = view()->frame();
    if (frame.maxY() <= screen - keyboard)
        return;
    const double y = std::max(0.0, screen - keyboard - frame.height());
    fd::Ref<ui::UIView> card = view();
    ui::UIView::animateWithDuration(0.3, 0, ui::UIViewAnimationOptions::AllowUserInteraction,
                                    [&] { card->setFrame(ui::Rect{{frame.minX(), y}, frame.size}); });
}

bool CallbackTextPromptAlertView::textFieldShouldReturn(ui::UITextField&)
{
    // The callback's result becomes the answer to the field.
    if (!callBack_)
        return false;
    return callBack_(*this);
}

bool CallbackTextPromptAlertView::shouldChangeCharactersInRange(ui::UITextField& field, fd::text::Range range,
                                                                std::string_view replacement)
{
    // This is the length after the edit: replacing one unit of "abc" with "de" gives 3 + 2 - 1 =
    // 4. A character outside the basic plane counts as two.
    const long length = long(fd::text::utf16Length(field.text())) + long(fd::text::utf16Length(replacement)) -
                        long(range.length);
    if (maxLength_ > 0 && length > maxLength_)
        return false;
    if (!allowed_)
        return true;
    const std::u32string points = codePoints(replacement);
    // Just the inserted text is checked, so existing text may hold other characters, and a
    // deletion passes this test.
    return std::all_of(points.begin(), points.end(), [&](char32_t c) { return allowed_->contains(c); });
}

} // namespace tov
