// The termination signals set up while the process is out of descriptors:
// with no pipe to the main loop they keep their default action, so SIGTERM
// still ends the program, and the shortage is reported for the program to
// say. In a child process, which lowers its descriptor limit to what it has
// open while the signals are set up. A pipe whose reader is gone fails the
// write instead of ending the process, and the opener of addresses does not
// inherit that. Every signal that comes once the end has begun, in a child
// process: a session's end sends SIGTERM and SIGHUP at once.
#include "uikit/TerminationSignals.h"
#include "dispatch/DescriptorShortage.h"
#include "foundation/Log.h"
#include "support/ChildProcess.h"
#include "support/NoFreeDescriptors.h"
#include "support/TestHome.h"
#include "uikit/UIApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tov::ui {
namespace {

// Run only as the child of the test below.
TEST(DISABLED_TerminationSignalsChild, OutOfDescriptors)
{
    std::mutex mutex;
    std::vector<std::string> reports;
    dispatch::setDescriptorShortageHandler([&](std::string_view what) {
        std::lock_guard lock(mutex);
        reports.emplace_back(what);
    });
    // The log's types met once with descriptors to spare: the undefined-behaviour
    // sanitizer checks a type the first time through a pipe of its own.
    fd::logError("signals: set up with no descriptor left");
    {
        tov::testing::NoFreeDescriptors out;
        ASSERT_TRUE(out.lowered());
        terminateOnSignals();
    }
    {
        std::lock_guard lock(mutex);
        for (const std::string& report : reports)
            std::printf("reported: %s\n", report.c_str());
    }
    std::fflush(stdout);
    ::raise(SIGTERM);
    std::printf("SIGTERM did not end the program\n");
}

TEST(TerminationSignals, WithoutAPipeTheyEndTheProgramAndTheShortageIsReported)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto child = tov::testing::ChildProcess::start(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_TerminationSignalsChild.OutOfDescriptors"});
    ASSERT_TRUE(child);
    // The output ends with the child; the bound only catches one that hangs.
    const bool survived = child->waitForOutput("SIGTERM did not end the program", std::chrono::seconds(120));
    EXPECT_FALSE(survived) << child->output();
    // Ended by the signal: no exit status.
    EXPECT_EQ(child->wait(), -1) << child->output();
    EXPECT_NE(child->output().find("reported: the termination signals have no pipe (" +
                                   std::string(std::strerror(EMFILE)) + ")\n"),
              std::string::npos)
        << child->output();
}

// Run only as the child of the test below, with an opener of addresses on
// its PATH that writes its ignored signals to $OPENER_SAYS.
TEST(DISABLED_TerminationSignalsChild, BrokenPipes)
{
    ignoreBrokenPipes();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const ssize_t written = ::write(ends[1], "x", 1);
    std::printf("write: %zd %s\n", written, written < 0 ? std::strerror(errno) : "");
    ::close(ends[1]);
    const std::filesystem::path says = std::getenv("OPENER_SAYS");
    ASSERT_TRUE(UIApplication::sharedApplication().openURL("https://school.example/"));
    // The bound only catches an opener that never ran.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(says.string() + ".done") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(says);
    std::string line;
    std::getline(in, line);
    std::printf("opener: %s\n", line.c_str());
    std::fflush(stdout);
}

TEST(TerminationSignals, ABrokenPipeFailsTheWriteAndTheOpenerGetsTheDefaultBack)
{
    tov::testing::TempDir dir;
    const auto opener = dir.path() / "xdg-open";
    const auto says = dir.path() / "says";
    std::ofstream(opener)
        << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > \"$OPENER_SAYS\"\n: > \"$OPENER_SAYS.done\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto child = tov::testing::ChildProcess::start(
        {"env", "PATH=" + dir.path().string() + ":" + std::getenv("PATH"), "OPENER_SAYS=" + says.string(), self,
         "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_TerminationSignalsChild.BrokenPipes"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0) << child->output();
    EXPECT_NE(child->output().find("write: -1 " + std::string(std::strerror(EPIPE)) + "\n"), std::string::npos)
        << child->output();
    const std::string output = child->output();
    const std::size_t at = output.find("opener: SigIgn:");
    ASSERT_NE(at, std::string::npos) << output;
    const unsigned long long ignored = std::stoull(output.substr(at + std::strlen("opener: SigIgn:")), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << output;
}

// The signals by name, for the child's environment; "close" is the end
// begun by closing the window, without a signal.
int signalNamed(std::string_view name)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (name == sigabbrev_np(signal))
            return signal;
    }
    return 0;
}

// Run only as the child of the test below: the end begins by $FIRST (a
// signal, or "close"), the main loop returns, and during the end the
// signals of $THEN (space-separated) come, one after the other.
TEST(DISABLED_TerminationSignalsChild, SignalsDuringTheEnd)
{
    terminateOnSignals();
    UIApplication& app = UIApplication::sharedApplication();
    const std::string first = std::getenv("FIRST");
    if (first == "close")
        app.terminate();
    else
        ::raise(signalNamed(first));
    app.run();
    std::printf("ending\n");
    std::fflush(stdout);
    std::istringstream then(std::getenv("THEN"));
    // Raised on this thread: each is handled, or has ended the process, before raise() returns.
    for (std::string name; then >> name;)
        ::raise(signalNamed(name));
    std::printf("the end went on\n");
    std::fflush(stdout);
}

// Every signal in each state of the end: before the first (the end begun by
// a signal or by the window's close) and after it. Once the end has begun,
// SIGTERM and SIGHUP are taken in and the end runs to its status 0; only an
// interrupt after an earlier signal ends the process at once (a second
// Ctrl-C at a terminal).
TEST(TerminationSignals, ASignalDuringTheEndIsTakenInButASecondInterruptEndsAtOnce)
{
    struct Case {
        const char* first;
        const char* then;
        bool endsAtOnce;
    };
    const Case cases[] = {
        {"TERM", "", false},      {"INT", "", false},      {"HUP", "", false},      {"TERM", "TERM", false},
        {"TERM", "HUP", false},   {"TERM", "INT", true},   {"HUP", "TERM", false},  {"HUP", "HUP", false},
        {"HUP", "INT", true},     {"INT", "TERM", false},  {"INT", "HUP", false},   {"INT", "INT", true},
        {"close", "TERM", false}, {"close", "HUP", false}, {"close", "INT", false}, {"close", "INT INT", true},
    };
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then \"" + c.then + "\"");
        auto child = tov::testing::ChildProcess::start(
            {"env", std::string("FIRST=") + c.first, std::string("THEN=") + c.then, self,
             "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_TerminationSignalsChild.SignalsDuringTheEnd"});
        ASSERT_TRUE(child);
        const int status = child->wait();
        const std::string said = child->output();
        EXPECT_NE(said.find("ending\n"), std::string::npos) << said;
        if (c.endsAtOnce) {
            // Ended by the signal: no exit status, and the end did not go on.
            EXPECT_EQ(status, -1) << said;
            EXPECT_EQ(said.find("the end went on"), std::string::npos) << said;
            continue;
        }
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("the end went on\n"), std::string::npos) << said;
    }
}

} // namespace
} // namespace tov::ui
