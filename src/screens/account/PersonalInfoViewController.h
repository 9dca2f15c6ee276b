// Another user's profile ("个人资料"): a stranger is shown with the add (or
// accept) button, a person with names, relation, role badge, class and
// school, the message button and, for staff, the phone button.
#pragma once

#include "core/api/QandelClient.h"
#include "model/user/GetUseByLoginNameResponse.h"
#include "ui/BaseScrollViewController.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UILabel.h"

namespace tov {

// The opener sets the inputs before the view loads, because viewDidLoad reads them once to choose
// its request; a later change of id or login name does not start a new one.
class PersonalInfoViewController : public BaseScrollViewController {
public:
    // Loading lasts until an answer settles the layout, and also remains if the user lookup fails.
    // Failed is reached only from the relation request.
    enum class State { Loading, Stranger, Person, Failed };

    const fd::Value& toUserId() const { return toUserId_; }
    void setToUserId(fd::Value id) { toUserId_ = std::move(id); }
    const fd::Value& U_Avatar() const { return avatar_; }
    void setU_Avatar(fd::Value avatar) { avatar_ = std::move(avatar); }
    const fd::Value& U_LoginName() const { return loginName_; }
    void setU_LoginName(fd::Value name) { loginName_ = std::move(name); }
    const fd::Value& U_CName() const { return cName_; }
    void setU_CName(fd::Value name) { cName_ = std::move(name); }
    bool showMessage() const { return showMessage_; }
    // True skips the relation request and goes straight to the profile, so the stranger layout
    // cannot appear.
    void setShowMessage(bool show) { showMessage_ = show; }
    bool hasInvite() const { return hasInvite_; }
    // Chooses between accepting and sending an invitation, and with it the button title and the
    // success text.
    void setHasInvite(bool invite) { hasInvite_ = invite; }
    // Null until the user lookup has answered; the stranger layout never fills it.
    const fd::Ref<GetUseByLoginNameResponse>& getUseByLoginNameResponse() const { return reply_; }
    State state() const { return state_; }

    // These accessors dereference references that buildViews fills, so they are valid only once
    // viewDidLoad has run.
    ui::UIView& view1() const { return *view1_; }
    ui::UIView& view2() const { return *view2_; }
    ui::UIView& view3() const { return *view3_; }
    ui::UIButton& btnSubmit() const { return *btnSubmit_; }
    ui::UIButton& btnAddFriend() const { return *btnAddFriend_; }
    ui::UILabel& lblCertifiedInfo() const { return *lblCertifiedInfo_; }
    ui::UILabel& lblHeadName() const { return *lblHeadName_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void btn_SendMsg();
    void actionAddFriend();
    void actionCallPhone();
    void actionShowHead();

    // Binds the six opener inputs to string names as well, each through the same getter and setter
    // that direct callers use.
    TOV_OBJECT(PersonalInfoViewController, BaseScrollViewController,
               prop("toUserId", &PersonalInfoViewController::toUserId, &PersonalInfoViewController::setToUserId),
               prop("U_Avatar", &PersonalInfoViewController::U_Avatar, &PersonalInfoViewController::setU_Avatar),
               prop("U_LoginName", &PersonalInfoViewController::U_LoginName,
                    &PersonalInfoViewController::setU_LoginName),
               prop("U_CName", &PersonalInfoViewController::U_CName, &PersonalInfoViewController::setU_CName),
               prop("showMessage", &PersonalInfoViewController::showMessage,
                    &PersonalInfoViewController::setShowMessage),
               prop("hasInvite", &PersonalInfoViewController::hasInvite, &PersonalInfoViewController::setHasInvite))

private:
    void buildViews();
    // The answer handlers run from weakly held callbacks, and each clears the HUD before it looks
    // at the result.
    void relationAnswered(const QandelResult& result);
    void idAnswered(const QandelResult& result);
    void userAnswered(const QandelResult& result);
    void addAnswered(const QandelResult& result);
    void askUser(const std::string& loginName);
    void showStranger();
    void showFailed();
    void bindUser(const GetUseByLoginNameResponseObj& user);
    // The role's value beside its name, in line with the other values.
    void alignRoleLine();
    // The school's parent-chat switch over the message button.
    void applyParentChatRule();

    // Opener's values. The stranger layout shows the last three directly, while the person layout
    // shows the server's reply instead.
    fd::Value toUserId_, avatar_, loginName_, cName_;
    bool showMessage_ = false;
    bool hasInvite_ = false;
    State state_ = State::Loading;
    // Source for the phone call, the enlarged head image and the chat's login name; these actions
    // check it and its Obj before use.
    fd::Ref<GetUseByLoginNameResponse> reply_;
    // view1_ and view2_ form the person layout, view3_ the stranger layout; headBgView_ is common
    // to both.
    fd::Ref<ui::UIView> mainView_, headBgView_, view1_, view2_, view3_;
    fd::Ref<CornerRadiusImageView> headView_;
    fd::Ref<ui::UILabel> lblHeadName_, lblCertifiedInfo_, lblU_Name_, lblU_Relation_, lblRoleName_, lblCName_,
        lblO_Name_, lblSchoolName_, lblName_, lblLoginName_;
    fd::Ref<ui::UIButton> btnSubmit_;
    fd::Ref<CornerRadiusButton> btnAddFriend_;
};

// A screen that no path opens: "添加好友成功" and back.
class FriendsDetailViewController : public BaseScrollViewController {
public:
    void viewDidLoad() override;
    void actionSubmit();
    TOV_OBJECT(FriendsDetailViewController, BaseScrollViewController)

private:
    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UIButton> btnSubmit_;
};

} // namespace tov
