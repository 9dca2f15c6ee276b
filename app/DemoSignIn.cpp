// The demo sign-in through the login screen.
#include "DemoSignIn.h"

#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "dispatch/Clock.h"
#include "foundation/Settings.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"
#include "uikit/testing/UIDriver.h"

namespace tov::app {

namespace {

// Why a sign-in did not succeed: the connection's error, else the server's message.
std::string signInFailure(const QandelResult& result)
{
    if (!result) {
        const std::optional<fd::Error> cause = fd::underlyingError(result.error());
        return (cause ? *cause : result.error()).localizedDescription();
    }
    const auto reply = std::dynamic_pointer_cast<UserLoginResponse>(*result);
    if (reply && reply->Error && !reply->Error->ErrMsg.isNilOrNull() && !reply->Error->ErrMsg.stringValue().empty())
        return "the server says \"" + reply->Error->ErrMsg.stringValue() + "\"";
    if (!reply)
        return "the server's reply is no sign-in reply";
    return "the server's reply holds no user";
}

// The controller shown on top of the presented stack, if any.
ui::UIViewController* presentedTop()
{
    ui::UIWindow* window = ui::UIApplication::sharedApplication().keyWindow();
    if (!window || !window->rootViewController())
        return nullptr;
    ui::UIViewController* presented = window->rootViewController()->presentedViewController();
    auto* navigation = dynamic_cast<ui::UINavigationController*>(presented);
    return navigation ? navigation->topViewController() : presented;
}

void tapOn(const ui::UIView& view)
{
    const ui::Point centre = ui::testing::UIDriver::screenCenter(view);
    ui::UIApplication::sharedApplication().touchDown(centre);
    ui::UIApplication::sharedApplication().touchUp(centre);
}

} // namespace

DemoSignIn::DemoSignIn(std::string loginName, std::string password)
    : loginName_(std::move(loginName)), password_(std::move(password))
{
}

DemoSignIn::State DemoSignIn::fail(const std::string& why)
{
    failure_ = "the demo sign-in of " + loginName_ + " at " +
               fd::Settings::shared().string(QandelClient::kApiUrlSetting, QandelClient::kDefaultApiUrl) +
               " failed: " + why;
    return State::Failed;
}

DemoSignIn::State DemoSignIn::step()
{
    ui::UIViewController* top = presentedTop();
    switch (stage_) {
    case Stage::Welcome: {
        // A saved session opens the tabs without the welcome screen.
        const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
        if (!top && session->isLoggedIn() && session->currentUser()) {
            const std::string signedIn = session->currentUser()->U_LoginName.stringValue();
            return signedIn == loginName_ ? State::SignedIn : fail("the account " + signedIn + " is signed in already");
        }
        auto* welcome = dynamic_cast<HomeViewController*>(top);
        if (!welcome || !welcome->isVisible())
            return State::Running;
        const ui::testing::UIDriver finder;
        ui::UIView* row = finder.find(ui::testing::Finder::text(HomeViewController::kLoginRow));
        if (!row)
            return State::Running;
        tapOn(*row);
        stage_ = Stage::Form;
        return State::Running;
    }
    case Stage::Form:
    case Stage::Name:
    case Stage::Password: {
        auto* form = dynamic_cast<LoginViewController*>(top);
        // Once the push has ended and the form stands still.
        if (!form || !form->isVisible() || dispatch::Clock::now() - lastTouch_ < kSettleSeconds)
            return State::Running;
        lastTouch_ = dispatch::Clock::now();
        ui::UIApplication& app = ui::UIApplication::sharedApplication();
        if (stage_ == Stage::Form) {
            tapOn(*form->txtPhone());
            stage_ = Stage::Name;
        } else if (stage_ == Stage::Name) {
            app.textInput(loginName_);
            tapOn(*form->txtPWD());
            stage_ = Stage::Password;
        } else {
            app.textInput(password_);
            form->setReplyObserver([this](const QandelResult& result) { reply_ = result; });
            tapOn(*form->btnLogin());
            stage_ = Stage::Waiting;
        }
        return State::Running;
    }
    case Stage::Waiting: {
        if (!reply_)
            return State::Running;
        if (!UserSessionManager::GetInstance()->isLoggedIn())
            return fail(signInFailure(*reply_));
        stage_ = Stage::Closing;
        return State::Running;
    }
    case Stage::Closing:
        return top ? State::Running : State::SignedIn;
    }
    return State::Running;
}

} // namespace tov::app
