// The saved session's keychain items as a person meets them: a start whose
// saved password is gone or damaged shows the welcome screen and says that
// the sign-in must be given again; one whose password cannot be read stays
// signed in, and the messages tab says why the chat is off, which tries no
// sign-in with an empty password; a sign-in replaces whatever holds its
// items' places; a sign-out sticks whatever it finds there. A password the
// server refuses (changed elsewhere), and a damaged saved session, ask to
// sign in again, the login name in the form where it is known.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "foundation/FileSaver.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "model/user/UserLoginResponse.h"
#include "screens/SendReplies.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "screens/chat/ChatMainViewController.h"
#include "support/LogCapture.h"
#include "tools/devserver/DevServerClient.h"

#include <filesystem>
#include <fstream>

namespace tov::testing {
namespace {

enum class Damage { Garbage, Absent, Folder };

class SavedPassword : public AccountScreenTest {
protected:
    using Item = SessionItem;
    static void damage(Item item, Damage how)
    {
        fd::flushFileSaves();
        const std::filesystem::path place = sessionItemFile(item);
        std::filesystem::create_directories(place.parent_path());
        std::filesystem::remove_all(place);
        if (how == Damage::Garbage)
            std::ofstream(place) << "garbage\n";
        if (how == Damage::Folder)
            std::filesystem::create_directories(place / "inner");
    }
    static bool chatReady() { return VORTalkTransfersCenter::shareCenter()->isReady(); }
    bool welcomeShown() { return dynamic_cast<HomeViewController*>(presentedTop()) != nullptr; }

    // From the welcome screen through the login form, back on the tabs; the
    // login name typed unless the form shows it (in phoneShown).
    void signInByHand()
    {
        ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
        phoneShown = field("txtPhone")->text();
        if (phoneShown != kParent)
            fill("txtPhone", kParent);
        fill("txtPWD", kDemoPassword);
        ASSERT_TRUE(driver.tap(Finder::label("btnLogin")));
        ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
        ASSERT_TRUE(waitFor([&] { return showedText("登录成功") || showedText(kNotSavedMessage); }));
    }

    std::string phoneShown;
};

// What the start makes of the saved session, as the screens show it, and
// that the sign-in or sign-out after it works.
TEST_F(SavedPassword, AStartSaysWhatBecameOfTheSessionsPassword)
{
    struct Case {
        const char* name;
        Damage damage;
        bool kept; // signed in without a password, else to sign in again
    };
    const Case cases[] = {
        {"the password's item garbage", Damage::Garbage, false},
        {"the password's item absent", Damage::Absent, false},
        {"a folder in the password's item's place", Damage::Folder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signInDirect(kParent);
        damage(Item::Password, c.damage);
        freshRecorder();
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(restart());
        const std::size_t logins = calls("User.Login").size();
        if (!c.kept) {
            ASSERT_TRUE(shown<HomeViewController>());
            ASSERT_TRUE(waitFor([&] { return alertTitled("请重新登录").has_value(); }));
            EXPECT_EQ(alertTitled("请重新登录")->message, kPasswordLostMessage);
            ASSERT_NO_FATAL_FAILURE(signInByHand());
            EXPECT_EQ(phoneShown, kParent) << "the login name kept";
            EXPECT_TRUE(showedText("登录成功"));
            EXPECT_TRUE(waitFor(chatReady)) << "the chat signs in with the password given";
        } else {
            EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
            EXPECT_FALSE(welcomeShown());
            EXPECT_FALSE(alertTitled("请重新登录"));
            ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text(ChatMainViewController::kChatOffNotice)); }))
                << "the messages tab says why the chat is off";
            // Some checks of the chat later: no sign-in tried, none with an empty password.
            for (int i = 0; i < 4; ++i)
                driver.advance(ChatMainViewController::kCheckSeconds);
            settle();
            EXPECT_FALSE(VORTalkTransfersCenter::shareCenter()->isConnect());
            EXPECT_FALSE(log.hasPrefix("chat login")) << log.lines();
            EXPECT_EQ(calls("User.Login").size(), logins) << "nor a sign-in to the server";
            driver.advance(0.5);
            EXPECT_TRUE(golden("messages-tab-chat-off"));
        }
        ASSERT_NO_FATAL_FAILURE(signOutByHand());
        EXPECT_FALSE(std::filesystem::exists(sessionItemFile(Item::Password))) << "the sign-out clears its place";
        EXPECT_FALSE(driver.find(Finder::text(ChatMainViewController::kChatOffNotice)));
        freshRecorder();
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn()) << "the sign-out stuck";
        EXPECT_TRUE(shown<HomeViewController>());
        EXPECT_FALSE(alertTitled("请重新登录")) << "a sign-out is not a lost password";
        letItPass();
    }
}

// A sign-in replaces what holds its items' places where it can write: it
// says "登录成功", and the next start is signed in with its password.
TEST_F(SavedPassword, ASignInReplacesWhatHoldsItsItemsPlaces)
{
    struct Case {
        const char* name;
        Item item;
        Damage damage;
    };
    const Case cases[] = {
        {"a folder in the sign-in's item's place", Item::SignIn, Damage::Folder},
        {"a folder in the password's item's place", Item::Password, Damage::Folder},
        {"the sign-in's item garbage", Item::SignIn, Damage::Garbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshRecorder();
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_TRUE(shown<HomeViewController>());
        damage(c.item, c.damage);
        ASSERT_NO_FATAL_FAILURE(signInByHand());
        EXPECT_TRUE(showedText("登录成功"));
        EXPECT_FALSE(showedText(kNotSavedMessage));
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn()) << "the sign-in was kept";
        EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->U_Password, fd::Value(kDemoPassword));
        EXPECT_TRUE(waitFor(chatReady));
        ASSERT_NO_FATAL_FAILURE(signOutByHand());
        letItPass();
    }
}

// A damaged settings file, or a damaged session in a good one, drops the
// session: the start says so and asks to sign in again, and a sign-in works.
TEST_F(SavedPassword, ADamagedSessionAsksToSignInAgain)
{
    enum class Where { File, Value };
    const std::pair<const char*, Where> cases[] = {
        {"the settings file damaged", Where::File},
        {"the session's value damaged in a good file", Where::Value},
    };
    for (const auto& [name, where] : cases) {
        SCOPED_TRACE(name);
        signInDirect(kParent);
        ASSERT_NO_FATAL_FAILURE(endProgram());
        const std::filesystem::path file = fd::configDirectory() / "defaults.plist";
        if (where == Where::File) {
            std::ofstream(file, std::ios::trunc) << "<plist><dict><key>LoginUser</key>";
        } else {
            fd::UserDefaults defaults(file);
            ASSERT_TRUE(defaults.set(kLoginUserDefaultsKey, fd::Value::data(std::string_view("garbage"))));
            ASSERT_TRUE(defaults.synchronize());
        }
        fd::flushFileSaves();

        freshRecorder();
        launch();
        ASSERT_TRUE(shown<HomeViewController>());
        ASSERT_TRUE(waitFor([&] { return alertTitled("请重新登录").has_value(); }));
        EXPECT_EQ(alertTitled("请重新登录")->message, kSessionDamagedMessage);
        EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
        ASSERT_NO_FATAL_FAILURE(signInByHand());
        EXPECT_TRUE(showedText("登录成功"));
        ASSERT_NO_FATAL_FAILURE(signOutByHand());
        letItPass();
        ASSERT_NO_FATAL_FAILURE(endProgram());
    }
}

// The password changed by another client between two starts: the start's
// sign-in with the password kept is refused, and the person is asked to sign
// in again, the chat gone with the session and the login name in the form;
// the new password signs in, and the start after that is signed in with it.
TEST_F(SavedPassword, APasswordChangedElsewhereAsksToSignInAgain)
{
    constexpr const char* kChanging = "13900000003";
    signInDirect(kChanging);
    launch();
    ASSERT_TRUE(waitFor(chatReady));
    ASSERT_NO_FATAL_FAILURE(endProgram());
    DevServerClient client(server());
    ASSERT_TRUE(
        client
            .get("User.ChangePassword", {{"userId", "2003"}, {"oldPassword", kDemoPassword}, {"newPassword", "654321"}})
            .succeeded());

    freshRecorder();
    launch();
    ASSERT_NO_FATAL_FAILURE(expectAskedToSignInAgain());
    ASSERT_NO_FATAL_FAILURE(signInAgain(kChanging, "654321"));

    freshRecorder();
    ASSERT_NO_FATAL_FAILURE(restart());
    settle();
    EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->U_Password, fd::Value("654321"));
    EXPECT_FALSE(alertTitled("请重新登录"));
    EXPECT_FALSE(welcomeShown());
    ASSERT_NO_FATAL_FAILURE(signOutByHand());
    EXPECT_TRUE(
        client
            .get("User.ChangePassword", {{"userId", "2003"}, {"oldPassword", "654321"}, {"newPassword", kDemoPassword}})
            .succeeded());
    letItPass();
}

} // namespace
} // namespace tov::testing
