// The road from the welcome screen to a signed-in program: the login form's
// checks, the server's refusal, and a login that saves the session, binds the
// push account, signs the chat in against prosody and closes the welcome
// screen; the return chain, the password switch, the forgotten password;
// and no password in the log on the way.
#include "AccountScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/session/UserSessionManager.h"
#include "support/LogCapture.h"
#include "model/user/UserLoginResponse.h"
#include "screens/account/ForgetPWDViewController.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "uikit/UIControl.h"


namespace tov::testing {
namespace {

// The tests drive the form by its labels and read the outcome from the toast, the session, the
// server's calls and the chat centre. Those about push ids launch by themselves, as the ids must
// be there before the login.
class SignIn : public AccountScreenTest {
protected:
    // Launches and opens the form in one step, for tests that need nothing between the two. The
    // form belongs to the program, so the pointer is good only while the screen lives.
    LoginViewController* openLogin()
    {
        launch();
        return openFromWelcome<LoginViewController>(HomeViewController::kLoginRow);
    }
    void typeAndLogIn(const std::string& name, const std::string& password)
    {
        fill("txtPhone", name);
        fill("txtPWD", password);
        // The button stands above the keyboard: a tap with the keyboard up.
        ASSERT_TRUE(driver.tap(Finder::label("btnLogin")));
    }
    bool welcomeShown() { return dynamic_cast<HomeViewController*>(presentedTop()) != nullptr; }
};

TEST_F(SignIn, AnEmptyFieldIsNamedAndNothingIsSent)
{
    struct Case {
        std::string name, password, message;
    };
    // With both fields empty the phone number is the one asked for, so it is checked before the
    // password.
    const Case cases[] = {
        {"", "", "请输入手机号码"},
        {"", "123456", "请输入手机号码"},
        {kParent, "", "请输入密码"},
    };
    LoginViewController* form = openLogin();
    ASSERT_TRUE(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " for \"" + c.name + "\", \"" + c.password + "\"");
        // The form is the same for all cases, so the text of the last one must go. Otherwise the
        // "123456" of the second case would still stand in the third, which would then send a real
        // login.
        form->txtPhone()->setText("");
        form->txtPWD()->setText("");
        typeAndLogIn(c.name, c.password);
        EXPECT_EQ(statusToast(), c.message);
        // Gives a request sent by mistake the time to arrive, as an empty list right after the tap
        // would prove little.
        settle();
        EXPECT_TRUE(calls("User.Login").empty());
        EXPECT_FALSE(form->txtPWD()->isFirstResponder()) << "the login ends editing first";
        driver.advance(0.3);
    }
}

TEST_F(SignIn, TheServersRefusalIsShownAndNobodySignsIn)
{
    ASSERT_TRUE(openLogin());
    typeAndLogIn(kParent, "wrong");
    ASSERT_TRUE(waitFor([&] { return showedText("用户名或密码错误"); }));
    EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_TRUE(dynamic_cast<LoginViewController*>(presentedTop())) << "the form stays";
    EXPECT_TRUE(calls("User.BindUserPushInfo2").empty());
}

TEST_F(SignIn, ALoginNameThatIsNoMobileNumberIsSentAsItIs)
{
    ASSERT_TRUE(openLogin());
    typeAndLogIn("li jing", "123456");
    // Waits for the request only; whether the server knows the name does not matter here.
    ASSERT_TRUE(waitFor([&] { return !calls("User.Login").empty(); }));
    const auto sent = calls("User.Login");
    // The space must arrive as typed: the form neither trims the name nor holds it to the shape of
    // a phone number.
    EXPECT_EQ(sent.front().param("loginName"), "li jing");
    EXPECT_EQ(sent.front().param("pwd"), "123456");
}

TEST_F(SignIn, ALoginSavesTheSessionBindsThePushAccountSignsTheChatInAndClosesTheWelcomeScreen)
{
    // The order matters: the channel before the launch, and the ids before the login. A login
    // without the ids binds nothing and leaves the chat alone.
    withPushChannel();
    launch();
    ASSERT_TRUE(pushIdsArrive());
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    typeAndLogIn(kParent, kDemoPassword);

    ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }))
        << "the welcome screen closes";
    EXPECT_TRUE(showedText("登录成功"));
    // Keeps the manager of this run. After the reset below the checks call GetInstance() again,
    // since this reference would still know the user without reading anything saved.
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    ASSERT_TRUE(session->isLoggedIn() && session->isAutoLogin() && session->currentUser());
    EXPECT_EQ(session->currentUser()->UserID, fd::Value(2001));
    // Saved: a restarted program finds the user.
    UserSessionManager::resetForTesting();
    ASSERT_TRUE(UserSessionManager::GetInstance()->currentUser());
    EXPECT_EQ(UserSessionManager::GetInstance()->currentUser()->U_LoginName, fd::Value(kParent));

    const auto bound = calls("User.BindUserPushInfo2");
    // Exactly one binding for one login; a second would show as a size of 2.
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].param("operateType"), "bind");
    EXPECT_EQ(bound[0].param("userid"), "2001");
    // Compared with what the channel holds now, so the test does not depend on particular ids.
    EXPECT_EQ(bound[0].param("pushUserid"), PushChannel::getUserId());
    EXPECT_EQ(bound[0].param("channelID"), PushChannel::getChannelId());
    EXPECT_EQ(bound[0].param("deviceType"), "4");
    EXPECT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }))
        << "the chat signs in against prosody";
    // The chat's user is the login name at the chat server's domain, here localhost.
    EXPECT_EQ(VORTalkTransfersCenter::shareCenter()->userName(), std::string(kParent) + "@localhost");
}

TEST_F(SignIn, ARefusedPushBindingStillSignsTheChatInAndClosesTheWelcomeScreen)
{
    withPushChannel();
    launch();
    ASSERT_TRUE(pushIdsArrive());
    // Queued before the login, because the binding follows it without another tap. The reply has
    // ErrCode 0 and SubCode 3, and the login must go on to the chat all the same.
    queueReply("User.BindUserPushInfo2", R"({"ErrCode":0,"SubCode":3,"ErrMsg":"绑定失败"})");
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    typeAndLogIn(kTeacher, kDemoPassword);
    ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
    EXPECT_TRUE(showedText("登录成功"));
    EXPECT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
}

TEST_F(SignIn, WithoutThePushIdsTheWelcomeScreenClosesWithoutTheChat)
{
    // No push channel is set up here, which is the one difference from the full login above.
    ASSERT_TRUE(openLogin());
    typeAndLogIn(kParent, kDemoPassword);
    ASSERT_TRUE(waitFor([&] { return !app()->tabBarController()->presentedViewController(); }));
    EXPECT_TRUE(showedText("登录成功"));
    EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());
    EXPECT_TRUE(calls("User.BindUserPushInfo2").empty());
    // Time for a late connection to show itself before its absence is checked.
    settle();
    EXPECT_FALSE(VORTalkTransfersCenter::shareCenter()->xmppStream()) << "no chat connection: the messages tab makes it later";
}

TEST_F(SignIn, TheReturnKeyMovesToThePasswordThenLogsIn)
{
    LoginViewController* form = openLogin();
    ASSERT_TRUE(form);
    fill("txtPhone", kParent);
    ASSERT_TRUE(driver.pressReturn());
    // The cursor has moved, so the text typed next goes into the password field without a tap on
    // it.
    EXPECT_TRUE(form->txtPWD()->isFirstResponder());
    ASSERT_TRUE(driver.type(kDemoPassword));
    ASSERT_TRUE(driver.pressReturn());
    EXPECT_TRUE(waitFor([&] { return UserSessionManager::GetInstance()->isLoggedIn(); }));
}

// The password's return key logs in as the button does, and holds the
// button with it: until the server answers (the spinner's time is up
// before), neither a tap nor the return key sends a second login.
TEST_F(SignIn, TheReturnKeysLoginHoldsTheButtonUntilTheAnswer)
{
    LoginViewController* form = openLogin();
    ASSERT_TRUE(form);
    fill("txtPhone", kParent);
    fill("txtPWD", kDemoPassword);
    // Queued before the return key, so that the first login is the one whose answer is held.
    ASSERT_TRUE(server().queue("User.Login", devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
    ASSERT_TRUE(driver.pressReturn());
    ASSERT_TRUE(waitFor([&] { return calls("User.Login").size() == 1; }));
    // The login came from the keyboard, yet the button is off too: both ways in share one lock.
    EXPECT_FALSE(form->btnLogin()->isEnabled());
    driver.advance(10.5);
    (void)driver.tap(Finder::label("btnLogin"));
    // Types nothing, but brings the cursor back to the password field so that the return key is
    // pressed there.
    fill("txtPWD", "");
    ASSERT_TRUE(driver.pressReturn());
    // A second login, if one were sent, gets time to reach the server while the first is still
    // held.
    driver.advance(0.5);
    ASSERT_TRUE(server().release().ok());
    ASSERT_TRUE(waitFor([] { return UserSessionManager::GetInstance()->isLoggedIn(); }));
    settle();
    // Counted after the answer and the settling, so a login merely put off until the release would
    // be found as well.
    EXPECT_EQ(calls("User.Login").size(), 1u);
}

TEST_F(SignIn, TheSwitchShowsAndHidesThePassword)
{
    LoginViewController* form = openLogin();
    ASSERT_TRUE(form);
    // The start must be hidden; two taps then show the text and hide it again, which proves a
    // switch and not a one-way reveal.
    EXPECT_TRUE(form->txtPWD()->isSecureTextEntry());
    ASSERT_TRUE(driver.tap(Finder::label("changePWDViewState")));
    EXPECT_FALSE(form->txtPWD()->isSecureTextEntry());
    ASSERT_TRUE(driver.tap(Finder::label("changePWDViewState")));
    EXPECT_TRUE(form->txtPWD()->isSecureTextEntry());
}

TEST_F(SignIn, TheForgottenPasswordScreenSaysThisDeviceCannotCall)
{
    // Set before the program starts, under the environment name the settings derive from the key,
    // so the screen finds the number when it opens.
    env.set(fd::Settings::environmentName(ForgetPWDViewController::kServicePhoneSetting), "0571-88886666");
    ASSERT_TRUE(openLogin());
    ASSERT_TRUE(driver.tap(Finder::text("忘记密码")));
    auto* forget = shown<ForgetPWDViewController>();
    ASSERT_TRUE(forget);
    EXPECT_EQ(forget->title(), "忘记密码");
    EXPECT_TRUE(driver.find(Finder::text("0571-88886666"))) << "the configured number is the button's title";
    ASSERT_TRUE(driver.tap(Finder::label("actionCall")));
    // Exactly one alert: the tap is answered once, and the size is asserted before the first
    // element is read.
    ASSERT_EQ(hud->alerts().size(), 1u);
    EXPECT_EQ(hud->alerts()[0].title, "提示");
    EXPECT_EQ(hud->alerts()[0].message, "您的设备不能打电话");
    EXPECT_EQ(hud->alerts()[0].button, "确定");
}

TEST_F(SignIn, WithoutAServiceNumberTheForgottenPasswordScreenSaysSo)
{
    ASSERT_TRUE(openLogin());
    ASSERT_TRUE(driver.tap(Finder::text("忘记密码")));
    ASSERT_TRUE(shown<ForgetPWDViewController>());
    EXPECT_FALSE(driver.find(Finder::text("400-000-0000"))) << "no made-up number";
    EXPECT_TRUE(driver.find(Finder::text("未设置客服电话")));
    // Nothing to call: the button is off and a tap on it dials nothing.
    auto* call = dynamic_cast<ui::UIControl*>(driver.find(Finder::label("actionCall")));
    // The cast gives null for a missing view and for one that is no control, so both end the test
    // before the pointer is used.
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->isEnabled());
    (void)driver.tap(*call);
    driver.advance(1);
    EXPECT_TRUE(hud->alerts().empty());
}

TEST_F(SignIn, NoPasswordReachesTheLog)
{
    // Ends with the test, whichever way it ends.
    LogCapture log;
    withPushChannel();
    launch();
    ASSERT_TRUE(pushIdsArrive());
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    // An unusual text, so that finding it in the log could only mean that the typed password was
    // written there.
    typeAndLogIn(kParent, "Wrong-Secret-731");
    ASSERT_TRUE(waitFor([&] { return showedText("用户名或密码错误"); }));
    // A person types again once the form has come back from the failed try
    // (it takes no touch while it moves; the suite's earlier tests hid that).
    driver.advance(0.5);
    auto* form = dynamic_cast<LoginViewController*>(presentedTop());
    ASSERT_TRUE(form);
    // The failed password is still in the field and filling does not replace it; without this the
    // second try would send both texts joined.
    form->txtPWD()->setText("");
    fill("txtPWD", kDemoPassword);
    press("btnLogin");
    // The chat signs in with the password too, so the log is read only after that step has run.
    ASSERT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
    settle();
    const std::string logged = log.lines();
    // Guards the two checks below: with an empty capture they would pass without having looked at
    // anything.
    EXPECT_NE(logged.find("User.Login"), std::string::npos) << "the calls are logged:\n" << logged;
    EXPECT_EQ(logged.find("Wrong-Secret-731"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kDemoPassword), std::string::npos) << logged;
}

TEST_F(SignIn, TheWelcomeAndLoginScreensLookAsDesigned)
{
    launch();
    EXPECT_TRUE(golden("account-welcome"));
    ASSERT_TRUE(openFromWelcome<LoginViewController>(HomeViewController::kLoginRow));
    EXPECT_TRUE(golden("account-login"));
    fill("txtPhone", kParent);
    fill("txtPWD", kDemoPassword);
    // Lets the form come to rest after the typing, so the picture does not catch it halfway.
    driver.advance(0.5);
    EXPECT_TRUE(golden("account-login-typed"));
}

} // namespace
} // namespace tov::testing
