// The termination signals set up while the process is out of descriptors:
// with no pipe to the main loop they keep their default action, so SIGTERM
// still ends the program, and the shortage is reported for the program to
// say. In a child process, which lowers its descriptor limit to what it has
// open while the signals are set up.
#include "uikit/TerminationSignals.h"
#include "dispatch/DescriptorShortage.h"
#include "foundation/Log.h"
#include "support/ChildProcess.h"
#include "support/NoFreeDescriptors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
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

} // namespace
} // namespace tov::ui
