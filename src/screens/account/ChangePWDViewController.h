// The password form ("修改密码"): the old password, the new one twice. A
// change accepted by the server signs the user out entirely; where that
// sign-out cannot stick, the user stays signed in with the new password and
// is told so.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "foundation/Error.h"
#include "ui/BaseScrollViewController.h"

#include <string>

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
    // The sign-out after the change did not stick: the session keeps the
    // new password, saved where it can be; the user is told whether it was,
    // and the form (when still there) goes.
    static void keepSignedIn(const fd::Weak<ChangePWDViewController>& form, const std::string& changed,
                             const fd::Error& failure);

    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITextField> txtNewPWD_;
    fd::Ref<ui::UITextField> txtOldPWD_;
    fd::Ref<ui::UITextField> txtConfirmPWD_;
    fd::Ref<ui::UIImageView> bgImage_;
};

} // namespace tov
