// The saved session's keychain items as a person meets them: a start whose
// saved password is gone or damaged shows the welcome screen and says that
// the sign-in must be given again; one whose password cannot be read stays
// signed in, and the messages tab says why the chat is off, which tries no
// sign-in with an empty password; a sign-in replaces whatever holds its
// items' places; a sign-out sticks whatever it finds there.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "foundation/FileSaver.h"
#include "model/user/UserLoginResponse.h"
#include "screens/SendReplies.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "screens/chat/ChatMainViewController.h"
#include "security/Digest.h"
#include "security/Keychain.h"
#include "support/LogCapture.h"

#include <filesystem>
#include <fstream>

namespace tov::testing {
namespace {

enum class Item { Password, SignIn };
enum class Damage { Garbage, Absent, Folder };

class SavedPassword : public AccountScreenTest {
protected:
    // The file of the session's keychain item: named by a digest of its service, account and group.
    static std::filesystem::path itemFile(Item item)
    {
        const std::string account(item == Item::Password ? kLoginUserKeychainAccount : kLoginUserSignInAccount);
        sec::Digester d(sec::DigestAlgorithm::SHA256);
        for (std::string_view part : {kLoginUserKeychainService, std::string_view(account), std::string_view()}) {
            d.update(part);
            d.update(std::string_view("\0", 1));
        }
        return sec::Keychain().directory() / (sec::toHex(d.final()) + ".item");
    }
    static void damage(Item item, Damage how)
    {
        fd::flushFileSaves();
        const std::filesystem::path place = itemFile(item);
        std::filesystem::create_directories(place.parent_path());
        std::filesystem::remove_all(place);
        if (how == Damage::Garbage)
            std::ofstream(place) << "garbage\n";
        if (how == Damage::Folder)
            std::filesystem::create_directories(place / "inner");
    }
    static bool chatReady() { return VORTalkTransfersCenter::shareCenter()->isReady(); }
    // What the person is told from here on only.
    void freshRecorder()
    {
        hud = std::make_shared<HUDRecorder>();
        HUDPresenter::install(hud);
    }
    bool welcomeShown() { return dynamic_cast<HomeViewController*>(presentedTop()) != nullptr; }

    // From the welcome screen through the login form, back on the tabs.
    void signInByHand()
    {
        ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
        fill("txtPhone", kParent);
        fill("txtPWD", kDemoPassword);
        ASSERT_TRUE(driver.tap(Finder::label("btnLogin")));
        ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
        ASSERT_TRUE(waitFor([&] { return showedText("登录成功") || showedText(kNotSavedMessage); }));
    }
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
        EXPECT_FALSE(std::filesystem::exists(itemFile(Item::Password))) << "the sign-out clears its place";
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

} // namespace
} // namespace tov::testing
