// Two starts of tov on one home: the second says that a run holds the home
// and ends with status 1, where both ran and stored every chat message twice;
// another home runs beside it, and once the first run has ended the home
// takes a new one.
#include "ChildProcess.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace tov::testing {
namespace {

const std::string kOneRunTov = std::string(TOV_BINARY_DIR) + "/app/tov";

TEST(OneRunPerHome, ASecondStartOnTheSameHomeSaysSoAndEnds)
{
    TempDir dir;
    const auto waits = dir.path() / "wait.scenario";
    std::ofstream(waits) << "expect \"已有帐号登录\"\ntree\nwait-for \"nowhere\" 600\n";
    const auto ends = dir.path() / "end.scenario";
    std::ofstream(ends) << "expect \"已有帐号登录\"\ntree\n";
    const auto home = dir.path() / "home";
    const auto run = [&](const std::filesystem::path& script, const std::filesystem::path& at, const char* err) {
        return runProgram({kOneRunTov, "--headless", "--script", script.string()}, {"TOV_HOME=" + at.string()},
                          std::chrono::seconds(120), (dir.path() / err).string());
    };

    ChildProcess first({kOneRunTov, "--headless", "--script", waits.string()}, {"TOV_HOME=" + home.string()},
                       (dir.path() / "first.err").string());
    ASSERT_TRUE(first.started());
    // The tree's first line: the first run is at its welcome screen.
    ASSERT_TRUE(first.readLine(std::chrono::seconds(120))) << fileText(dir.path() / "first.err");

    const RunResult second = run(ends, home, "second.err");
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_TRUE(second.output.empty()) << "the second run showed a screen:\n" << second.output;
    EXPECT_EQ(fileText(dir.path() / "second.err"), "tov: tov is already running for " + (home / "config").string() +
                                                       " (it holds \"" + (home / "config" / "tov.lock").string() +
                                                       "\"); only one may run at once\n");

    const RunResult elsewhere = run(ends, dir.path() / "other-home", "elsewhere.err");
    EXPECT_EQ(elsewhere.status, 0) << fileText(dir.path() / "elsewhere.err");
    EXPECT_NE(elsewhere.output.find("已有帐号登录"), std::string::npos) << elsewhere.output;

    ::kill(first.pid(), SIGTERM);
    ASSERT_TRUE(waitForExit(first, std::chrono::seconds(60)));
    EXPECT_EQ(first.exitStatus(), 0) << fileText(dir.path() / "first.err");

    // The home is free again.
    const RunResult next = run(ends, home, "next.err");
    EXPECT_EQ(next.status, 0) << fileText(dir.path() / "next.err");
    EXPECT_NE(next.output.find("已有帐号登录"), std::string::npos) << next.output;
}

} // namespace
} // namespace tov::testing
