// Plain registration without a card: user name, mobile number and the
// password twice, checked in that order, then "User.CommonRegister". No
// screen opens it.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseScrollViewController.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UIImageView.h"
#include "uikit/UITextField.h"

namespace tov {

// Declares the registration form as a scrolling screen that is also a text field delegate. Its
// views sit in private refs that the public getters hand out as raw pointers. The check, the tap
// handler and the handler that takes a QandelResult are public, while submit() stays internal to
// the class.
class RegisterViewController : public BaseScrollViewController, public ui::UITextFieldDelegate {
public:
    static constexpr const char* kTitle = "普通注册";

    RegisterViewController();

    // This getter and those below lend the view without ownership. The pointer is null as long as
    // the ref behind it is unset, and it must not outlive the controller unless something else
    // holds the view.
    ui::UIView* mainView() const { return mainView_.get(); }
    ui::UIImageView* imageBgView() const { return imageBgView_.get(); }
    ui::UITextField* txtUserName() const { return txtUserName_.get(); }
    ui::UITextField* txtPhone() const { return txtPhone_.get(); }
    ui::UITextField* txtPWD() const { return txtPWD_.get(); }
    ui::UITextField* txtConfirmPWD() const { return txtConfirmPWD_.get(); }
    CornerRadiusButton* btnSubmit() const { return btnSubmit_.get(); }

    void viewDidLoad() override;
    bool textFieldShouldReturn(ui::UITextField& field) override;
    bool actionCheck();
    void actionSubmit(ui::UIControl& sender);
    void showApiResponse(const QandelResult& result);

    TOV_OBJECT(RegisterViewController, BaseScrollViewController)

private:
    void submit();

    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UIImageView> imageBgView_;
    fd::Ref<ui::UITextField> txtUserName_;
    fd::Ref<ui::UITextField> txtPhone_;
    fd::Ref<ui::UITextField> txtPWD_;
    fd::Ref<ui::UITextField> txtConfirmPWD_;
    fd::Ref<CornerRadiusButton> btnSubmit_;
};

} // namespace tov
