// Signing out, or changing the password, with the configuration folder
// read-only (a small tmpfs of the test's own remounted read-only, as a
// failing disk is): the person is told at once that the sign-out failed and
// why, and what to do, and stays signed in with the screens, the chat and
// the session as they were; the next start is signed in too. Once the
// folder is writable again the sign-out sticks. A password changed then
// cannot be kept: the person is told so, and the next start's sign-in with
// the password kept is refused, which asks to sign in again. Unread counts
// polled then are not kept, as their poll time cannot be: the next start
// counts them once. The tests run in a user and mount namespace of their
// own, the test program started again inside it.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "foundation/FileSaver.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/HomeViewController.h"
#include "screens/chat/ChatMainViewController.h"
#include "support/ChildProcess.h"
#include "tools/devserver/DevServerClient.h"
#include "ui/TableCells.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tov::testing {
namespace {

class ReadOnlyConfig : public AccountScreenTest {
protected:
    void SetUp() override
    {
        // Over the configuration folder before anything is saved there.
        config_ = fd::configDirectory();
        ASSERT_EQ(::mount("tov", config_.c_str(), "tmpfs", 0, "size=4m,mode=0700"), 0) << std::strerror(errno);
        mounted_ = true;
        AccountScreenTest::SetUp();
    }
    void TearDown() override
    {
        AccountScreenTest::TearDown();
        if (mounted_)
            ::umount2(config_.c_str(), MNT_DETACH);
    }

    // What was saved is on the disk first.
    void makeReadOnly(bool readOnly)
    {
        fd::flushFileSaves();
        ASSERT_EQ(::mount(nullptr, config_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr), 0)
            << std::strerror(errno);
    }
    static bool chatReady() { return VORTalkTransfersCenter::shareCenter()->isReady(); }
    ChatMainViewController& messagesTab()
    {
        auto* navigation =
            dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
        auto* tab = navigation ? dynamic_cast<ChatMainViewController*>(navigation->viewControllers().at(0).get())
                               : nullptr;
        EXPECT_TRUE(tab);
        return *tab;
    }
    // Signed in as the user, with the password, and the tabs on screen.
    void expectSignedIn(const char* password)
    {
        const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
        EXPECT_TRUE(session->isLoggedIn());
        ASSERT_TRUE(session->currentUser());
        EXPECT_EQ(session->currentUser()->U_Password, fd::Value(password));
        EXPECT_FALSE(session->passwordUnreadable());
        EXPECT_FALSE(app()->tabBarController()->presentedViewController()) << "no welcome screen";
    }

    std::filesystem::path config_;
    bool mounted_ = false;
};

TEST_F(ReadOnlyConfig, DISABLED_ASignOutThatCannotStickSaysSoAndLeavesEverythingSignedIn)
{
    signInDirect(kParent);
    launch();
    ASSERT_TRUE(waitFor(chatReady));
    ASSERT_NO_FATAL_FAILURE(makeReadOnly(true));

    ASSERT_TRUE(driver.tap(Finder::text("更多")));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(Finder::text("退出登录")));
    ASSERT_TRUE(driver.pressAlertButton("确定").ok());
    ASSERT_TRUE(waitFor([&] { return alertTitled("退出登录失败").has_value(); }));
    EXPECT_EQ(alertTitled("退出登录失败")->message,
              "未能删除本机保存的登录信息（本机存储为只读），您仍处于登录状态。请在本机存储恢复可写后再次退出登录。");
    ASSERT_NO_FATAL_FAILURE(expectSignedIn(kDemoPassword));
    EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->UserID, fd::Value(2001));
    EXPECT_TRUE(chatReady()) << "the chat stays signed in";
    // The screens go on: the space tab offers the school's publishing, which a sign-out forgets.
    ASSERT_TRUE(driver.tap(Finder::text("空间")));
    EXPECT_TRUE(waitFor([&] { return driver.find(Finder::text("发表说说")) != nullptr; }));

    // The next start, the folder still read-only, is signed in, its chat too.
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(expectSignedIn(kDemoPassword));
    EXPECT_TRUE(waitFor(chatReady));

    // Writable again, the sign-out sticks.
    ASSERT_NO_FATAL_FAILURE(makeReadOnly(false));
    const std::size_t alerts = hud->alerts().size();
    ASSERT_NO_FATAL_FAILURE(signOutByHand());
    EXPECT_EQ(hud->alerts().size(), alerts) << "nothing said to have failed";
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_TRUE(shown<HomeViewController>());
}

// The server took the new password, but neither the sign-out that follows
// nor the new password can be kept: the person is told so, stays signed in,
// and the session goes on with the new password. The next starts, read-only
// or writable, restore the password kept, which the server refuses: each
// asks to sign in again, the login name in the form, and once writable the
// sign-in with the new password is kept.
TEST_F(ReadOnlyConfig, DISABLED_APasswordChangeThatCannotBeKeptAsksToSignInAgain)
{
    constexpr const char* kChanging = "13900000003";
    signInDirect(kChanging);
    launch();
    ASSERT_TRUE(waitFor(chatReady));
    ASSERT_NO_FATAL_FAILURE(fillPasswordChange(kDemoPassword, "654321"));
    ASSERT_NO_FATAL_FAILURE(makeReadOnly(true));
    ASSERT_TRUE(driver.tap(Finder::text("提交")));
    ASSERT_TRUE(waitFor([&] { return alertTitled("密码已修改").has_value(); }));
    EXPECT_EQ(alertTitled("密码已修改")->message, "新密码已生效，但未能退出登录，也未能在本机保存新密码（本机存储为只读），"
                                                  "您仍处于登录状态。下次启动时请用新密码重新登录。");
    EXPECT_EQ(calls("User.ChangePassword").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectSignedIn("654321"));
    EXPECT_FALSE(showedText("修改成功,请记住新密码"));
    EXPECT_TRUE(waitFor([&] { return !topScreen<ChangePWDViewController>(); })) << "the form goes";
    EXPECT_TRUE(chatReady()) << "the chat stays signed in";

    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "the next start, read-only" : "a start with the folder writable");
        ASSERT_NO_FATAL_FAILURE(makeReadOnly(readOnly));
        freshRecorder();
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_NO_FATAL_FAILURE(expectAskedToSignInAgain());
    }
    ASSERT_NO_FATAL_FAILURE(signInAgain(kChanging, "654321"));
    freshRecorder();
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(expectSignedIn("654321"));
    settle();
    EXPECT_FALSE(alertTitled("请重新登录"));
    EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn()) << "the new password is not refused";

    DevServerClient client(server());
    EXPECT_TRUE(
        client
            .get("User.ChangePassword", {{"userId", "2003"}, {"oldPassword", "654321"}, {"newPassword", kDemoPassword}})
            .succeeded());
}

// The unread counts of a start with the folder read-only are not kept, as
// the time of their poll cannot be: the next start, writable, counts the
// same items once (the messages tab 4, 通知公告 2), not twice.
TEST_F(ReadOnlyConfig, DISABLED_UnreadCountsAreKeptOnlyWithTheirPollTime)
{
    signInDirect(kParent);
    ASSERT_NO_FATAL_FAILURE(makeReadOnly(true));
    launch();
    ASSERT_TRUE(waitFor([&] { return calls("UnreadMessageApi.List").size() == 1; }));
    settle();
    driver.advance(1);
    EXPECT_EQ(messagesTab().tabBarItem().badgeValue(), std::nullopt) << "nothing counted that is not kept";

    ASSERT_NO_FATAL_FAILURE(makeReadOnly(false));
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(waitFor([&] { return calls("UnreadMessageApi.List").size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return messagesTab().tabBarItem().badgeValue().has_value(); }));
    settle();
    driver.advance(1);
    EXPECT_EQ(messagesTab().tabBarItem().badgeValue(), std::optional<std::string>("4"));
    auto cell = std::dynamic_pointer_cast<AnnouncementCell>(
        messagesTab().mainTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lblCount().text(), "2") << "通知公告";
}

// The tests above, each in a namespace of its own where it may mount.
TEST(ReadOnlyConfigRuns, InANamespaceOfTheirOwn)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* test : {"DISABLED_ASignOutThatCannotStickSaysSoAndLeavesEverythingSignedIn",
                             "DISABLED_APasswordChangeThatCannotBeKeptAsksToSignInAgain",
                             "DISABLED_UnreadCountsAreKeptOnlyWithTheirPollTime"}) {
        SCOPED_TRACE(test);
        auto run = ChildProcess::start({"unshare", "--user", "--map-root-user", "--mount", self,
                                        "--gtest_also_run_disabled_tests",
                                        std::string("--gtest_filter=ReadOnlyConfig.") + test});
        ASSERT_TRUE(run);
        const int status = run->wait();
        const std::string out = run->output();
        if (status != 0 && out.find("unshare:") != std::string::npos)
            GTEST_SKIP() << "this machine makes no user namespaces: " << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    }
}

} // namespace
} // namespace tov::testing
