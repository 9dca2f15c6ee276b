// Signing out: the push account unbound, the chat offline, the session
// cleared, the first tab selected and the welcome screen shown again, from
// which the next user signs in.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/ChangePWDViewController.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "screens/account/MoreViewController.h"
#include "tools/devserver/DevServerClient.h"

namespace tov::testing {
namespace {

class SignOut : public AccountScreenTest {};

TEST_F(SignOut, TheWelcomeScreenComesBackAndTheChatGoesOffline)
{
    withPushChannel();
    signInDirect(kParent);
    launch();
    ASSERT_TRUE(pushIdsArrive());
    ASSERT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
    app()->tabBarController()->setSelectedIndex(2);
    settle();

    app()->actionLogOut();
    auto* welcome = shown<HomeViewController>();
    ASSERT_TRUE(welcome) << "the welcome screen is presented again";
    EXPECT_EQ(welcome, app()->homeView().get());
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_FALSE(VORTalkTransfersCenter::shareCenter()->isConnect());
    EXPECT_FALSE(VORTalkTransfersCenter::shareCenter()->isReady());
    ASSERT_TRUE(waitFor([&] { return calls("User.BindUserPushInfo2").size() == 1; }));
    const auto unbound = calls("User.BindUserPushInfo2");
    EXPECT_EQ(unbound[0].param("operateType"), "unbind");
    EXPECT_EQ(unbound[0].param("userid"), "2001");
    EXPECT_EQ(unbound[0].param("channelID"), PushChannel::getChannelId());
    EXPECT_TRUE(waitFor([&] { return app()->tabBarController()->selectedIndex() == 0; }))
        << "the unbind's reply selects the first tab";
    // Some time later the chat has not come back by itself.
    driver.advance(70);
    settle();
    EXPECT_FALSE(VORTalkTransfersCenter::shareCenter()->isConnect());

    // The next user signs in from there.
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    fill("txtPhone", kTeacher);
    fill("txtPWD", kDemoPassword);
    press("btnLogin");
    ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
    EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->U_LoginName, fd::Value(kTeacher));
    EXPECT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
    EXPECT_EQ(VORTalkTransfersCenter::shareCenter()->userName(), std::string(kTeacher) + "@localhost");
}

TEST_F(SignOut, NoScreenOfOneUserIsLeftForTheNext)
{
    // A parent changes the password, which signs out; the form keeps what was typed.
    constexpr const char* kFirst = "13900000003";
    signInDirect(kFirst);
    launch();
    ASSERT_TRUE(driver.tap(Finder::text("更多")));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(Finder::text("个人资料设置")));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(Finder::text("修改密码")));
    driver.advance(1);
    auto* form = dynamic_cast<ChangePWDViewController*>(selectedNavigation()->topViewController());
    ASSERT_TRUE(form);
    for (const auto& [field, text] :
         {std::pair{form->txtOldPWD(), kDemoPassword}, std::pair{form->txtNewPWD(), "654321"},
          std::pair{form->txtConfirmPWD(), "654321"}}) {
        endEditing();
        ASSERT_TRUE(driver.tap(*field));
        driver.advance(0.5);
        ASSERT_TRUE(driver.type(text));
    }
    endEditing();
    ASSERT_TRUE(driver.tap(Finder::text("提交")));
    ASSERT_TRUE(waitFor([&] { return !UserSessionManager::GetInstance()->isLoggedIn(); }));
    ASSERT_TRUE(shown<HomeViewController>());

    // The next user signs in and looks under 更多.
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    fill("txtPhone", kTeacher);
    fill("txtPWD", kDemoPassword);
    press("btnLogin");
    ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
    ASSERT_TRUE(driver.tap(Finder::text("更多")));
    driver.advance(1);
    auto* stack = selectedNavigation();
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->viewControllers().size(), 1u) << "the first user's profile and form are gone";
    EXPECT_TRUE(dynamic_cast<MoreViewController*>(stack->topViewController()));
    for (const auto& tab : app()->tabBarController()->viewControllers()) {
        auto* navigation = dynamic_cast<ui::UINavigationController*>(tab.get());
        ASSERT_TRUE(navigation);
        EXPECT_EQ(navigation->viewControllers().size(), 1u) << "every tab starts at its own screen";
    }
    EXPECT_EQ(calls("User.ChangePassword").size(), 1u) << "the form was not sent again";

    DevServerClient client(server());
    EXPECT_TRUE(
        client
            .get("User.ChangePassword", {{"userId", "2003"}, {"oldPassword", "654321"}, {"newPassword", kDemoPassword}})
            .succeeded());
}

} // namespace
} // namespace tov::testing
