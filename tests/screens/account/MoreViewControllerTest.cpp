// The More tab against the devserver: the version check for each answer of
// "version.xml", feedback that reaches the server, clearing the picture
// cache (and saying so when it fails), signing out, and its picture.
#include "screens/support/ScreenTest.h"

#include "core/session/UserSessionManager.h"
#include "foundation/Paths.h"
#include "screens/account/FeedBackViewController.h"
#include "screens/account/MoreViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/ImageCacher.h"
#include "ui/PlaceholderTextView.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

#include <fstream>

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Runs the rows of the More tab against the test server, with each test starting from open(),
// which signs in, launches and keeps the tab's screen in a shared member. Server answers are
// queued before the tap that asks for them, and after open(), because the launch makes a version
// check of its own. Results are read from visible texts, alerts and recorded calls. Two tests also
// change things outside the screen, the URL opener and the caches folder, and put them back at
// their end.
class MoreTab : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        drawHUDs();
    }
    MoreViewController& open()
    {
        signInDirect(kParent);
        launch();
        // Tabs count from 0, so 3 is the fourth. The screen wanted is the root of that tab's
        // navigation stack, hence front() below.
        app()->tabBarController()->setSelectedIndex(3);
        driver.drain();
        auto* navigation = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->selectedViewController());
        more = navigation ? std::dynamic_pointer_cast<MoreViewController>(navigation->viewControllers().front()) : nullptr;
        EXPECT_TRUE(more) << "the fourth tab is the More tab";
        // The launch's own version check has read its document: the queued answers are the tab's.
        waitFor([&] { return app()->downLoadUrl().has_value(); });
        return *more;
    }
    bool shows(const std::string& text) { return driver.find(Finder::text(text)) != nullptr; }
    // Queues one version document as the body of a fault, so it must be called before the tap that
    // starts the check. The arguments are pasted into the XML unescaped: a value with an ampersand
    // or angle bracket would break the document.
    void versionAnswers(const std::string& code, const std::string& update, const std::string& url)
    {
        devserver::Fault fault;
        fault.action = devserver::FaultAction::Body;
        fault.contentType = "text/xml; charset=utf-8";
        fault.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><quobraflex><iphone><versionCode>" + code +
                     "</versionCode><downloadUrl>" + url + "</downloadUrl><updateLog>修复了一些问题</updateLog><update>" +
                     update + "</update></iphone></quobraflex>";
        ASSERT_TRUE(server().queue("version.xml", fault).ok());
    }

    // A strong reference, so the screen can still be asked after other screens have been pushed
    // over it.
    fd::Ref<MoreViewController> more;
};

TEST_F(MoreTab, VersionCheckAnswers)
{
    open();
    std::vector<std::string> opened;
    // Records the addresses instead of opening them; returning true reports each as opened.
    ui::UIApplication::sharedApplication().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    const std::string ours = server().host() + ":" + std::to_string(server().port()) + "/download/tov";
    // The running version is 1.9, and versions compare part by part: 1.10 is newer because 10 > 9,
    // though as a decimal number it would be smaller, and 1.8.9 is older because 8 < 9. The update
    // flag counts only for a newer version: "true" leaves out the cancel button, yet for 1.9
    // itself it brings no alert.
    struct Case {
        const char* name;
        std::string code, update, url;
        bool fails;                        // the document cannot be had
        std::vector<std::string> buttons;  // the update alert's; none: a text
        std::string press;                 // the button pressed
        std::string text;                  // the text shown instead of an alert
        std::vector<std::string> opens;
        // The default lets the rows without a refusal leave this field out.
        std::string refusal{}; // why the address is not opened
    } cases[] = {
        {"forced", "2.0", "true", ours, false, {"前往下载"}, "前往下载", "", {"http://" + ours}},
        {"optional, dotted", "1.10", "false", ours, false, {"前往下载", "取消"}, "取消", "", {}},
        {"optional, taken", "1.10", "false", ours, false, {"前往下载", "取消"}, "前往下载", "", {"http://" + ours}},
        {"latest", "1.9", "true", ours, false, {}, "", "当前为最新版本", {}},
        {"older", "1.8.9", "false", ours, false, {}, "", "当前为最新版本", {}},
        {"elsewhere",
         "2.0",
         "true",
         "downloads.example.com/tov",
         false,
         {"前往下载"},
         "前往下载",
         "",
         {},
         "下载地址不在学校的服务器上，无法打开，请联系学校获取新版本"},
        {"not a web link",
         "2.0",
         "true",
         "file:///etc/passwd",
         false,
         {"前往下载"},
         "前往下载",
         "",
         {},
         "下载地址无效，无法打开，请联系学校获取新版本"},
        {"failed fetch", "", "", "", true, {}, "", "检查更新失败", {}},
    };
    devserver::Fault failure;
    failure.action = devserver::FaultAction::HtmlError;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener adds to this list across cases; emptied here, it holds just what the current
        // case opened.
        opened.clear();
        if (c.fails)
            ASSERT_TRUE(server().queue("version.xml", failure).ok());
        else
            versionAnswers(c.code, c.update, c.url);
        ASSERT_TRUE(driver.tap(Finder::text("更新版本")));
        if (c.buttons.empty()) {
            waitFor([&] { return shows(c.text); });
            EXPECT_TRUE(driver.alerts().empty());
            // Gives the text time to go. "latest" and "older" expect the same words, so a text
            // left over from the first could satisfy the wait of the second.
            driver.advance(3);
            continue;
        }
        waitFor([&] { return !driver.alerts().empty(); });
        // Fatal, because the lines below index the first alert.
        ASSERT_EQ(driver.alerts().size(), 1u);
        EXPECT_EQ(driver.alerts()[0].title, "更新提醒");
        EXPECT_EQ(driver.alerts()[0].buttons, c.buttons);
        EXPECT_EQ(more->alertUpdate() != nullptr, true);
        ASSERT_TRUE(driver.pressAlertButton(c.press).ok());
        driver.advance(1);
        EXPECT_EQ(opened, c.opens);
        if (!c.refusal.empty()) {
            // The user is told why nothing opens, not left on the old version without a word.
            ASSERT_EQ(driver.alerts().size(), 1u);
            EXPECT_EQ(driver.alerts()[0].title, "温馨提示");
            EXPECT_TRUE(shows(c.refusal));
            ASSERT_TRUE(driver.pressAlertButton("关闭").ok());
            driver.advance(1);
        }
        EXPECT_TRUE(driver.alerts().empty());
    }
    // The opener holds a reference to the local list, so it must not outlive this test.
    ui::UIApplication::sharedApplication().setURLOpener(nullptr);
}

TEST_F(MoreTab, FeedbackArrivesAtTheServer)
{
    open();
    ASSERT_TRUE(driver.tap(Finder::text("意见反馈")));
    driver.advance(1);
    ASSERT_TRUE(driver.tap(Finder::text("提交")));
    waitFor([&] { return shows("请输入反馈内容"); });
    EXPECT_TRUE(calls("FeedBack.Sumbit").empty()) << "empty feedback is not sent";
    // Lets the hint about empty feedback go before the second attempt.
    driver.advance(3);

    ASSERT_TRUE(driver.tap(Finder::className("PlaceholderTextView")));
    ASSERT_TRUE(driver.type("希望增加户外活动"));
    ASSERT_TRUE(driver.tap(Finder::text("提交")));
    // Waits for the call and the text together: the server records a call before it answers, so
    // the call alone does not show that the app got its answer.
    waitFor([&] { return calls("FeedBack.Sumbit").size() == 1 && shows("提交成功"); });
    const auto sent = calls("FeedBack.Sumbit");
    EXPECT_EQ(sent[0].param("content"), "希望增加户外活动");
    EXPECT_EQ(sent[0].param("userId"), "2001");
    waitFor([&] { return more->isVisible(); });
}

TEST_F(MoreTab, ClearCacheTwiceAndAFailureSaysSo)
{
    open();
    const std::filesystem::path folder = *cachesDirectoryPath("TOV");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cachedImage-1") << "picture";
    // The first pass deletes the one file put there; the second finds the folder already empty and
    // must report success just the same. The folder itself has to survive both.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(driver.tap(Finder::text("清理缓存")));
        waitFor([&] { return shows("清除缓存成功"); });
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        // The success text must be gone before the next tap, or the second pass, and the check
        // further down that no success is shown, would see the old one.
        driver.advance(3);
    }
    // The caches folder made a file: the folder cannot come back.
    std::filesystem::remove_all(folder.parent_path());
    // With a plain file where the parent folder stood, no folder can be created beneath it, which
    // forces the failure.
    std::ofstream(folder.parent_path()) << "in the way";
    ASSERT_TRUE(driver.tap(Finder::text("清理缓存")));
    waitFor([&] { return shows("清除缓存失败"); });
    EXPECT_FALSE(shows("清除缓存成功"));
    // Removes the blocking file, so that the folders can be made again at this path.
    std::filesystem::remove(folder.parent_path());
}

TEST_F(MoreTab, SignOutAsksFirst)
{
    open();
    ASSERT_TRUE(driver.tap(Finder::text("退出登录")));
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.alerts()[0].buttons, (std::vector<std::string>{"取消", "确定"}));
    // The first round cancels and must leave the session alone; the second confirms.
    ASSERT_TRUE(driver.pressAlertButton("取消").ok());
    driver.advance(1);
    EXPECT_TRUE(UserSessionManager::GetInstance()->isLoggedIn());

    ASSERT_TRUE(driver.tap(Finder::text("退出登录")));
    ASSERT_TRUE(driver.pressAlertButton("确定").ok());
    // Signing out has two effects, the ended session and a screen presented over the tabs, and
    // both must have happened before the selected tab is read.
    waitFor([&] { return !UserSessionManager::GetInstance()->isLoggedIn() && app()->tabBarController()->presentedViewController(); });
    // open() had selected tab 3, so 0 shows that signing out moved the selection.
    EXPECT_EQ(app()->tabBarController()->selectedIndex(), 0);
}

TEST_F(MoreTab, Golden)
{
    open();
    driver.advance(3);
    EXPECT_TRUE(golden("more-tab"));
    ASSERT_TRUE(driver.tap(Finder::text("退出登录")));
    driver.advance(1);
    EXPECT_TRUE(golden("more-tab-sign-out-alert"));
    // Closes the alert by cancelling, so the test ends still signed in.
    ASSERT_TRUE(driver.pressAlertButton("取消").ok());
    driver.advance(1);
}

TEST_F(MoreTab, AboutShowsTheRunningVersion)
{
    open();
    ASSERT_TRUE(driver.tap(Finder::text("关于我们")));
    driver.advance(1);
    // The same 1.9 that the version check cases are measured against; a new app version means
    // changing both.
    EXPECT_TRUE(shows("Version 1.9"));
    EXPECT_TRUE(shows("软件信息"));
}

} // namespace
} // namespace tov::testing
