// Alerts: a title, a message and buttons in a box in the middle of the
// screen. The cancel button is index 0 and the other buttons follow from 1
// (from 0 without a cancel button); two buttons stand side by side, more
// stack.
#pragma once

#include "uikit/UIAlertPanel.h"

namespace tov::ui {

class UIAlertView;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(UIAlertView&, int) {}
    virtual void willPresentAlertView(UIAlertView&) {}
    virtual void willDismissWithButtonIndex(UIAlertView&, int) {}
    virtual void didDismissWithButtonIndex(UIAlertView&, int) {}
};

class UIAlertView : public UIAlertPanel {
    TOV_UI_CLASS(UIAlertView, UIAlertPanel)
public:
    UIAlertView(std::string title, std::string message, Weak<UIAlertViewDelegate> delegate,
                std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles);

    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    UIAlertViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(Weak<UIAlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // -1 without other buttons.
    int firstOtherButtonIndex() const;
    void show();

protected:
    void layoutPanel(std::vector<Ref<UIButton>>& buttons) override;
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;
    void willPresent() override;

private:
    std::string message_;
    Weak<UIAlertViewDelegate> delegate_;
};

} // namespace tov::ui
