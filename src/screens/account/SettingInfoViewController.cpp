// The own profile screen.
#include "screens/account/SettingInfoViewController.h"

#include "core/image/Color.h"
#include "core/Tool.h"
#include "core/image/UIImagePImageCategory.h"
#include "core/requests/user/UploadAvatarRequest.h"
#include "core/requests/user/UserChangeNickNameRequest.h"
#include "core/requests/user/UserChangeRelationNameRequest.h"
#include "core/requests/user/UserEditPohoneNumberRequest.h"
#include "core/session/UserSessionManager.h"
#include "dispatch/Main.h"
#include "dispatch/Queue.h"
#include "foundation/RuntimeDefinition.h"
#include "model/user/UserLoginResponse.h"
#include "screens/PictureSourceSheet.h"
#include "screens/ScreenNav.h"
#include "screens/SendReplies.h"
#include "screens/account/ChangePWDViewController.h"
#include "screens/account/ChangeTextViewController.h"
#include "screens/account/SettingCell.h"
#include "ui/CornerRadiusViews.h"
#include "ui/ViewCategories.h"
#include "uikit/NamedImages.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITextField.h"

namespace tov {

// Shows the signed-in user's profile and carries each change from the form to the server, then
// into the session record and onto disk. A text edit goes from editField to sendEdit, waits for
// its reply on a background queue, and returns to the main thread through editAnswered and
// editSaved; editing_ stays set for that whole stretch. The picture takes its own path, from the
// picker to UploadAvatarResponse, and is shown before the server has agreed to it. The session's
// user is looked up afresh at each step and may be null. Table rows, ProfileField values and
// kSettingInfoRows share one numbering.
TOV_DEFINE_OBJECT(SettingInfoViewController);

namespace {

// Describes one editable row. The member pointer lets the same entry read the field for the cell
// and the edit screen, and write it once the server has accepted a change.
struct SettingInfoRow {
    const char* title;
    const char* editTitle;
    const char* placeholder;
    JsonText UserLoginResponseObj::*value;
};

// The order must match ProfileField, because row numbers and enum values are cast into each other
// and used as the index here. Tapping row 1 gives NickName, which picks entry 1 and so reads and
// writes U_NickName.
constexpr SettingInfoRow kSettingInfoRows[] = {
    {"手机号:", "修改手机号码", "请输入手机号码", &UserLoginResponseObj::U_MobileNo},
    {"个性名字:", "修改姓名", "请输入姓名", &UserLoginResponseObj::U_NickName},
    {"家长关系:", "修改家长关系", "请输入家长关系", &UserLoginResponseObj::U_RelationName},
};
// The password row comes right after the entries above, so its number equals their count. A new
// entry means raising this to 4, extending ProfileField and making room for a fifth row in
// viewDidLoad.
constexpr int kSettingInfoPasswordRow = 3;

// Asked for at each use instead of being kept in a member, so a later step works on the current
// session's user. The result can be null, and the callers test it.
fd::Ref<UserLoginResponseObj> settingInfoUser()
{
    return UserSessionManager::GetInstance()->currentUser();
}

// A missing value and an explicit null both become an empty string, so a label is cleared instead
// of showing some text for null.
std::string settingInfoText(const fd::Value& value)
{
    return value.isNil() || value.isNull() ? std::string() : value.stringValue();
}

fd::Ref<ui::UILabel> settingInfoLabel(ui::Rect frame, double size, Color colour)
{
    auto label = fd::make<ui::UILabel>(frame);
    label->setFont(gfx::Font::systemFont(size));
    label->setTextColor(colour);
    return label;
}

} // namespace

void SettingInfoViewController::viewDidLoad()
{
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, "个人资料设置");

    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 320}});
    btnHead_ = fd::make<CornerRadiusButton>(ui::Rect{{15, 15}, {70, 70}});
    btnHead_->setAccessibilityLabel("头像");
    // shared_from_this() needs a ref that already owns the controller. That holds by the time the
    // view loads but would fail in a constructor, so the actions are wired here.
    btnHead_->addAction<SettingInfoViewController>(std::static_pointer_cast<SettingInfoViewController>(shared_from_this()),
                        [](SettingInfoViewController& self, ui::UIControl&) { self.uploadAvatar(); },
                        ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnHead_);
    lblName_ = settingInfoLabel({{100, 20}, {140, 24}}, 17, Color::grey(0.15));
    mainView_->addSubview(lblName_);
    lblRoleName_ = fd::make<CornerRadiusLabel>(ui::Rect{{225, 22}, {80, 20}});
    lblRoleName_->setFont(gfx::Font::systemFont(12));
    lblRoleName_->setTextColor(Color::white());
    lblRoleName_->setTextAlignment(gfx::TextAlignment::Center);
    lblRoleName_->setBackgroundColor(Color::hex(0xf29b1d));
    // Stays hidden until bindHeader finds a role to show; otherwise an empty orange badge would be
    // seen.
    lblRoleName_->setHidden(true);
    mainView_->addSubview(lblRoleName_);
    lblLoginName_ = settingInfoLabel({{100, 52}, {200, 20}}, 14, Color::grey(0.45));
    mainView_->addSubview(lblLoginName_);

    // Scrolling is off, so the frame has to hold all the rows: 4 times 44 is 176, which puts the
    // table's lower edge at y 276. The 4 must agree with numberOfRowsInSection.
    tableView_ = fd::make<ui::UITableView>(ui::Rect{{10, 100}, {300, 4 * SettingCell::RowHeight()}});
    tableView_->setScrollEnabled(false);
    tableView_->setSeparatorStyle(ui::UITableViewCellSeparatorStyle::None);
    tableView_->setBackgroundColor(Color::white());
    tableView_->layer().setCornerRadius(3.0);
    // The controller owns the table, so the table gets weak references back; strong ones would
    // form a cycle and keep both alive.
    tableView_->setDataSource(fd::weakAs<ui::UITableViewDataSource>(this));
    tableView_->setDelegate(fd::weakAs<ui::UITableViewDelegate>(this));
    mainView_->addSubview(tableView_);
    // The password form's own button, beside its row.
    auto changePassword = fd::make<CornerRadiusButton>(ui::Rect{{10, tableView_->frame().maxY() + 15}, {300, 44}});
    changePassword->setTitle("修改登录密码", ui::UIControlState::Normal);
    changePassword->setTitleColor(Color::white(), ui::UIControlState::Normal);
    changePassword->setBackgroundColor(Color::hex(0x3a9bd9));
    changePassword->setAccessibilityLabel("actionChangePWD");
    changePassword->addAction<SettingInfoViewController>(
        std::static_pointer_cast<SettingInfoViewController>(shared_from_this()),
        [](SettingInfoViewController& self, ui::UIControl&) { self.actionChangePWD(); },
        ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(changePassword);
    // Fits the container to what was laid out. The table ends at 276, the button runs from 291 to
    // 335, and 15 points of margin give 350, more than the 320 the view was created with.
    UIViewCustom::setHeight(*mainView_, changePassword->frame().maxY() + 15);
    setMainSubView(mainView_);

    // The stored picture is requested here and not in bindHeader, so calling bindHeader again
    // refreshes the texts without touching a picture that is being uploaded.
    if (fd::Ref<UserLoginResponseObj> user = settingInfoUser())
        Tool::setImageWithCache(settingInfoText(user->U_Avatar), btnHead_, ui::NamedImages::named("班级"));
    bindHeader();
}

// Fills the labels and shows the first role that is present and whose RoleID is not 9. With the
// roles 9 and 4, the first is skipped and the second is shown. When no role qualifies, the badge
// keeps the state it had, which is hidden after viewDidLoad.
void SettingInfoViewController::bindHeader()
{
    fd::Ref<UserLoginResponseObj> user = settingInfoUser();
    if (!user)
        return;
    lblLoginName_->setText(settingInfoText(user->U_LoginName));
    lblName_->setText(settingInfoText(user->U_CName));
    for (const auto& role : user->Roles) {
        if (!role || role->RoleID.intValue() == 9)
            continue;
        lblRoleName_->setText("认证" + settingInfoText(role->R_RoleName));
        lblRoleName_->setHidden(false);
        break;
    }
}

void SettingInfoViewController::viewWillAppear(bool animated)
{
    BaseScrollViewController::viewWillAppear(animated);
    // Values changed by the edit screen show at once.
    tableView_->reloadData();
}

void SettingInfoViewController::viewDidAppear(bool animated)
{
    BaseScrollViewController::viewDidAppear(animated);
    // Done after the screen has appeared, so that the row that led to another screen is seen
    // fading out on the way back.
    if (auto selected = tableView_->indexPathForSelectedRow())
        tableView_->deselectRowAtIndexPath(*selected, true);
}

int SettingInfoViewController::numberOfRowsInSection(ui::UITableView&, int)
{
    // Three text rows plus the password row make four.
    return static_cast<int>(std::size(kSettingInfoRows)) + 1;
}

fd::Ref<ui::UITableViewCell> SettingInfoViewController::cellForRowAtIndexPath(ui::UITableView& table,
                                                                             ui::IndexPath indexPath)
{
    // The cast gives null both when the table has no cell to reuse and when the cell is of another
    // type, and either case makes a new one. The default identifier of SettingCell matches the one
    // asked for here.
    auto cell = std::dynamic_pointer_cast<SettingCell>(table.dequeueReusableCellWithIdentifier("SettingCell"));
    if (!cell)
        cell = fd::make<SettingCell>();
    fd::Ref<UserLoginResponseObj> user = settingInfoUser();
    // Must come before the lookup below: index 3 lies past the end of the three entries. The value
    // and the bottom line are set explicitly because a reused cell still carries those of its
    // former row.
    if (indexPath.row == kSettingInfoPasswordRow) {
        cell->lblTitle().setText("修改密码");
        cell->lblContent().setText("");
        cell->setShowBottomLine(false);
        return cell;
    }
    const SettingInfoRow& row = kSettingInfoRows[indexPath.row];
    cell->lblTitle().setText(row.title);
    // Applies the entry's member pointer to the user, so row 0 reads U_MobileNo. Without a user
    // the value is cleared, for the same reuse reason.
    cell->lblContent().setText(user ? settingInfoText((*user).*row.value) : std::string());
    cell->setShowBottomLine(true);
    return cell;
}

double SettingInfoViewController::heightForRowAtIndexPath(ui::UITableView&, ui::IndexPath)
{
    return SettingCell::RowHeight();
}

double SettingInfoViewController::heightForHeaderInSection(ui::UITableView&, int)
{
    return 0;
}

void SettingInfoViewController::didSelectRowAtIndexPath(ui::UITableView&, ui::IndexPath indexPath)
{
    // Checked before the cast, since ProfileField has no value for row 3.
    if (indexPath.row == kSettingInfoPasswordRow) {
        actionChangePWD();
        return;
    }
    editField(static_cast<ProfileField>(indexPath.row));
}

void SettingInfoViewController::actionChangePWD()
{
    if (!navigationController())
        return;
    navigationController()->pushViewController(fd::make<ChangePWDViewController>(), true);
}

// Prepares the edit screen, hooks into its loading and its done action, and pushes it. Its text
// fields are filled from the load block, as they belong to a view that need not exist yet when
// this method runs. Without a navigation controller nothing is created.
void SettingInfoViewController::editField(ProfileField field)
{
    if (!navigationController())
        return;
    const SettingInfoRow& row = kSettingInfoRows[static_cast<int>(field)];
    auto edit = fd::make<ChangeTextViewController>();
    edit->setTitle(std::string(row.editTitle));
    fd::Weak<ChangeTextViewController> weakEdit = edit;
    // The block is stored in the screen it works on, so it holds that screen weakly to avoid a
    // cycle. The capture copies row, although row is a reference outside, and the block does not
    // depend on this call's locals.
    edit->setBaseViewDidLoadBlock([weakEdit, field, row] {
        auto screen = weakEdit.lock();
        fd::Ref<UserLoginResponseObj> user = settingInfoUser();
        if (!screen)
            return;
        screen->txtContent()->setPlaceholder(row.placeholder);
        screen->txtContent()->setText(user ? settingInfoText((*user).*row.value) : std::string());
        // Of the three edits, the mobile number alone needs the password, as sendEdit hands it to
        // that request and to no other.
        const bool password = field == ProfileField::MobileNo;
        screen->txtPWD()->setHidden(!password);
        screen->txtPWDBgView()->setHidden(!password);
    });
    fd::Weak<SettingInfoViewController> weakSelf =
        std::static_pointer_cast<SettingInfoViewController>(shared_from_this());
    // Both screens are held weakly: the edit screen stores this block, and the profile may be gone
    // by the time it runs. If either no longer exists, the tap does nothing.
    edit->setActionChangeTextDoneBlock([weakSelf, weakEdit, field] {
        auto self = weakSelf.lock();
        auto screen = weakEdit.lock();
        if (self && screen)
            self->sendEdit(field, screen);
    });
    navigationController()->pushViewController(edit, true);
    if (field == ProfileField::MobileNo)
        QandeliOSUtil::showMessageBox("修改手机号码后，修改手机号之后登录帐号也会修改");
}

// Checks the input, reads what it needs from the views and sends the request from a background
// queue. The checks come before editing_ is set, so a rejected number or a missing user leaves the
// form usable at once. From then on each outcome that reaches editAnswered leads to a point where
// the flag is cleared.
void SettingInfoViewController::sendEdit(ProfileField field, const fd::Ref<ChangeTextViewController>& edit)
{
    // One change at a time: a second "完成" while one is under way sends nothing.
    if (editing_)
        return;
    fd::Ref<UserLoginResponseObj> user = settingInfoUser();
    if (!user)
        return;
    std::string value = edit->txtContent()->text();
    // The mobile number is the one value with a format check; a nickname or relation name goes to
    // the server as typed, even when empty.
    if (field == ProfileField::MobileNo && !Tool::isMobileNumber(value)) {
        QandeliOSUtil::showTextHUD("请输入正确的手机号码");
        return;
    }
    const std::string password = edit->txtPWD()->text();
    // The flag and the disabled button guard the same thing: the button shows that an edit is
    // under way, and the flag also stops a done action that arrives by another route.
    editing_ = true;
    setDoneEnabled(*edit, false);
    QandeliOSUtil::showLoadingHUD("Loading...", 20);
    fd::Weak<SettingInfoViewController> weakSelf =
        std::static_pointer_cast<SettingInfoViewController>(shared_from_this());
    fd::Weak<ChangeTextViewController> weakEdit = edit;
    // Copied on this side of the thread change, like the two texts above, so the background block
    // touches neither the views nor the session record.
    const fd::Value userId = user->UserID;
    // The request waits for its reply: off the main thread, so the screen stays live.
    dispatch::Queue::global()->async([weakSelf, weakEdit, field, userId, value, password] {
        // The cases cover the three enum values. A new field needs its own case, or its reply
        // stays null when it is passed on.
        fd::Ref<BaseObjResponse> reply;
        switch (field) {
        case ProfileField::MobileNo:
            reply = UserEditPohoneNumberRequest::Instance()->UserEditPohoneNumber(userId, password, value);
            break;
        case ProfileField::NickName:
            reply = UserChangeNickNameRequest::Instance()->UserChangeNickName(userId, value);
            break;
        case ProfileField::RelationName:
            reply = UserChangeRelationNameRequest::Instance()->UserChangeRelationName(userId, value);
            break;
        }
        // Views, the session record and editing_ are handled on the main thread, so the reply is
        // carried back there first. The profile is locked only then, which means the waiting
        // request does not keep it alive.
        dispatch::performOnMain([weakSelf, weakEdit, field, reply, value] {
            if (auto self = weakSelf.lock())
                self->editAnswered(field, reply, value, weakEdit);
        });
    });
}

// Splits the reply into two ends. A refusal unlocks the form at once so the user can correct the
// input and try again; an accepted change goes into the session record and stays locked until the
// save has reported back.
void SettingInfoViewController::editAnswered(ProfileField field, const fd::Ref<BaseObjResponse>& reply,
                                             std::string value, const fd::Weak<ChangeTextViewController>& edit)
{
    // The edit screen is the one on show: the server's reason goes there.
    const fd::Ref<ChangeTextViewController> shown = edit.lock();
    // The edit screen may have been left while the request ran; messages then go to the profile's
    // own view.
    if (!QandeliOSUtil::handleMessage(reply, shown ? shown->viewRef() : viewRef())) {
        editing_ = false;
        // The loading HUD goes down before a text is put up, so the two do not overlap and the
        // reason stays readable.
        QandeliOSUtil::hideHUD();
        if (shown)
            setDoneEnabled(*shown, true);
        // The server's reason, where the gate showed it, stays on screen.
        if (const std::optional<std::string> message = refusalMessage(reply, "修改失败"))
            QandeliOSUtil::showTextHUD(*message);
        return;
    }
    // Stores the text that was sent, not one read from the reply. For NickName the index is 1, so
    // U_NickName is written. The user is looked up again because the session may have changed
    // during the request, and with none there is nothing to update.
    if (fd::Ref<UserLoginResponseObj> user = settingInfoUser())
        (*user).*kSettingInfoRows[static_cast<int>(field)].value = fd::Value(std::move(value));
    // Kept across a restart: "修改成功" once it is on disk, and no second
    // "完成" meanwhile.
    fd::Weak<SettingInfoViewController> weakSelf =
        std::static_pointer_cast<SettingInfoViewController>(shared_from_this());
    // The callback holds the profile weakly, and editing_ remains set until it runs.
    UserSessionManager::SaveInstance([weakSelf, edit](fd::ErrorOr<void> saved) {
        if (auto self = weakSelf.lock())
            self->editSaved(saved, edit);
    });
}

// Ends an accepted edit, whether or not the save worked: the lock is released, the edit screen
// closed and the table refreshed. The save result affects just the wording of the final message.
void SettingInfoViewController::editSaved(const fd::ErrorOr<void>& saved, const fd::Weak<ChangeTextViewController>& edit)
{
    editing_ = false;
    QandeliOSUtil::hideHUD();
    const fd::Ref<ChangeTextViewController> shown = edit.lock();
    if (shown)
        setDoneEnabled(*shown, true);
    // The server has the change either way: the profile shows it.
    if (shown && navigationController())
        navigationController()->popToViewController(*this, true);
    // Needed besides the reload in viewWillAppear: if the user had already gone back, nothing is
    // popped here and that method does not run again.
    tableView_->reloadData();
    QandeliOSUtil::showTextHUD(savedMessage(saved, "修改成功"));
}

void SettingInfoViewController::setDoneEnabled(ChangeTextViewController& edit, bool enabled)
{
    // The item can be missing, in which case there is nothing to switch.
    if (const fd::Ref<ui::UIBarButtonItem> done = edit.navigationItem().rightBarButtonItem())
        done->setEnabled(enabled);
}

void SettingInfoViewController::uploadAvatar()
{
    // The choice comes back through the picker delegate methods below, and the sheet receives this
    // screen as a weak delegate.
    PictureSourceSheet::show(*this, fd::weakAs<ui::UIImagePickerControllerDelegate>(this));
}

void SettingInfoViewController::imagePickerControllerDidCancel(ui::UIImagePickerController& picker)
{
    picker.dismissViewControllerAnimated(true);
}

void SettingInfoViewController::didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                                             const ui::UIImagePickerMediaInfo& info)
{
    // Closed first, so that the picker goes away on each path, including the early returns for
    // another media type, a missing user or a missing picture.
    picker.dismissViewControllerAnimated(true);
    fd::Ref<UserLoginResponseObj> user = settingInfoUser();
    if (info.mediaType != ui::kUTTypeImage || !user)
        return;
    // A crop made in the picker wins over the full picture.
    fd::Ref<gfx::Image> picked = info.editedImage ? info.editedImage : info.originalImage;
    if (!picked)
        return;
    fd::Ref<gfx::Image> scaled = UIImagePImageCategory::scaleImage(picked, {320, 320});
    // Must be read before the next line replaces it. The new picture is shown at once, and this
    // copy is what UploadAvatarResponse puts back if the upload fails.
    headBeforeUpload_ = btnHead_->imageForState(ui::UIControlState::Normal);
    btnHead_->setImage(scaled, ui::UIControlState::Normal);
    QandeliOSUtil::showLoadingHUD("头像上传中...");
    UploadAvatarRequest::Instance()->UploadAvatar(
        targetCallback(std::static_pointer_cast<SettingInfoViewController>(shared_from_this()),
                       &SettingInfoViewController::UploadAvatarResponse),
        user->UserID, scaled);
}

// Tells three outcomes apart: refused, accepted but without a usable object, and accepted with
// one. The first two restore the old picture. The second has no refusal to quote, so it uses the
// fixed text.
void SettingInfoViewController::UploadAvatarResponse(const QandelResult& result)
{
    // Tests the result before dereferencing it. The cast also gives null for a reply of another
    // type, which is then treated as a failed upload.
    auto reply = result ? std::dynamic_pointer_cast<UserLoginResponse>(*result) : nullptr;
    const bool accepted = QandeliOSUtil::handleMessage(result, viewRef());
    if (!accepted || !reply || !reply->Obj) {
        // The server kept the old picture: show it again, and why.
        btnHead_->setImage(headBeforeUpload_, ui::UIControlState::Normal);
        headBeforeUpload_ = nullptr;
        const std::optional<std::string> message =
            accepted ? std::optional<std::string>("头像上传失败") : refusalMessage(result, "头像上传失败");
        if (message)
            QandeliOSUtil::showTextHUD(*message, viewRef());
        return;
    }
    // The button already shows the new picture, so the saved one can be released and just the
    // address in the session record is left to update.
    headBeforeUpload_ = nullptr;
    if (fd::Ref<UserLoginResponseObj> user = settingInfoUser())
        user->U_Avatar = reply->Obj->U_Avatar;
    // Said once the new picture's address is on disk.
    UserSessionManager::SaveInstance(
        [](fd::ErrorOr<void> saved) { QandeliOSUtil::showTextHUD(savedMessage(saved, "头像更新成功")); });
}

} // namespace tov
