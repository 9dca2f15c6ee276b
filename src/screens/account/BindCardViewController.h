// Binds a student's card to the signed-in user: card number, student's name
// and relation, sent as they are (the form checks nothing). No screen opens it.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseScrollViewController.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UIImageView.h"
#include "uikit/UITextField.h"

namespace tov {

class BindCardViewController : public BaseScrollViewController {
public:
    static constexpr const char* kTitle = "绑定注册卡信息";

    BindCardViewController();

    ui::UIView* mainView() const { return mainView_.get(); }
    ui::UITextField* txtCardNo() const { return txtCardNo_.get(); }
    ui::UITextField* txtName() const { return txtName_.get(); }
    ui::UITextField* txtRelation() const { return txtRelation_.get(); }
    ui::UIImageView* bgImage() const { return bgImage_.get(); }

    void viewDidLoad() override;
    void actionSubmit(ui::UIControl& sender);
    void showApiResponse(const QandelResult& result);

    TOV_OBJECT(BindCardViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITextField> txtCardNo_;
    fd::Ref<ui::UITextField> txtName_;
    fd::Ref<ui::UITextField> txtRelation_;
    fd::Ref<ui::UIImageView> bgImage_;
};

} // namespace tov
