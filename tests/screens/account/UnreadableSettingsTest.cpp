// A settings file that cannot be read, as a person meets it: the start says
// so and why over the welcome screen, and removes nothing (the saved
// session's keychain items stay). A file of no read permission is never
// written over: a sign-in then is said not to be kept, and the next start
// with the file readable is signed in to the session it holds. A folder in
// the file's place holds no session: the sign-in takes its place, and the
// next start is signed in to it. Root reads a file of any mode: the table
// runs as another user.
#include "AccountScreenTest.h"

#include "core/session/UserSessionManager.h"
#include "foundation/FileSaver.h"
#include "foundation/Paths.h"
#include "model/user/UserLoginResponse.h"
#include "screens/SendReplies.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "support/OtherUser.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tov::testing {
namespace {

enum class Unread { NoReadPermission, Folder };

class UnreadableSettings : public AccountScreenTest {
protected:
    static std::filesystem::path defaultsFile() { return fd::configDirectory() / "defaults.plist"; }
    static std::string bytesOf(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The saved session's keychain items as their files hold them.
    static std::vector<std::string> sessionItems()
    {
        fd::flushFileSaves();
        return {bytesOf(sessionItemFile(SessionItem::Password)), bytesOf(sessionItemFile(SessionItem::SignIn))};
    }
    // From the welcome screen through the login form, back on the tabs; the toast that ends it.
    void signInByHand(const char* login)
    {
        ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
        fill("txtPhone", login);
        fill("txtPWD", kDemoPassword);
        ASSERT_TRUE(driver.tap(Finder::label("btnLogin")));
        ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
        ASSERT_TRUE(waitFor([&] { return showedText("登录成功") || showedText(kNotSavedMessage); }));
    }
    static std::string signedInUser()
    {
        const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
        if (!session->isLoggedIn() || !session->currentUser())
            return "nobody";
        return session->currentUser()->U_LoginName.stringValue();
    }
};

// The table: (no read permission, a folder in its place) x (start, sign-in, the next start).
TEST_F(UnreadableSettings, DISABLED_AStartSaysSoAndRemovesNothing)
{
    struct Case {
        const char* name;
        Unread unread;
        const char* startSays;
        const char* signInSays;
        const char* nextStartUser;
    };
    const Case cases[] = {
        {"the file not readable (mode 000)", Unread::NoReadPermission,
         "未能读取本机保存的设置（没有读取本机存储的权限），本次未载入登录信息，本机保存的内容未作改动。"
         "恢复读取权限后重新启动即可。",
         kNotSavedMessage, kParent},
        {"a folder in the file's place", Unread::Folder,
         "未能读取本机保存的设置（本机存储无法读取），本次未载入登录信息，请重新登录。", "登录成功", kTeacher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signInDirect(kParent);
        ASSERT_NO_FATAL_FAILURE(endProgram());
        const std::string saved = bytesOf(defaultsFile());
        const auto items = sessionItems();
        ASSERT_FALSE(items[0].empty() || items[1].empty()) << "the password's and the sign-in's";
        if (c.unread == Unread::NoReadPermission) {
            std::filesystem::permissions(defaultsFile(), std::filesystem::perms::none);
        } else {
            std::filesystem::remove(defaultsFile());
            std::filesystem::create_directories(defaultsFile() / "inner");
        }

        // The start: the welcome screen, the alert, nothing removed.
        freshRecorder();
        launch();
        ASSERT_TRUE(shown<HomeViewController>());
        ASSERT_TRUE(waitFor([&] { return alertTitled("无法读取设置").has_value(); }));
        EXPECT_EQ(alertTitled("无法读取设置")->message, c.startSays);
        EXPECT_FALSE(alertTitled("请重新登录"));
        EXPECT_EQ(sessionItems(), items) << "the saved session's keychain items stay";

        // A sign-in as someone else.
        ASSERT_NO_FATAL_FAILURE(signInByHand(kTeacher));
        EXPECT_TRUE(showedText(c.signInSays));
        EXPECT_EQ(signedInUser(), kTeacher);
        ASSERT_NO_FATAL_FAILURE(endProgram());
        if (c.unread == Unread::NoReadPermission) {
            EXPECT_EQ(sessionItems(), items) << "nothing of the saved session is replaced";
            std::filesystem::permissions(defaultsFile(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
            EXPECT_EQ(bytesOf(defaultsFile()), saved) << "the file is not written over";
        } else {
            EXPECT_TRUE(std::filesystem::is_regular_file(defaultsFile())) << "a file takes the folder's place";
        }

        // The next start, the file readable.
        freshRecorder();
        launch();
        EXPECT_EQ(signedInUser(), c.nextStartUser);
        EXPECT_FALSE(app()->tabBarController()->presentedViewController()) << "no welcome screen";
        settle();
        EXPECT_FALSE(alertTitled("无法读取设置"));
        EXPECT_FALSE(alertTitled("请重新登录"));
        ASSERT_NO_FATAL_FAILURE(signOutByHand());
        letItPass();
        ASSERT_NO_FATAL_FAILURE(endProgram());
    }
}

TEST(UnreadableSettingsRuns, AsAUserWhoIsNotRoot)
{
    runTestAsAnotherUser("UnreadableSettings.DISABLED_AStartSaysSoAndRemovesNothing");
}

} // namespace
} // namespace tov::testing
