// A person at the demo's window: the welcome screen's login row clicked,
// a printed account typed into the login form with the computer's keyboard
// (xdotool), the return key pressed; the tab bar comes, and the chat signs
// in at the demo's own prosody.
#include "DemoRun.h"

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

TEST(AccountWindow, APrintedAccountSignsInByTypingIntoTheWindow)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    ASSERT_TRUE(xvfb && xdotool && tool("xwd") && tool("convert"))
        << "Xvfb, xdotool, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const std::vector<std::string> env{"DISPLAY=" + display.name()};
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), *xdotool);
        return runProgram(args, env, std::chrono::seconds(20)).status;
    };

    RunningDemo run = startDemo(display, dir, {});
    ASSERT_TRUE(run.tov > 0) << run.seen << fileText(dir.path() / "demo.log");
    std::vector<std::string> seen;
    auto shows = [&](const std::string& text) {
        return waitForFrameText(*run.demo, text, std::chrono::seconds(3), seen);
    };
    const auto lines = [&] {
        std::string out;
        for (const std::string& s : seen)
            out += s + "\n";
        return out;
    };
    // At 2 pixels a point: the login row's centre is (160, 325) points; once
    // the form has slid in, the name field's is (160, 106), the password's (160, 150).
    ASSERT_EQ(xdo({"mousemove", "320", "650", "click", "1"}), 0);
    bool focused = false;
    for (int i = 0; i < 10 && !focused; ++i) {
        ASSERT_EQ(xdo({"mousemove", "320", "212", "click", "1"}), 0);
        focused = shows("请输入手机号码");
    }
    ASSERT_TRUE(focused) << "the login form's name field takes the focus\n" << lines();
    ASSERT_EQ(xdo({"type", "--delay", "60", "13900000001"}), 0);
    ASSERT_TRUE(shows("13900000001")) << lines();
    ASSERT_EQ(xdo({"mousemove", "320", "300", "click", "1"}), 0);
    ASSERT_TRUE(shows("请输入密码")) << lines();
    ASSERT_EQ(xdo({"type", "--delay", "60", "123456"}), 0);
    ASSERT_TRUE(shows("••••••")) << "the password shows as dots\n" << lines();
    ASSERT_EQ(xdo({"key", "Return"}), 0);

    std::string why;
    const auto shot = dir.path() / "signed-in.png";
    EXPECT_TRUE(screenShows(run, display, shot, [&](const gfx::Image& image) { return showsTheTabBar(image, why); }))
        << why << "; the screenshot: " << shot;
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

} // namespace
} // namespace tov::testing
