// Two starts of tov on one home: the second says that a run holds the home
// and ends with status 1, where both ran and stored every chat message twice;
// another home runs beside it, and once the first run has ended the home
// takes a new one. The same where no lock file can be made or opened in the
// configuration folder, and a refused start leaves the running one's log as
// it was.
#include "ChildProcess.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tov::testing {
namespace {

const std::string kOneRunTov = std::string(TOV_BINARY_DIR) + "/app/tov";

// The scenarios of a run that waits at the welcome screen for a signal, and of one that ends there.
struct Scenarios {
    explicit Scenarios(const std::filesystem::path& dir) : waits(dir / "wait.scenario"), ends(dir / "end.scenario")
    {
        std::ofstream(waits) << "expect \"已有帐号登录\"\ntree\nwait-for \"nowhere\" 600\n";
        std::ofstream(ends) << "expect \"已有帐号登录\"\ntree\n";
    }
    std::filesystem::path waits, ends;
};

std::vector<std::string> headless(const std::filesystem::path& script)
{
    return {kOneRunTov, "--headless", "--script", script.string()};
}

std::string alreadyRunning(const std::filesystem::path& home)
{
    return "tov: tov is already running for " + (home / "config").string() + "; only one may run at once\n";
}

TEST(OneRunPerHome, ASecondStartOnTheSameHomeSaysSoAndEnds)
{
    TempDir dir;
    const Scenarios scenarios(dir.path());
    const auto home = dir.path() / "home";
    const auto run = [&](const std::filesystem::path& script, const std::filesystem::path& at, const char* err) {
        return runProgram(headless(script), {"TOV_HOME=" + at.string()}, std::chrono::seconds(120),
                          (dir.path() / err).string());
    };

    ChildProcess first(headless(scenarios.waits), {"TOV_HOME=" + home.string()}, (dir.path() / "first.err").string());
    ASSERT_TRUE(first.started());
    // The tree's first line: the first run is at its welcome screen.
    ASSERT_TRUE(first.readLine(std::chrono::seconds(120))) << fileText(dir.path() / "first.err");

    const RunResult second = run(scenarios.ends, home, "second.err");
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_TRUE(second.output.empty()) << "the second run showed a screen:\n" << second.output;
    EXPECT_EQ(fileText(dir.path() / "second.err"), alreadyRunning(home));

    const RunResult elsewhere = run(scenarios.ends, dir.path() / "other-home", "elsewhere.err");
    EXPECT_EQ(elsewhere.status, 0) << fileText(dir.path() / "elsewhere.err");
    EXPECT_NE(elsewhere.output.find("已有帐号登录"), std::string::npos) << elsewhere.output;

    ::kill(first.pid(), SIGTERM);
    ASSERT_TRUE(waitForExit(first, std::chrono::seconds(60)));
    EXPECT_EQ(first.exitStatus(), 0) << fileText(dir.path() / "first.err");

    // The home is free again.
    const RunResult next = run(scenarios.ends, home, "next.err");
    EXPECT_EQ(next.status, 0) << fileText(dir.path() / "next.err");
    EXPECT_NE(next.output.find("已有帐号登录"), std::string::npos) << next.output;
}

// Where the configuration folder takes no lock file: read-only, a folder in
// the lock file's place, or a lock file this user cannot open. Each start
// runs through `wrap`, which sets the case up around it.
TEST(OneRunPerHome, HoldsWhereNoLockFileCanBeMadeOrOpened)
{
    constexpr uid_t kNobody = 65534;
    struct Row {
        const char* name;
        // Prepares the home (its config folder exists, empty).
        std::function<void(const std::filesystem::path& config)> prepare;
        // The command line that starts `tov` (and its arguments) for the case.
        std::function<std::vector<std::string>(const std::filesystem::path& config, std::vector<std::string> tov)> wrap;
        // Run as another user than root, who opens any file.
        bool asAnotherUser = false;
    };
    const Row rows[] = {
        {"a read-only configuration folder", [](const std::filesystem::path&) {},
         [](const std::filesystem::path& config, std::vector<std::string> tov) {
             // A mount namespace of each start's own, the folder bound read-only over itself.
             std::vector<std::string> line = {
                 "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                 "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"", "sh",
                 config.string()};
             line.insert(line.end(), tov.begin(), tov.end());
             return line;
         }},
        {"a folder in the lock file's place",
         [](const std::filesystem::path& config) { std::filesystem::create_directory(config / "tov.lock"); },
         [](const std::filesystem::path&, std::vector<std::string> tov) { return tov; }},
        {"a lock file of mode 000",
         [](const std::filesystem::path& config) {
             std::ofstream(config / "tov.lock").put('\0');
             ::chmod((config / "tov.lock").c_str(), 0);
         },
         [](const std::filesystem::path&, std::vector<std::string> tov) {
             if (::geteuid() != 0)
                 return tov;
             std::vector<std::string> line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                              "--regid=" + std::to_string(kNobody), "--clear-groups"};
             line.insert(line.end(), tov.begin(), tov.end());
             return line;
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const Scenarios scenarios(dir.path());
        const auto home = dir.path() / "home", config = home / "config";
        std::filesystem::create_directories(config);
        row.prepare(config);
        if (row.asAnotherUser && ::geteuid() == 0) {
            // The other user reaches the home and the scenarios.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
                ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
            ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
        }
        const std::vector<std::string> environment = {"TOV_HOME=" + home.string()};

        ChildProcess first(row.wrap(config, headless(scenarios.waits)), environment,
                           (dir.path() / "first.err").string());
        ASSERT_TRUE(first.started());
        const auto firstLine = first.readLine(std::chrono::seconds(120));
        if (!firstLine && fileText(dir.path() / "first.err").find("unshare:") != std::string::npos)
            GTEST_SKIP() << "this machine makes no user namespaces: " << fileText(dir.path() / "first.err");
        ASSERT_TRUE(firstLine) << fileText(dir.path() / "first.err");

        const RunResult second = runProgram(row.wrap(config, headless(scenarios.ends)), environment,
                                            std::chrono::seconds(120), (dir.path() / "second.err").string());
        EXPECT_EQ(second.status, 1) << second.output;
        EXPECT_TRUE(second.output.empty()) << "the second run showed a screen:\n" << second.output;
        EXPECT_EQ(fileText(dir.path() / "second.err"), alreadyRunning(home));

        ::kill(first.pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(first, std::chrono::seconds(60)));
        EXPECT_EQ(first.exitStatus(), 0) << fileText(dir.path() / "first.err");
    }
}

TEST(OneRunPerHome, ARefusedStartLeavesTheRunningOnesLogAsItWas)
{
    TempDir dir;
    const Scenarios scenarios(dir.path());
    const auto home = dir.path() / "home";
    const auto log = home / "Caches" / "tov.log", older = home / "Caches" / "tov.log.1";

    ChildProcess first(headless(scenarios.waits), {"TOV_HOME=" + home.string()}, (dir.path() / "first.err").string());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.readLine(std::chrono::seconds(120))) << fileText(dir.path() / "first.err");
    // A long run's log, past the size at which a start rolls it.
    {
        std::ofstream grown(log, std::ios::app);
        const std::string line(1023, 'x');
        for (int i = 0; i < 9 * 1024; ++i)
            grown << line << '\n';
    }
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    ASSERT_FALSE(std::filesystem::exists(older));

    const RunResult second = runProgram(headless(scenarios.ends), {"TOV_HOME=" + home.string()},
                                        std::chrono::seconds(120), (dir.path() / "second.err").string());
    EXPECT_EQ(second.status, 1) << second.output;

    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the running one's log was moved aside";
    EXPECT_GE(after.st_size, before.st_size);
    EXPECT_FALSE(std::filesystem::exists(older));

    ::kill(first.pid(), SIGTERM);
    ASSERT_TRUE(waitForExit(first, std::chrono::seconds(60)));
    EXPECT_EQ(first.exitStatus(), 0) << fileText(dir.path() / "first.err");
}

} // namespace
} // namespace tov::testing
