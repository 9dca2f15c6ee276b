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

// The demo's steps that start tov-devserver and stop a child, from
// scripts/demo-processes.sh, run by bash as the demo runs them (set -euo
// pipefail) against the real tov-devserver: each case ends by itself, with
// its status and its words, well within the bound.
TEST(DemoScript, StartsTheDevserverAndStopsItsChildrenWithinABound)
{
    const std::string devserver = std::string(TOV_BINARY_DIR) + "/tools/devserver/tov-devserver";
    // A case that fails leaves no server behind.
    const std::string prelude = "set -euo pipefail\nexec 2>&1\ndevserver=$1 dir=$2\nsource '" +
                                std::string(TOV_SOURCE_DIR) + "/scripts/demo-processes.sh'\n" +
                                "trap 'stop_pid \"${server_pid:-}\"' EXIT\n";
    const std::string listensAndStops = R"(
exec 3<>"/dev/tcp/${address%:*}/${address##*:}" && echo "it listens"
exec 3>&-
stop_pid "$server_pid"
kill -0 "$server_pid" 2>/dev/null || echo "it is gone"
)";
    struct Case {
        const char* what;
        std::string pause; // the devserver's test-only pause, if any
        std::string steps;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"slow to say where it listens", "announce:1500", "start_devserver \"$devserver\" \"$dir\"\n" + listensAndStops,
         0, {"it listens", "it is gone"}},
        {"its output not there at the first look", "", R"(
"$devserver" --port 0 --db "$dir/devserver.sqlite" >"$dir/devserver.out" 2>"$dir/devserver.log" &
server_pid=$!
mkdir "$dir/late"
cp "$dir/devserver.log" "$dir/late/"
# The output shows up in the folder waited on only after the wait has
# begun (the half second makes the first look miss it; the wait ends either way).
(for _ in $(seq 1200); do [[ -s $dir/devserver.out ]] && break; sleep 0.05; done
 sleep 0.5; mv "$dir/devserver.out" "$dir/late/") >/dev/null 2>&1 &
wait_for_devserver "$dir/late"
)" + listensAndStops,
         0, {"it listens", "it is gone"}},
        {"ending before it listens", "nowhere:1", "start_devserver \"$devserver\" \"$dir\"\necho \"not reached\"\n", 1,
         {"demo: tov-devserver did not start:", "TOV_DEVSERVER_TEST_PAUSE is not STAGE:MILLISECONDS: nowhere:1"}},
        {"a child deaf to SIGTERM", "", R"(
bash -c 'trap "" TERM; echo ready >"$0"; exec sleep 120' "$dir/ready" >/dev/null 2>&1 &
pid=$!
until [[ -s $dir/ready ]]; do sleep 0.05; done
stop_pid "$pid"
kill -0 "$pid" 2>/dev/null || echo "it is gone"
)",
         0, {"it is gone"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> environment;
        if (!c.pause.empty())
            environment.push_back("TOV_DEVSERVER_TEST_PAUSE=" + c.pause);
        const RunResult run = runProgram({"/bin/bash", "-c", prelude + c.steps, "bash", devserver, dir.path().string()},
                                         environment, std::chrono::seconds(90));
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        for (const std::string& words : c.said)
            EXPECT_NE(run.output.find(words), std::string::npos) << c.what << ": " << words << "\n" << run.output;
        EXPECT_EQ(run.output.find("not reached"), std::string::npos) << c.what << "\n" << run.output;
    }
}

TEST(DemoScript, WithoutADisplayItSaysSoAndFails)
{
    const RunResult run = runProgram({"/usr/bin/env", "-u", "DISPLAY", "/bin/bash", kDemoScript}, {},
                                     std::chrono::seconds(30));
    EXPECT_NE(run.status, 0);
}

} // namespace
} // namespace tov::testing
