// The own profile against the devserver: the three text edits in the
// background, kept in the stored session across a restart; the head picture
// uploaded, and put back when the upload fails; the password form's checks
// and a change that signs out, after which the new password signs in; a
// start from a saved session takes the server's record.
#include "screens/support/ScreenTest.h"

#include "core/session/UserSessionManager.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/ChangePWDViewController.h"
#include "screens/account/ChangeTextViewController.h"
#include "screens/account/SettingInfoViewController.h"
#include "startup/TovAppDelegate.h"
#include "support/MainLoopPump.h"
#include "tools/devserver/DevServerClient.h"
#include "ui/CornerRadiusViews.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITextField.h"

#include <fstream>

namespace tov::testing {
namespace {

using ui::testing::Finder;

constexpr const char* kProfileUser = "13900000004";   // 2004, edited and put back
constexpr const char* kPasswordUser = "13900000003";  // 2003, password changed and put back

// The fixture walks to the profile through the real tabs. open() leaves the pushed screen in the
// profile member, user() reads the session, and typeInto() edits a field, so a test can compare
// the screen, the session and the server's request log after one action.
class Profile : public ScreenTest {
protected:
    void SetUp() override
    {
        // The base comes first, as it prepares what the HUDs are drawn on. They are drawn because
        // shows() looks for messages such as "修改成功" as text on the screen.
        ScreenTest::SetUp();
        drawHUDs();
    }
    // The login name counts only while nobody is signed in. After a restart the saved session is
    // found, the sign-in is skipped, and the launch goes the way of a returning user.
    SettingInfoViewController& open(const std::string& login)
    {
        if (!UserSessionManager::GetInstance()->isLoggedIn())
            signInDirect(login);
        launch();
        app()->tabBarController()->setSelectedIndex(3);
        driver.drain();
        EXPECT_TRUE(driver.tap(Finder::text("个人资料设置")));
        driver.advance(1);
        // The pushed screen is the last one on the stack. The empty stack is asked about first,
        // since back() on an empty vector is undefined; null then passes through the cast to the
        // expectation below.
        profile = std::dynamic_pointer_cast<SettingInfoViewController>(
            navigation()->viewControllers().empty() ? nullptr : navigation()->viewControllers().back());
        EXPECT_TRUE(profile) << "the profile is pushed";
        return *profile;
    }
    // Looks up the selected tab afresh at each call, so it finds the profile's stack only while
    // that tab stays selected. It gives null when the tab holds no navigation controller.
    ui::UINavigationController* navigation()
    {
        return dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->selectedViewController());
    }
    bool shows(const std::string& text) { return driver.find(Finder::text(text)) != nullptr; }
    // Asks the manager anew each time. A reference kept across resetForTesting() would still show
    // the user of the dropped manager.
    static fd::Ref<UserLoginResponseObj> user() { return UserSessionManager::GetInstance()->currentUser(); }
    // Selects the old text first, so that typing replaces it: in the refusals below the 21
    // characters take the place of the two spaces typed before. A failed ASSERT here ends only
    // this helper, not the test that called it.
    void typeInto(const fd::Ref<ui::UITextField>& field, const std::string& text)
    {
        ASSERT_TRUE(driver.tap(*field));
        ASSERT_TRUE(driver.key(ui::KeyCommand::SelectAll));
        ASSERT_TRUE(driver.type(text));
    }

    // Held by the test, so it can still be asked about its visibility or its picture while another
    // screen lies on top of it.
    fd::Ref<SettingInfoViewController> profile;
};

TEST_F(Profile, EditsAreSentInTheBackgroundAndSurviveARestart)
{
    signInDirect(kProfileUser);
    // Read before the edits overwrite it; the last call of the test hands this number back to the
    // server.
    const std::string oldMobile = user()->U_MobileNo.stringValue();
    open(kProfileUser);
    EXPECT_TRUE(shows("认证家长"));
    struct Edit {
        const char* row;
        std::string value;
        // True for the row that wants the login password: an alert comes up before the form, and
        // the form shows its password field.
        bool password;
        // A pointer to the member, so that one loop can check three different fields of the user
        // object with the same expression.
        JsonText UserLoginResponseObj::*field;
        const char* method;
    } edits[] = {
        {"个性名字:", "宝宝妈", false, &UserLoginResponseObj::U_NickName, "User.ChangeNickName"},
        {"家长关系:", "外婆", false, &UserLoginResponseObj::U_RelationName, "User.ChangeRelationName"},
        {"手机号:", "13912345678", true, &UserLoginResponseObj::U_MobileNo, "User.EditPohoneNumber"},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.row);
        ASSERT_TRUE(driver.tap(Finder::text(e.row)));
        driver.advance(1);
        if (e.password) {
            ASSERT_EQ(driver.alerts().size(), 1u);
            ASSERT_TRUE(driver.pressAlertButton("关闭").ok());
            driver.advance(1);
        }
        auto edit = std::dynamic_pointer_cast<ChangeTextViewController>(navigation()->viewControllers().back());
        ASSERT_TRUE(edit);
        // The same form serves all three rows; the password field is hidden for the two names and
        // visible for the phone number.
        EXPECT_EQ(edit->txtPWD()->isHidden(), !e.password);
        typeInto(edit->txtContent(), e.value);
        if (e.password) {
            // Without the password nothing is sent.
            ASSERT_TRUE(driver.tap(Finder::text("完成")));
            EXPECT_TRUE(shows("请输入登录密码"));
            driver.advance(3);
            typeInto(edit->txtPWD(), kDemoPassword);
        }
        // Counted right before the tap, so the launch's requests and earlier edits drop out. With
        // 7 requests so far there must be 8 while the answer is held, and still 8 after it: the
        // edit is sent once.
        const std::size_t sent = server().requests()->size();
        // The server holds its answer until the screen was seen working.
        ASSERT_TRUE(server().queue(e.method, devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
        ASSERT_TRUE(driver.tap(Finder::text("完成")));
        // The held request is already in the server's log although its answer is not out, so the
        // count can be awaited before release(). Releasing first could let "Loading..." go before
        // it was seen.
        EXPECT_TRUE(runMainLoopUntil([&] { return server().requests()->size() == sent + 1; }));
        // The screen stays live while the server works.
        EXPECT_TRUE(shows("Loading..."));
        ASSERT_TRUE(server().release().ok());
        // Both conditions are needed: the message alone could be seen while the form still covers
        // the profile, and the row's new value is checked next.
        waitFor([&] { return shows("修改成功") && profile->isVisible(); });
        EXPECT_EQ(server().requests()->size(), sent + 1);
        EXPECT_EQ((*user()).*e.field, fd::Value(e.value));
        EXPECT_TRUE(shows(e.value)) << "the row shows the new value";
        driver.advance(3);
    }

    // Spaces are a text: sent as they are; this server refuses them, as it
    // refuses a name too long. The screen stays with the typed text and the
    // server's reason stays on it.
    ASSERT_TRUE(driver.tap(Finder::text("个性名字:")));
    driver.advance(1);
    // One form serves both refusals, since a refused text does not close it.
    auto refused = std::dynamic_pointer_cast<ChangeTextViewController>(navigation()->viewControllers().back());
    ASSERT_TRUE(refused);
    struct Refusal {
        std::string typed;
        const char* reason;
    } refusals[] = {{"  ", "请输入昵称"}, {"一二三四五六七八九十一二三四五六七八九十一", "输入内容过长"}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.reason);
        typeInto(refused->txtContent(), r.typed);
        ASSERT_TRUE(driver.tap(Finder::text("完成")));
        // The edit loop has already sent one nickname, so back() has an element; comparing the
        // text tells this case's call from that earlier one. "Loading..." must also be gone, or
        // the answer may not have been handled yet.
        waitFor(
            [&] { return calls("User.ChangeNickName").back().param("nickName") == r.typed && !shows("Loading..."); });
        settle();
        EXPECT_TRUE(shows(r.reason));
        EXPECT_FALSE(shows("修改失败")) << "the reason is not covered";
        EXPECT_TRUE(refused->isVisible());
        EXPECT_EQ(refused->txtContent()->text(), r.typed);
        // A refused name must not reach the session either, which keeps the last accepted one.
        EXPECT_EQ(user()->U_NickName, fd::Value("宝宝妈"));
        driver.advance(3);
    }

    quitProgram();
    // Drops the manager in memory, so that the next launch has to start from what was saved.
    UserSessionManager::resetForTesting();
    open(kProfileUser);
    for (const char* shown : {"宝宝妈", "外婆", "13912345678"})
        EXPECT_TRUE(shows(shown)) << shown << " after a restart";

    // Puts the account back past the screens, with calls straight to the server, for the tests
    // that use it next.
    DevServerClient client(server());
    EXPECT_TRUE(client.get("User.ChangeNickName", {{"userId", "2004"}, {"nickName", "小宝妈妈"}}).succeeded());
    EXPECT_TRUE(client.get("User.ChangeRelationName", {{"userId", "2004"}, {"relationName", "妈妈"}}).succeeded());
    // The number back as far as the server lets it (it may keep a number that is someone's login).
    (void)client.get("User.EditPohoneNumber", {{"userId", "2004"}, {"password", kDemoPassword}, {"phoneNumber", oldMobile}});
}

// A saved session is a copy: changed elsewhere meanwhile, the start takes the
// server's record and keeps it.
TEST_F(Profile, AStartFromASavedSessionTakesTheServersRecord)
{
    signInDirect(kProfileUser);
    // Serves twice: to show that the saved copy is stale, and to restore the name at the end.
    const fd::Value before = user()->U_NickName;
    DevServerClient client(server());
    ASSERT_TRUE(client.get("User.ChangeNickName", {{"userId", "2004"}, {"nickName", "别处改的名字"}}).succeeded());
    quitProgram();
    UserSessionManager::resetForTesting();
    // Read while no program runs, so nothing has asked the server yet. Without this check the test
    // could pass on a copy that was already new.
    ASSERT_EQ(user()->U_NickName, before) << "the saved copy is stale";

    // The session is still signed in, so open() makes no sign-in of its own; the new name has to
    // come from what the start fetches.
    open(kProfileUser);
    EXPECT_TRUE(shows("别处改的名字"));
    quitProgram();
    // The defaults go as well as the manager, so the name below is read from what was saved and
    // not from objects left by the run.
    fd::UserDefaults::resetStandardForTesting();
    UserSessionManager::resetForTesting();
    EXPECT_EQ(user()->U_NickName, fd::Value("别处改的名字")) << "the saved session holds the server's record";

    EXPECT_TRUE(client.get("User.ChangeNickName", {{"userId", "2004"}, {"nickName", before.stringValue()}}).succeeded());
}

TEST_F(Profile, AHeadPictureIsUploadedAndAFailedUploadPutsTheOldOneBack)
{
    const std::filesystem::path pictures = home.path() / "Pictures";
    std::filesystem::create_directories(pictures);
    // Wider than high, so the square crop has something to cut off.
    const auto png = gfx::Image::filled({640, 480}, gfx::Rgba8{30, 140, 200, 255})->pngData();
    ASSERT_TRUE(png);
    std::ofstream(pictures / "head.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    open(kProfileUser);
    const std::string before = user()->U_Avatar.stringValue();

    // The picture is queued before the tap that leads to the picker, then the steps follow as a
    // person takes them: head picture, album, crop. It runs once for an upload that works and once
    // for one that fails.
    auto pick = [&] {
        ui::UIImagePickerController::queuePickedImage(pictures / "head.png");
        ASSERT_TRUE(driver.tap(Finder::label("头像")));
        ASSERT_TRUE(driver.pressAlertButton("从相册中选取").ok());
        driver.advance(1);
        // Editing is allowed: the square crop is confirmed.
        ASSERT_TRUE(driver.tap(Finder::text("选取")));
        driver.advance(1);
    };
    pick();
    waitFor([&] { return shows("头像更新成功"); });
    EXPECT_NE(user()->U_Avatar.stringValue(), before);
    const auto uploads = calls("User.UploadAvatar");
    ASSERT_EQ(uploads.size(), 1u);
    // The picture is found as the part that carries a file name, so its place among the form's
    // other parts does not matter.
    const auto image = std::find_if(uploads[0].parts.begin(), uploads[0].parts.end(),
                                    [](const auto& part) { return part.filename.has_value(); });
    ASSERT_NE(image, uploads[0].parts.end());
    EXPECT_EQ(image->name, "image");
    // The name sent is the program's own and does not follow the picked file, which is head.png.
    EXPECT_EQ(image->filename, std::optional<std::string>("head.jpg"));
    driver.advance(3);

    // Taken after the first upload, so "old" means the picture just uploaded. The later comparison
    // is of pointers: the same image object must be back on the button, not merely one that looks
    // alike.
    const fd::Ref<gfx::Image> shown = profile->btnHead()->imageForState(ui::UIControlState::Normal);
    devserver::Fault failure;
    failure.action = devserver::FaultAction::JsonError;
    ASSERT_TRUE(server().queue("User.UploadAvatar", failure).ok());
    pick();
    // Two calls are the good upload and the failing one. Without this wait the check below could
    // pass before the second upload had begun.
    waitFor([&] { return calls("User.UploadAvatar").size() == 2; });
    // The call is counted when the server gets it; the program still has to handle the error and
    // put the picture back.
    settle();
    EXPECT_EQ(profile->btnHead()->imageForState(ui::UIControlState::Normal), shown) << "the old picture is back";
}

TEST_F(Profile, PasswordFormChecksThenSignsOutAndTheNewPasswordSignsIn)
{
    open(kPasswordUser);
    ASSERT_TRUE(driver.tap(Finder::text("修改密码")));
    driver.advance(1);
    auto form = std::dynamic_pointer_cast<ChangePWDViewController>(navigation()->viewControllers().back());
    ASSERT_TRUE(form);
    struct Check {
        // Each row breaks one rule. The word "null" as confirmation is answered like a missing
        // one: it differs from 654321 too, yet the message is not the one about a mismatch.
        const char *old, *fresh, *confirm, *message;
    } checks[] = {
        {"", "654321", "654321", "请输入旧密码"},
        {"123456", "", "654321", "请输入新密码"},
        {"123456", "654321", "null", "请再次输入新密码"},
        {"123456", "654321", "654322", "两次输入的密码不一致，请重新输入"},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.message);
        // All three fields are set in each round, so nothing from the row before can decide which
        // message comes.
        form->txtOldPWD()->setText(c.old);
        form->txtNewPWD()->setText(c.fresh);
        form->txtConfirmPWD()->setText(c.confirm);
        ASSERT_TRUE(driver.tap(Finder::text("提交")));
        EXPECT_TRUE(shows(c.message));
        driver.advance(3);
    }
    // All four rows were stopped in the form; the server has seen no change of password.
    EXPECT_TRUE(calls("User.ChangePassword").empty());

    typeInto(form->txtOldPWD(), kDemoPassword);
    typeInto(form->txtNewPWD(), "654321");
    typeInto(form->txtConfirmPWD(), "654321");
    ASSERT_TRUE(driver.tap(Finder::text("提交")));
    // The sign-out is awaited first, then the screen presented over the tabs, as the two need not
    // happen in the same step.
    waitFor([&] { return !UserSessionManager::GetInstance()->isLoggedIn(); });
    waitFor([&] { return app()->tabBarController()->presentedViewController() != nullptr; });
    EXPECT_TRUE(shows("修改成功,请记住新密码"));
    // open() had selected tab 3, so the change also leads back to the first tab.
    EXPECT_EQ(app()->tabBarController()->selectedIndex(), 0);

    quitProgram();
    UserSessionManager::resetForTesting();
    // Signs in with the new password, which shows that the server took the change and not only the
    // form.
    signInDirect(kPasswordUser, "654321");
    EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
    DevServerClient client(server());
    // The old password here is the new one of the test; the change is undone so that the account
    // is as the other tests expect it.
    EXPECT_TRUE(client.get("User.ChangePassword",
                           {{"userId", "2003"}, {"oldPassword", "654321"}, {"newPassword", kDemoPassword}})
                    .succeeded());
}

TEST_F(Profile, TheChangePasswordButtonOpensThePasswordForm)
{
    open(kParent);
    ASSERT_TRUE(driver.tap(Finder::label("actionChangePWD")));
    driver.advance(1);
    EXPECT_TRUE(std::dynamic_pointer_cast<ChangePWDViewController>(navigation()->viewControllers().back()));
    // Nothing was submitted, so the form shows this text from the start and not as the answer to a
    // check.
    EXPECT_TRUE(shows("请输入旧密码"));
}

TEST_F(Profile, Golden)
{
    open(kParent);
    // Time for the push and anything else still moving to end, so that the picture is the same on
    // each run.
    driver.advance(3);
    EXPECT_TRUE(golden("profile"));
}

} // namespace
} // namespace tov::testing
