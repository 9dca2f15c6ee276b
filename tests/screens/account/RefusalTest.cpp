// The server refuses making or deleting a group, a new head picture and a
// password change, in the ways its gate passes over in silence: each time
// its reason is said at once, the loading box is gone with the answer, and
// the screen takes the next tap.
#include "screens/support/ScreenTest.h"

#include "screens/account/AddGroupDoneViewController.h"
#include "screens/account/ChangePWDViewController.h"
#include "startup/TovAppDelegate.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UITabBarController.h"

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
    const std::filesystem::path head = libraryPicture("head.png", 30, 140, 200);
    // The tap sends again, and is refused again.
    const auto sendsAgain = [&](const char* method, const std::string& reply, const char* button) {
        queueReply(method, reply);
        const std::size_t sent = calls(method).size();
        ASSERT_TRUE(driver.tap(Finder::text(button)));
        EXPECT_TRUE(waitFor([&] { return calls(method).size() == sent + 1; }));
        settle();
    };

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
             chooseGroupMember("刘强");
             typeInto(*topScreen<AddGroupDoneViewController>()->txtName(), "家长群");
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("完成"))); },
         [&] { sendsAgain("OrganizationApi.CreateGroup", refusal(1, 0, "群组名称已被使用"), "完成"); }},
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
             ui::UIImagePickerController::queuePickedImage(head);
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
         [&] { sendsAgain("User.ChangePassword", refusal(0, 2, "原密码不正确"), "提交"); }},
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
