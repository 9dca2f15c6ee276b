// Naming a new group ("群组名") made from the chosen targets.
#pragma once

#include "ui/BaseScrollViewController.h"
#include "uikit/UITextField.h"

namespace tov {

// Holds the chosen targets as finished JSON and passes them to the create request unchanged. Call
// setUserJson before the user can press done, since the string starts out empty and is not
// checked.
class AddGroupDoneViewController : public BaseScrollViewController {
public:
    const std::string& userJson() const { return userJson_; }
    void setUserJson(std::string json) { userJson_ = std::move(json); }
    const fd::Ref<ui::UITextField>& txtName() const { return txtName_; }

    void viewDidLoad() override;
    void actionDone();

    TOV_OBJECT(AddGroupDoneViewController, BaseScrollViewController)

private:
    std::string userJson_;
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITextField> txtName_;
};

} // namespace tov
