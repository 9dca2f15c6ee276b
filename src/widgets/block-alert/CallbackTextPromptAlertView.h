// A block alert with a text field: the typing may be limited to a set of
// characters and a length (in UTF-16 units), the return key runs the
// prompt's callback, and the card moves above the keyboard when it shows.
#pragma once

#include "foundation/NotificationCenter.h"
#include "uikit/UITextField.h"
#include "widgets/block-alert/CallbackAlertView.h"

#include <functional>
#include <set>

namespace tov::dispatch {
class Timer;
}

namespace tov {

class CallbackTextPromptAlertView : public CallbackAlertView, public ui::UITextFieldDelegate {
public:
    using CallBack = std::function<bool(CallbackTextPromptAlertView& prompt)>;

    static constexpr double kFieldHeight = 31;
    static constexpr double kFocusDelay = 0.5;

    static fd::Ref<CallbackTextPromptAlertView> promptWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> message,
                                                                std::optional<std::string> defaultText,
                                                                CallBack block = {});
    // The same without default text, handing the field back.
    static fd::Ref<CallbackTextPromptAlertView> promptWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> message,
                                                                fd::Ref<ui::UITextField>* textField,
                                                                CallBack block = {});
    CallbackTextPromptAlertView(std::optional<std::string> title, std::optional<std::string> message,
                                std::optional<std::string> defaultText, CallBack block);
    ~CallbackTextPromptAlertView() override;

    const fd::Ref<ui::UITextField>& textField() const { return textField_; }
    const CallBack& callBack() const { return callBack_; }
    void setCallBack(CallBack block) { callBack_ = std::move(block); }
    long maxLength() const { return maxLength_; }
    // 0 or less: no limit. Also makes the prompt the field's delegate.
    void setMaxLength(long length);
    // Only these characters may be typed. Also makes the prompt the field's delegate.
    void setAllowableCharacters(std::string_view characters);

    void show() override;
    void dismissWithClickedButtonIndex(long index, bool animated) override;
    void keyboardWillShow(const fd::Notification& notification);

    // ui::UITextFieldDelegate
    bool textFieldShouldReturn(ui::UITextField& field) override;
    bool shouldChangeCharactersInRange(ui::UITextField& field, fd::text::Range range,
                                       std::string_view replacement) override;

protected:
    // Above the keyboard the prompt brings up.
    double maximumHeight() const override;

private:
    void becomeFieldDelegate();

    fd::Ref<ui::UITextField> textField_;
    CallBack callBack_;
    long maxLength_ = 0;
    std::optional<std::set<char32_t>> allowed_;
    fd::Subscription keyboard_;
    fd::Ref<dispatch::Timer> focus_;
};

} // namespace tov
