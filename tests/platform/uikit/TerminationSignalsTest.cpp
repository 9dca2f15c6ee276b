// The termination signals set up while the process is out of descriptors:
// with no pipe to the main loop they keep their default action, so SIGTERM
// still ends the program, and the shortage is reported for the program to
// say. In a child process, which lowers its descriptor limit to what it has
// open while the signals are set up. A pipe whose reader is gone fails the
// write instead of ending the process, and the opener of addresses does not
// inherit that.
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

} // namespace
} // namespace tov::ui
