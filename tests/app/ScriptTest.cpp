// `tov --headless --script`: the sample screen driven by a scenario file.
#include "ChildProcess.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tov::testing {
namespace {

const std::string kTov = std::string(TOV_BINARY_DIR) + "/app/tov";

TEST(HeadlessScript, DrivesTheSampleScreen)
{
    TempDir dir;
    const std::string script = std::string(TOV_SOURCE_DIR) + "/tests/app/sample-screen.scenario";
    const RunResult run = runProgram({kTov, "--sample", "--headless", "--script", script, "--out", dir.path().string()},
                                     {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60),
                                     (dir.path() / "stderr").string());
    EXPECT_EQ(run.status, 0) << fileText(dir.path() / "stderr");
    EXPECT_NE(run.output.find("  UITextField (15,140,220,36) \"输入消息\" label=\"message\"\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"你好, Tov!\\nsecond 第二\" label=\"sent\""), std::string::npos) << run.output;
    auto png = fd::readFile(dir.path() / "sample-screen.png");
    ASSERT_TRUE(png);
    auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->bitmap().width(), 640u);
}

TEST(HeadlessScript, AFailingStepStopsWithItsLine)
{
    TempDir dir;
    const auto script = dir.path() / "bad.scenario";
    std::ofstream(script) << "tap label:\"message\"\n\nexpect \"nowhere\"\ntree\n";
    const RunResult run = runProgram({kTov, "--sample", "--headless", "--script", script.string()},
                                     {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60),
                                     (dir.path() / "stderr").string());
    EXPECT_EQ(run.status, 1);
    const std::string err = fileText(dir.path() / "stderr");
    EXPECT_NE(err.find("line 3: expected a visible view with text \"nowhere\""), std::string::npos) << err;
    EXPECT_EQ(run.output, "") << "the steps after it do not run";

    const RunResult usage = runProgram({kTov, "--sample", "--headless"}, {}, std::chrono::seconds(30));
    EXPECT_EQ(usage.status, 2);
    const RunResult missing = runProgram({kTov, "--sample", "--headless", "--script", (dir.path() / "none").string()},
                                         {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(30));
    EXPECT_EQ(missing.status, 1);
}

// A sign-in whose reply the server holds back for three seconds.
class HeadlessScriptReplies : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = DevServerProcess::start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
        server_ = std::move(*started);
        devserver::Fault slow;
        slow.delayMs = 3000;
        ASSERT_TRUE(server_->queue("User.Login", slow));
    }

    // Runs the steps after the login form is filled in; answers stderr.
    RunResult run(const std::string& steps, std::string& err, const std::string& home = "home",
                  const std::vector<std::string>& settings = {})
    {
        const auto script = dir_.path() / "sign-in.scenario";
        std::ofstream(script) << "tap \"已有帐号登录\"\nwait 1\ntap \"请输入手机号码\"\ntype \"13900000001\"\n"
                                 "return\ntype \"123456\"\nwait 1\ntap label:\"btnLogin\"\n"
                              << steps;
        std::vector<std::string> arguments{kTov, "--set", "api.url=" + server_->apiUrl(), "--headless", "--script",
                                           script.string(), "--out", dir_.path().string()};
        for (const std::string& setting : settings)
            arguments.insert(arguments.end(), {"--set", setting});
        RunResult result = runProgram(arguments,
                                      {"TOV_HOME=" + (dir_.path() / home).string()}, std::chrono::seconds(90),
                                      (dir_.path() / "stderr").string());
        err = fileText(dir_.path() / "stderr");
        return result;
    }

    TempDir dir_;
    std::unique_ptr<DevServerProcess> server_;
};

TEST_F(HeadlessScriptReplies, AWaitLetsTheRepliesInBeforeTheClockJumps)
{
    // A jump past the request's 20 s time-out, with the reply on its way.
    std::string err;
    const RunResult run = this->run("wait 25\nexpect \"通讯录\"\nexpect-missing \"登录\"\n", err);
    EXPECT_EQ(run.status, 0) << err;
}

TEST_F(HeadlessScriptReplies, AWaitForAViewWaitsInRealTimeWithinItsBound)
{
    std::string err;
    const RunResult run = this->run("wait-for \"通讯录\" 30\nwait 1\nexpect-missing label:\"btnLogin\"\n", err);
    EXPECT_EQ(run.status, 0) << err;

    // A view that never comes fails at its bound, named.
    const RunResult never = this->run("wait-for \"nowhere\" 0.5\n", err, "second home");
    EXPECT_EQ(never.status, 1);
    EXPECT_NE(err.find("a visible view with text \"nowhere\" did not come within 0.5 s"), std::string::npos) << err;
}

// Signed in, with the ten-second chat check ticking: the terminal keeps
// quiet, and the requests and replies reach the log file only when its
// level asks for them, without their signatures.
TEST_F(HeadlessScriptReplies, TheTerminalShowsOnlyWarningsAndErrors)
{
    const std::vector<std::string> chatter{"_url:", "定时器执行", "\"ErrCode\"", "height:"};
    for (const char* level : {"info", "debug"}) {
        SCOPED_TRACE(level);
        const std::string home = std::string("home-") + level;
        std::string err;
        const RunResult run = this->run("wait-for \"通讯录\" 30\nwait 35\n", err, home,
                                        {"push.deviceToken=00112233445566778899aabbccddeeff", "chat.host=127.0.0.1",
                                         "chat.port=1", std::string("log.level=") + level});
        EXPECT_EQ(run.status, 0) << err;
        for (const std::string& line : chatter)
            EXPECT_EQ(err.find(line), std::string::npos) << line << " on the terminal:\n" << err;
        const std::string log = fileText(dir_.path() / home / "Caches" / "tov.log");
        for (const std::string& line : chatter)
            EXPECT_EQ(log.find(line) != std::string::npos, level == std::string("debug")) << line;
        EXPECT_EQ(log.find("sign=") != std::string::npos, level == std::string("debug"));
        EXPECT_EQ(log.find("sign=") == log.find("sign=***"), true) << "a signature is never written";
    }
}

// A home the program cannot write into, its folders made beforehand or not:
// "无法写入存储，部分内容未能保存" is on the screen at the first refused
// save, and stays its two seconds though a sign-in shows its loading
// indicator and the refused session's "未能保存到本机", which follows it.
// The log file in the home cannot be made either: the terminal says so, and
// the program runs on. The server is slow to answer the sign-in, as a loaded
// machine may be: the script's waits count the program's time, not the
// machine's.
class HeadlessReadOnlyHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = DevServerProcess::start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
        server_ = std::move(*started);
    }

    void slowSignIn()
    {
        devserver::Fault slow;
        slow.delayMs = 1500;
        ASSERT_TRUE(server_->queue("User.Login", slow));
    }

    TempDir dir_;
    std::unique_ptr<DevServerProcess> server_;
};

TEST_F(HeadlessReadOnlyHome, TheStorageWarningIsReadBeforeWhatFollows)
{
    const auto script = dir_.path() / "read-only.scenario";
    std::ofstream(script) << "wait-for \"无法写入存储，部分内容未能保存\" 10\n"
                             "tap \"已有帐号登录\"\nwait 0.4\ntap \"请输入手机号码\"\ntype \"13900000001\"\n"
                             "return\ntype \"123456\"\nwait 0.4\ntap label:\"btnLogin\"\nwait 0.5\n"
                             "expect \"无法写入存储，部分内容未能保存\"\nexpect-missing \"未能保存到本机\"\n"
                             "wait-for \"未能保存到本机\" 10\nexpect-missing \"无法写入存储，部分内容未能保存\"\n";
    for (const bool foldersMade : {true, false}) {
        SCOPED_TRACE(foldersMade ? "its folders made" : "nothing made yet");
        slowSignIn();
        const auto home = dir_.path() / (foldersMade ? "made" : "empty");
        ASSERT_TRUE(fd::createDirectories(home));
        if (foldersMade) {
            for (const char* folder : {"config/keychain", "Documents", "Caches", "pasteboards"})
                ASSERT_TRUE(fd::createDirectories(home / folder));
        }
        const auto err = dir_.path() / "stderr";
        // A mount namespace of its own, in which the home is read-only: no
        // test needs to be root, and nothing outside sees it.
        const std::string readOnly = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"";
        std::vector<std::string> arguments{
            "/usr/bin/unshare", "--user", "--map-root-user", "--mount", "sh", "-c", readOnly, home.string(), kTov};
        for (const std::string& setting :
             {"api.url=" + server_->apiUrl(), std::string("chat.host=127.0.0.1"), std::string("chat.port=1")})
            arguments.insert(arguments.end(), {"--set", setting});
        arguments.insert(arguments.end(), {"--headless", "--script", script.string()});
        const RunResult run =
            runProgram(arguments, {"TOV_HOME=" + home.string()}, std::chrono::seconds(120), err.string());
        const std::string said = fileText(err);
        if (run.status != 0 && said.find("unshare:") != std::string::npos)
            GTEST_SKIP() << "this machine makes no user namespaces: " << said;
        EXPECT_EQ(run.status, 0) << said;
        EXPECT_NE(said.find("; the log goes to the terminal only\n"), std::string::npos) << said;
        EXPECT_FALSE(fd::fileExists(home / "config" / "defaults.plist")) << "the home stayed read-only";
    }
}

// A home whose application store is damaged (a signed-in start reads it at
// once): the program keeps the file aside, says so, and works on a new one.
class HeadlessDamagedStore : public HeadlessReadOnlyHome {};

TEST_F(HeadlessDamagedStore, TheStoreIsKeptAsideAndTheWarningShows)
{
    const auto home = dir_.path() / "home";
    const auto store = home / "Documents" / "tov.sqlite";
    ASSERT_TRUE(fd::createDirectories(store.parent_path()));
    const std::string garbage(8192, 'g');
    std::ofstream(store, std::ios::binary) << garbage;
    const auto script = dir_.path() / "damaged.scenario";
    std::ofstream(script) << "wait-for \"本机数据已损坏，已备份并重建\" 20\nwait-for \"消息\" 20\n";
    const auto err = dir_.path() / "stderr";
    const RunResult run = runProgram({kTov, "--set", "api.url=" + server_->apiUrl(), "--set", "chat.host=127.0.0.1",
                                      "--set", "chat.port=1", "--demo-sign-in", "13900000001", "123456", "--headless",
                                      "--script", script.string()},
                                     {"TOV_HOME=" + home.string()}, std::chrono::seconds(120), err.string());
    EXPECT_EQ(run.status, 0) << fileText(err) << run.output;
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(store.parent_path()))
        if (entry.path().filename().string().starts_with("tov.sqlite.damaged-") &&
            !entry.path().string().ends_with("-shm") && !entry.path().string().ends_with("-wal"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u) << fileText(err);
    EXPECT_EQ(fileText(aside[0]), garbage);
    EXPECT_TRUE(fileText(store).starts_with("SQLite format 3")) << "a new store took its place";
}

} // namespace
} // namespace tov::testing
