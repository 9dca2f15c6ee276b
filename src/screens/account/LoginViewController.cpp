// The login form.
#include "screens/account/LoginViewController.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/requests/user/UserBindUserPushInfoRequest.h"
#include "core/requests/user/UserLoginRequest.h"
#include "core/session/UserSessionManager.h"
#include "foundation/RuntimeDefinition.h"
#include "model/user/UserLoginResponse.h"
#include "push/channel/PushChannel.h"
#include "screens/ScreenNav.h"
#include "screens/SendReplies.h"
#include "screens/account/AccountForms.h"
#include "ui/StatusHUD.h"
#include "uikit/UINavigationController.h"

namespace tov {

TOV_DEFINE_OBJECT(LoginViewController);

LoginViewController::LoginViewController()
{
    setTitle(std::string(kTitle));
}

void LoginViewController::viewDidLoad()
{
    // Set ahead of the base's viewDidLoad(), so the flag is already in place when the base does
    // its setup.
    setHasTextField(true);
    BaseScrollViewController::viewDidLoad();
    AccountForms::showNav(*this, kTitle);
    // shared_from_this() needs an object already owned by a shared pointer, so these targets could
    // not be set up in the constructor.
    const auto self = std::static_pointer_cast<LoginViewController>(shared_from_this());
    // The box, both fields and the submit button take this same offset together with a row number
    // (0 and 1 for the fields, 2 for the button), so the form moves as a whole when it changes.
    constexpr double top = 20;
    mainView_ = fd::make<ui::UIView>(ui::Rect{{0, 0}, {320, 260}});
    mainView_->addSubview(AccountForms::makeFieldBox(top, 2));
    txtPhone_ = AccountForms::makeField(top, 0, "请输入手机号码", ui::UIReturnKeyType::Next);
    txtPhone_->setKeyboardType(ui::UIKeyboardType::NumbersAndPunctuation);
    // A session dropped for want of a usable password signs in again under its name.
    if (const std::string& name = UserSessionManager::GetInstance()->signInAgainName(); !name.empty())
        txtPhone_->setText(name);
    txtPWD_ = AccountForms::makeField(top, 1, "请输入密码", ui::UIReturnKeyType::Go);
    AccountForms::addSecureToggle(*txtPWD_, "changePWDViewState")
        ->addTarget(self, &LoginViewController::changePWDViewState, ui::UIControlEvents::TouchUpInside);
    AccountForms::addFields(*mainView_, {{txtPhone_.get(), "txtPhone"}, {txtPWD_.get(), "txtPWD"}},
                            fd::weakAs<ui::UITextFieldDelegate>(this));
    btnLogin_ = AccountForms::makeSubmitButton(top, 2, kTitle, "btnLogin");
    btnLogin_->addTarget(self, &LoginViewController::actionLogin, ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(btnLogin_);
    // The password's Go key is the button's: held with it until the server answers.
    txtPWD_->setReturnKeyControl(btnLogin_);
    auto forget = fd::make<ui::UIButton>(ui::Rect{{220, btnLogin_->frame().maxY() + 10}, {90, 30}});
    forget->setTitle(std::string("忘记密码"), ui::UIControlState::Normal);
    forget->setTitleColor(ui::Color::rgb(0, 155 / 255.0, 230 / 255.0), ui::UIControlState::Normal);
    forget->titleLabel().setFont(gfx::Font::systemFont(14));
    forget->addTarget(self, &LoginViewController::actionForgetPWD, ui::UIControlEvents::TouchUpInside);
    mainView_->addSubview(forget);
    setMainSubView(mainView_);
}

bool LoginViewController::textFieldShouldReturn(ui::UITextField& field)
{
    // Only the phone field passes the focus on. The password's Go key is served by the button it
    // was tied to in viewDidLoad().
    if (&field == txtPhone_.get())
        txtPWD_->becomeFirstResponder();
    return true;
}

void LoginViewController::changePWDViewState(ui::UIControl&)
{
    AccountForms::flipSecure(*txtPWD_);
}

void LoginViewController::actionLogin(ui::UIControl&)
{
    login();
}

// Puts the keyboard away, then checks the phone before the password, so that one message shows at
// a time and nothing is sent while either is empty. Only emptiness is tested: a space counts as
// text, and both values go out as typed. The answer comes back to showApiResponse().
void LoginViewController::login()
{
    view().endEditing(true);
    if (txtPhone_->text().empty()) {
        StatusHUD::showErrorWithStatus("请输入手机号码");
        return;
    }
    if (txtPWD_->text().empty()) {
        StatusHUD::showErrorWithStatus("请输入密码");
        return;
    }
    UserLoginRequest::Instance()->Login(
        targetCallback(std::static_pointer_cast<LoginViewController>(shared_from_this()),
                       &LoginViewController::showApiResponse),
        txtPhone_->text(), txtPWD_->text());
}

void LoginViewController::actionForgetPWD(ui::UIControl&)
{
    pushScreenNamed(navigationController(), "ForgetPWDViewController", {}, BottomBar::Shown);
}

// The observer hears each reply first, refusals included. A refused reply then stops at
// handleMessage(), which has to pass before the result is dereferenced. Only a reply with a user
// changes the session, and from there the login goes on through the push binding or straight to
// finishLogin().
void LoginViewController::showApiResponse(const QandelResult& result)
{
    if (replyObserver_)
        replyObserver_(result);
    if (!QandeliOSUtil::handleMessage(result, viewRef()))
        return;
    const auto reply = std::dynamic_pointer_cast<UserLoginResponse>(*result);
    // A reply without a user signs nobody in.
    if (!reply || !reply->Obj)
        return;
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    // The session has to be filled before finishLogin(), which reads the current user for the chat
    // and then saves this same session.
    session->setCurrentUser(reply->Obj);
    session->setIsAutoLogin(true);
    session->setIsLoggedIn(true);
    // Saved as the sign-in ends (finishLogin), for "登录成功" to stand on.
    btnLogin_->setEnabled(false);
    const std::optional<std::string> pushUser = PushChannel::getUserId();
    const std::optional<std::string> channel = PushChannel::getChannelId();
    // The binding needs both ids. If one is missing the login still completes, but false is passed
    // on, so the chat server is not signed in to.
    if (!pushUser || !channel) {
        finishLogin(false);
        return;
    }
    UserBindUserPushInfoRequest::Instance()->UserBindUserPushInfo(
        targetCallback(std::static_pointer_cast<LoginViewController>(shared_from_this()),
                       &LoginViewController::BindUserPushInfoResponse),
        "bind", reply->Obj->UserID, *pushUser, *channel);
}

// The result is left unread on purpose of the flow: a refused binding does not hold up the login,
// and the chat sign-in goes ahead either way.
void LoginViewController::BindUserPushInfoResponse(const QandelResult&)
{
    finishLogin(true);
}

// Both ways through a login end here. The button was disabled in showApiResponse() and is enabled
// again when the save answers, whether it worked or not, so each path that disables it has to
// arrive here.
void LoginViewController::finishLogin(bool withChat)
{
    if (withChat) {
        if (const auto& user = UserSessionManager::GetInstance()->currentUser())
            VORTalkTransfersCenter::shareCenter()->LoginChatServer(user->U_LoginName.stringValue(),
                                                                   user->U_Password.stringValue());
    }
    // "登录成功" once the session is on disk; the button takes no second sign-in meanwhile.
    UserSessionManager::SaveInstance(
        [weakSelf = fd::Weak<LoginViewController>(std::static_pointer_cast<LoginViewController>(shared_from_this()))](
            fd::ErrorOr<void> saved) {
            // The save may outlast the screen. In that case the button and the dismissal are
            // skipped, while the text below is still shown, since it needs no screen.
            if (auto self = weakSelf.lock()) {
                self->btnLogin_->setEnabled(true);
                if (auto* navigation = self->navigationController())
                    navigation->dismissViewControllerAnimated(true);
            }
            // The outcome of the save goes in along with the success text, so the message depends
            // on whether the session was really written.
            QandeliOSUtil::showTextHUD(savedMessage(saved, "登录成功"));
        });
}

} // namespace tov
