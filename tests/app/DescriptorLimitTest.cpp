// tov started with few file descriptors (ulimit -n): below what it asks for
// it says so at once and ends with status 1, before any window, where it
// aborted or spun deaf to SIGTERM; with that much it runs, and SIGTERM ends
// it as usual. The child's shell sets the limit before tov starts.
#include "ChildProcess.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tov::testing {
namespace {

const std::string kLimitedTov = std::string(TOV_BINARY_DIR) + "/app/tov";
// What tov asks of the limit (app/OutOfDescriptors.h).
constexpr long kTovAsksFor = 64;

TEST(DescriptorLimit, BelowWhatTovAsksForTheStartSaysSoElseSigtermEndsTheRun)
{
    struct Row {
        long limit;
        // Said on standard error by a start that ends at once; none: it runs.
        std::optional<std::string> says;
    };
    const auto tooFew = [](long limit) {
        return "tov: too few file descriptors: at most " + std::to_string(limit) +
               " may be open at once (ulimit -n); tov needs " + std::to_string(kTovAsksFor) + "\n";
    };
    const Row rows[] = {
        {8, tooFew(8)},   {12, tooFew(12)}, {14, tooFew(14)},
        {16, tooFew(16)}, {20, tooFew(20)}, {kTovAsksFor, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("ulimit -n " + std::to_string(row.limit));
        TempDir dir;
        const auto script = dir.path() / "wait.scenario";
        // A run that only a signal ends.
        std::ofstream(script) << "wait-for \"nowhere\" 600\n";
        const auto errors = dir.path() / "stderr";
        ChildProcess tov({"/bin/sh", "-c", "ulimit -n \"$0\" && exec \"$@\"", std::to_string(row.limit), kLimitedTov,
                          "--report-frames", "--headless", "--script", script.string(), "--out", dir.path().string()},
                         {"TOV_HOME=" + (dir.path() / "home").string()}, errors.string());
        ASSERT_TRUE(tov.started());
        if (row.says) {
            // The bounds only catch a program that spins or waits.
            ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(120))) << fileText(errors);
            EXPECT_EQ(tov.exitStatus(), 1) << fileText(errors);
            EXPECT_NE(fileText(errors).find(*row.says), std::string::npos) << fileText(errors);
            continue;
        }
        std::vector<std::string> seen;
        ASSERT_TRUE(waitForOutputLine(tov, "frame 1 ", std::chrono::seconds(120), seen)) << fileText(errors);
        ::kill(tov.pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(120))) << fileText(errors);
        EXPECT_EQ(tov.exitStatus(), 0) << fileText(errors);
        EXPECT_EQ(fileText(errors).find("file descriptors"), std::string::npos) << fileText(errors);
    }
}

} // namespace
} // namespace tov::testing
