// Answering an announcement end to end against the devserver, each kind,
// and reading the answers back as the other role; the results for staff and
// for family accounts; the body's markup never runs a script.
#include "screens/school/AnnouncementTestSupport.h"

#include "screens/school/AnnoucementDetailViewController.h"
#include "screens/school/AnnounceFeedbackListViewController.h"
#include "screens/school/AnnouncementListViewController.h"
#include "uikit/UIWebView.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Announcements are opened, answered and read back through the real screens, with the devserver
// recording the calls they make. openDetail() signs in and goes from the list to one announcement,
// and openResults() goes on from there to its answers, so the second needs the first to have
// succeeded. Both return null when a step fails, which the tests assert on at once. Where a test
// runs several accounts or cases, it quits the program between them and resets the server after
// each case. The last test uses a prepared reply to see what the body view does with scripts in
// its markup.
class AnnouncementAnswers : public AnnouncementScreenTest {
protected:
    // Signs in, opens the list and the announcement of that title.
    fd::Ref<AnnoucementDetailViewController> openDetail(const std::string& account, const std::string& title)
    {
        if (!openAnnouncementList(account))
            return nullptr;
        // The result of the wait is not looked at: if the title never appears, the tap below fails
        // and the caller gets null.
        waitFor([&] { return shows(title); });
        if (!driver.tap(Finder::text(title)).ok())
            return nullptr;
        waitFor([&] { return top<AnnoucementDetailViewController>() != nullptr; });
        driver.advance(1.0);
        // Looks up the top screen again instead of assuming the wait succeeded, so another screen
        // on top gives null.
        return top<AnnoucementDetailViewController>();
    }
    // From the detail, the results.
    fd::Ref<AnnounceFeedbackListViewController> openResults()
    {
        if (!driver.tap(Finder::label("查看反馈信息")).ok())
            return nullptr;
        waitFor([&] { return top<AnnounceFeedbackListViewController>() != nullptr; });
        driver.advance(1.0);
        return top<AnnounceFeedbackListViewController>();
    }
};

// One announcement with the call its answer must make and the notice shown on success. The method
// also selects which answer controls the test operates.
struct AnswerCase {
    const char* title;
    const char* method;
    const char* toast;
    // What the answer shows in the teacher's results.
    const char* shown;
};

TEST_F(AnnouncementAnswers, EachKindIsAnsweredAndTheTeacherSeesIt)
{
    const AnswerCase cases[] = {
        {"家长会通知", "Post.BoolTypeFeedBack", "提交成功", "1、能参加"},
        // Only options with answers get a group, numbered from 1.
        {"亲子活动投票", "Post.ChooseTypeFeedBack", "投票成功", "1、绘画"},
        {"午餐意见征集", "Post.TextTypeFeedBack", "提交成功", "希望多一些蔬菜"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.title);
        auto detail = openDetail(kClass12Student, c.title);
        ASSERT_TRUE(detail);
        EXPECT_TRUE(detail->canFeedBack()) << "a student may answer";
        const std::string method = c.method;
        std::string result;
        if (method == "Post.BoolTypeFeedBack") {
            // The yes and no buttons are hidden until the announcement's answer kind is known, so
            // the test waits before using them.
            ASSERT_TRUE(waitFor([&] { return !detail->boolView()->isHidden(); }));
            EXPECT_EQ(detail->btnNo()->currentTitle(), "不能参加");
            // The value sent for yes is the button's tag, so the expected result is read from the
            // button and not written here as a number.
            result = std::to_string(detail->btnYes()->tag());
            ASSERT_TRUE(driver.tap(Finder::text("能参加")).ok());
        } else if (method == "Post.ChooseTypeFeedBack") {
            ASSERT_TRUE(waitFor([&] { return detail->voteTable() && shows("绘画"); }));
            // Voting with nothing chosen must bring a prompt and send nothing; the empty call list
            // is checked a few steps below.
            ASSERT_TRUE(driver.tap(Finder::text("投票")).ok());
            EXPECT_TRUE(hudSaid("请选择投票选项"));
            // Chosen, then the chosen row again: no choice.
            ASSERT_TRUE(driver.tap(Finder::text("绘画")).ok());
            EXPECT_FALSE(detail->postOptionID().isNil());
            ASSERT_TRUE(driver.tap(Finder::text("绘画")).ok());
            EXPECT_TRUE(detail->postOptionID().isNil());
            // Choosing a second option replaces the first, because only one option id is kept. The
            // vote that is sent must carry the last one tapped.
            ASSERT_TRUE(driver.tap(Finder::text("手工")).ok());
            ASSERT_TRUE(driver.tap(Finder::text("绘画")).ok());
            // Gives a wrongly sent vote time to reach the server, so that the empty call list
            // below means something.
            settle();
            EXPECT_TRUE(calls(method).empty()) << "nothing is sent without a choice";
            // Read before the vote goes out and compared later with the parameter the server
            // received.
            result = detail->postOptionID().description();
            ASSERT_TRUE(driver.tap(Finder::text("投票")).ok());
        } else {
            result = "希望多一些蔬菜";
            ASSERT_FALSE(detail->feedbackView()->isHidden());
            // Submitting the empty field must only bring the prompt. The check for a single call
            // after the branches would fail if this first tap had sent something.
            ASSERT_TRUE(driver.tap(Finder::text("提交")).ok());
            EXPECT_TRUE(hudSaid("请输入反馈内容"));
            ASSERT_TRUE(driver.tap(Finder::label("txtFeedback")).ok());
            auto typed = driver.type("希望多一些蔬菜");
            ASSERT_TRUE(typed.ok()) << typed.error().description();
            // A tap beside the field puts the keyboard away.
            ASSERT_TRUE(driver.tap(Finder::text("发件人:赵敏")).ok());
            driver.advance(1.0);
            ASSERT_TRUE(driver.tap(Finder::text("提交")).ok());
        }
        ASSERT_TRUE(waitFor([&] { return hudSaid(c.toast) && top<AnnouncementListViewController>(); }))
            << "the screen closes on success";
        // Exactly one call, so neither the refused attempts nor the taps on options sent an answer
        // of their own.
        ASSERT_EQ(calls(method).size(), 1u);
        EXPECT_EQ(calls(method)[0].param("userId"), "3001");
        EXPECT_EQ(calls(method)[0].param("result"), result);
        // The test still holds the detail screen, so its data can be read although the screen has
        // already closed.
        EXPECT_EQ(calls(method)[0].param("postID"), detail->data()->PostID.description());
        // The student's program ends before the teacher signs in, so the answer seen next has come
        // back from the server and not from the student's screens.
        quitProgram();

        auto teacherView = openDetail(kClass12Teacher, c.title);
        ASSERT_TRUE(teacherView);
        settle();
        auto results = openResults();
        ASSERT_TRUE(results);
        // The one answer just given is the only one expected for this announcement.
        ASSERT_TRUE(waitFor([&] { return results->arrData().size() == 1u; }));
        EXPECT_FALSE(results->showSelf());
        EXPECT_EQ(results->lblCount()->text(), "参加反馈1人");
        if (!shows(c.shown)) {
            ADD_FAILURE() << c.shown << " is not shown";
            continue;
        }
        // Text answers are listed directly, while the other kinds are grouped by option and show
        // names only after their group is tapped.
        if (method != "Post.TextTypeFeedBack") {
            EXPECT_FALSE(shows("杨乐乐")) << "groups start closed";
            ASSERT_TRUE(driver.tap(Finder::text(c.shown)).ok());
        }
        EXPECT_TRUE(shows("杨乐乐"));
        quitProgram();
        ASSERT_TRUE(server().reset().ok());
    }
}

TEST_F(AnnouncementAnswers, StaffLeaveTheDetailByItsNamedBackButton)
{
    auto detail = openDetail(kClass11Teacher, "亲子运动会报名");
    ASSERT_TRUE(detail);
    // Found by its label and not by visible text, so the test fails if the button loses that name.
    ASSERT_TRUE(driver.tap(Finder::label("返回")).ok()) << "the back button beside the results button is named";
    EXPECT_TRUE(waitFor([&] { return top<AnnouncementListViewController>() != nullptr; }));
}

TEST_F(AnnouncementAnswers, StaffResultsGroupByOptionOneOpenAtATime)
{
    auto detail = openDetail(kClass11Teacher, "亲子运动会报名");
    ASSERT_TRUE(detail);
    // Both options must have arrived before the results are opened.
    ASSERT_TRUE(waitFor([&] { return detail->arrVoteData().size() == 2u; }));
    auto results = openResults();
    ASSERT_TRUE(results);
    ASSERT_TRUE(waitFor([&] { return results->headViewArray().size() == 2u; }));
    // Staff results use this call; the family test below expects methods with Home in their names
    // instead.
    ASSERT_EQ(calls("Post.BoolTypeResult").size(), 1u);
    EXPECT_EQ(results->lblCount()->text(), "参加反馈2人");
    EXPECT_FALSE(results->sendTargetView()->isHidden());
    EXPECT_TRUE(shows("大一班")) << "the send targets";
    EXPECT_EQ(results->headViewArray()[0]->lblCount().text(), "1人");
    const double closed = results->tableView()->frame().size.height;
    // Two closed groups show only their headers: 2 * 41 = 82 points.
    EXPECT_EQ(closed, 2 * 41);

    ASSERT_TRUE(driver.tap(Finder::text("1、参加")).ok());
    EXPECT_TRUE(shows("刘强"));
    EXPECT_FALSE(shows("陈芳"));
    // One open group with a single answer adds one row: 82 + 63 = 145 points.
    EXPECT_EQ(results->tableView()->frame().size.height, 2 * 41 + 63);
    ASSERT_TRUE(driver.tap(Finder::text("2、不参加")).ok());
    EXPECT_FALSE(shows("刘强")) << "opening one closes the other";
    EXPECT_TRUE(shows("陈芳"));
    // A second tap on an open group closes it, and no other group opens in its place.
    ASSERT_TRUE(driver.tap(Finder::text("2、不参加")).ok());
    EXPECT_FALSE(shows("陈芳"));
    EXPECT_FALSE(results->headViewArray()[1]->open());
    EXPECT_EQ(results->tableView()->frame().size.height, 2 * 41 + 63)
        << "the page keeps its height until the next opening";
}

TEST_F(AnnouncementAnswers, FamilyResultsShowOwnAnswersOnly)
{
    // A null text in shown marks the announcement the family has not answered, which takes the
    // other branch at the end of the loop.
    struct Case {
        const char* title;
        const char* method;
        const char* shown;
    } cases[] = {
        {"亲子运动会报名", "Post.HomeBoolTypeResult", "1、参加"},
        {"家长意见征集", "Post.HomeTextTypeResult", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto detail = openDetail(kClass11Parent, c.title);
        ASSERT_TRUE(detail);
        EXPECT_FALSE(detail->canFeedBack()) << "a parent's role answers nothing here";
        // Answer controls that appear late would have done so by now, so finding them hidden
        // afterwards is a real result.
        settle();
        EXPECT_TRUE(detail->boolView()->isHidden());
        EXPECT_TRUE(detail->feedbackView()->isHidden());
        auto results = openResults();
        ASSERT_TRUE(results);
        ASSERT_TRUE(waitFor([&] { return calls(c.method).size() == 1u; }));
        EXPECT_EQ(calls(c.method)[0].param("userId"), "2001");
        settle();
        EXPECT_TRUE(results->showSelf());
        EXPECT_TRUE(results->sendTargetView()->isHidden());
        EXPECT_EQ(results->lblCount()->text(), "");
        if (c.shown) {
            ASSERT_TRUE(waitFor([&] { return shows(c.shown); }));
            // The group's own count is empty as well, not only the total, so a family cannot tell
            // how many others answered.
            EXPECT_EQ(results->headViewArray()[0]->lblCount().text(), "") << "no counts for a family";
            ASSERT_TRUE(driver.tap(Finder::text(c.shown)).ok());
            EXPECT_TRUE(shows("刘强"));
            EXPECT_FALSE(shows("陈芳")) << "another family's answer";
        } else {
            // With no answer of its own the family gets a notice, and the list stays empty without
            // counting as an error.
            EXPECT_TRUE(waitFor([&] { return hudSaid("没有您的反馈信息"); }));
            EXPECT_TRUE(results->arrData().empty());
        }
        quitProgram();
        ASSERT_TRUE(server().reset().ok());
    }
}

TEST_F(AnnouncementAnswers, TheBodyNeverRunsAScript)
{
    signInDirect(kClass12Student);
    launch();
    FixedPost post{501, "带脚本的通知"};
    // The body tries four ways to run code: a script element, a javascript: picture source, an
    // onerror handler and an onclick handler. Two plain words around them show that the ordinary
    // text remains.
    post.content = "<p>请查看</p><script>document.title='被改了';alert('x')</script>"
                   "<img src=\"javascript:alert(2)\" onerror=\"alert(3)\"><p onclick=\"alert(4)\">结束</p>";
    // Both replies are queued before the list opens, since opening it asks for the posts and for
    // the withdrawn ones.
    queueReply("Post.List", listReply({post}, false));
    queueReply("Post.GetDeletePost", emptyListReply());
    auto list = std::dynamic_pointer_cast<AnnouncementListViewController>(openByName("AnnouncementListViewController"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return shows("带脚本的通知"); }));
    waitIdle(*list);
    ASSERT_TRUE(driver.tap(Finder::text("带脚本的通知")).ok());
    // The page loads after the screen appears, so the lambda needs both a detail screen on top and
    // a finished load before the text is read.
    ASSERT_TRUE(waitFor([&] {
        auto detail = top<AnnoucementDetailViewController>();
        return detail && !detail->webViewContent()->isLoading();
    }));
    auto detail = top<AnnoucementDetailViewController>();
    const ui::UIWebView& web = *detail->webViewContent();
    const std::string text = web.page().text.string();
    EXPECT_NE(text.find("请查看"), std::string::npos);
    EXPECT_NE(text.find("结束"), std::string::npos);
    // The source of the script must not turn up as readable text either.
    EXPECT_EQ(text.find("alert"), std::string::npos) << text;
    EXPECT_EQ(text.find("被改了"), std::string::npos);
    // The script would have changed the title had it run, so the title shows that it did not.
    EXPECT_NE(web.stringByEvaluatingJavaScriptFromString("document.title"), "被改了");
    // A script passed in from the program gives an empty result too.
    EXPECT_TRUE(web.stringByEvaluatingJavaScriptFromString("alert(1)").empty());
    // Laid out below the sender (no picture), its height from the page.
    EXPECT_EQ(web.frame().origin.y,
              detail->btnAuthor()->frame().origin.y + detail->btnAuthor()->frame().size.height + 10);
    EXPECT_GT(web.frame().size.height, 10);
}

} // namespace
} // namespace tov::testing
