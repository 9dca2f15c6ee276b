// The server refuses making or deleting a group, a new head picture and a
// password change, in the ways its gate passes over in silence: each time
// its reason is said at once, the loading box is gone with the answer, and
// the screen takes the next tap.
#include "screens/support/ScreenTest.h"

#include "graphics/Image.h"
#include "screens/account/AddGroupDoneViewController.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/account/ChangePWDViewController.h"
#include "startup/TovAppDelegate.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarController.h"

#include <fstream>

namespace tov::testing {
namespace {

using ui::testing::Finder;

class Refusals : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        drawHUDs();
    }
    void start(const char* account, int tab)
    {
        quitProgram();
        signInDirect(account);
        launch();
        app()->tabBarController()->setSelectedIndex(tab);
        settleStill();
        driver.advance(2.5);
        settleStill();
    }
    bool shows(const std::string& text) { return driver.find(Finder::text(text)) != nullptr; }
    void tapText(const std::string& text)
    {
        ASSERT_TRUE(waitFor([&] { return shows(text); })) << text;
        settleStill();
        ASSERT_TRUE(driver.tap(Finder::text(text))) << text;
        settleStill();
    }
    void typeInto(ui::UIView& field, const std::string& text)
    {
        ASSERT_TRUE(driver.tap(field));
        settleStill();
        ASSERT_TRUE(driver.type(text));
    }
    // The envelope of a refusal the gate shows nothing of.
    static std::string refusal(int errCode, int subCode, const std::string& reason)
    {
        return R"({"Error":{"ErrCode":)" + std::to_string(errCode) + R"(,"SubCode":)" + std::to_string(subCode) +
               R"(,"RequestArgs":"","ErrMsg":")" + reason + R"("}})";
    }
    // "个人资料设置" on the more tab.
    void openProfile()
    {
        start(kParent, 3);
        tapText("个人资料设置");
    }
};

TEST_F(Refusals, EachReasonIsSaidAtOnceAndTheScreenTakesTheNextTap)
{
    const std::filesystem::path pictures = home.path() / "Pictures";
    std::filesystem::create_directories(pictures);
    const auto png = gfx::Image::filled({64, 48}, gfx::Rgba8{30, 140, 200, 255})->pngData();
    ASSERT_TRUE(png);
    std::ofstream(pictures / "head.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

    struct Row {
        const char* name;
        const char* method;
        std::string reply;
        const char* reason;
        // The screens up to the tap that sends.
        std::function<void()> reach;
        std::function<void()> act;
        // The next tap, and that it did what it does.
        std::function<void()> again;
    };
    const std::vector<Row> rows = {
        {"a group", "OrganizationApi.CreateGroup", refusal(1, 0, "群组名称已被使用"), "群组名称已被使用",
         [&] {
             start(kTeacher, 1);
             tapText("群组发送");
             tapText("建群组");
             tapText("大一班");
             auto* members = topScreen<AddGroupUserViewController>();
             ASSERT_TRUE(members);
             ASSERT_TRUE(driver.tap(Finder::text("刘强")));
             ASSERT_TRUE(driver.tap(*members->navigationItem().leftBarButtonItem()->customView()));
             settleStill();
             tapText("完成");
             auto* naming = topScreen<AddGroupDoneViewController>();
             ASSERT_TRUE(naming);
             typeInto(*naming->txtName(), "家长群");
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("完成"))); },
         [&] {
             queueReply("OrganizationApi.CreateGroup", refusal(1, 0, "群组名称已被使用"));
             const std::size_t sent = calls("OrganizationApi.CreateGroup").size();
             ASSERT_TRUE(driver.tap(Finder::text("完成")));
             EXPECT_TRUE(waitFor([&] { return calls("OrganizationApi.CreateGroup").size() == sent + 1; }));
             settle();
         }},
        {"a group's deletion", "OrganizationApi.DelGroup", refusal(0, 2, "群组还有成员"), "群组还有成员",
         [&] {
             start(kTeacher, 1);
             tapText("群组发送");
             tapText("大一班家长群");
             ASSERT_TRUE(driver.tap(Finder::label("删除")));
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.pressAlertButton("确定")); },
         [&] {
             ASSERT_TRUE(driver.tap(Finder::label("删除")));
             settleStill();
             EXPECT_EQ(driver.alerts().size(), 1u) << "asked again";
             ASSERT_TRUE(driver.pressAlertButton("取消"));
             settleStill();
         }},
        {"a head picture", "User.UploadAvatar", refusal(2, 0, "图片太大"), "图片太大",
         [&] {
             openProfile();
             ui::UIImagePickerController::queuePickedImage(pictures / "head.png");
             ASSERT_TRUE(driver.tap(Finder::label("头像")));
             ASSERT_TRUE(driver.pressAlertButton("从相册中选取"));
             driver.advance(1);
         },
         // Editing is allowed: the square crop is confirmed.
         [&] { ASSERT_TRUE(driver.tap(Finder::text("选取"))); },
         [&] {
             ASSERT_TRUE(driver.tap(Finder::label("头像")));
             settleStill();
             EXPECT_EQ(driver.alerts().size(), 1u) << "the picture sheet";
             ASSERT_TRUE(driver.pressAlertButton("取消"));
             settleStill();
         }},
        {"a password change", "User.ChangePassword", refusal(0, 2, "原密码不正确"), "原密码不正确",
         [&] {
             openProfile();
             tapText("修改密码");
             auto* form = topScreen<ChangePWDViewController>();
             ASSERT_TRUE(form);
             typeInto(*form->txtOldPWD(), "111111");
             typeInto(*form->txtNewPWD(), "654321");
             typeInto(*form->txtConfirmPWD(), "654321");
             form->view().endEditing(true);
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("提交"))); },
         [&] {
             queueReply("User.ChangePassword", refusal(0, 2, "原密码不正确"));
             const std::size_t sent = calls("User.ChangePassword").size();
             ASSERT_TRUE(driver.tap(Finder::text("提交")));
             EXPECT_TRUE(waitFor([&] { return calls("User.ChangePassword").size() == sent + 1; }));
             settle();
         }},
    };
    // A row that fails ends itself only.
    const auto check = [&](const Row& row) {
        ASSERT_NO_FATAL_FAILURE(row.reach());
        queueReply(row.method, row.reply);
        const std::size_t sent = calls(row.method).size();
        ASSERT_NO_FATAL_FAILURE(row.act());
        ASSERT_TRUE(waitFor([&] { return calls(row.method).size() > sent; })) << "sent";
        settle();
        // The box of the answer faded in, the loading box out.
        driver.advance(0.5);
        EXPECT_TRUE(shows(row.reason)) << driver.tree();
        EXPECT_FALSE(shows("Loading..."));
        ASSERT_NO_FATAL_FAILURE(row.again());
        driver.advance(3);
        settle();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        check(row);
    }
}

} // namespace
} // namespace tov::testing
