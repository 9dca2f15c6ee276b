// The own profile ("个人资料设置"): login name, name, the verified role and
// the head picture; the mobile number, nickname and relation name are
// edited through ChangeTextViewController, the password through
// ChangePWDViewController. Edits run in the background behind the loading
// HUD and are kept in the stored session once the server accepted them.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "model/BaseObjResponse.h"
#include "ui/BaseScrollViewController.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UITableView.h"

namespace tov {

class ChangeTextViewController;
class CornerRadiusButton;
class CornerRadiusLabel;

class SettingInfoViewController : public BaseScrollViewController,
                                  public ui::UITableViewDataSource,
                                  public ui::UITableViewDelegate,
                                  public ui::UIImagePickerControllerDelegate {
public:
    // The three text edits, in the order of the table's rows.
    enum class ProfileField { MobileNo = 0, NickName = 1, RelationName = 2 };

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // Fills the header from the session's user.
    void bindHeader();
    // The head picture's button: camera or album.
    void uploadAvatar();
    void actionChangePWD();
    void UploadAvatarResponse(const QandelResult& result);

    // UITableViewDataSource / UITableViewDelegate
    int numberOfRowsInSection(ui::UITableView& table, int section) override;
    fd::Ref<ui::UITableViewCell> cellForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    double heightForHeaderInSection(ui::UITableView& table, int section) override;
    void didSelectRowAtIndexPath(ui::UITableView& table, ui::IndexPath indexPath) override;
    // UIImagePickerControllerDelegate
    void didFinishPickingMediaWithInfo(ui::UIImagePickerController& picker,
                                       const ui::UIImagePickerMediaInfo& info) override;
    void imagePickerControllerDidCancel(ui::UIImagePickerController& picker) override;

    const fd::Ref<ui::UIView>& mainView() const { return mainView_; }
    const fd::Ref<CornerRadiusButton>& btnHead() const { return btnHead_; }
    const fd::Ref<ui::UITableView>& tableView() const { return tableView_; }
    const fd::Ref<CornerRadiusLabel>& lblRoleName() const { return lblRoleName_; }
    const fd::Ref<ui::UILabel>& lblName() const { return lblName_; }
    const fd::Ref<ui::UILabel>& lblLoginName() const { return lblLoginName_; }

    TOV_OBJECT(SettingInfoViewController, BaseScrollViewController)

private:
    void editField(ProfileField field);
    void sendEdit(ProfileField field, const fd::Ref<ChangeTextViewController>& edit);
    void editAnswered(ProfileField field, const fd::Ref<BaseObjResponse>& reply, std::string value,
                      const fd::Weak<ChangeTextViewController>& edit);
    // The changed record is on disk, or could not be saved.
    void editSaved(const fd::ErrorOr<void>& saved, const fd::Weak<ChangeTextViewController>& edit);
    static void setDoneEnabled(ChangeTextViewController& edit, bool enabled);

    fd::Ref<ui::UIView> mainView_;
    fd::Ref<CornerRadiusButton> btnHead_;
    fd::Ref<ui::UITableView> tableView_;
    fd::Ref<CornerRadiusLabel> lblRoleName_;
    fd::Ref<ui::UILabel> lblName_;
    fd::Ref<ui::UILabel> lblLoginName_;
    // The head picture before an upload, put back when the upload fails.
    fd::Ref<gfx::Image> headBeforeUpload_;
    bool editing_ = false;
};

} // namespace tov
