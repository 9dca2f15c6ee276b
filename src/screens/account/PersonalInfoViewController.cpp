/*
 * Shows another user's profile and lets request answers decide whether it appears as a person to
 * message or a stranger to add. viewDidLoad builds the blocks of both layouts once and then starts
 * one of three request paths. The answers end in bindUser, showStranger or showFailed, which only
 * toggle, move and fill existing views, so buildViews has to run before a request starts. The
 * reply kept by userAnswered later serves the head image, phone and message actions. A small
 * second screen with a single button follows at the end.
 */
#include "screens/account/PersonalInfoViewController.h"

#include "core/Tool.h"
#include "core/api/QandeliOSUtil.h"
#include "core/requests/friend/FriendAddRequest.h"
#include "core/requests/friend/FriendInviteFreindRequest.h"
#include "core/requests/friend/GetUserRelationRequest.h"
#include "core/requests/user/GetUseByLoginNameRequest.h"
#include "core/requests/user/UserGetRequest.h"
#include "core/session/AuthorityHelper.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Text.h"
#include "graphics/Font.h"
#include "model/friend/FriendGetUserRelationResponse.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/user/UserGetResponse.h"
#include "screens/account/ContactScreens.h"
#include "ui/BrowserPhoto.h"
#include "ui/PhotoBrowser.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace tov {

TOV_DEFINE_OBJECT(PersonalInfoViewController);
TOV_DEFINE_OBJECT(FriendsDetailViewController);

namespace {

fd::Ref<ui::UILabel> personalLabel(ui::UIView& parent, const ui::Rect& frame, std::string text = {}, double size = 15)
{
    auto label = fd::make<ui::UILabel>(frame);
    label->setText(std::move(text));
    label->setFont(gfx::Font::systemFont(size));
    label->setTextColor(Tool::StringToRGBColor("#333333"));
    parent.addSubview(label);
    return label;
}

fd::Ref<ui::UIView> personalBlock(ui::UIView& parent, const ui::Rect& frame)
{
    auto block = fd::make<ui::UIView>(frame);
    block->setBackgroundColor(ui::Color::white());
    block->layer().setCornerRadius(5);
    parent.addSubview(block);
    return block;
}

void personalSetTop(ui::UIView& view, double top)
{
    ui::Rect frame = view.frame();
    frame.origin.y = top;
    view.setFrame(frame);
}

// Lower edge in the parent's coordinates, so it is meaningful only among siblings: view1 at 100
// with height 87 gives 187.
double personalBottom(const ui::UIView& view)
{
    return view.frame().origin.y + view.frame().size.height;
}

} // namespace

// Creates the views of both layouts up front. view1 and view2 start visible, while view3 and both
// buttons stay hidden until an answer picks the layout.
void PersonalInfoViewController::buildViews()
{
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 480}});
    headBgView_ = personalBlock(*mainView_, {{10, 10}, {300, 80}});
    headBgView_->layer().setCornerRadius(10);
    headView_ = fd::make<CornerRadiusImageView>(ui::Rect{{10, 10}, {60, 60}});
    headView_->setCornerRadius(10);
    headView_->setUserInteractionEnabled(true);
    headView_->setAccessibilityLabel("head");
    headView_->setImage(ui::NamedImages::named("班级"));
    auto tap = fd::make<ui::UITapGestureRecognizer>();
    // The controller owns the views and the views hold these handlers, so a strong capture would
    // form a cycle that keeps the screen alive after it closes.
    fd::Weak<PersonalInfoViewController> weak = fd::weakAs<PersonalInfoViewController>(this);
    tap->addAction([weak](ui::UIGestureRecognizer& r) {
        auto self = weak.lock();
        if (self && r.state() == ui::UIGestureRecognizerState::Ended)
            self->actionShowHead();
    });
    headView_->addGestureRecognizer(tap);
    headBgView_->addSubview(headView_);
    // The person's name beside the head image, above the badge.
    lblHeadName_ = personalLabel(*headBgView_, {{80, 12}, {210, 24}}, "", 17);
    lblCertifiedInfo_ = personalLabel(*headBgView_, {{80, 45}, {70, 20}}, "", 12);
    lblCertifiedInfo_->setTextColor(ui::Color::white());
    lblCertifiedInfo_->setTextAlignment(gfx::TextAlignment::Center);
    lblCertifiedInfo_->setBackgroundColor(Tool::StringToRGBColor("#de9023"));
    lblCertifiedInfo_->layer().setCornerRadius(5);
    lblCertifiedInfo_->setClipsToBounds(true);
    lblCertifiedInfo_->setHidden(true);

    view1_ = personalBlock(*mainView_, {{10, 100}, {300, 87}});
    // Clipping lets bindUser hide the relation row by shrinking the block to 42: that row starts
    // at 55 and falls outside.
    view1_->setClipsToBounds(true);
    personalLabel(*view1_, {{10, 10}, {60, 22}}, "昵称:");
    lblU_Name_ = personalLabel(*view1_, {{75, 10}, {215, 22}});
    personalLabel(*view1_, {{10, 55}, {60, 22}}, "关系:");
    lblU_Relation_ = personalLabel(*view1_, {{75, 55}, {215, 22}}, "--");

    view2_ = personalBlock(*mainView_, {{10, 207}, {300, 110}});
    lblRoleName_ = personalLabel(*view2_, {{10, 10}, {60, 22}});
    lblCName_ = personalLabel(*view2_, {{75, 10}, {215, 22}});
    personalLabel(*view2_, {{10, 44}, {60, 22}}, "班级:");
    lblO_Name_ = personalLabel(*view2_, {{75, 44}, {215, 22}});
    personalLabel(*view2_, {{10, 78}, {60, 22}}, "学校:");
    lblSchoolName_ = personalLabel(*view2_, {{75, 78}, {215, 22}});

    // Has the same top as view1, so the two must not be visible together; bindUser and
    // showStranger each show one and hide the other.
    view3_ = personalBlock(*mainView_, {{10, 100}, {300, 80}});
    personalLabel(*view3_, {{10, 10}, {60, 22}}, "账号:");
    lblLoginName_ = personalLabel(*view3_, {{75, 10}, {215, 22}});
    personalLabel(*view3_, {{10, 46}, {60, 22}}, "姓名:");
    lblName_ = personalLabel(*view3_, {{75, 46}, {215, 22}});
    view3_->setHidden(true);

    btnSubmit_ = fd::make<ui::UIButton>(ui::Rect{{10, 337}, {300, 44}});
    btnSubmit_->setTitle(std::string("发消息"), ui::UIControlState::Normal);
    btnSubmit_->setBackgroundColor(Tool::StringToRGBColor("#de9023"));
    btnSubmit_->setBackgroundImage(Tool::imageWithColor(ui::Color::rgb(219 / 255.0, 146 / 255.0, 24 / 255.0)),
                                   ui::UIControlState::Highlighted);
    btnSubmit_->layer().setCornerRadius(5);
    btnSubmit_->setHidden(true);
    btnSubmit_->addTarget(
        weak_from_this(),
        [weak](ui::UIControl&, const ui::UIEvent*) {
            if (auto self = weak.lock())
                self->btn_SendMsg();
        },
        ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnSubmit_);

    btnAddFriend_ = fd::make<CornerRadiusButton>(ui::Rect{{10, 200}, {300, 44}});
    btnAddFriend_->setTitle(std::string("加为好友"), ui::UIControlState::Normal);
    btnAddFriend_->setBackgroundColor(Tool::StringToRGBColor("#2f972c"));
    btnAddFriend_->setHidden(true);
    btnAddFriend_->addTarget(
        weak_from_this(),
        [weak](ui::UIControl&, const ui::UIEvent*) {
            if (auto self = weak.lock())
                self->actionAddFriend();
        },
        ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnAddFriend_);
}

// Picks the first request from the opener's inputs. Without showMessage_ the relation is asked
// first, since the user may be a stranger. With it, a login name goes straight to the user lookup,
// and an id alone costs one extra request to learn the login name. With neither, nothing is asked
// and the state stays Loading.
void PersonalInfoViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    contactsNavigation(*this, "个人资料");
    buildViews();
    setMainSubView(mainView_);
    // An answer may arrive after the screen is gone; the weak reference then fails to lock and the
    // answer is dropped.
    fd::Weak<PersonalInfoViewController> weak = fd::weakAs<PersonalInfoViewController>(this);
    if (!showMessage_) {
        GetUserRelationRequest::Instance()->GetUserRelation(
            [weak](const QandelResult& result) {
                if (auto self = weak.lock())
                    self->relationAnswered(result);
            },
            toUserId_, contactsCurrentUserID());
        return;
    }
    if (!NSStringTrim::isNull(loginName_)) {
        askUser(loginName_.stringValue());
        return;
    }
    if (!toUserId_.isNilOrNull()) {
        UserGetRequest::Instance()->UserGet(
            [weak](const QandelResult& result) {
                if (auto self = weak.lock())
                    self->idAnswered(result);
            },
            toUserId_);
    }
}

void PersonalInfoViewController::viewWillAppear(bool animated)
{
    BaseScrollViewController::viewWillAppear(animated);
    applyParentChatRule();
}

// With the switch on, the button is shown in the Person state alone, so the other layouts keep it
// hidden. With it off, the button is hidden for a current user who passes checkStudentRight and
// left as it was otherwise. Before the settings or the button exist, nothing changes.
void PersonalInfoViewController::applyParentChatRule()
{
    const auto& conf = GetSchoolConfResponse::GetInstance()->Obj;
    if (!conf || !btnSubmit_)
        return;
    if (conf->C_CanParentChat) {
        if (state_ == State::Person)
            btnSubmit_->setHidden(false);
        return;
    }
    const auto user = contactsCurrentUser();
    if (user && AuthorityHelper::checkStudentRight(user->Roles))
        btnSubmit_->setHidden(true);
}

void PersonalInfoViewController::askUser(const std::string& loginName)
{
    fd::Weak<PersonalInfoViewController> weak = fd::weakAs<PersonalInfoViewController>(this);
    GetUseByLoginNameRequest::Instance()->GetUseByLoginName(
        [weak](const QandelResult& result) {
            if (auto self = weak.lock())
                self->userAnswered(result);
        },
        loginName);
}

// Middle step of the id path: the reply is used for its login name alone, and the displayed data
// comes from the second lookup. A reply without Obj ends the path with the state still Loading.
void PersonalInfoViewController::idAnswered(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    auto reply = std::dynamic_pointer_cast<UserGetResponse>(*result);
    if (reply && reply->Obj)
        askUser(reply->Obj->U_LoginName.stringValue());
}

// A reply with Obj means a relation exists, and the opener's login name then fetches the full
// profile. A successful reply without Obj leads to the stranger layout.
void PersonalInfoViewController::relationAnswered(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    // A failed request says nothing about the relation: no stranger layout.
    if (!result || !QandeliOSUtil::handleMessage(result, viewRef())) {
        showFailed();
        return;
    }
    auto reply = std::dynamic_pointer_cast<FriendGetUserRelationResponse>(*result);
    if (reply && reply->Obj) {
        askUser(loginName_.stringValue());
        return;
    }
    showStranger();
}

// Fills the layout from the values the opener set, as no user lookup has run on this path.
void PersonalInfoViewController::showStranger()
{
    state_ = State::Stranger;
    Tool::setImageWithCache(avatar_.stringValue(), headView_, ui::NamedImages::named("班级"));
    lblLoginName_->setText(loginName_.stringValue());
    lblName_->setText(cName_.stringValue());
    view1_->setHidden(true);
    view2_->setHidden(true);
    view3_->setHidden(false);
    btnSubmit_->setHidden(true);
    btnAddFriend_->setHidden(false);
    btnAddFriend_->setTitle(std::string(hasInvite_ ? "接受邀请" : "加为好友"), ui::UIControlState::Normal);
    ui::Rect main = mainView_->frame();
    // The button ends at 200 + 44 = 244, so the container becomes 254 high and the scroll content
    // follows it.
    main.size.height = personalBottom(*btnAddFriend_) + 10;
    mainView_->setFrame(main);
    if (mainScrollView())
        mainScrollView()->setContentSize(main.size);
}

// Leaves just the head block, so neither button can act on an unknown relation.
void PersonalInfoViewController::showFailed()
{
    state_ = State::Failed;
    for (const auto& hidden : {view1_, view2_, view3_})
        hidden->setHidden(true);
    btnSubmit_->setHidden(true);
    btnAddFriend_->setHidden(true);
}

// Stores the reply before binding because the head, phone and message actions read it later. A
// request that handleMessage rejects leaves the state and the earlier reply untouched.
void PersonalInfoViewController::userAnswered(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    reply_ = std::dynamic_pointer_cast<GetUseByLoginNameResponse>(*result);
    if (reply_ && reply_->Obj)
        bindUser(*reply_->Obj);
}

// Sets the state first because applyParentChatRule, called at the end, shows the message button
// only for a Person.
void PersonalInfoViewController::bindUser(const GetUseByLoginNameResponseObj& user)
{
    state_ = State::Person;
    view1_->setHidden(false);
    view2_->setHidden(false);
    view3_->setHidden(true);
    btnSubmit_->setHidden(false);
    btnAddFriend_->setHidden(true);
    Tool::setImageWithCache(user.U_Avatar.stringValue(), headView_, ui::NamedImages::named("班级"));
    headView_->layer().setCornerRadius(5);
    lblU_Name_->setText(user.U_NickName.isNilOrNull() ? "--" : user.U_NickName.stringValue());
    // Falls back to the nickname label's text, so that label must be set first; with neither name
    // the heading reads "--".
    lblHeadName_->setText(NSStringTrim::isNull(user.U_CName) ? lblU_Name_->text() : user.U_CName.stringValue());
    ui::Rect block1 = view1_->frame();
    // A relation name made of blanks counts as none. Height 87 holds both rows; 42 fits just the
    // first, as 10 + 22 + 10.
    if (!NSStringTrim::isNull(user.U_RelationName) && !fd::text::trim(user.U_RelationName.stringValue(), fd::text::CharacterSet::WhitespaceAndNewlines).empty()) {
        lblU_Relation_->setText(user.U_RelationName.stringValue());
        block1.size.height = 87;
    } else {
        block1.size.height = 42;
    }
    view1_->setFrame(block1);
    // Restacks downwards, since each top needs the bottom set just before. With height 42, view1
    // ends at 142, view2 runs from 162 to 272, the button from 292 to 336, and the container is
    // 346 high; with 87 it is 391.
    personalSetTop(*view2_, personalBottom(*view1_) + 20);
    personalSetTop(*btnSubmit_, personalBottom(*view2_) + 20);
    ui::Rect main = mainView_->frame();
    main.size.height = personalBottom(*btnSubmit_) + 10;
    mainView_->setFrame(main);
    if (mainScrollView())
        mainScrollView()->setContentSize(main.size);

    // Role line, badge and phone button depend on a first role being there; without one they stay
    // as they were.
    if (!user.Roles.empty() && user.Roles.front()) {
        const auto& first = *user.Roles.front();
        lblRoleName_->setText(first.R_RoleName.stringValue() + ":");
        lblCName_->setText(user.U_CName.stringValue());
        alignRoleLine();
        const std::int64_t roleId = first.RoleID.longLongValue();
        // The first role alone picks the badge: 7 and 10 have their own texts, 9 shows none, and
        // another id gives "认证老师".
        lblCertifiedInfo_->setHidden(roleId == 9);
        lblCertifiedInfo_->setText(roleId == 7 ? "认证学生" : roleId == 10 ? "认证亲属" : roleId == 9 ? "" : "认证老师");
        // Unlike the badge, this looks at the whole list: a single 7, 9 or 10 withholds the phone
        // button. Roles 12 and 7, in that order, give the badge "认证老师" but no phone button.
        bool staff = true;
        for (const auto& role : user.Roles) {
            const std::int64_t id = role ? role->RoleID.longLongValue() : 0;
            if (id == 7 || id == 9 || id == 10)
                staff = false;
        }
        if (staff) {
            showNavWithTitle(std::string("个人资料"), nullptr, nullptr, nullptr, ui::NamedImages::named("按电话"),
                             ImageBarButtonItem::action(&PersonalInfoViewController::actionCallPhone));
            if (auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(navigationItem().rightBarButtonItem()))
                item->customButton()->setAccessibilityLabel("按电话");
        }
    }
    for (const auto& organisation : user.Organizations) {
        if (!organisation)
            continue;
        // A zero parent id marks a top-level organisation, shown as the school; a non-zero one
        // fills the class row. With several of one kind, the last stays on screen.
        if (organisation->O_ParentID.longLongValue() != 0)
            lblO_Name_->setText(organisation->O_Name.stringValue());
        else
            lblSchoolName_->setText(organisation->O_Name.stringValue());
    }
    // The school's parent-chat switch holds over a bind that comes after the screen appeared.
    applyParentChatRule();
}

void PersonalInfoViewController::alignRoleLine()
{
    // The value stands with the others at 75, unless a long role name needs the room.
    ui::Rect role = lblRoleName_->frame();
    role.size.width = std::max(60.0, std::ceil(lblRoleName_->sizeThatFits({200, role.size.height}).width));
    lblRoleName_->setFrame(role);
    ui::Rect value = lblCName_->frame();
    value.origin.x = std::max(75.0, role.maxX() + 5);
    value.size.width = 290 - value.origin.x;
    lblCName_->setFrame(value);
}

void PersonalInfoViewController::actionShowHead()
{
    if (!reply_ || !reply_->Obj)
        return;
    auto photo = fd::make<BrowserPhoto>();
    // Swaps "_large" in the avatar address for the user's id: "a_large.jpg" with id 42 becomes
    // "a_42.jpg".
    photo->setUrl(fd::text::replaceOccurrences(reply_->Obj->U_Avatar.stringValue(), "_large",
                                               "_" + toUserId_.stringValue()));
    photo->setSrcImageView(headView_);
    auto browser = fd::make<PhotoBrowser>();
    browser->setPhotos({photo});
    browser->setCurrentPhotoIndex(0);
    browser->show();
}

void PersonalInfoViewController::actionCallPhone()
{
    if (reply_ && reply_->Obj)
        Tool::callPhone(reply_->Obj->U_MobileNo.stringValue());
}

// A pending invitation is accepted through AddRequest; otherwise a new one is sent. Both use the
// same callback because their answers are handled alike.
void PersonalInfoViewController::actionAddFriend()
{
    fd::Weak<PersonalInfoViewController> weak = fd::weakAs<PersonalInfoViewController>(this);
    auto answered = [weak](const QandelResult& result) {
        if (auto self = weak.lock())
            self->addAnswered(result);
    };
    if (hasInvite_)
        FriendAddRequest::Instance()->AddRequest(answered, contactsCurrentUserID(), toUserId_);
    else
        FriendInviteFreindRequest::Instance()->FriendInviteFreind(answered, contactsCurrentUserID(), toUserId_);
}

// Goes back to the address book if it is in the navigation stack, and otherwise stays here. A
// rejected answer also stays, with the button still usable for another try.
void PersonalInfoViewController::addAnswered(const QandelResult& result)
{
    QandeliOSUtil::hideHUD();
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    if (auto contacts = contactsFindInStack(*this, "AddressBookViewController")) {
        if (auto* navigation = navigationController())
            navigation->popToViewController(*contacts, true);
    }
    QandeliOSUtil::showTextHUD(hasInvite_ ? "添加成功" : "邀请成功");
}

// Needs a current user and a loaded profile, or nothing opens. The login name comes from the
// reply, the name and avatar from the opener's values.
void PersonalInfoViewController::btn_SendMsg()
{
    const auto user = contactsCurrentUser();
    if (!user || !reply_ || !reply_->Obj)
        return;
    contactsOpenChat(navigationController(), *user, reply_->Obj->U_LoginName, cName_, avatar_);
}

// ---- stub ------------------------------------------------------------------------------------------

void FriendsDetailViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    contactsNavigation(*this, "个人资料");
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 100}});
    btnSubmit_ = fd::make<ui::UIButton>(ui::Rect{{10, 30}, {300, 44}});
    btnSubmit_->setTitle(std::string("加为好友"), ui::UIControlState::Normal);
    btnSubmit_->setBackgroundColor(Tool::StringToRGBColor("#2f972c"));
    btnSubmit_->layer().setCornerRadius(2);
    // Held weakly for the same reason as in the profile screen: the button belongs to the
    // controller that its handler calls.
    fd::Weak<FriendsDetailViewController> weak = fd::weakAs<FriendsDetailViewController>(this);
    btnSubmit_->addTarget(
        weak_from_this(),
        [weak](ui::UIControl&, const ui::UIEvent*) {
            if (auto self = weak.lock())
                self->actionSubmit();
        },
        ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnSubmit_);
    setMainSubView(mainView_);
}

void FriendsDetailViewController::actionSubmit()
{
    returnParent();
    QandeliOSUtil::showTextHUD("添加好友成功");
}

} // namespace tov
