// A sign-out on a full disk sticks: the real tov, its home a small tmpfs of
// its own (a user and mount namespace), signs in; the disk is filled; the
// next run, signed in from the saved session, signs out through the screens,
// though the defaults file cannot be rewritten; the run after that starts at
// the welcome screen. So too for a session an earlier version saved, in the
// large defaults file of a long-used install.
#include "ChildProcess.h"

#include "foundation/FileSaver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/UserDefaults.h"
#include "model/user/UserLoginResponse.h"
#include "security/Keychain.h"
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
// for its rewrite of the defaults file. A "before-filling" script in the
// folder, when there is one, changes what the first run left.
constexpr const char* kFullDiskRuns = R"(home=$1; dir=$2; shift 2
mount -t tmpfs -o size=16m tov "$home" || exit 3
"$@" --demo-sign-in 13900000001 123456 --headless --script "$dir/sign-in.scenario"
echo "sign-in run $?"
if [ -f "$dir/before-filling" ]; then sh "$dir/before-filling" >"$dir/before-filling.out" 2>&1 || exit 5; fi
mkdir "$home/.kept" && cp -al "$home"/* "$home/.kept/" || exit 4
dd if=/dev/zero of="$home/filler" bs=64k 2>/dev/null
echo filled
"$@" --headless --script "$dir/sign-out.scenario"
echo "sign-out run $?"
grep -qa LoginUser "$home/config/defaults.plist" && echo "the defaults still hold the session"
"$@" --headless --script "$dir/restart.scenario"
echo "restart run $?"
)";

// The key of the user's fields in the saved "LoginUser" archive.
constexpr const char* kSessionArchiveKey = "Zstc Cxh Qsjgi";

// Run only as the before-filling step of the earlier version's runs, on
// their home: leaves the saved session as an earlier version saved it, the
// fields alone under "LoginUser", naming no sign-in, and no sign-in's
// keychain item; beside it, the other keys of a long-used install, up to a
// defaults file of 42 KB.
TEST(SignOutFullDiskChild, DISABLED_SavesTheSessionAsAnEarlierVersion)
{
    const fd::Ref<fd::UserDefaults> defaults = fd::UserDefaults::standard();
    const fd::Value saved = defaults->object("LoginUser");
    ASSERT_TRUE(saved.isData());
    auto fields = fd::KeyedUnarchiver::unarchive(saved.bytes(), kSessionArchiveKey);
    ASSERT_TRUE(fields && fields->isDictionary()) << (fields ? fields->description() : fields.error().description());
    auto user = QandelEntityProtocol::build<UserLoginResponseObj>(*fields);
    ASSERT_TRUE(user && (*user)->UserID.isNumber()) << "the first run saved a user";
    auto archive = fd::KeyedArchiver::archivedData(*fields, kSessionArchiveKey);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(defaults->set("LoginUser", fd::Value::data(*archive)));
    ASSERT_TRUE(defaults->synchronize());
    ASSERT_TRUE(sec::Keychain().remove({"tov.session", "SignIn", ""}));
    fd::flushFileSaves();
    for (int id = 100000; std::filesystem::file_size(defaults->path()) < 42 * 1024; id += 20) {
        for (int i = id; i < id + 20; ++i)
            ASSERT_TRUE(defaults->set("ReadAnnouncement_" + std::to_string(i), fd::Value("2015-03-01 12:34:56")));
        ASSERT_TRUE(defaults->synchronize());
        fd::flushFileSaves();
    }
}

struct FullDiskRuns {
    RunResult run;
    std::string said; // the runs' standard error
};

// The three runs on a full disk; `beforeFilling`, when given, is a shell
// script that changes what the first run left.
void runOnAFullDisk(const std::string& beforeFilling, FullDiskRuns& runs)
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
    if (!beforeFilling.empty())
        std::ofstream(dir.path() / "before-filling") << beforeFilling;
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(home);

    std::vector<std::string> arguments{
        "/usr/bin/unshare", "--user", "--map-root-user", "--mount",           "sh",        "-c",
        kFullDiskRuns,      "sh",     home.string(),     dir.path().string(), kFullDiskTov};
    for (const std::string& setting :
         {"api.url=" + server->apiUrl(), std::string("chat.host=127.0.0.1"), std::string("chat.port=1")})
        arguments.insert(arguments.end(), {"--set", setting});
    const auto err = dir.path() / "stderr";
    runs.run = runProgram(arguments, {"TOV_HOME=" + home.string()}, std::chrono::seconds(600), err.string());
    runs.said = fileText(err);
    if (!beforeFilling.empty())
        runs.said += fileText(dir.path() / "before-filling.out");
}

void expectTheSignOutStuck(const FullDiskRuns& runs)
{
    const auto& [run, said] = runs;
    ASSERT_EQ(run.status, 0) << run.output << said;
    ASSERT_NE(run.output.find("sign-in run 0\nfilled\n"), std::string::npos) << run.output << said;
    ASSERT_NE(run.output.find("sign-out run 0\n"), std::string::npos) << run.output << said;
    EXPECT_NE(run.output.find("the defaults still hold the session\n"), std::string::npos)
        << "the disk was not full: the sign-out removed the session from the defaults\n"
        << run.output << said;
    EXPECT_NE(run.output.find("restart run 0\n"), std::string::npos) << run.output << said;
}

bool noNamespaces(const FullDiskRuns& runs)
{
    return runs.run.status != 0 && runs.said.find("unshare:") != std::string::npos;
}

TEST(SignOutFullDisk, TheNextStartIsSignedOut)
{
    FullDiskRuns runs;
    ASSERT_NO_FATAL_FAILURE(runOnAFullDisk("", runs));
    if (noNamespaces(runs))
        GTEST_SKIP() << "this machine makes no user namespaces: " << runs.said;
    expectTheSignOutStuck(runs);
}

// The disk full at this version's first start, the earlier version's
// session cannot be given a sign-in; the sign-out sticks all the same.
TEST(SignOutFullDisk, AnEarlierVersionsSessionTooInALargeDefaultsFile)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    FullDiskRuns runs;
    ASSERT_NO_FATAL_FAILURE(
        runOnAFullDisk("'" + self +
                           "' --gtest_also_run_disabled_tests "
                           "--gtest_filter=SignOutFullDiskChild.DISABLED_SavesTheSessionAsAnEarlierVersion\n",
                       runs));
    if (noNamespaces(runs))
        GTEST_SKIP() << "this machine makes no user namespaces: " << runs.said;
    expectTheSignOutStuck(runs);
}

} // namespace
} // namespace tov::testing
