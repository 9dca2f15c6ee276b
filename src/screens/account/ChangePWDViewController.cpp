// The password form.
#include "screens/account/ChangePWDViewController.h"

#include "core/hud/HUDPresenter.h"
#include "core/image/Color.h"
#include "core/requests/user/UserChangePasswordRequest.h"
#include "core/session/UserSessionManager.h"
#include "core/text/NSStringTrim.h"
#include "foundation/RuntimeDefinition.h"
#include "screens/AppActions.h"
#include "screens/ScreenNav.h"
#include "screens/SendReplies.h"
#include "ui/StatusHUD.h"
#include "uikit/NamedImages.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITextField.h"

namespace tov {

TOV_DEFINE_OBJECT(ChangePWDViewController);

void ChangePWDViewController::viewDidLoad()
{
    // Set ahead of the base class's viewDidLoad, which therefore runs with the flag already on.
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    view().setBackgroundColor(Color::grey(0.95));
    showBackNav(*this, "修改密码");

    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 260}});
    // The white box is 132 high, three rows of 44, and starts at 15 like the first row. A fourth
    // row needs a taller box and a lower submit button.
    bgImage_ = fd::make<ui::UIImageView>(ui::Rect{{10, 15}, {300, 132}});
    bgImage_->setBackgroundColor(Color::white());
    bgImage_->layer().setCornerRadius(3);
    mainView_->addSubview(bgImage_);
    // The field entry points at the member itself, so the loop below can both build a field and
    // store it in the right place.
    struct Row {
        fd::Ref<ui::UITextField>* field;
        const char* title;
        const char* placeholder;
    };
    const Row rows[] = {{&txtOldPWD_, "旧密码", "请输入旧密码"},
                        {&txtNewPWD_, "新密码", "请输入新密码"},
                        {&txtConfirmPWD_, "确认密码", "请再次输入新密码"}};
    // The rows start at 15, 59 and 103; after the last one top is 147, the lower edge of the box.
    double top = 15;
    auto self = std::static_pointer_cast<ChangePWDViewController>(shared_from_this());
    for (const Row& row : rows) {
        auto label = fd::make<ui::UILabel>(ui::Rect{{20, top}, {70, 44}});
        label->setText(row.title);
        label->setFont(gfx::Font::systemFont(15));
        mainView_->addSubview(label);
        auto field = fd::make<ui::UITextField>(ui::Rect{{90, top}, {170, 44}});
        field->setFont(gfx::Font::systemFont(15));
        field->setPlaceholder(row.placeholder);
        field->setSecureTextEntry(true);
        mainView_->addSubview(field);
        *row.field = field;
        // Flips the field between hidden and shown characters.
        auto eye = fd::make<ui::UIButton>(ui::Rect{{262, top + 7}, {40, 30}});
        eye->setTitle("显示", ui::UIControlState::Normal);
        eye->setTitle("隐藏", ui::UIControlState::Selected);
        eye->setTitleColor(Color::hex(0x3a9bd9), ui::UIControlState::Normal);
        eye->titleLabel().setFont(gfx::Font::systemFont(13));
        // The button's block holds the field weakly, so it doesn't keep the field alive; a tap
        // after the field has gone does nothing.
        fd::Weak<ui::UITextField> weakField = field;
        eye->addAction<ChangePWDViewController>(self, [weakField](ChangePWDViewController&, ui::UIControl& sender) {
            auto shown = weakField.lock();
            if (!shown)
                return;
            shown->setSecureTextEntry(!shown->isSecureTextEntry());
            // Selected means the characters are visible. The first tap turns secure entry off and
            // selects the button, so its title changes to the one for hiding; the second tap
            // reverses both.
            sender.setSelected(!shown->isSecureTextEntry());
        }, ui::UIControlEvents::TouchUpInside);
        mainView_->addSubview(eye);
        top += 44;
    }
    auto submit = fd::make<ui::UIButton>(ui::Rect{{10, 170}, {300, 44}});
    submit->setTitle("提交", ui::UIControlState::Normal);
    submit->setTitleColor(Color::white(), ui::UIControlState::Normal);
    submit->setBackgroundColor(Color::hex(0x3a9bd9));
    submit->layer().setCornerRadius(3);
    submit->addAction<ChangePWDViewController>(self, [](ChangePWDViewController& screen, ui::UIControl&) { screen.actionSubmit(); },
                      ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(submit);
    setMainSubView(mainView_);
}

// Sends the old and new passwords once four local checks pass; the answer goes to
// UserChangePasswordResponse. The repeated password is compared here and not sent.
void ChangePWDViewController::actionSubmit()
{
    struct Check {
        bool failed;
        const char* message;
        ui::UITextField* focus;
    };
    auto empty = [](const fd::Ref<ui::UITextField>& field) { return NSStringTrim::isNull(fd::Value(field->text())); };
    // All four results are worked out up front, but the first failure in this order is the one
    // reported. With a new password typed and the repeat left empty, both the third and fourth
    // checks fail, and the person is asked to fill in the repeat instead of being told that the
    // two differ.
    const Check checks[] = {
        {empty(txtOldPWD_), "请输入旧密码", txtOldPWD_.get()},
        {empty(txtNewPWD_), "请输入新密码", txtNewPWD_.get()},
        {empty(txtConfirmPWD_), "请再次输入新密码", txtConfirmPWD_.get()},
        {txtNewPWD_->text() != txtConfirmPWD_->text(), "两次输入的密码不一致，请重新输入", txtConfirmPWD_.get()},
    };
    for (const Check& check : checks) {
        if (!check.failed)
            continue;
        StatusHUD::showErrorWithStatus(check.message);
        // The cursor goes to the field at fault; for a mismatch that is the repeated password.
        check.focus->becomeFirstResponder();
        return;
    }
    const fd::Ref<UserLoginResponseObj>& user = UserSessionManager::GetInstance()->currentUser();
    UserChangePasswordRequest::Instance()->UserChangePassword(
        targetCallback(std::static_pointer_cast<ChangePWDViewController>(shared_from_this()),
                       &ChangePWDViewController::UserChangePasswordResponse),
        user ? user->UserID : fd::Value(), txtOldPWD_->text(), txtNewPWD_->text());
}

void ChangePWDViewController::UserChangePasswordResponse(const QandelResult& result)
{
    // A refusal says why at once, over the loading box; the fields keep their text.
    if (!QandeliOSUtil::handleMessage(result, viewRef())) {
        // The refusal may come without a message to show, in which case no text is put up here.
        if (const std::optional<std::string> message = refusalMessage(result, "修改失败"))
            QandeliOSUtil::showTextHUD(*message, viewRef());
        return;
    }
    // The whole sign-out, chat and push included, not only the session.
    auto signedOut = [weak = fd::Weak<ChangePWDViewController>(
                          std::static_pointer_cast<ChangePWDViewController>(shared_from_this())),
                      changed = txtNewPWD_->text()](fd::ErrorOr<void> result) {
        // This can run after the form has gone, so it uses a weak reference and its own copy of
        // the password and touches no field.
        if (result) {
            QandeliOSUtil::showTextHUD("修改成功,请记住新密码");
            return;
        }
        // A failed sign-out doesn't undo the password change, so the session is brought in line
        // with the new password instead.
        keepSignedIn(weak, changed, result.error());
    };
    // The block is moved into one of the two branches and so is answered by a single sign-out.
    // Without a shared AppActions, the session alone is cleaned.
    if (std::shared_ptr<AppActions> app = AppActions::shared())
        app->actionLogOut(std::move(signedOut));
    else
        UserSessionManager::CleanInstance(std::move(signedOut));
}

void ChangePWDViewController::keepSignedIn(const fd::Weak<ChangePWDViewController>& form, const std::string& changed,
                                           const fd::Error& failure)
{
    // The server has the new password: the session goes on with it, saved
    // where it can be, so that it is what signs in again. The person is told
    // once that save has answered whether this device keeps it: where it
    // does not, the next start's sign-in is refused.
    auto tell = [form, reason = storageFailureReason(failure)](fd::ErrorOr<void> kept) {
        // The reason was turned into text when the block was made, because the failure is a
        // reference that may not last until the save answers. The same reason appears in both
        // messages; what differs is whether the new password was kept.
        HUDPresenter::current()->showAlert(
            "密码已修改",
            kept ? "新密码已生效，但未能退出登录（" + reason + "），您仍处于登录状态。下次登录请使用新密码。"
                 : "新密码已生效，但未能退出登录，也未能在本机保存新密码（" + reason +
                       "），您仍处于登录状态。下次启动时请用新密码重新登录。",
            "确定");
        // The alert doesn't depend on the form. Going back does, so it is skipped when the form
        // has gone or is no longer in a navigation controller.
        if (auto screen = form.lock(); screen && screen->navigationController())
            screen->navigationController()->popViewControllerAnimated(true);
    };
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    fd::Ref<UserLoginResponseObj> user = session->currentUser();
    // Without a signed-in user there is no session to update or save, so the message is given
    // straight away.
    if (!session->isLoggedIn() || !user) {
        tell({});
        return;
    }
    // The password goes into the user, and the user into the session, before the save starts; a
    // save made earlier would keep the old password for the next sign-in.
    user->U_Password = fd::Value(changed);
    session->setCurrentUser(user);
    // The block is handed over to be called with the save's outcome, which picks between the two
    // messages.
    UserSessionManager::SaveInstance(std::move(tell));
}

} // namespace tov
