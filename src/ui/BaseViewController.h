// The base of the school-side screens: one navigation-bar look, bar buttons
// placed in one call, going back (pop, or dismiss a presented stack at its
// root), the first-layout flag, the user-change check, and analytics page
// views named by the screen's tab-bar item title.
#pragma once

#include "ui/ImageBarButtonItem.h"
#include "ui/UIViewControllerBase.h"

namespace tov {

class BaseViewController : public ui::UIViewController {
public:
    using Action = ImageBarButtonItem::CustomAction;

    BaseViewController();

    // True from creation until the end of the first layout of the view.
    bool firstRun() const { return firstRun_; }
    // The user ID the screen saw at its last checkUserChange (the number 0 before).
    const fd::Value& currentUserID() const { return currentUserID_; }
    void setCurrentUserID(fd::Value id) { currentUserID_ = std::move(id); }

    void viewDidLoad() override;
    // Hook: builds the screen's views, once, before the layout settings.
    virtual void InitView() {}
    ui::UIStatusBarStyle preferredStatusBarStyle() const override { return ui::UIStatusBarStyle::LightContent; }
    bool prefersStatusBarHidden() const override { return false; }
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // Sets the title and, for each side whose action is given, a bar button
    // with the image calling the action on this screen; a side without an
    // action stays as it was.
    virtual void showNavWithTitle(std::optional<std::string> title, fd::Ref<gfx::Image> leftImage,
                                  fd::Ref<gfx::Image> leftHighlightedImage, Action leftAction,
                                  fd::Ref<gfx::Image> rightImage, Action rightAction);
    // A right bar button with the title (system font 16) sending the action to the target.
    void setNavRightTitleWithAction(std::optional<std::string> title, const fd::Weak<fd::Object>& target,
                                    Action action);
    // Gives the right bar button (one made by this class) the title with the insets.
    void setNavRightTitle(std::string title, const ui::EdgeInsets& insets);
    // Pops this screen; at the root of a presented stack, dismisses the stack.
    void returnParent();
    // False only when the session's user has the ID seen at the last check;
    // records that ID.
    bool checkUserChange();

    // Starts, then (at the next call) ends the timed analytics event "another".
    void logEventWithDurationTime(ui::UIButton& button);
    // Records the analytics event "eventclick" and sets the send interval to 1.
    void logEventClick();

    virtual void backAction() { ViewControllerBase::backAction(*this); }
    virtual void rightButtonAction() {}
    virtual void textFieldEditFinishAction() {}

    // The name of the screen's page views: its tab-bar item title, or
    // "(null)" without one (all such screens share it).
    std::string pageName();

    TOV_OBJECT(BaseViewController, ui::UIViewController)

private:
    fd::Value currentUserID_{0};
    bool firstRun_ = true;
};

} // namespace tov
