// Signing out: the push account unbound, the chat offline, the session
// cleared, the first tab selected and the welcome screen shown again, from
// which the next user signs in.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"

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

} // namespace
} // namespace tov::testing
