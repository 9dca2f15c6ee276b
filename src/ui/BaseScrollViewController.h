// The base of the form screens: one scroll view as tall as the area under
// the navigation bar holding the form, shortened by the keyboard's height
// while the keyboard is up and given back its height when it goes. The
// field being edited is kept in sight: the shortened form scrolls to it when
// the keyboard comes up and when editing moves to another field.
#pragma once

#include "foundation/NotificationCenter.h"
#include "foundation/Subscription.h"
#include "ui/BaseViewController.h"
#include "uikit/UIScrollView.h"

namespace tov {

class BaseScrollViewController : public BaseViewController, public ui::UIScrollViewDelegate {
public:
    // Before the view loads: a tap on the view ends editing.
    bool hasTextField() const { return hasTextField_; }
    void setHasTextField(bool has) { hasTextField_ = has; }
    const fd::Ref<ui::UIScrollView>& mainScrollView() const { return mainScrollView_; }
    void setMainScrollView(fd::Ref<ui::UIScrollView> view) { mainScrollView_ = std::move(view); }
    // Runs at the end of viewDidLoad.
    const std::function<void()>& baseViewDidLoadBlock() const { return baseViewDidLoadBlock_; }
    void setBaseViewDidLoadBlock(std::function<void()> block) { baseViewDidLoadBlock_ = std::move(block); }
    // The scroll view's height before the first keyboard; 0 until then.
    double scrollHeight() const { return scrollHeight_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void showNavWithTitle(std::optional<std::string> title, fd::Ref<gfx::Image> leftImage,
                          fd::Ref<gfx::Image> leftHighlightedImage, Action leftAction, fd::Ref<gfx::Image> rightImage,
                          Action rightAction) override;
    // Puts the view in the scroll view and makes the content its size.
    void setMainSubView(const fd::Ref<ui::UIView>& view);
    virtual void keyboardWillShow(const fd::Notification& notification);
    virtual void keyboardWillHide(const fd::Notification& notification);
    // Brings the field being edited, a view inside the scroll view, into
    // sight: the smallest scroll that shows its frame, animated.
    virtual void showFirstResponder(ui::UIView& responder);

    TOV_OBJECT(BaseScrollViewController, BaseViewController)

private:
    void resizeWithKeyboard(const fd::Notification& notification, double height);
    // The first responder when it is a view inside the scroll view.
    ui::UIView* firstResponderInForm() const;

    fd::Ref<ui::UIScrollView> mainScrollView_;
    std::function<void()> baseViewDidLoadBlock_;
    std::vector<fd::Subscription> keyboard_;
    double scrollHeight_ = 0;
    bool hasTextField_ = false;
};

} // namespace tov
