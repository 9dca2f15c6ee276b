// A sign-out on a full disk sticks: the real tov, its home a small tmpfs of
// its own (a user and mount namespace), signs in; the disk is filled; the
// next run, signed in from the saved session, signs out through the screens,
// though the defaults file cannot be rewritten; the run after that starts at
// the welcome screen.
#include "ChildProcess.h"

#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tov::testing {
namespace {

const std::string kFullDiskTov = std::string(TOV_BINARY_DIR) + "/app/tov";

// Runs in the namespace: mounts the home, then the three runs of the
// program, the disk filled after the first and left full. Every file the
// first run left gets a second name beforehand, so that nothing a later run
// deletes gives room back: the sign-out's own deletions cannot make room
// for its rewrite of the defaults file.
constexpr const char* kFullDiskRuns = R"(home=$1; dir=$2; shift 2
mount -t tmpfs -o size=16m tov "$home" || exit 3
"$@" --demo-sign-in 13900000001 123456 --headless --script "$dir/sign-in.scenario"
echo "sign-in run $?"
mkdir "$home/.kept" && cp -al "$home"/* "$home/.kept/" || exit 4
dd if=/dev/zero of="$home/filler" bs=64k 2>/dev/null
echo filled
"$@" --headless --script "$dir/sign-out.scenario"
echo "sign-out run $?"
grep -qa LoginUser "$home/config/defaults.plist" && echo "the defaults still hold the session"
"$@" --headless --script "$dir/restart.scenario"
echo "restart run $?"
)";

TEST(SignOutFullDisk, TheNextStartIsSignedOut)
{
    auto started = DevServerProcess::start();
    ASSERT_TRUE(started) << started.error().localizedDescription();
    const std::unique_ptr<DevServerProcess> server = std::move(*started);
    TempDir dir;
    std::ofstream(dir.path() / "sign-in.scenario") << "wait-for \"登录成功\" 60\nwait 1\n";
    // Signed in from the saved session: 更多, 退出登录, 确定, and the welcome screen.
    std::ofstream(dir.path() / "sign-out.scenario")
        << "wait 3\nexpect-missing \"已有帐号登录\"\ntap \"更多\"\nwait 1\ntap \"退出登录\"\nwait 1\n"
           "press-alert \"确定\"\nwait-for \"已有帐号登录\" 30\nwait 1\n";
    std::ofstream(dir.path() / "restart.scenario") << "wait 3\ntree\nexpect \"已有帐号登录\"\n";
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(home);

    std::vector<std::string> arguments{
        "/usr/bin/unshare", "--user", "--map-root-user", "--mount",           "sh",        "-c",
        kFullDiskRuns,      "sh",     home.string(),     dir.path().string(), kFullDiskTov};
    for (const std::string& setting :
         {"api.url=" + server->apiUrl(), std::string("chat.host=127.0.0.1"), std::string("chat.port=1")})
        arguments.insert(arguments.end(), {"--set", setting});
    const auto err = dir.path() / "stderr";
    const RunResult run = runProgram(arguments, {"TOV_HOME=" + home.string()}, std::chrono::seconds(600), err.string());
    const std::string said = fileText(err);
    if (run.status != 0 && said.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "this machine makes no user namespaces: " << said;
    ASSERT_EQ(run.status, 0) << run.output << said;
    ASSERT_NE(run.output.find("sign-in run 0\nfilled\n"), std::string::npos) << run.output << said;
    ASSERT_NE(run.output.find("sign-out run 0\n"), std::string::npos) << run.output << said;
    EXPECT_NE(run.output.find("the defaults still hold the session\n"), std::string::npos)
        << "the disk was not full: the sign-out removed the session from the defaults\n"
        << run.output << said;
    EXPECT_NE(run.output.find("restart run 0\n"), std::string::npos) << run.output << said;
}

} // namespace
} // namespace tov::testing
