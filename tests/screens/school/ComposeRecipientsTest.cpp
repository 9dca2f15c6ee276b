// The composes' recipients and sends end to end: the principal's school-wide
// targets, the panel showing exactly what is sent however the chooser is
// left, the form in sight after editing, and sends that fail saying so with
// the draft kept.
#include "screens/school/AnnouncementTestSupport.h"

#include "screens/ScreenNav.h"
#include "screens/SendReplies.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/school/AnnouncementListViewController.h"
#include "screens/school/HomeworkAddViewController.h"
#include "screens/school/HomeworkViewController.h"
#include "screens/school/SendAnnouncementViewController.h"
#include "uikit/UIButton.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIScrollView.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Drives the announcement and homework compose forms by taps and typed text against the dev
// server, then compares the target panel, the recorded calls and the database rows. The fixture's
// helpers build on one another: open a compose screen, tick an organisation in the chooser, leave
// it by 完成 or 返回, send. What a test publishes carries a title or content beginning with compose-,
// because the clean-up finds its rows by that prefix. The closing test needs no screen and checks
// how a screen made by name treats an unknown property.
constexpr const char* kPrincipal = "13800000001";

class ComposeRecipients : public AnnouncementScreenTest {
protected:
    // The recipient rows go before their posts and notices, since the subselects find them through
    // the parent's title or content. With the parents deleted first the subselects would match
    // nothing and the recipient rows would stay.
    void TearDown() override
    {
        // What the tests published goes, so that no other list sees it.
        runSql("DELETE FROM post_recipients WHERE post_id IN (SELECT id FROM posts WHERE title LIKE 'compose-%');"
               "DELETE FROM posts WHERE title LIKE 'compose-%';"
               "DELETE FROM notice_recipients WHERE notice_id IN "
               "(SELECT id FROM notices WHERE content LIKE 'compose-%');"
               "DELETE FROM notices WHERE content LIKE 'compose-%';");
        AnnouncementScreenTest::TearDown();
    }

    // Signs in, opens the announcement list and its "发通知".
    fd::Ref<SendAnnouncementViewController> openCompose(const std::string& account)
    {
        // Null stands for any failed step on the way, so a caller has to assert on the result
        // before using it.
        if (!openAnnouncementList(account) || !driver.tap(Finder::text("发通知")).ok())
            return nullptr;
        settleStill();
        return top<SendAnnouncementViewController>();
    }
    // A tap beside the fields puts the keyboard away.
    void endEditing()
    {
        // A failed ASSERT in this helper, as in the ones below, returns from the helper alone. The
        // test that called it runs on and fails at its own next check.
        ASSERT_TRUE(driver.tapAt({4, 70}));
        settleStill();
    }
    // "选择", then the organisation's check box in the chooser.
    void tickInChooser(const std::string& organisation)
    {
        ASSERT_TRUE(driver.tap(Finder::text("选择")));
        // Waits for the chooser to be on top and for the organisation's name to be listed, as the
        // tick needs both.
        ASSERT_TRUE(waitFor([&] {
            auto chooser = top<AddGroupViewController>();
            return chooser && shows(organisation);
        }));
        settleStill();
        // The tap toggles the box: called again for an organisation already chosen, this helper
        // unticks it, which the panel tests use to empty the choice.
        tick(organisation);
    }
    // Ticked in the chooser, and "完成".
    void choose(const std::string& organisation)
    {
        tickInChooser(organisation);
        ASSERT_TRUE(driver.tap(Finder::text("完成")));
        settleStill();
    }
    // The head teacher's homework compose from its list, to class 11.
    fd::Ref<HomeworkAddViewController> openHomeworkToClass11()
    {
        signInDirect(kTeacher);
        launch();
        if (!openByName("HomeworkViewController"))
            return nullptr;
        settleStill();
        if (!driver.tap(Finder::label("发表说说")).ok())
            return nullptr;
        settleStill();
        choose("大一班");
        // Null if the chooser is still on top, so a choice that did not lead back shows up in the
        // caller's assert.
        return top<HomeworkAddViewController>();
    }
    // Leaves the screen on top by its back button.
    void back()
    {
        ASSERT_TRUE(driver.tap(Finder::label("返回")));
        settleStill();
    }
    // The titles of the panel's buttons, in order.
    static std::vector<std::string> panel(const ui::UIView& sendTargetView)
    {
        // Looks at direct subviews and passes over those that are not buttons. A button without a
        // normal title gives an empty string, so it still counts when the whole list is compared.
        std::vector<std::string> titles;
        for (const auto& view : sendTargetView.subviews()) {
            if (auto* button = dynamic_cast<ui::UIButton*>(view.get()))
                titles.push_back(button->titleForState(ui::UIControlState::Normal).value_or(""));
        }
        return titles;
    }
    // The text HUDs on screen now, and whether a loading HUD still turns.
    std::vector<std::string> shownTexts() const
    {
        // Loading HUDs are left out and repeated texts are kept, so comparing with a list of one
        // also proves that no second message is up.
        std::vector<std::string> texts;
        for (const auto& overlay : hud->visibleOverlays()) {
            if (overlay.mode == HUDMode::Text)
                texts.push_back(overlay.label);
        }
        return texts;
    }
    bool spinning() const
    {
        for (const auto& overlay : hud->visibleOverlays()) {
            if (overlay.mode != HUDMode::Text)
                return true;
        }
        return false;
    }
    std::int64_t reached(const std::string& title, int userId)
    {
        // Counts recipient rows over all posts of this title, so a test needs a title of its own:
        // 1 then means reached exactly once, 0 not reached.
        return sqlNumber("SELECT COUNT(*) FROM post_recipients r JOIN posts p ON p.id = r.post_id WHERE p.title = '" +
                         title + "' AND r.user_id = " + std::to_string(userId));
    }
};

TEST_F(ComposeRecipients, ThePrincipalSendsToTheWholeSchool)
{
    auto compose = openCompose(kPrincipal);
    ASSERT_TRUE(compose);
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"全校师生", "全体老师", "选择"}));

    ASSERT_TRUE(driver.tap(Finder::text("全校师生")));
    settleStill();
    // Comparing the whole list shows that the two other buttons, 选择 included, have gone once a
    // school-wide target is chosen.
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"全校师生"})) << "only the choice";
    typeInto(*compose->txtTitle(), "compose-school");
    typeInto(*compose->txtContent(), "All of us");
    endEditing();
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    ASSERT_TRUE(waitFor([&] { return !calls("Post.Publish").empty(); }));
    // The call is on record before the server has answered, so the screen settles before the
    // recipients are read from the database.
    settleStill();
    const std::string strJson = calls("Post.Publish").front().param("strJson").value_or("");
    // The closing quote is part of the pattern, so a longer value that merely begins with all
    // would not match.
    EXPECT_NE(strJson.find(R"("SpecialOrginKey":"all")"), std::string::npos) << strJson;
    EXPECT_EQ(reached("compose-school", 2004), 1) << "a parent of class 13";
    EXPECT_EQ(reached("compose-school", 1005), 1) << "a teacher";
}

TEST_F(ComposeRecipients, AHeadTeacherIsOfferedNoSchoolWideTarget)
{
    auto compose = openCompose(kTeacher);
    ASSERT_TRUE(compose);
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"选择"}));
}

TEST_F(ComposeRecipients, ThePanelShowsWhatIsSentHoweverTheChooserIsLeft)
{
    auto compose = openCompose(kTeacher);
    ASSERT_TRUE(compose);
    typeInto(*compose->txtTitle(), "compose-class");
    typeInto(*compose->txtContent(), "To the class");
    endEditing();

    // Ticked, then left by "返回": the class is chosen, and shown.
    tickInChooser("大一班");
    back();
    // The same object as before, not just the same kind of screen: a fresh form would have lost
    // the title and text typed above.
    ASSERT_EQ(top<SendAnnouncementViewController>(), compose);
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"大一班", "选择"}));

    // Unticked, then left by "返回": nothing is chosen, and nothing shown.
    tickInChooser("大一班");
    back();
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"选择"}));
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    // There is no call to wait for when a send is refused, so the screen is left to settle before
    // the message and the empty record are checked.
    settleStill();
    EXPECT_TRUE(hudSaid("请选择发送范围"));
    EXPECT_TRUE(calls("Post.Publish").empty());

    tickInChooser("大一班");
    back();
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"大一班", "选择"}));
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    // The record was empty after the refused attempt above, so any call found here comes from this
    // second tap.
    ASSERT_TRUE(waitFor([&] { return !calls("Post.Publish").empty(); }));
    settleStill();
    EXPECT_EQ(reached("compose-class", 2001), 1) << "a parent of class 11";
    EXPECT_EQ(reached("compose-class", 2003), 0) << "a parent of class 12";
}

TEST_F(ComposeRecipients, TheNoticePanelShowsWhatIsSentToo)
{
    auto compose = openHomeworkToClass11();
    ASSERT_TRUE(compose);
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"大一班", "选择"}));
    // Unticked in the chooser and left by "返回": the panel follows.
    tickInChooser("大一班");
    back();
    ASSERT_EQ(top<HomeworkAddViewController>(), compose);
    EXPECT_EQ(panel(*compose->sendTargetView()), (std::vector<std::string>{"选择"}));
}

TEST_F(ComposeRecipients, AfterEditingTheTextThePanelIsInSightAgain)
{
    auto compose = openCompose(kTeacher);
    ASSERT_TRUE(compose);
    typeInto(*compose->txtContent(), "A text long enough to edit\nover\nseveral\nlines");
    endEditing();
    driver.advance(1);
    settleStill();
    const ui::UIScrollView& scroll = *compose->mainScrollView();
    // Content shorter than the view could give a maximum offset below zero. The limit is then
    // zero, meaning the form is not left scrolled past its end.
    EXPECT_LE(scroll.contentOffset().y, std::max(0.0, scroll.maximumOffset().y));
    auto* choose = driver.find(Finder::text("选择"));
    ASSERT_TRUE(choose) << "选择 is on screen";
    // A null target view gives window coordinates, as in UIKit, so the scroll offset is already
    // counted in and the result can be held against the bar's lower edge at 64.
    const ui::Rect onScreen = choose->convertRectToView(choose->bounds(), nullptr);
    EXPECT_GE(onScreen.origin.y, 64) << "below the navigation bar";
}

TEST_F(ComposeRecipients, AFailedSendSaysSoAtOnceAndKeepsTheDraft)
{
    auto compose = openCompose(kTeacher);
    ASSERT_TRUE(compose);
    typeInto(*compose->txtTitle(), "compose-failing");
    typeInto(*compose->txtContent(), "Kept");
    endEditing();
    choose("大一班");

    // The three faults differ in where the message must come from: the server's own reason, the
    // screen's fallback when the reason is empty, and the network layer's text when the body is no
    // JSON.
    devserver::Fault serverError;
    serverError.action = devserver::FaultAction::JsonError;
    serverError.body = R"({"Error":{"ErrCode":1,"SubCode":2,"RequestArgs":"","ErrMsg":"服务器内部错误"}})";
    devserver::Fault silentError;
    silentError.action = devserver::FaultAction::Body;
    silentError.contentType = "application/json; charset=utf-8";
    silentError.body = R"({"Error":{"ErrCode":1,"SubCode":2,"RequestArgs":"","ErrMsg":""}})";
    devserver::Fault htmlError;
    htmlError.action = devserver::FaultAction::HtmlError;
    struct Case {
        const char* name;
        devserver::Fault fault;
        const char* said;
    } cases[] = {
        {"HTTP 500 with its reason", serverError, "服务器内部错误"},
        {"an error code without a reason", silentError, "发送失败"},
        {"HTTP 500 with a web page", htmlError, kQandelFailureDomain},
    };
    // The rounds share one draft and one choice of class, made once above. A round that lost
    // either would make the next one fail, so the loop also proves that a retry needs no new
    // input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls pile up over the rounds, so each waits for one more than it found: 0 to 1, then 1
        // to 2, then 2 to 3.
        const std::size_t before = calls("Post.Publish").size();
        ASSERT_TRUE(server().queue("Post.Publish", c.fault).ok());
        ASSERT_TRUE(driver.tap(Finder::text("发送")));
        ASSERT_TRUE(waitFor([&] { return calls("Post.Publish").size() == before + 1; }));
        settle();
        // As soon as the answer is in, not when the spinner's minute is up.
        EXPECT_FALSE(spinning());
        EXPECT_EQ(shownTexts(), (std::vector<std::string>{c.said}));
        EXPECT_EQ(top<SendAnnouncementViewController>(), compose);
        EXPECT_EQ(compose->txtTitle()->text(), "compose-failing");
        EXPECT_EQ(compose->txtContent()->text(), "Kept");
        // Lets this round's message leave the screen, because the next round expects exactly one
        // text.
        driver.advance(3);
    }
    EXPECT_EQ(sqlNumber("SELECT COUNT(*) FROM posts WHERE title = 'compose-failing'"), 0);
}

TEST_F(ComposeRecipients, ATextTooLongForTheRequestIsRefusedBeforeSending)
{
    auto compose = openCompose(kTeacher);
    ASSERT_TRUE(compose);
    typeInto(*compose->txtTitle(), "compose-long");
    std::string longText;
    // 900 characters of three UTF-8 bytes each make 2700 bytes of text before any encoding for the
    // request.
    for (int i = 0; i < 900; ++i)
        longText += "长";
    ui::UIPasteboard::generalPasteboard().setString(longText);
    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    settleStill();
    ASSERT_TRUE(driver.key(ui::KeyCommand::Paste));
    endEditing();
    // Makes sure the paste arrived whole. A field that had cut it short would let the refusal
    // below go untested.
    ASSERT_EQ(compose->txtContent()->text(), longText);
    choose("大一班");

    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    settle();
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{kSendTooLongMessage}));
    EXPECT_FALSE(spinning());
    EXPECT_TRUE(calls("Post.Publish").empty()) << "nothing the server must refuse is sent";
    EXPECT_EQ(compose->txtContent()->text(), longText) << "the draft stays";
    driver.advance(3);

    // Shortened, it goes.
    ASSERT_TRUE(driver.tap(*compose->txtContent()));
    settleStill();
    // Everything is selected first, so the one typed character replaces all 900 instead of joining
    // them. The class is not chosen again: the choice must have survived the refusal.
    ASSERT_TRUE(driver.key(ui::KeyCommand::SelectAll));
    ASSERT_TRUE(driver.type("短"));
    endEditing();
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    EXPECT_TRUE(waitFor([&] { return !calls("Post.Publish").empty(); }));
    settleStill();
}

TEST_F(ComposeRecipients, AFailedNoticeSendSaysSoToo)
{
    auto compose = openHomeworkToClass11();
    ASSERT_TRUE(compose);
    // A notice is marked by its content, not a title, because that is the column the clean-up
    // searches for notices.
    typeInto(*compose->txtContent(), "compose-notice");
    endEditing();

    devserver::Fault htmlError;
    htmlError.action = devserver::FaultAction::HtmlError;
    ASSERT_TRUE(server().queue("Homework.Add", htmlError).ok());
    ASSERT_TRUE(driver.tap(Finder::text("发送")));
    ASSERT_TRUE(waitFor([&] { return !calls("Homework.Add").empty(); }));
    settle();
    EXPECT_FALSE(spinning());
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{kQandelFailureDomain}));
    EXPECT_EQ(top<HomeworkAddViewController>(), compose);
    EXPECT_EQ(compose->txtContent()->text(), "compose-notice");
}

TEST(ScreenValues, AValueForAPropertyTheScreenLacksIsALoudError)
{
    // The threadsafe style runs the death test in a freshly started process instead of a bare
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a build with NDEBUG this macro just runs the statement and expects no death, so the check
    // has force in debug builds alone.
    EXPECT_DEBUG_DEATH(screenNamed("SendAnnouncementViewController", {{"arrSpecialOrginKey", fd::Value::array({})}}),
                       "no writable property arrSpecialOrginKey");
}

} // namespace
} // namespace tov::testing
