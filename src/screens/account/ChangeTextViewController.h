// The one-field edit screen of the profile: the caller titles it, sets it
// up with the base's load block and finishes it with the done block, which
// "完成" runs once the field (and the password, when shown) is filled.
#pragma once

#include "ui/BaseScrollViewController.h"

#include <functional>

namespace tov {

class CornerRadiusView;

namespace ui {
class UITextField;
}

class ChangeTextViewController : public BaseScrollViewController {
public:
    void viewDidLoad() override;
    // "完成"
    void actionDone();

    const fd::Ref<ui::UITextField>& txtContent() const { return txtContent_; }
    const fd::Ref<ui::UITextField>& txtPWD() const { return txtPWD_; }
    const fd::Ref<CornerRadiusView>& txtPWDBgView() const { return txtPWDBgView_; }
    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const std::function<void()>& actionChangeTextDoneBlock() const { return doneBlock_; }
    void setActionChangeTextDoneBlock(std::function<void()> block) { doneBlock_ = std::move(block); }

    TOV_OBJECT(ChangeTextViewController, BaseScrollViewController)

private:
    void buildForm();

    fd::Ref<ui::UITextField> txtContent_;
    fd::Ref<ui::UITextField> txtPWD_;
    fd::Ref<CornerRadiusView> txtPWDBgView_;
    fd::Ref<ui::UIView> mainView_;
    std::function<void()> doneBlock_;
};

} // namespace tov
