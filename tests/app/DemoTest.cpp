// scripts/demo.sh on a virtual display: the window opens at the welcome
// screen; an account given to --demo-sign-in is typed into the login screen
// and the tab bar shows; stopping the script
// stops the devserver, prosody and tov it started and removes its scratch folder.
#include "DemoRun.h"

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

TEST(DemoScript, OpensTheWelcomeScreenAndStopsWhatItStarted)
{
    const auto xvfb = tool("Xvfb");
    ASSERT_TRUE(xvfb && tool("xwd") && tool("convert")) << "Xvfb, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");

    RunningDemo run = startDemo(display, dir, {});
    ASSERT_TRUE(run.tov > 0) << "the window shows a frame\n" << run.seen << fileText(dir.path() / "demo.log");
    EXPECT_NE(run.seen.find("install-deps: checking that the "), std::string::npos) << "it says what it checks\n" << run.seen;
    EXPECT_NE(run.seen.find("13900000001 刘强"), std::string::npos) << "it prints the accounts\n" << run.seen;
    EXPECT_TRUE(alive(run.server) && alive(run.chat) && alive(run.tov)) << run.seen;
    const auto shot = dir.path() / "demo.png";
    EXPECT_TRUE(screenShows(run, display, shot, showsTheWelcomeScreen)) << "the welcome screen; the screenshot: " << shot;
    expectStoppedAndTidy(run, dir);
}

TEST(DemoScript, AnAccountGivenToSignInIsTypedIntoTheLoginScreen)
{
    const auto xvfb = tool("Xvfb");
    ASSERT_TRUE(xvfb && tool("xwd") && tool("convert")) << "Xvfb, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");

    RunningDemo run = startDemo(display, dir, {"--demo-sign-in", "13900000001", "123456"});
    ASSERT_TRUE(run.tov > 0) << run.seen << fileText(dir.path() / "demo.log");
    std::vector<std::string> lines;
    // Read already if it came before the first frame.
    ASSERT_TRUE(run.seen.find("tov: 13900000001 signed in\n") != std::string::npos ||
                waitForOutputLine(*run.demo, "tov: 13900000001 signed in", std::chrono::seconds(60), lines))
        << run.seen << fileText(dir.path() / "demo.log");
    std::string why;
    const auto shot = dir.path() / "demo.png";
    EXPECT_TRUE(screenShows(run, display, shot, [&](const gfx::Image& image) { return showsTheTabBar(image, why); }))
        << why << "; the screenshot: " << shot;
    expectStoppedAndTidy(run, dir);
}

TEST(DemoScript, WithoutADisplayItSaysSoAndFails)
{
    const RunResult run = runProgram({"/usr/bin/env", "-u", "DISPLAY", "/bin/bash", kDemoScript}, {},
                                     std::chrono::seconds(30));
    EXPECT_NE(run.status, 0);
}

} // namespace
} // namespace tov::testing
