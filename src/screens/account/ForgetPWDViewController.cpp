// The forgotten-password screen.
#include "screens/account/ForgetPWDViewController.h"

#include "core/Tool.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Settings.h"
#include "screens/account/AccountForms.h"

namespace tov {

TOV_DEFINE_OBJECT(ForgetPWDViewController);

ForgetPWDViewController::ForgetPWDViewController()
{
    setTitle(std::string(kTitle));
}

// The setting is read on each call, and "" stands for a missing entry, so callers test empty().
std::string ForgetPWDViewController::servicePhone()
{
    return fd::Settings::shared().string(kServicePhoneSetting, "");
}

void ForgetPWDViewController::viewDidLoad()
{
    BaseViewController::viewDidLoad();
    AccountForms::showNav(*this, kTitle);
    const std::string phone = servicePhone();
    btnCall_ = AccountForms::makeButton({{AccountForms::kFormX, 40}, {AccountForms::kFormWidth, 44}},
                                        phone.empty() ? kNoServicePhoneTitle : phone);
    // Without a number the button stays visible but disabled, so its title explains the state and
    // no tap reaches actionCall().
    btnCall_->setEnabled(!phone.empty());
    btnCall_->setAccessibilityLabel("actionCall");
    btnCall_->addTarget(std::static_pointer_cast<ForgetPWDViewController>(shared_from_this()),
                        &ForgetPWDViewController::actionCall, ui::UIControlEvents::TouchUpInside);
    view().addSubview(btnCall_);
}

void ForgetPWDViewController::actionCall(ui::UIControl&)
{
    // The number is looked up again at the tap instead of kept from viewDidLoad(), so a setting
    // changed in between is the one called.
    Tool::callPhone(servicePhone());
}

} // namespace tov
