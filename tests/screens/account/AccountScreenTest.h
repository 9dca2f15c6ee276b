// What the account screens' tests share: the HUD messages the user saw, the
// push channel's ids in place (so a login binds the push account), and the
// way from the welcome screen into a form.
#pragma once

#include "screens/support/ScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/hud/HUDRecorder.h"
#include "core/session/UserSessionManager.h"
#include "foundation/FileSaver.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "push/channel/PushChannel.h"
#include "security/Digest.h"
#include "security/Keychain.h"
#include "screens/account/ChangePWDViewController.h"
#include "screens/SendReplies.h"
#include "screens/account/HomeViewController.h"
#include "screens/account/LoginViewController.h"
#include "startup/LocalPushService.h"
#include "startup/ProgramParts.h"
#include "startup/TovAppDelegate.h"
#include "ui/StatusHUD.h"
#include "uikit/UIApplication.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITextField.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tov::testing {

class AccountScreenTest : public ScreenTest {
protected:
    using Finder = ui::testing::Finder;

    void SetUp() override
    {
        ScreenTest::SetUp();
        HUDPresenter::install(hud);
    }
    void TearDown() override
    {
        ScreenTest::TearDown();
        HUDPresenter::install(std::make_shared<HUDRecorder>());
    }

    // The device token that makes the push channel bind (through the
    // devserver's channel service) and so gives the login its two ids.
    void withPushChannel()
    {
        env.set(fd::Settings::environmentName(LocalPushService::kDeviceTokenSetting),
                "0123456789abcdef0123456789abcdef");
    }
    bool pushIdsArrive()
    {
        return waitFor([] { return PushChannel::getUserId() && PushChannel::getChannelId(); });
    }

    // The controller on top of what the tab bar presents, or null.
    ui::UIViewController* presentedTop() const
    {
        auto* navigation =
            dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->presentedViewController());
        return navigation ? navigation->topViewController() : nullptr;
    }
    template <class Screen> Screen* shown()
    {
        Screen* screen = nullptr;
        waitFor([&] {
            screen = dynamic_cast<Screen*>(presentedTop());
            return screen && screen->isVisible();
        });
        return screen;
    }

    // Taps the welcome screen's row and waits for the form it opens.
    template <class Screen> Screen* openFromWelcome(const char* row)
    {
        EXPECT_TRUE(driver.tap(Finder::text(row)));
        return shown<Screen>();
    }

    // As a person ends editing: a tap on the form beside its fields, then
    // the time the form takes to follow the keyboard (it takes no touch meanwhile).
    void endEditing()
    {
        if (!dynamic_cast<ui::UITextField*>(ui::UIApplication::sharedApplication().firstResponder()))
            return;
        ASSERT_TRUE(driver.tapAt({4, 70}));
        driver.advance(0.5);
    }
    // Taps the field (by its accessibility label) and types the text.
    void fill(const std::string& field, const std::string& text)
    {
        endEditing();
        ASSERT_TRUE(driver.tap(Finder::label(field)));
        driver.advance(0.5);
        if (!text.empty()) {
            ASSERT_TRUE(driver.type(text));
        }
    }
    // Taps a button of the form (by its accessibility label), the keyboard put away first.
    void press(const std::string& button)
    {
        endEditing();
        ASSERT_TRUE(driver.tap(Finder::label(button)));
    }
    // From the tabs to the password form (更多, 个人资料设置, 修改密码), its
    // three fields typed as a person does; 提交 is the caller's.
    void fillPasswordChange(const std::string& old, const std::string& changed)
    {
        ASSERT_TRUE(driver.tap(Finder::text("更多")));
        driver.advance(1);
        ASSERT_TRUE(driver.tap(Finder::text("个人资料设置")));
        driver.advance(1);
        ASSERT_TRUE(driver.tap(Finder::text("修改密码")));
        driver.advance(1);
        auto* form = dynamic_cast<ChangePWDViewController*>(selectedNavigation()->topViewController());
        ASSERT_TRUE(form);
        for (const auto& [field, text] : {std::pair{form->txtOldPWD(), old}, std::pair{form->txtNewPWD(), changed},
                                          std::pair{form->txtConfirmPWD(), changed}}) {
            endEditing();
            ASSERT_TRUE(driver.tap(*field));
            driver.advance(0.5);
            ASSERT_TRUE(driver.type(text));
        }
        endEditing();
    }
    // Lets toasts and animations end before the next case.
    void letItPass() { driver.advance(4); }
    // 更多, 退出登录, 确定, and the sign-out's removals written: the welcome screen is back.
    void signOutByHand()
    {
        ASSERT_TRUE(driver.tap(Finder::text("更多")));
        driver.advance(1);
        ASSERT_TRUE(driver.tap(Finder::text("退出登录")));
        ASSERT_TRUE(driver.pressAlertButton("确定").ok());
        ASSERT_TRUE(waitFor([] { return !UserSessionManager::GetInstance()->isLoggedIn(); }));
        ASSERT_TRUE(shown<HomeViewController>());
    }
    // The program ended, its chat with it, and what it saved on the disk.
    void endProgram()
    {
        auto center = VORTalkTransfersCenter::shareCenter();
        center->disconnect();
        ASSERT_TRUE(waitFor([&] { return !center->isClosing(); }, std::chrono::seconds(60)));
        quitProgram();
        fd::UserDefaults::resetStandardForTesting();
        UserSessionManager::resetForTesting();
        fd::flushFileSaves();
    }
    // The program ended and started again on the same files.
    void restart()
    {
        ASSERT_NO_FATAL_FAILURE(endProgram());
        launch();
    }
    // What the person is told from here on only.
    void freshRecorder()
    {
        hud = std::make_shared<HUDRecorder>();
        HUDPresenter::install(hud);
    }
    // The start's sign-in was refused for the password kept: the welcome
    // screen, the request to sign in again, the chat gone with the session.
    void expectAskedToSignInAgain()
    {
        ASSERT_TRUE(waitFor([&] { return alertTitled("请重新登录").has_value(); }));
        EXPECT_EQ(alertTitled("请重新登录")->message, kPasswordRefusedMessage);
        EXPECT_FALSE(UserSessionManager::GetInstance()->isLoggedIn());
        ASSERT_TRUE(shown<HomeViewController>());
        EXPECT_TRUE(waitFor([] { return !VORTalkTransfersCenter::shareCenter()->isReady(); }))
            << "the chat goes with the session";
    }
    // From the welcome screen, the login form showing the login name kept,
    // signed in again with the password: "登录成功".
    void signInAgain(const std::string& loginName, const std::string& password)
    {
        auto* form = openFromWelcome<LoginViewController>(HomeViewController::kLoginRow);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->txtPhone()->text(), loginName) << "the login name kept";
        fill("txtPWD", password);
        ASSERT_TRUE(driver.tap(Finder::label("btnLogin")));
        ASSERT_TRUE(waitFor([&] { return showedText("登录成功") || showedText(kNotSavedMessage); }));
        EXPECT_TRUE(showedText("登录成功"));
    }

    // The alert of that title shown so far, if any.
    std::optional<HUDRecorder::Alert> alertTitled(const std::string& title) const
    {
        for (const HUDRecorder::Alert& alert : hud->alerts()) {
            if (alert.title == title)
                return alert;
        }
        return std::nullopt;
    }
    ui::UITextField* field(const std::string& label)
    {
        return dynamic_cast<ui::UITextField*>(driver.find(Finder::label(label)));
    }
    bool focused(const std::string& label)
    {
        ui::UITextField* f = field(label);
        return f && f->isFirstResponder();
    }

    // The saved session's keychain items, each a file named by a digest of
    // its service, account and group.
    enum class SessionItem { Password, SignIn };
    static std::filesystem::path sessionItemFile(SessionItem item)
    {
        const std::string account(item == SessionItem::Password ? kLoginUserKeychainAccount
                                                                : kLoginUserSignInAccount);
        sec::Digester d(sec::DigestAlgorithm::SHA256);
        for (std::string_view part : {kLoginUserKeychainService, std::string_view(account), std::string_view()}) {
            d.update(part);
            d.update(std::string_view("\0", 1));
        }
        return sec::Keychain().directory() / (sec::toHex(d.final()) + ".item");
    }

    // The error or success toast on screen now, or "".
    static std::string statusToast()
    {
        return StatusHUD::isVisible() ? StatusHUD::sharedView().stringLabel().text() : std::string();
    }
    // Every text message shown so far, oldest first.
    std::vector<std::string> textMessages() const
    {
        std::vector<std::string> out;
        for (const HUDRecorder::Overlay& overlay : hud->overlays()) {
            if (overlay.mode == HUDMode::Text)
                out.push_back(overlay.label);
        }
        return out;
    }
    bool showedText(const std::string& text) const
    {
        const auto shown = textMessages();
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }

    std::shared_ptr<HUDRecorder> hud = std::make_shared<HUDRecorder>();
};

} // namespace tov::testing
