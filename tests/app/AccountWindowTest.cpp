// A person at the demo's window: the welcome screen's login row clicked,
// a printed account typed into the login form with the computer's keyboard
// (xdotool), the return key pressed; the tab bar comes, and the chat signs
// in at the demo's own prosody. The demo's student answers an announcement
// of the class by clicks, and the demo's server has the answer.
#include "DemoRun.h"

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

class AccountWindow : public DemoWindowTest {};

TEST_F(AccountWindow, APrintedAccountSignsInByTypingIntoTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(startDemoWindow());
    ASSERT_NO_FATAL_FAILURE(window->signIn("13900000001", "123456"));
    // The demo's prosody logs the chat's sign-in.
    std::filesystem::path chatLog;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("tov-demo-"))
            chatLog = entry.path() / "chat" / "prosody.log";
    }
    bool chatting = false;
    for (int i = 0; i < 100 && !chatting; ++i) {
        chatting = fileText(chatLog).find("Authenticated as 13900000001@localhost") != std::string::npos;
        if (!chatting)
            run.demo->readLine(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(chatting) << fileText(chatLog);
    expectStoppedAndTidy(run, dir);
}

// At 2 pixels a point. The announcement list: the grey gap between the
// second and third cards, and the third card's white below it.
bool showsTheAnnouncementList(const gfx::Image& shot)
{
    return countNear(shot, 40, 828, 600, 840, 235, 235, 241, 4) == 560 * 12 &&
           countNear(shot, 40, 850, 600, 870, 255, 255, 255, 4) > 560 * 20 * 9 / 10;
}

// The announcement's answer bar: two blue buttons across the bottom.
bool showsTheAnswerButtons(const gfx::Image& shot)
{
    return countNear(shot, 20, 1050, 310, 1120, 0, 155, 230, 8) > 15000 &&
           countNear(shot, 330, 1050, 620, 1120, 0, 155, 230, 8) > 15000;
}

TEST_F(AccountWindow, TheStudentAnswersAnAnnouncementByClicksAndTheServerHasTheAnswer)
{
    ASSERT_NO_FATAL_FAILURE(startDemoWindow());

    // The student (user 3001) of class 12 has its announcement asking who
    // comes to the parents' meeting, not answered yet.
    const std::string student = "3001";
    const ReplyJson posts =
        demoApiCall(run, "Post.List", {{"typeId", "1"}, {"userId", student}, {"pageNo", "1"}, {"pageSize", "20"}});
    std::string postId;
    for (std::size_t i = 0; i < posts.count("/List").value_or(0); ++i) {
        const std::string at = "/List/" + std::to_string(i);
        if (posts.text(at + "/P_Title") == "家长会通知")
            postId = std::to_string(posts.number(at + "/PostID").value_or(0));
    }
    ASSERT_FALSE(postId.empty()) << "the demo's devserver at " << demoServerUrl(run) << " lists it";
    const auto answers = [&] {
        return demoApiCall(run, "Post.HomeBoolTypeResult", {{"userId", student}, {"postID", postId}});
    };
    ASSERT_TRUE(answers().ok());
    ASSERT_EQ(answers().count("/List"), 0u) << "not answered before";

    ASSERT_NO_FATAL_FAILURE(window->signIn("13700000001", "123456"));
    // The messages tab's first row, "通知公告".
    std::string why;
    ASSERT_TRUE(window->clickUntil(160, 138, "announcements", showsTheAnnouncementList,
                                   [&](const gfx::Image& shot) { return showsTheTabBar(shot, why); }));
    // The class's three unanswered ones come first, the meeting's third.
    ASSERT_EQ(window->click(160, 470), 0);
    ASSERT_TRUE(window->settlesOn("announcement", showsTheAnswerButtons))
        << "the screenshot: " << window->shot("announcement");
    // "能参加", the left button.
    ASSERT_EQ(window->click(82, 543), 0);
    EXPECT_TRUE(window->settlesOn("answered", [](const gfx::Image& shot) {
        return showsTheAnnouncementList(shot) && !showsTheAnswerButtons(shot);
    })) << "the announcement closes once answered; the screenshot: "
        << window->shot("answered");

    const ReplyJson answered = answers();
    ASSERT_EQ(answered.count("/List"), 1u) << "the server has the answer";
    EXPECT_EQ(answered.text("/List/0/O_Content"), "能参加");
    EXPECT_EQ(answered.text("/List/0/U_CName"), "杨乐乐");
    expectStoppedAndTidy(run, dir);
}

} // namespace
} // namespace tov::testing
