// tov started with few file descriptors (ulimit -n): below what it asks for
// it says so at once and ends with status 1, before any window, where it
// aborted or spun deaf to SIGTERM; with that much it runs, and SIGTERM ends
// it as usual. Descriptors a start inherits count against the limit, and a
// soft limit under a higher hard one is raised. The child's shell sets the
// limit and opens the inherited descriptors before tov starts.
#include "ChildProcess.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

namespace tov::testing {
namespace {

const std::string kLimitedTov = std::string(TOV_BINARY_DIR) + "/app/tov";
// What tov asks of the limit (app/OutOfDescriptors.h).
constexpr long kTovAsksFor = 64;

// Says what a start with too few descriptors says.
std::string tooFew(long limit)
{
    return "tov: too few file descriptors: at most " + std::to_string(limit) +
           " may be open at once (ulimit -n); tov needs " + std::to_string(kTovAsksFor) + "\n";
}

std::string tooFewBeside(long limit, long inherited)
{
    return "tov: too few file descriptors: at most " + std::to_string(limit) +
           " may be open at once (ulimit -n) and " + std::to_string(inherited) +
           " more than standard input, output and error were open at the start; tov needs " +
           std::to_string(kTovAsksFor) + " beside those\n";
}

struct Limits {
    long soft;
    // The hard limit; none: the same as the soft one.
    std::optional<long> hard;
    // Descriptors open beside the standard three when tov starts.
    int inherited = 0;
};

// The shell line that starts tov under the limits: everything but the
// standard three closed first, so that what the test runner leaves open
// counts for nothing.
std::vector<std::string> limitedStart(const Limits& limits, std::vector<std::string> tov)
{
    std::string line = "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; ";
    if (limits.hard)
        line += "ulimit -Sn " + std::to_string(limits.soft) + " && ulimit -Hn " + std::to_string(*limits.hard);
    else
        line += "ulimit -n " + std::to_string(limits.soft);
    line += " && for ((i = 0; i < " + std::to_string(limits.inherited) + "; i++)); do exec {held}</dev/null; done";
    line += " && exec \"$@\"";
    std::vector<std::string> arguments = {"/bin/bash", "-c", line, "bash"};
    arguments.insert(arguments.end(), tov.begin(), tov.end());
    return arguments;
}

TEST(DescriptorLimit, BelowWhatTovAsksForTheStartSaysSoElseItRunsWholeAndSigtermEndsIt)
{
    struct Row {
        const char* name;
        Limits limits;
        // Said on standard error by a start that ends at once; none: it runs.
        std::optional<std::string> says;
    };
    const Row rows[] = {
        {"8", {8, std::nullopt, 0}, tooFew(8)},
        {"12", {12, std::nullopt, 0}, tooFew(12)},
        {"14", {14, std::nullopt, 0}, tooFew(14)},
        {"16", {16, std::nullopt, 0}, tooFew(16)},
        {"20", {20, std::nullopt, 0}, tooFew(20)},
        {"one short", {kTovAsksFor - 1, std::nullopt, 0}, tooFew(kTovAsksFor - 1)},
        {"just enough", {kTovAsksFor, std::nullopt, 0}, std::nullopt},
        {"enough, but 40 inherited", {kTovAsksFor, std::nullopt, 40}, tooFewBeside(kTovAsksFor, 40)},
        {"one short beside 1 inherited", {kTovAsksFor, std::nullopt, 1}, tooFewBeside(kTovAsksFor, 1)},
        {"a soft limit of 8 under a hard one of 1024", {8, 1024, 0}, std::nullopt},
        {"a soft limit of 64 under a hard one of 1024, 40 inherited", {kTovAsksFor, 1024, 40}, std::nullopt},
    };
    TempDir plenty;
    // What the welcome screen looks like with descriptors to spare.
    const auto script = plenty.path() / "wait.scenario";
    // The tree's first line says the picture is written; then only a signal ends the run.
    std::ofstream(script) << "expect \"已有帐号登录\"\npng welcome.png\ntree\nwait-for \"nowhere\" 600\n";
    {
        ChildProcess tov({kLimitedTov, "--headless", "--script", script.string(), "--out", plenty.path().string()},
                         {"TOV_HOME=" + (plenty.path() / "home").string()});
        ASSERT_TRUE(tov.readLine(std::chrono::seconds(120)));
    }
    const std::string welcome = fileText(plenty.path() / "welcome.png");
    ASSERT_FALSE(welcome.empty());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const auto errors = dir.path() / "stderr";
        const auto home = dir.path() / "home";
        ChildProcess tov(limitedStart(row.limits,
                                      {kLimitedTov, "--headless", "--script", script.string(), "--out", dir.path().string()}),
                         {"TOV_HOME=" + home.string()}, errors.string());
        ASSERT_TRUE(tov.started());
        if (row.says) {
            // The bounds only catch a program that spins or waits.
            ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(120))) << fileText(errors);
            EXPECT_EQ(tov.exitStatus(), 1) << fileText(errors);
            // Said once, and nothing else.
            EXPECT_EQ(fileText(errors), *row.says);
            continue;
        }
        ASSERT_TRUE(tov.readLine(std::chrono::seconds(120))) << fileText(errors);
        ::kill(tov.pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(120))) << fileText(errors);
        EXPECT_EQ(tov.exitStatus(), 0) << fileText(errors);
        // Whole: drawn as with plenty (no text in boxes), nothing refused for want of descriptors.
        EXPECT_EQ(fileText(dir.path() / "welcome.png"), welcome);
        for (const auto& said : {fileText(errors), fileText(home / "Caches" / "tov.log")}) {
            EXPECT_EQ(said.find("file descriptors"), std::string::npos) << said;
            EXPECT_EQ(said.find("Too many open files"), std::string::npos) << said;
        }
    }
}

// Out of descriptors after its start (the preload fails every thread's but
// the main one's): the run ends the usual way, says why once, and its status
// is a failure. Out of them from the start, on the main thread too: the
// start says so once, before any screen.
TEST(DescriptorLimit, AShortageAtOrAfterTheStartEndsTheRunWithAFailureStatusSaidOnce)
{
    // The school's server, as far as a connection goes: the first request's
    // thread then waits on its socket.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 64), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string api = "api.url=http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api.ashx";

    struct Row {
        const char* where;
        // Said once on standard error.
        std::string why;
    };
    const Row rows[] = {
        {"after the start", "a thread's run loop cannot wait on descriptors (Too many open files); ending\n"},
        {"everywhere", "tov: out of file descriptors (at most "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        TempDir dir;
        const auto script = dir.path() / "wait.scenario";
        std::ofstream(script) << "tree\nwait-for \"nowhere\" 600\n";
        const auto errors = dir.path() / "stderr";
        const char* asan = std::getenv("ASAN_OPTIONS");
        ChildProcess tov({kLimitedTov, "--set", api, "--headless", "--script", script.string()},
                         {"TOV_HOME=" + (dir.path() / "home").string(),
                          std::string("LD_PRELOAD=") + TOV_SHORTAGE_PRELOAD,
                          std::string("TOV_TEST_SHORTAGE=") + row.where,
                          // The preload comes before the sanitizer's runtime.
                          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0"},
                         errors.string());
        ASSERT_TRUE(tov.started());
        std::string shown;
        while (auto line = tov.readLine(std::chrono::seconds(120)))
            shown += *line + "\n";
        ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(120))) << fileText(errors);
        EXPECT_EQ(tov.exitStatus(), 1) << fileText(errors);
        const std::string said = fileText(errors);
        ASSERT_NE(said.find(row.why), std::string::npos) << said;
        EXPECT_EQ(said.find("out of file descriptors"), said.rfind("out of file descriptors")) << said;
        EXPECT_EQ(said.find("did not come"), std::string::npos) << "ended by the scenario, not the shortage: " << said;
        if (std::string(row.where) == "everywhere") {
            EXPECT_EQ(shown, "") << "a screen was shown";
        }
    }
    ::close(listening);
}

} // namespace
} // namespace tov::testing
