// The login form: login name and password, the return key moving from one to
// the other and then signing in, a switch that shows the password, and the
// way to the forgotten-password screen. A login that the server accepts is
// saved as the session, binds the push account when the push channel has its
// two ids, signs the chat in and closes the welcome screen. The login name
// of a session dropped for want of a usable password is filled in.
#pragma once

#include "core/api/QandeliOSUtil.h"
#include "ui/BaseScrollViewController.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UITextField.h"

#include <functional>

namespace tov {

class LoginViewController : public BaseScrollViewController, public ui::UITextFieldDelegate {
public:
    static constexpr const char* kTitle = "登录";

    LoginViewController();

    ui::UIView* mainView() const { return mainView_.get(); }
    ui::UITextField* txtPhone() const { return txtPhone_.get(); }
    ui::UITextField* txtPWD() const { return txtPWD_.get(); }
    CornerRadiusButton* btnLogin() const { return btnLogin_.get(); }

    // Whoever drove the form from outside (the demo sign-in) hears each reply
    // to the login, before the screen acts on it.
    void setReplyObserver(std::function<void(const QandelResult&)> observer) { replyObserver_ = std::move(observer); }

    void viewDidLoad() override;
    bool textFieldShouldReturn(ui::UITextField& field) override;

    void changePWDViewState(ui::UIControl& sender);
    void actionLogin(ui::UIControl& sender);
    void actionForgetPWD(ui::UIControl& sender);
    void showApiResponse(const QandelResult& result);
    void BindUserPushInfoResponse(const QandelResult& result);

    TOV_OBJECT(LoginViewController, BaseScrollViewController)

private:
    void login();
    // Chat, the welcome screen closed, "登录成功".
    void finishLogin(bool withChat);

    fd::Ref<ui::UIView> mainView_;
    fd::Ref<ui::UITextField> txtPhone_;
    fd::Ref<ui::UITextField> txtPWD_;
    fd::Ref<CornerRadiusButton> btnLogin_;
    std::function<void(const QandelResult&)> replyObserver_;
};

} // namespace tov
