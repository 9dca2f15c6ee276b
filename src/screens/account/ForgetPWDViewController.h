// The forgotten-password screen: one button that calls the school's service
// number (the setting "account.servicePhone"). This device cannot call, so
// the button answers with the refusal alert; without a configured number the
// button says so and calls nothing.
#pragma once

#include "ui/BaseViewController.h"
#include "uikit/UIButton.h"

namespace tov {

class ForgetPWDViewController : public BaseViewController {
public:
    static constexpr const char* kTitle = "忘记密码";
    static constexpr const char* kServicePhoneSetting = "account.servicePhone";
    static constexpr const char* kNoServicePhoneTitle = "未设置客服电话";

    ForgetPWDViewController();
    // The configured number, or "" when none is.
    static std::string servicePhone();

    void viewDidLoad() override;
    void actionCall(ui::UIControl& sender);

    TOV_OBJECT(ForgetPWDViewController, BaseViewController)

private:
    fd::Ref<ui::UIButton> btnCall_;
};

} // namespace tov
