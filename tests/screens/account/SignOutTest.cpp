// Signing out: the push account unbound, the chat offline, the session
// cleared, the first tab selected and the welcome screen shown again, from
// which the next user signs in; what was on its way for the first user is
// not given to the next.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/Tool.h"
#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "core/time/NSDateHelper.h"
#include "dispatch/Clock.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "screens/account/MoreViewController.h"
#include "storage/SqliteHelper.h"
#include "support/MainLoopPump.h"
#include "tools/devserver/DevServerClient.h"
#include "uikit/UITabBarItem.h"

namespace tov::testing {
namespace {

class SignOut : public AccountScreenTest {
protected:
    // A parent of class 12, with two attendance records unread in the demo
    // data (the first parent has two announcements, one attendance record
    // and one homework).
    static constexpr const char* kSecondParent = "13900000003";

    // Through the login form from the welcome screen, back on the tabs. The
    // clock moves a few seconds only: a call held meanwhile is still awaited.
    void signInByHand(const char* login)
    {
        ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
        fill("txtPhone", login);
        fill("txtPWD", kDemoPassword);
        press("btnLogin");
        ASSERT_TRUE(runMainLoopUntil([] { return UserSessionManager::GetInstance()->isLoggedIn(); }));
        ASSERT_EQ(UserSessionManager::GetInstance()->currentUser()->U_LoginName, fd::Value(login));
        // The form goes once the session is saved, however long that takes;
        // the clock moves only for its slide, however loaded the machine.
        const bool gone = runMainLoopUntil([&] {
            ui::UIViewController* form = app()->tabBarController()->presentedViewController();
            if (form && !form->isVisible())
                driver.advance(0.05);
            return !form;
        });
        driver.drain();
        ASSERT_TRUE(gone) << "the welcome screen is gone";
    }
    // A call on its way since `sentAt` has not yet timed out on the client.
    static ::testing::AssertionResult stillAwaited(double sentAt)
    {
        if (dispatch::Clock::now() - sentAt < QandelClient::kRequestTimeout)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the held call timed out before its answer";
    }
    std::optional<std::string> messagesBadge() const
    {
        return app()->tabBarController()->viewControllers().at(0)->tabBarItem().badgeValue();
    }
    static fd::Ref<GetSchoolConfResponseObj> schoolSwitches() { return GetSchoolConfResponse::GetInstance()->Obj; }
    // The space tab opened; whether it offers the first parent's publishing.
    bool spaceOffersPublishing()
    {
        EXPECT_TRUE(driver.tap(Finder::text("空间")));
        driver.advance(1);
        return driver.find(Finder::text("发表说说")) != nullptr;
    }
    // The server holds the first parent's call of `method` back while that
    // parent signs out and the second signs in; `sentAt`: when it left.
    void holdAcrossTheSwitch(std::string_view method, double& sentAt)
    {
        ASSERT_TRUE(server().queue(method, devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
        signInDirect(kParent);
        launch();
        ASSERT_TRUE(runMainLoopUntil([&] { return calls(method).size() == 1; }));
        sentAt = dispatch::Clock::now();
        ASSERT_NO_FATAL_FAILURE(signOutByHand());
        ASSERT_NO_FATAL_FAILURE(signInByHand(kSecondParent));
    }
};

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
    ASSERT_NO_FATAL_FAILURE(fillPasswordChange(kDemoPassword, "654321"));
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

// The poll the first parent's program sent is answered after the second
// parent signed in: its counts and its time are the first parent's and go
// nowhere. The second parent's own poll then counts from the day's start.
TEST_F(SignOut, AnUnreadPollOnItsWayIsNotBookedToTheNextParent)
{
    double sentAt = 0;
    ASSERT_NO_FATAL_FAILURE(holdAcrossTheSwitch("UnreadMessageApi.List", sentAt));
    ASSERT_TRUE(stillAwaited(sentAt));
    const std::size_t soundsBefore = sounds().size();
    ASSERT_TRUE(server().release().ok());
    settle();
    driver.advance(0.5);

    const fd::Value second(2003);
    for (int type = 1; type <= 7; ++type)
        EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(second, fd::Value(type)), 0) << "type " << type;
    EXPECT_EQ(messagesBadge(), std::nullopt);
    EXPECT_EQ(sounds().size(), soundsBefore) << "no sound for the first parent's items";
    EXPECT_TRUE(Tool::getUserDefault(kLastUnreadTimeKey)["2003"].isNil()) << "no poll time for the second parent";

    driver.advance(TovAppDelegate::kPollInterval);
    ASSERT_TRUE(waitFor([&] { return calls("UnreadMessageApi.List").size() == 2; }));
    const auto polls = calls("UnreadMessageApi.List");
    EXPECT_EQ(polls[1].param("userId"), "2003");
    EXPECT_EQ(polls[1].param("time"), NSDateHelper::stringWithFormat(fd::Date::now(), "yyyy-MM-dd 00:00:00"));
    EXPECT_TRUE(waitFor([&] { return messagesBadge() == std::optional<std::string>("2"); }))
        << "the second parent's own two attendance records";
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(second, fd::Value(2)), 2);
    EXPECT_EQ(SqliteHelper::getUnreadMessageCounts(second, fd::Value(1)), 0);
}

// The demo school lets parents publish in the space. The next parent's own
// answer does not come (the call fails): the next parent has none of the
// first one's switches meanwhile, nor after.
TEST_F(SignOut, TheNextParentDoesNotActOnTheLastOnesSchoolSwitches)
{
    signInDirect(kParent);
    launch();
    ASSERT_TRUE(waitFor([&] { return calls("ConfigApi.GetSchoolConf").size() == 1; }));
    settle();
    ASSERT_TRUE(spaceOffersPublishing()) << "the first parent may publish";

    ASSERT_NO_FATAL_FAILURE(signOutByHand());
    const devserver::Fault refused{devserver::FaultAction::JsonError, 0, 500, "", ""};
    ASSERT_TRUE(server().queue("ConfigApi.GetSchoolConf", refused).ok());
    ASSERT_NO_FATAL_FAILURE(signInByHand(kSecondParent));
    ASSERT_TRUE(waitFor([&] { return calls("ConfigApi.GetSchoolConf").size() == 2; }));
    settle();
    EXPECT_EQ(calls("ConfigApi.GetSchoolConf")[1].param("userId"), "2003");
    EXPECT_FALSE(schoolSwitches() && schoolSwitches()->C_CanPunlish);
    EXPECT_FALSE(schoolSwitches() && schoolSwitches()->C_CanParentChat);
    EXPECT_FALSE(spaceOffersPublishing());
}

// The first parent's school answers only after the second parent, of a
// school that lets parents neither publish nor chat, signed in and had the
// own answer: the late answer does not set the second parent's switches.
TEST_F(SignOut, ASchoolAnswerForTheLastParentDoesNotSetTheNextOnes)
{
    runSql("INSERT INTO organizations (id, parent_id, school_id, type, child_type, depth, code, name, description,"
           " show_order, is_show, is_delete, created_on, modified_on)"
           " VALUES (2, 0, 2, 1, 2, 0, 'XY', '晓月幼儿园', '晓月幼儿园', 2, 1, 0, '2015-09-01 08:00:00',"
           " '2015-09-01 08:00:00');"
           "INSERT INTO school_configs (school_id, show_my_class, show_space, can_publish, can_parent_chat, created_on)"
           " VALUES (2, 1, 1, 0, 0, '2015-09-01 08:00:00');"
           "UPDATE users SET eid = 2 WHERE id = 2003;");
    struct Undo {
        ~Undo()
        {
            runSql("UPDATE users SET eid = 1 WHERE id = 2003; DELETE FROM school_configs WHERE school_id = 2;"
                   "DELETE FROM organizations WHERE id = 2;");
        }
    } undo;
    double sentAt = 0;
    ASSERT_NO_FATAL_FAILURE(holdAcrossTheSwitch("ConfigApi.GetSchoolConf", sentAt));
    ASSERT_TRUE(runMainLoopUntil([] { return schoolSwitches() && schoolSwitches()->C_SchoolId == fd::Value(2); }))
        << "the second parent's own answer";
    ASSERT_TRUE(stillAwaited(sentAt));

    ASSERT_TRUE(server().release().ok());
    settle();
    ASSERT_TRUE(schoolSwitches());
    EXPECT_EQ(schoolSwitches()->C_SchoolId, fd::Value(2));
    EXPECT_FALSE(schoolSwitches()->C_CanPunlish);
    EXPECT_FALSE(schoolSwitches()->C_CanParentChat);
    EXPECT_FALSE(spaceOffersPublishing());
}

} // namespace
} // namespace tov::testing
