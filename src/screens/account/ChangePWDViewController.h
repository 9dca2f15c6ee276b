// The password form ("修改密码"): the old password, the new one twice. A
// change accepted by the server signs the user out entirely.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseScrollViewController.h"

namespace tov {

namespace ui {
class UITextField;
}

class ChangePWDViewController : public BaseScrollViewController {
public:
    void viewDidLoad() override;
    void actionSubmit();
    void UserChangePasswordResponse(const QandelResult& result);

    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const fd::Ref<ui::UITextField>& txtNewPWD() const { return txtNewPWD_; }
    const fd::Ref<ui::UITextField>& txtOldPWD() const { return txtOldPWD_; }
    const fd::Ref<ui::UITextField>& txtConfirmPWD() const { return txtConfirmPWD_; }
    const fd::Ref<ui::UIImageView>& bgImage() const { return bgImage_; }

    TOV_OBJECT(ChangePWDViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITextField> txtNewPWD_;
    fd::Ref<ui::UITextField> txtOldPWD_;
    fd::Ref<ui::UITextField> txtConfirmPWD_;
    fd::Ref<ui::UIImageView> bgImage_;
};

} // namespace tov
