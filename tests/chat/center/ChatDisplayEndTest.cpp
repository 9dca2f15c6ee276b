// The program's display goes in the middle of a flood of chat messages: the
// real tov, in a window on an X server of the test's own, signed in as the
// demo parent, takes a teacher's messages through prosody; once a few
// hundred are receipted the X server is killed, or another client destroys
// the window. The program ends by itself, as a termination signal ends it
// (status 0, nothing from the sanitizers), and every message the teacher
// sent is in the parent's store once or still held by the server for the
// parent's next sign-in.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"
#include "XWindows.h"

#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <string>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kDisplayEndParent = "13900000002";
constexpr const char* kDisplayEndTeacher = "13800000003";
constexpr const char* kDisplayEndPassword = "123456";

enum class DisplayEnd { ServerKilled, WindowDestroyed };

class ChatDisplayEnd : public ChatCenterSuite, public ::testing::WithParamInterface<DisplayEnd> {
protected:
    void SetUp() override { expectServersWith({kDisplayEndParent, kDisplayEndTeacher}, kDisplayEndPassword); }
    void TearDown() override
    {
        if (xserver_)
            killXServer();
    }

    // An X server on a display number nobody uses; its name, or "".
    std::string startXServer()
    {
        // Apart from the numbers the window tests take.
        for (int n = 400; n < 700; ++n) {
            if (std::filesystem::exists(xLock(n)) || std::filesystem::exists(xSocket(n)))
                continue;
            xserver_ = ChildProcess::start(
                {"Xvfb", ":" + std::to_string(n), "-screen", "0", "640x1136x24", "-nolisten", "tcp", "-noreset"});
            if (!xserver_)
                return "";
            // Ready once its socket is there and the lock file names it (else
            // another server won the number).
            const pid_t pid = xserver_->pid();
            const bool ready = waitUntil(
                [&] {
                    return xserver_->output().find("server already running") != std::string::npos ||
                           (std::filesystem::exists(xSocket(n)) && lockOwner(n) == pid);
                },
                std::chrono::seconds(20));
            if (ready && lockOwner(n) == pid) {
                xNumber_ = n;
                return ":" + std::to_string(n);
            }
            xserver_.reset();
        }
        return "";
    }

    // A killed server leaves its lock and socket: they go with it.
    void killXServer()
    {
        xserver_->kill(SIGKILL);
        xserver_.reset();
        std::filesystem::remove(xLock(xNumber_));
        std::filesystem::remove(xSocket(xNumber_));
    }

    static std::filesystem::path xLock(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
    static std::filesystem::path xSocket(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
    static pid_t lockOwner(int n)
    {
        std::ifstream lock(xLock(n));
        long pid = -1;
        return lock >> pid ? static_cast<pid_t>(pid) : -1;
    }

    // The demo parent signed in by the login form, in a window on `display`.
    std::unique_ptr<ChildProcess> startProgram(const std::string& display)
    {
        std::filesystem::create_directories(home());
        std::vector<std::string> command = programCommand(home());
        // After "env": the display, and sounds that go nowhere.
        command.insert(command.begin() + 1, {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"});
        command.insert(command.end(), {"--demo-sign-in", kDisplayEndParent, kDisplayEndPassword});
        return ChildProcess::start(command);
    }

    // How often each message of the flood is in the parent's store, by number.
    std::map<int, int> storedFlood()
    {
        std::map<int, int> counts;
        auto store = SqlDatabase::databaseWithPath((home() / "Documents" / "db" / "Orm.db").string());
        if (!store->open())
            return counts;
        auto rows = store->executeQuery("select content from VORTalkData where friendId=? and loginId=?",
                                        {fd::Value(kDisplayEndTeacher), fd::Value(kDisplayEndParent)});
        while (rows && rows->next()) {
            const std::string content = rows->stringForColumnIndex(0).value_or("");
            if (content.starts_with("flood "))
                ++counts[std::stoi(content.substr(6))];
        }
        if (rows)
            rows->close();
        store->close();
        return counts;
    }

    std::filesystem::path home() const { return dir_.path() / "home"; }

    TempDir dir_;
    std::unique_ptr<ChildProcess> xserver_;
    int xNumber_ = -1;
};

TEST_P(ChatDisplayEnd, TheProgramEndsInOrderAndEveryMessageIsStoredOnceOrHeld)
{
    const std::string display = startXServer();
    ASSERT_FALSE(display.empty()) << (xserver_ ? xserver_->output() : "Xvfb did not start");
    // The server's log goes on from the suite's earlier tests.
    const std::size_t logFrom = Prosody::shared().output().size();
    auto tov = startProgram(display);
    ASSERT_TRUE(tov);
    ChatStreamPeer teacher;
    ASSERT_TRUE(teacher.login(std::string(kDisplayEndTeacher) + "@localhost/phone", Prosody::shared().port()))
        << Prosody::shared().output();
    const std::string signedIn = "Authenticated as " + std::string(kDisplayEndParent) + "@";
    ASSERT_TRUE(waitUntil([&] { return Prosody::shared().output().find(signedIn, logFrom) != std::string::npos; },
                          std::chrono::seconds(120)))
        << tov->output();

    ChatFlood flood(teacher, kDisplayEndParent, std::chrono::milliseconds(2));
    ASSERT_TRUE(waitUntil([&] { return ChatFlood::receipts(teacher).size() >= 300; }, std::chrono::seconds(300)))
        << ChatFlood::receipts(teacher).size() << " receipted\n"
        << tov->output();

    const auto gone = std::chrono::steady_clock::now();
    if (GetParam() == DisplayEnd::ServerKilled) {
        killXServer();
    } else {
        std::string why;
        ASSERT_TRUE(destroyTopLevelWindow(display, "Tov", why)) << why;
    }
    auto ended = std::async(std::launch::async, [&] { return tov->wait(); });
    // The bound is the chat's close at the end (a minute at the most) and more.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(180)), std::future_status::ready) << tov->output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    const int status = ended.get();
    const std::string said = tov->output();
    EXPECT_EQ(status, 0) << said;
    for (const char* report : {"Sanitizer", "runtime error", "XIO", "corrupted"})
        EXPECT_EQ(said.find(report), std::string::npos) << report << "\n" << said;

    // The flood goes on until the parent's session is over at the server.
    ASSERT_TRUE(waitUntil([] { return prosodySessionsEnded(kDisplayEndParent); }, std::chrono::seconds(120)))
        << Prosody::shared().output();
    const int sent = flood.stop();
    ASSERT_TRUE(teacher.caughtUp());
    // What the server still holds comes at the parent's next sign-in.
    ChatStreamPeer next;
    ASSERT_TRUE(next.login(std::string(kDisplayEndParent) + "@localhost/next", Prosody::shared().port()))
        << Prosody::shared().output();
    ASSERT_TRUE(next.caughtUp());
    const std::map<int, int> stored = storedFlood();
    const std::map<int, int> held = ChatFlood::bodies(next);
    const std::map<int, int> receipted = ChatFlood::receipts(teacher);
    const auto of = [](const std::map<int, int>& counts, int i) { return counts.contains(i) ? counts.at(i) : 0; };
    int lost = 0;
    for (int i = 0; i < sent; ++i) {
        lost += of(stored, i) + of(held, i) == 0 ? 1 : 0;
        EXPECT_EQ(of(stored, i) + of(held, i), 1)
            << "flood " << i << ": " << of(stored, i) << " stored, " << of(held, i) << " held";
        EXPECT_LE(of(receipted, i), of(stored, i)) << "flood " << i << ": " << of(receipted, i) << " receipts";
    }
    std::printf("the program ended %.2f s after the display's end, status %d; of %d: %zu stored, %zu held, %d lost\n",
                seconds, status, sent, stored.size(), held.size(), lost);
}

INSTANTIATE_TEST_SUITE_P(Ends, ChatDisplayEnd, ::testing::Values(DisplayEnd::ServerKilled, DisplayEnd::WindowDestroyed),
                         [](const ::testing::TestParamInfo<DisplayEnd>& info) {
                             return info.param == DisplayEnd::ServerKilled ? "XServerKilled" : "WindowDestroyed";
                         });

} // namespace
