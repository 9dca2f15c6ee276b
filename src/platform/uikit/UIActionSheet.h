// Action sheets: a title and a column of buttons at the bottom of the
// screen. The destructive button comes first (in red), then the others, then
// the cancel button, set apart.
#pragma once

#include "uikit/UIAlertPanel.h"

namespace tov::ui {

class UIActionSheet;

class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void clickedButtonAtIndex(UIActionSheet&, int) {}
    virtual void willDismissWithButtonIndex(UIActionSheet&, int) {}
    virtual void didDismissWithButtonIndex(UIActionSheet&, int) {}
};

class UIActionSheet : public UIAlertPanel {
    TOV_UI_CLASS(UIActionSheet, UIAlertPanel)
public:
    UIActionSheet(std::string title, Weak<UIActionSheetDelegate> delegate, std::optional<std::string> cancelButtonTitle,
                  std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles);

    UIActionSheetDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(Weak<UIActionSheetDelegate> delegate) { delegate_ = std::move(delegate); }
    int destructiveButtonIndex() const { return destructive_; }
    int firstOtherButtonIndex() const { return firstOther_; }
    // The sheet covers the screen of the view's window.
    void showInView(UIView& view);

protected:
    void layoutPanel(std::vector<Ref<UIButton>>& buttons) override;
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;

private:
    Weak<UIActionSheetDelegate> delegate_;
    int firstOther_ = -1;
};

} // namespace tov::ui
