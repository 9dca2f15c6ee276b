// What alerts and action sheets share: a window of the alert level over the
// screen, dimmed, holding a panel of a title, a message and buttons; a tap on
// a button tells the delegate its index and dismisses the panel. Panels shown
// at once stack, the newest in front. The test driver lists the shown panels
// and taps their buttons (UIDriver::pressAlertButton).
#pragma once

#include "uikit/UIView.h"

namespace tov::ui {

class UIButton;
class UILabel;

class UIAlertPanel : public UIView {
    TOV_UI_CLASS(UIAlertPanel, UIView)
public:
    ~UIAlertPanel() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // Index of the new button.
    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return static_cast<int>(titles_.size()); }
    // Empty past the end.
    std::string buttonTitleAtIndex(int index) const;
    // The button showing that index (tests tap it), or null while not shown.
    UIButton* buttonAtIndex(int index) const;
    int cancelButtonIndex() const { return cancel_; }
    void setCancelButtonIndex(int index) { cancel_ = index; }
    bool isVisible() const { return window_ != nullptr; }

    // Tells the delegate (clicked, will dismiss, did dismiss) and takes the panel away.
    void dismissWithClickedButtonIndex(int index, bool animated);

    // Panels on the screen now, the front-most last.
    static std::vector<UIAlertPanel*> shownPanels();
    // Takes every panel away without telling delegates (a fresh application).
    static void dismissAll();

protected:
    UIAlertPanel();
    // Builds the buttons and shows the window.
    void present();
    virtual void layoutPanel(std::vector<Ref<UIButton>>& buttons) = 0;
    // Delegate calls.
    virtual void clicked(int index) = 0;
    virtual void willDismiss(int index) = 0;
    virtual void didDismiss(int index) = 0;
    virtual void willPresent() {}
    bool isCancelOrDestructive(int index) const;
    int destructive_ = -1;
    std::vector<std::string> titles_;
    std::vector<Ref<UIButton>> buttons_;
    Ref<UIWindow> window_;

private:
    std::string title_;
    int cancel_ = -1;
};

} // namespace tov::ui
