// Every success message of the screens, as a person meets it: a second after
// the server's answer it is still on screen and nothing covers it, though
// the list behind reloads meanwhile (its loading indicator, its "已无更多数据",
// the request client's dismissal of the status HUD after every reply).
#include "screens/support/ScreenTest.h"

#include "core/session/UserSessionManager.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "screens/account/AddGroupDoneViewController.h"
#include "screens/account/ChangePWDViewController.h"
#include "screens/account/ChangeTextViewController.h"
#include "screens/account/HomeViewController.h"
#include "screens/school/HomeworkAddViewController.h"
#include "screens/school/SendAnnouncementViewController.h"
#include "screens/school/SpaceAddViewController.h"
#include "screens/school/SpaceDetailViewController.h"
#include "startup/TovAppDelegate.h"
#include "tools/devserver/DevServerClient.h"
#include "ui/ProgressHUD.h"
#include "ui/StatusHUD.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/UIImagePickerController.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

#include <optional>

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Each row of the one test runs a whole program life: start() ends the last program, signs an
// account in against the server and launches on a tab, the helpers walk to the screen, and
// hudTexts() reads what the user would see. The server and its data are shared by the rows, so a
// row must put back what it changed.
class SuccessMessages : public ScreenTest {
protected:
    // The values go unchanged to setSelectedIndex, so they must keep the order of the tabs in the
    // tab bar.
    enum Tab { Messages = 0, Contacts = 1, SpaceTab = 2, More = 3 };

    void SetUp() override
    {
        // The base goes first, as it resets the state of the process; its TearDown clears the HUD
        // presenter, so the drawn HUDs are installed again here.
        ScreenTest::SetUp();
        drawHUDs();
    }
    // The program started afresh for the account, on the tab, its first page in.
    void start(const char* account, Tab tab)
    {
        // The last row's program may still be running and must end before the session is replaced.
        // The sign-in saves the session, and it has to come before launch() so that the new
        // program starts signed in. A fatal failure in here returns from the helper alone; check()
        // notices it once the row's reach is over.
        quitProgram();
        signInDirect(account);
        // The demo school lets its users publish, as a sign-in loads it.
        auto conf = GetSchoolConfResponse::GetInstance();
        // signInDirect fills the session but not the school's configuration, so it is set by hand,
        // and before launch() so that the screens find it when they are built.
        conf->Obj = fd::make<GetSchoolConfResponseObj>();
        conf->Obj->C_CanPunlish = true;
        conf->Obj->C_ShowSpace = true;
        launch();
        app()->tabBarController()->setSelectedIndex(tab);
        quiet();
    }
    // Pages in, animations and messages over.
    void quiet()
    {
        // The three steps come to 1 + 2.5 + 1 = 4.5 virtual seconds, well past the life of a
        // message, and the last settle takes in replies to requests that timers sent meanwhile.
        settleStill();
        driver.advance(2.5);
        settleStill();
    }
    // Pushed as the messages tab opens its modules: by class name.
    void openByName(const std::string& className)
    {
        // A name without a screen gives null and ends the helper. A program must be running with a
        // navigation controller in its selected tab, as selectedNavigation() is used unchecked.
        auto screen = ViewControllerBase::viewControllerForName(className, className);
        ASSERT_TRUE(screen);
        screen->setHidesBottomBarWhenPushed(true);
        selectedNavigation()->pushViewController(screen, false);
        quiet();
    }
    // "个人资料设置" of the more tab.
    void openProfile()
    {
        // The account here is kParent; the rows that come this way put back user 2001 in their
        // undo.
        start(kParent, More);
        tapText("个人资料设置");
    }
    // The texts of the HUDs on screen now: the progress overlays' and the status HUD's.
    std::vector<std::string> hudTexts() const
    {
        std::vector<std::string> texts;
        // An overlay without a label still adds an empty string, so a bare loading indicator makes
        // the list differ from the one expected message. The status HUD is a single shared view
        // and is read apart, after the overlays.
        for (ui::UIView* view : driver.findAll(Finder::className("ProgressHUD"))) {
            if (auto* overlay = dynamic_cast<ProgressHUD*>(view))
                texts.push_back(overlay->labelText().value_or(""));
        }
        if (StatusHUD::isVisible())
            texts.push_back(StatusHUD::sharedView().stringLabel().text());
        return texts;
    }
    // Virtual time on in tenths, every call of a tenth answered at its end:
    // a list's page comes at once, as it may from a near server.
    void stepAnswered(double seconds)
    {
        // The added half rounds to the nearest tenth instead of cutting off: 1.0 gives 10.5 and so
        // ten steps. settle() waits for the request queue to empty, so a page asked for in one
        // tenth is in before the next begins.
        for (int tenth = 0; tenth < static_cast<int>(seconds * 10 + 0.5); ++tenth) {
            driver.advance(0.1);
            settle();
        }
    }
    // A post of the user, written straight to the server.
    void postDirect(std::int64_t userId, const std::string& content)
    {
        // The rows call this before start(), so that the post is already there when the feed loads
        // its first page.
        DevServerClient client(server());
        EXPECT_TRUE(
            client.post("Space.Send", {{"userId", std::to_string(userId)}, {"content", content}}, {}).succeeded());
    }
    // From the space feed, the post's detail.
    SpaceDetailViewController* openPost(const std::string& content)
    {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The callers
        // check the returned pointer themselves.
        EXPECT_TRUE(driver.tap(Finder::text(content))) << content;
        quiet();
        return topScreen<SpaceDetailViewController>();
    }
};

TEST_F(SuccessMessages, EachIsOnScreenASecondAfterTheAnswer)
{
    // The steps run as reach, act, undo. The split matters: the held answer and the count of calls
    // are set up between reach and act, so requests made on the way to the screen are not taken
    // for the one under test.
    struct Row {
        const char* name;
        const char* message;
        // The request whose answer shows the message (none: the tap shows it).
        const char* method;
        // The screens up to the last tap before it.
        std::function<void()> reach;
        // The tap that sends it.
        std::function<void()> act;
        // What the row changed in the demo school, put back.
        std::string undo;
    };
    // Written before the rows, since the head picture's row captures the path by reference and
    // queues it for the picker.
    const std::filesystem::path head = libraryPicture("head.png", 200, 120, 40);
    // The texts written by the rows differ from one another, so that each DELETE finds its own
    // row's record and leaves the demo data alone.
    const std::vector<Row> rows = {
        {"a sign-in", "登录成功", "User.Login",
         [&] {
             // Signing out ends by callback, so the outer optional tells that it ended and the
             // inner value whether it worked. Only then is the program launched, to come up
             // without a session and offer the login row.
             quitProgram();
             std::optional<fd::ErrorOr<void>> signedOut;
             UserSessionManager::CleanInstance([&](fd::ErrorOr<void> result) { signedOut = std::move(result); });
             ASSERT_TRUE(waitFor([&] { return signedOut.has_value(); }));
             ASSERT_TRUE(*signedOut);
             launch();
             quiet();
             tapText(HomeViewController::kLoginRow);
             typeInto(*driver.find(Finder::label("txtPhone")), kParent);
             typeInto(*driver.find(Finder::label("txtPWD")), kDemoPassword);
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::label("btnLogin"))); }, ""},
        {"a space post", "发表成功", "Space.Send",
         [&] {
             start(kParent, SpaceTab);
             tapText("发表说说");
             auto* compose = topScreen<SpaceAddViewController>();
             ASSERT_TRUE(compose);
             typeInto(*compose->txtContent(), "成功一条");
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("发表"))); }, "DELETE FROM articles WHERE content = '成功一条';"},
        {"a comment", "提交成功", "Space.CommentAdd",
         [&] {
             postDirect(2001, "成功二条");
             start(kParent, SpaceTab);
             auto* detail = openPost("成功二条");
             ASSERT_TRUE(detail);
             typeInto(*detail->txtComment(), "好");
         },
         [&] { ASSERT_TRUE(driver.pressReturn()); },
         "DELETE FROM article_comments WHERE content = '好';"
         "DELETE FROM articles WHERE content = '成功二条';"},
        {"a post deleted from its detail", "删除成功", "Space.Del",
         [&] {
             postDirect(2001, "成功三条");
             start(kParent, SpaceTab);
             ASSERT_TRUE(openPost("成功三条"));
             // This opens a question and sends nothing yet; the request goes out with the alert's
             // button, which is therefore the act.
             ASSERT_TRUE(driver.tap(Finder::label("删除")));
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.pressAlertButton("确定")); }, "DELETE FROM articles WHERE content = '成功三条';"},
        {"the last group deleted", "删除成功", "OrganizationApi.DelGroup",
         [&] {
             // The undo clears the deletion mark and enters the four members again; OR IGNORE
             // passes over a membership that would break a uniqueness rule.
             start(kTeacher, Contacts);
             tapText("群组发送");
             tapText("大一班家长群");
             ASSERT_TRUE(driver.tap(Finder::label("删除")));
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.pressAlertButton("确定")); },
         "UPDATE organizations SET is_delete = 0 WHERE name = '大一班家长群';"
         "INSERT OR IGNORE INTO group_members (group_id, user_id) SELECT o.id, u.id FROM organizations o, users u"
         " WHERE o.name = '大一班家长群' AND u.id IN (1002, 2001, 2002, 1003);"},
        {"a group created", "创建成功!", "OrganizationApi.CreateGroup",
         [&] {
             start(kTeacher, Contacts);
             // This leaves the screen that names the group on top, with one member chosen. In the
             // undo the memberships go first: they are found through the group's name, which would
             // match nothing once the group's record is gone.
             chooseGroupMember("刘强");
             typeInto(*topScreen<AddGroupDoneViewController>()->txtName(), "成功群");
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("完成"))); },
         "DELETE FROM group_members WHERE group_id IN (SELECT id FROM organizations WHERE name = '成功群');"
         "DELETE FROM organizations WHERE name = '成功群';"},
        {"an announcement sent", "已提交", "Post.Publish",
         [&] {
             // As with the group, the undo removes the recipients while the post can still be
             // found by its title.
             start("13800000001", Messages);
             openByName("AnnouncementListViewController");
             tapText("发通知");
             tapText("全校师生");
             auto* compose = topScreen<SendAnnouncementViewController>();
             ASSERT_TRUE(compose);
             typeInto(*compose->txtTitle(), "成功四条");
             typeInto(*compose->txtContent(), "内容");
             ASSERT_TRUE(driver.tapAt({4, 70}));
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("发送"))); },
         "DELETE FROM post_recipients WHERE post_id IN (SELECT id FROM posts WHERE title = '成功四条');"
         "DELETE FROM posts WHERE title = '成功四条';"},
        {"homework sent", "发表成功", "Homework.Add",
         [&] {
             start(kTeacher, Messages);
             openByName("HomeworkViewController");
             ASSERT_TRUE(driver.tap(Finder::label("发表说说")));
             settleStill();
             auto* compose = topScreen<HomeworkAddViewController>();
             ASSERT_TRUE(compose);
             tapText("选择");
             // tick() presses the box of the row; tapping the name itself, as tapText would, opens
             // the class.
             tick("大一班");
             tapText("完成");
             typeInto(*compose->txtContent(), "成功五条");
             compose->view().endEditing(true);
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("发送"))); },
         "DELETE FROM notice_recipients WHERE notice_id IN (SELECT id FROM notices WHERE content = '成功五条');"
         "DELETE FROM notices WHERE content = '成功五条';"},
        {"a nickname changed", "修改成功", "User.ChangeNickName",
         [&] {
             openProfile();
             tapText("个性名字:");
             auto* edit = topScreen<ChangeTextViewController>();
             ASSERT_TRUE(edit);
             // The field already holds the old name. Selecting it all makes the typed text replace
             // it, where typeInto would leave the old text in place.
             ASSERT_TRUE(driver.tap(*edit->txtContent()));
             ASSERT_TRUE(driver.key(ui::KeyCommand::SelectAll));
             ASSERT_TRUE(driver.type("成功妈妈"));
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("完成"))); },
         "UPDATE users SET nick_name = '小明爸爸' WHERE id = 2001;"},
        {"a head picture", "头像更新成功", "User.UploadAvatar",
         [&] {
             // The old value is unknown to the test, so it is kept in a table of the server's own
             // database. The undo copies it back and drops the table, which would otherwise stand
             // in the way of the next CREATE.
             runSql("CREATE TABLE kept_avatar AS SELECT avatar FROM users WHERE id = 2001;");
             openProfile();
             ui::UIImagePickerController::queuePickedImage(head);
             ASSERT_TRUE(driver.tap(Finder::label("头像")));
             ASSERT_TRUE(driver.pressAlertButton("从相册中选取"));
             settleStill();
         },
         // Editing is allowed: the square crop is confirmed.
         [&] { ASSERT_TRUE(driver.tap(Finder::text("选取"))); },
         "UPDATE users SET avatar = (SELECT avatar FROM kept_avatar) WHERE id = 2001; DROP TABLE kept_avatar;"},
        {"feedback", "提交成功", "FeedBack.Sumbit",
         [&] {
             start(kParent, More);
             tapText("意见反馈");
             typeInto(*driver.find(Finder::className("PlaceholderTextView")), "成功的反馈");
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("提交"))); },
         "DELETE FROM feedbacks WHERE content = '成功的反馈';"},
        {"the cache cleared", "清除缓存成功", nullptr, [&] { start(kParent, More); },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("清理缓存"))); }, ""},
        {"an invitation", "邀请成功", "Friend.InviteFreind",
         [&] {
             start(kParent, Contacts);
             tapText("加好友");
             ASSERT_TRUE(driver.tap(Finder::className("UITextField")));
             ASSERT_TRUE(driver.type("13900000003"));
             ASSERT_TRUE(driver.pressReturn());
             // The search result comes from the server; tapText waits for the name to appear
             // before it taps.
             tapText("杨洋");
             quiet();
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("加为好友"))); },
         "DELETE FROM friend_requests WHERE from_user_id = 2001 AND to_user_id = 2003;"},
        {"a vote", "投票成功", "Post.ChooseTypeFeedBack",
         [&] {
             start("13700000001", Messages);
             openByName("AnnouncementListViewController");
             tapText("亲子活动投票");
             tapText("绘画");
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("投票"))); },
         "DELETE FROM post_answers WHERE user_id = 3001;"},
        {"a password changed", "修改成功,请记住新密码", "User.ChangePassword",
         [&] {
             // Kept and put back like the avatar. Left changed, the account could no longer sign
             // in with kDemoPassword.
             runSql("CREATE TABLE kept_password AS SELECT password_hash FROM users WHERE id = 2001;");
             openProfile();
             tapText("修改密码");
             auto* form = topScreen<ChangePWDViewController>();
             ASSERT_TRUE(form);
             typeInto(*form->txtOldPWD(), kDemoPassword);
             typeInto(*form->txtNewPWD(), "654321");
             typeInto(*form->txtConfirmPWD(), "654321");
             form->view().endEditing(true);
             settleStill();
         },
         [&] { ASSERT_TRUE(driver.tap(Finder::text("提交"))); },
         "UPDATE users SET password_hash = (SELECT password_hash FROM kept_password) WHERE id = 2001;"
         "DROP TABLE kept_password;"},
    };
    // A row that fails ends itself only.
    const auto check = [&](const Row& row) {
        // Its destructor runs on every way out of check(), also when an ASSERT returns early, so a
        // failed row leaves no data for the next. It holds a reference, which is sound because
        // `rows` outlives the call.
        struct Undo {
            const std::string& sql;
            ~Undo()
            {
                if (!sql.empty())
                    runSql(sql);
            }
        } undo{row.undo};
        ASSERT_NO_FATAL_FAILURE(row.reach());
        // The answer is held until the request is out; from its coming the
        // clock moves only in answered tenths.
        if (row.method) {
            // Queued after reach, so that an earlier call of the same method cannot use up the
            // hold.
            ASSERT_TRUE(
                server().queue(row.method, devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}).ok());
        }
        // The server's record of calls runs on through all rows: if it already holds two of this
        // method, the wait below ends at the third.
        const std::size_t asked = row.method ? calls(row.method).size() : 0;
        ASSERT_NO_FATAL_FAILURE(row.act());
        if (row.method) {
            // waitFor moves the virtual clock as it polls. With the answer held, that time passes
            // before the message shows and takes nothing from its life.
            ASSERT_TRUE(waitFor([&] { return calls(row.method).size() > asked; })) << "sent";
            ASSERT_TRUE(server().release().ok());
        }
        settle();
        stepAnswered(1.0);
        // The whole list is compared, so a second HUD, such as a loading indicator left up, fails
        // the row even when the message is there too.
        EXPECT_EQ(hudTexts(), std::vector<std::string>{row.message}) << driver.tree();
        EXPECT_TRUE(driver.find(Finder::text(row.message)));
        // One second has passed already; three more take the message past its end, so it cannot be
        // counted in the next row.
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
