// The program's display goes, or a session's end sends its signals, in the
// middle of a flood of chat messages: the real tov, in a window on an X
// server of the test's own, signed in as the demo parent, takes a teacher's
// messages through prosody; once a few hundred are receipted the end comes,
// one way a row: the X server killed; the window destroyed by another
// client; SIGTERM and SIGHUP at once (a session's log-out); SIGTERM or
// SIGHUP with the X server killed at once; the X server killed while the
// program takes its window down (held there by a debugger). The program ends
// by itself, in order (status 0, nothing from the sanitizers or Xlib), and
// every message the teacher sent is in the parent's store once or still held
// by the server for the parent's next sign-in. The display lost while the
// window opens ends the run the same way.
#include "xmpp/stream/StreamTestSupport.h"

#include "ChatCenterTestSupport.h"
#include "XWindows.h"

#include "storage/SqlDatabase.h"
#include "storage/SqlResultSet.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace tov;
using namespace tov::testing;

namespace {

constexpr const char* kDisplayEndParent = "13900000002";
constexpr const char* kDisplayEndTeacher = "13800000003";
constexpr const char* kDisplayEndPassword = "123456";
// The end's bound is the chat's close (a minute at the most) and more.
constexpr std::chrono::seconds kDisplayEndBound(180);

// What becomes of the display once the row's signals are sent.
enum class DisplayFate { Stays, ServerKilled, WindowDestroyed, ServerKilledInTheTeardown };

struct DisplayEndCase {
    const char* name;
    // Sent first, one right after the other.
    std::vector<int> signals;
    DisplayFate display;
};

const DisplayEndCase kDisplayEnds[] = {
    {"XServerKilled", {}, DisplayFate::ServerKilled},
    {"WindowDestroyed", {}, DisplayFate::WindowDestroyed},
    {"SigtermAndSighup", {SIGTERM, SIGHUP}, DisplayFate::Stays},
    {"SigtermAndXServerKilled", {SIGTERM}, DisplayFate::ServerKilled},
    {"SighupAndXServerKilled", {SIGHUP}, DisplayFate::ServerKilled},
    {"XServerKilledInTheWindowsTeardown", {SIGTERM}, DisplayFate::ServerKilledInTheTeardown},
};

// Rows by name in the test's listing.
void PrintTo(const DisplayEndCase& end, std::ostream* out)
{
    *out << end.name;
}

// Whether the process has ended (a zombie not reaped yet, or gone).
bool processEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The state follows the command's name, which is in parentheses.
    const std::size_t after = line.rfind(')');
    return after == std::string::npos || line.substr(after + 2, 1) == "Z";
}

// gdb holding a program at a function, so that the test places the display's
// loss exactly there; the program then goes on.
class DebuggerStop {
public:
    // Attached to the running process: it runs on until it reaches `function`.
    static std::unique_ptr<DebuggerStop> attach(pid_t pid, const std::string& function)
    {
        return start({"gdb", "-q", "-nx", "-p", std::to_string(pid)}, function, Mode::Attached);
    }
    // `program` (its arguments) started under gdb, after the environment's
    // settings (NAME=value), and held at `function`.
    static std::unique_ptr<DebuggerStop> run(const std::vector<std::string>& environment,
                                             const std::vector<std::string>& program, const std::string& function)
    {
        std::vector<std::string> command{"env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {"gdb", "-q", "-nx", "--args"});
        command.insert(command.end(), program.begin(), program.end());
        return start(command, function, Mode::Started);
    }
    // A program still held is let go when attached to, else killed.
    ~DebuggerStop()
    {
        if (released_)
            return;
        gdb_->write(mode_ == Mode::Attached ? "detach\nquit\n" : "kill\nquit\n");
        gdb_->waitForOutput(mode_ == Mode::Attached ? " detached]" : " killed]", std::chrono::seconds(60));
    }
    DebuggerStop(const DebuggerStop&) = delete;
    DebuggerStop& operator=(const DebuggerStop&) = delete;

    // Whether the program stands at the function: "Breakpoint 1, ...", or
    // with threads "Thread N "name" hit Breakpoint 1.L, ...".
    bool reached(std::chrono::seconds bound) const
    {
        return waitUntil(
            [&] {
                const std::string said = gdb_->output();
                return said.find("\nBreakpoint 1, ") != std::string::npos ||
                       said.find(" hit Breakpoint 1") != std::string::npos;
            },
            bound);
    }
    // The program goes on, without gdb once attached to.
    void release()
    {
        released_ = true;
        if (mode_ == Mode::Started) {
            gdb_->write("delete\ncontinue\n");
            return;
        }
        gdb_->write("delete\ndetach\nquit\n");
        gdb_->waitForOutput(" detached]", std::chrono::seconds(60));
    }
    // A program started under gdb: its exit status as gdb tells it, or -1
    // when it did not exit (or not within the bound).
    int exitStatus(std::chrono::seconds bound) const
    {
        const std::string normally = "exited normally]", withCode = "exited with code ";
        waitUntil(
            [&] {
                const std::string said = gdb_->output();
                return said.find(normally) != std::string::npos || said.find(withCode) != std::string::npos ||
                       said.find("terminated with signal") != std::string::npos;
            },
            bound);
        const std::string said = gdb_->output();
        if (said.find(normally) != std::string::npos)
            return 0;
        const std::size_t at = said.find(withCode);
        // gdb writes the code in octal.
        return at == std::string::npos ? -1
                                       : static_cast<int>(std::stoi(said.substr(at + withCode.size()), nullptr, 8));
    }
    std::string output() const { return gdb_->output(); }

private:
    enum class Mode { Attached, Started };

    static std::unique_ptr<DebuggerStop> start(const std::vector<std::string>& command, const std::string& function,
                                               Mode mode)
    {
        auto gdb = ChildProcess::start(command);
        if (!gdb)
            return nullptr;
        // Every signal passes to the program unseen (the row's SIGTERM among
        // them), and a function of a library not loaded yet is found once it is.
        gdb->write("set pagination off\nset confirm off\nset breakpoint pending on\nset disable-randomization off\n"
                   "handle all nostop noprint pass\nbreak " +
                   function + "\necho armed\\n\n" + (mode == Mode::Attached ? "continue\n" : "run\n"));
        // Attaching to a sanitized program reads its symbols first: seconds on a loaded machine.
        if (!gdb->waitForOutput("armed", std::chrono::seconds(120)))
            return nullptr;
        return std::unique_ptr<DebuggerStop>(new DebuggerStop(std::move(gdb), mode));
    }
    DebuggerStop(std::unique_ptr<ChildProcess> gdb, Mode mode) : gdb_(std::move(gdb)), mode_(mode) {}

    std::unique_ptr<ChildProcess> gdb_;
    Mode mode_;
    bool released_ = false;
};

// What the end may never print: the sanitizers' reports and Xlib's own end.
void expectAQuietEnd(const std::string& said)
{
    for (const char* report : {"Sanitizer", "runtime error", "XIO", "X connection", "corrupted"})
        EXPECT_EQ(said.find(report), std::string::npos) << report << "\n" << said;
}

class DisplayEndFixture : public ChatCenterSuite {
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

    // The program at the test's home, in a window on `display`: after "env"
    // and the home come the display, sounds that go nowhere and `settings`.
    std::vector<std::string> programOn(const std::string& display, const std::vector<std::string>& settings = {})
    {
        std::filesystem::create_directories(home());
        std::vector<std::string> command = programCommand(home());
        std::vector<std::string> environment{"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"};
        environment.insert(environment.end(), settings.begin(), settings.end());
        command.insert(command.begin() + 2, environment.begin(), environment.end());
        return command;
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

class ChatDisplayEnd : public DisplayEndFixture, public ::testing::WithParamInterface<DisplayEndCase> {};

TEST_P(ChatDisplayEnd, TheProgramEndsInOrderAndEveryMessageIsStoredOnceOrHeld)
{
    const DisplayEndCase& end = GetParam();
    const std::string display = startXServer();
    ASSERT_FALSE(display.empty()) << (xserver_ ? xserver_->output() : "Xvfb did not start");
    // The server's log goes on from the suite's earlier tests.
    const std::size_t logFrom = Prosody::shared().output().size();
    std::vector<std::string> command = programOn(display);
    command.insert(command.end(), {"--demo-sign-in", kDisplayEndParent, kDisplayEndPassword});
    auto tov = ChildProcess::start(command);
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

    std::unique_ptr<DebuggerStop> stop;
    if (end.display == DisplayFate::ServerKilledInTheTeardown) {
        stop = DebuggerStop::attach(tov->pid(), "tov::ui::SdlWindow::~SdlWindow");
        ASSERT_TRUE(stop) << "gdb comes with scripts/install-deps.sh";
    }
    const auto began = std::chrono::steady_clock::now();
    for (int signal : end.signals)
        ASSERT_EQ(::kill(tov->pid(), signal), 0);
    switch (end.display) {
    case DisplayFate::Stays: break;
    case DisplayFate::ServerKilled: killXServer(); break;
    case DisplayFate::WindowDestroyed: {
        std::string why;
        ASSERT_TRUE(destroyTopLevelWindow(display, "Tov", why)) << why;
        break;
    }
    case DisplayFate::ServerKilledInTheTeardown:
        ASSERT_TRUE(stop->reached(std::chrono::seconds(120))) << stop->output() << tov->output();
        killXServer();
        stop->release();
        break;
    }
    // A program that does not end is killed, and what it lost is still counted.
    const bool ended = waitUntil([&] { return processEnded(tov->pid()); }, kDisplayEndBound);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!ended)
        tov->kill(SIGKILL);
    const int status = ended ? tov->wait() : -1;
    const std::string said = tov->output();
    EXPECT_TRUE(ended) << "still running " << kDisplayEndBound.count() << " s after the end began\n" << said;
    EXPECT_EQ(status, 0) << said;
    expectAQuietEnd(said);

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
    std::printf("%s: the program ended %.2f s after the end began, status %d; of %d: %zu stored, %zu held, %d lost\n",
                end.name, seconds, status, sent, stored.size(), held.size(), lost);
}

std::string displayEndName(const ::testing::TestParamInfo<DisplayEndCase>& info)
{
    return info.param.name;
}

// Apart, so that each group stays well within a suite's time on a loaded machine.
INSTANTIATE_TEST_SUITE_P(Ends, ChatDisplayEnd, ::testing::ValuesIn(kDisplayEnds, kDisplayEnds + 2), displayEndName);
INSTANTIATE_TEST_SUITE_P(LogOut, ChatDisplayEnd, ::testing::ValuesIn(kDisplayEnds + 2, kDisplayEnds + 5),
                         displayEndName);
INSTANTIATE_TEST_SUITE_P(Teardown, ChatDisplayEnd, ::testing::ValuesIn(kDisplayEnds + 5, std::end(kDisplayEnds)),
                         displayEndName);

// The X server killed while the program holds its connections and makes its
// window: started under gdb and held at each point of the window's making.
class ChatDisplayLostAtOpen : public DisplayEndFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChatDisplayLostAtOpen, TheRunEndsWithStatusZeroAndXlibSaysNothing)
{
    const std::string display = startXServer();
    ASSERT_FALSE(display.empty()) << (xserver_ ? xserver_->output() : "Xvfb did not start");
    // Under a debugger the leak check cannot stop the program's threads; this is about the end.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") + "detect_leaks=0";
    const std::vector<std::string> command = programOn(display, {noLeakCheck});
    // "env" and its settings, then the program.
    const auto program = std::find_if(command.begin() + 1, command.end(),
                                      [](const std::string& part) { return part.find('=') == std::string::npos; });
    auto stop = DebuggerStop::run({command.begin() + 1, program}, {program, command.end()}, GetParam());
    ASSERT_TRUE(stop) << "gdb comes with scripts/install-deps.sh";
    ASSERT_TRUE(stop->reached(std::chrono::seconds(120))) << stop->output();
    killXServer();
    stop->release();
    EXPECT_EQ(stop->exitStatus(std::chrono::seconds(120)), 0) << stop->output();
    expectAQuietEnd(stop->output());
}

INSTANTIATE_TEST_SUITE_P(Points, ChatDisplayLostAtOpen, ::testing::Values("SDL_CreateWindow", "SDL_GetWindowSurface"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
