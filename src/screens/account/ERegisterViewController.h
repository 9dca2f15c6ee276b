// Registration with a student's or pick-up card: seven fields checked in the
// order they stand on screen, the first failure alone reported with the focus
// on its field, then "User.StudentCardRegister". Registering signs nobody in.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseScrollViewController.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UIImageView.h"
#include "uikit/UITextField.h"

namespace tov {

class ERegisterViewController : public BaseScrollViewController, public ui::UITextFieldDelegate {
public:
    static constexpr const char* kTitle = "已有学生卡注册";

    ERegisterViewController();

    ui::UIView* mainView() const { return mainView_.get(); }
    ui::UIImageView* imageBgView() const { return imageBgView_.get(); }
    CornerRadiusButton* btnSubmit() const { return btnSubmit_.get(); }
    ui::UITextField* txtCardNo() const { return txtCardNo_.get(); }
    ui::UITextField* txtName() const { return txtName_.get(); }
    ui::UITextField* txtPhone() const { return txtPhone_.get(); }
    ui::UITextField* txtPWD() const { return txtPWD_.get(); }
    ui::UITextField* txtConfirmPWD() const { return txtConfirmPWD_.get(); }
    ui::UITextField* txtNickName() const { return txtNickName_.get(); }
    ui::UITextField* txtRelationName() const { return txtRelationName_.get(); }

    void viewDidLoad() override;
    bool textFieldShouldReturn(ui::UITextField& field) override;

    void actionChangePWDViewState(ui::UIControl& sender);
    void actionChangeConfirmPWDViewState(ui::UIControl& sender);
    // True when every field passes; else the first failure is shown.
    bool actionCheck();
    void actionSubmit(ui::UIControl& sender);
    void showApiResponse(const QandelResult& result);

    TOV_OBJECT(ERegisterViewController, BaseScrollViewController)

private:
    void submit();

    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UIImageView> imageBgView_;
    fd::Ref<CornerRadiusButton> btnSubmit_;
    fd::Ref<ui::UITextField> txtCardNo_;
    fd::Ref<ui::UITextField> txtName_;
    fd::Ref<ui::UITextField> txtPhone_;
    fd::Ref<ui::UITextField> txtPWD_;
    fd::Ref<ui::UITextField> txtConfirmPWD_;
    fd::Ref<ui::UITextField> txtNickName_;
    fd::Ref<ui::UITextField> txtRelationName_;
};

} // namespace tov
