// The program's end as the user meets it: "修改成功" stands on a change
// that is on disk when the process is killed the moment it shows, the
// termination signals end a run as closing the window does (status 0, the
// pending saves written), and a second signal ends an end that is held.
//
// The test holds the defaults' writer lock while the change is answered, so
// that the save cannot land before the message by luck: it is let go once
// the program's saver waits on it.
#include "ChildProcess.h"

#include "foundation/FileUtil.h"
#include "foundation/UniqueFd.h"
#include "foundation/UserDefaults.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <thread>

namespace tov::testing {
namespace {

const std::string kTovBinary = std::string(TOV_BINARY_DIR) + "/app/tov";
// A demo parent; each test has a server of its own.
constexpr const char* kAccount = "13900000004";

// From the tab bar to the nickname's edit screen, the new name sent; then
// the message, and a wait that only a signal ends.
std::string renameScenario(const std::string& name)
{
    return "tap \"更多\"\nwait 1\ntap \"个人资料设置\"\nwait 1\ntap \"个性名字:\"\nwait 1\n"
           "tap class:UITextField\nkey select-all\ntype \"" +
           name + "\"\ntap \"完成\"\nwait-for \"修改成功\" 120\ntree\nwait-for \"nowhere\" 120\n";
}

// Whether the session saved in the home's defaults file holds the text
// (the archive keeps text as its UTF-8 bytes; its records' classes are not
// linked here).
bool savedSessionHolds(const std::filesystem::path& home, const std::string& text)
{
    fd::UserDefaults defaults(home / "config" / "defaults.plist");
    const fd::Value saved = defaults.data("LoginUser");
    if (!saved.isData())
        return false;
    const auto bytes = saved.bytes();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(text) != std::string_view::npos;
}

// The defaults' writer lock (an advisory lock on the file), taken by the test.
class WriterLock {
public:
    explicit WriterLock(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    bool take()
    {
        std::filesystem::create_directories(path_.parent_path());
        fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        return fd_.valid() && ::flock(fd_.get(), LOCK_EX) == 0;
    }
    bool held() const { return fd_.valid(); }
    void release() { fd_.reset(); }
    // Whether the process waits for the lock (the kernel's list of blocked lock requests).
    bool waitedOnBy(pid_t pid) const
    {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0)
            return false;
        std::ifstream locks("/proc/locks");
        const std::string inode = ":" + std::to_string(st.st_ino);
        for (std::string line; std::getline(locks, line);) {
            std::istringstream words(line);
            std::string number, arrow, kind, advisory, mode, owner, device;
            words >> number >> arrow >> kind >> advisory >> mode >> owner >> device;
            if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid) && device.ends_with(inode))
                return true;
        }
        return false;
    }

private:
    std::filesystem::path path_;
    fd::UniqueFd fd_;
};


class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = DevServerProcess::start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
        server_ = std::move(*started);
        // The server holds its answer until the test has the defaults' lock.
        ASSERT_TRUE(server_->queue("User.ChangeNickName", devserver::Fault{devserver::FaultAction::Hold, 0, 200, "", ""}));
    }

    // Signs the account in, changes the nickname to `name`, then waits (the
    // run ends only by a signal). `consoleLevel` is what its standard error shows.
    std::unique_ptr<ChildProcess> startRename(const std::string& name, const std::string& consoleLevel = "warning")
    {
        const auto script = dir_.path() / "rename.scenario";
        std::ofstream(script) << renameScenario(name);
        std::filesystem::create_directories(home());
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{kTovBinary, "--set", "api.url=" + server_->apiUrl(), "--set",
                                     "log.console=" + consoleLevel, "--demo-sign-in", kAccount, "123456", "--headless",
                                     "--script", script.string(), "--out", dir_.path().string()},
            std::vector<std::string>{"TOV_HOME=" + home().string()}, (dir_.path() / "stderr").string());
    }

    // Reads the program's output until `done` holds, the program ends or the bound passes; whether it holds.
    bool readUntil(ChildProcess& tov, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline && !tov.exited())
            tov.readLine(std::chrono::milliseconds(20));
        return done();
    }

    // Once the change reached the server: the defaults' lock taken, then the answer let go.
    void answerUnderLock(WriterLock& lock)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline && !received("User.ChangeNickName"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(received("User.ChangeNickName")) << err();
        ASSERT_TRUE(lock.take()) << lock.path();
        ASSERT_TRUE(server_->release());
    }

    bool received(const std::string& method)
    {
        auto calls = server_->requests();
        if (!calls)
            return false;
        for (const auto& call : *calls) {
            if (call.param("method") == method)
                return true;
        }
        return false;
    }

    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::string err() const { return fileText(dir_.path() / "stderr"); }

    TempDir dir_;
    std::unique_ptr<DevServerProcess> server_;
};

TEST_F(ProgramEnd, KilledAsTheChangeIsShownDoneTheChangeIsOnDisk)
{
    auto tov = startRename("新名字");
    WriterLock lock(home() / "config" / "defaults.plist.lock");
    ASSERT_NO_FATAL_FAILURE(answerUnderLock(lock));
    // The message may show only once the saver has written under the lock;
    // the lock goes as soon as the saver waits on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline && !tov->exited()) {
        if (const auto line = tov->readLine(std::chrono::milliseconds(20)))
            shown = line->find("修改成功") != std::string::npos;
        if (!shown && lock.held() && lock.waitedOnBy(tov->pid()))
            lock.release();
    }
    ASSERT_TRUE(shown) << err();
    ::kill(tov->pid(), SIGKILL);
    ASSERT_TRUE(waitForExit(*tov, std::chrono::seconds(60)));
    lock.release();
    EXPECT_TRUE(savedSessionHolds(home(), "新名字")) << fileText(home() / "config" / "defaults.plist");
}

TEST_F(ProgramEnd, ATerminationSignalWritesThePendingSaveAndExitsCleanly)
{
    auto tov = startRename("信号前的名字");
    WriterLock lock(home() / "config" / "defaults.plist.lock");
    ASSERT_NO_FATAL_FAILURE(answerUnderLock(lock));
    // The change is answered and its save waits on the lock (or, saved
    // nowhere, the message shows at once).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool pending = false;
    while (!pending && std::chrono::steady_clock::now() < deadline && !tov->exited()) {
        const auto line = tov->readLine(std::chrono::milliseconds(20));
        pending = lock.waitedOnBy(tov->pid()) || (line && line->find("修改成功") != std::string::npos);
    }
    ASSERT_TRUE(pending) << err();
    ::kill(tov->pid(), SIGTERM);
    lock.release();
    ASSERT_TRUE(waitForExit(*tov, std::chrono::seconds(120))) << err();
    EXPECT_EQ(tov->exitStatus(), 0) << err();
    EXPECT_TRUE(savedSessionHolds(home(), "信号前的名字")) << fileText(home() / "config" / "defaults.plist") << err();
}

// The change's save waits on the test's lock, and with it the end the first
// signal began: a second signal, of another of the three, ends the program
// at once by its default action.
TEST_F(ProgramEnd, ASecondSignalEndsAnEndThatIsHeld)
{
    auto tov = startRename("第二个信号", "info");
    WriterLock lock(home() / "config" / "defaults.plist.lock");
    ASSERT_NO_FATAL_FAILURE(answerUnderLock(lock));
    ASSERT_TRUE(readUntil(*tov, [&] { return lock.waitedOnBy(tov->pid()); })) << err();
    ::kill(tov->pid(), SIGTERM);
    ASSERT_TRUE(readUntil(*tov, [&] { return err().find("a termination signal came; ending") != std::string::npos; }))
        << err();
    ASSERT_FALSE(tov->exited()) << "the end waits for the save\n" << err();
    ::kill(tov->pid(), SIGINT);
    // The bound only catches a second signal that is not heeded.
    ASSERT_TRUE(waitForExit(*tov, std::chrono::seconds(60))) << err();
    EXPECT_EQ(tov->exitStatus(), 128 + SIGINT) << err();
    lock.release();
}

// Without a server: the sample screen waits for a view that never comes.
TEST(ProgramEndSignals, EachTerminationSignalEndsAHeadlessRunWithStatusZero)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const auto script = dir.path() / "wait.scenario";
        std::ofstream(script) << "expect \"输入消息\"\ntree\nwait-for \"nowhere\" 120\n";
        ChildProcess tov({kTovBinary, "--sample", "--headless", "--script", script.string()},
                         {"TOV_HOME=" + dir.path().string()}, (dir.path() / "stderr").string());
        // The tree's first line: the steps run, the signals are watched.
        ASSERT_TRUE(tov.readLine(std::chrono::seconds(120))) << fileText(dir.path() / "stderr");
        ::kill(tov.pid(), signal);
        ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(60)));
        EXPECT_EQ(tov.exitStatus(), 0) << fileText(dir.path() / "stderr");
    }
}

// Standard error is a pipe whose reader has gone (a pager quit, a journal
// that went away) before the program writes to it: every line it writes
// there fails, and the run ends only as asked, by its orderly end. Before,
// the first such line ended the process with SIGPIPE (status 141) and the
// end's lines never reached the log file.
TEST(ProgramEndSignals, AStandardErrorNobodyReadsEndsNothing)
{
    TempDir dir;
    const auto script = dir.path() / "wait.scenario";
    std::ofstream(script) << "expect \"输入消息\"\ntree\nwait-for \"nowhere\" 120\n";
    const auto fifo = dir.path() / "stderr.fifo";
    // The pipe is opened by its only reader and writer, then the reader goes:
    // standard error holds a write end nobody will read.
    ChildProcess tov({"/bin/sh", "-c", "mkfifo \"$0\" && exec 5<>\"$0\" 6>\"$0\" 5<&- && exec \"$@\" 2>&6 6>&-",
                      fifo.string(), kTovBinary, "--set", "log.console=info", "--sample", "--headless", "--script",
                      script.string()},
                     {"TOV_HOME=" + dir.path().string()});
    ASSERT_TRUE(tov.started());
    const auto log = dir.path() / "Caches" / "tov.log";
    // The tree's first line: the steps run, the signals are watched.
    ASSERT_TRUE(tov.readLine(std::chrono::seconds(120))) << fileText(log);
    // Its end's first line goes to standard error before the log file.
    ::kill(tov.pid(), SIGTERM);
    ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(60)));
    EXPECT_EQ(tov.exitStatus(), 0) << fileText(log);
    EXPECT_NE(fileText(log).find("a termination signal came; ending"), std::string::npos) << fileText(log);
}

} // namespace
} // namespace tov::testing
