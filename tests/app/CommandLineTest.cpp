// tov's command line: a wrong argument is named and the usage lists every
// option; a demo sign-in types into the login screen, and one that fails says why.
#include "ChildProcess.h"

#include "tools/devserver/DevServerProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

// Runs the built tov program with different arguments and checks its exit status and what it
// prints. Each test gives the program a temporary folder as TOV_HOME and sends its standard error
// to a file there, which is read back after the run. The sign-in tests also start a devserver and
// pass its URL with --set api.url, so the program talks to a server the test controls. The
// expected status is 2 for a wrong argument and 1 for a sign-in that fails.
const std::string kTovProgram = std::string(TOV_BINARY_DIR) + "/app/tov";

TEST(CommandLine, AWrongArgumentIsNamedAndTheUsageListsEveryOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Each row pairs arguments with the message they must bring. The scale is tried both as
    // --scale and as --set window.scale=9, because both ways must apply the range 0.5 to 4 and use
    // the same words.
    const Case cases[] = {
        {{"--bogus"}, "tov: unknown argument \"--bogus\""},
        {{"--sample", "extra"}, "tov: unknown argument \"extra\""},
        {{"--scale"}, "tov: --scale needs a value"},
        {{"--scale", "fast"}, "tov: the scale \"fast\" is not a number from 0.5 to 4"},
        {{"--set", "window.scale=9"}, "tov: the scale \"9\" is not a number from 0.5 to 4"},
        {{"--demo-sign-in", "13900000001"}, "tov: --demo-sign-in needs a name and a password"},
        {{"--headless"}, "tov: --headless needs --script FILE"},
        {{"--script", "a.scenario"}, "tov: --script runs only with --headless"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> arguments{kTovProgram};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The error file is truncated at each start, so one folder serves the whole table and a
        // message from an earlier row cannot satisfy a later one.
        const RunResult run = runProgram(arguments, {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(30),
                                         (dir.path() / "stderr").string());
        EXPECT_EQ(run.status, 2);
        const std::string err = fileText(dir.path() / "stderr");
        // The message and the usage are searched as one string, so the usage must follow directly
        // on the next line.
        EXPECT_NE(err.find(c.says + "\nusage: tov "), std::string::npos) << err;
        for (const char* option : {"--sample", "--set key=value", "--demo-sign-in NAME PASSWORD", "--scale S",
                                   "--report-frames", "--headless", "--script FILE", "--out DIR"})
            EXPECT_NE(err.find(option), std::string::npos) << option << " in\n" << err;
    }
}

TEST(CommandLine, AFailedDemoSignInSaysWhy)
{
    TempDir dir;
    auto server = DevServerProcess::start(DevServerProcess::Options{.testMode = false});
    ASSERT_TRUE(server) << server.error().localizedDescription();
    const std::string api = (*server)->apiUrl();
    const auto signIn = [&](const std::string& password) {
        // --headless is refused without --script, as the table above shows, so a script name is
        // passed along even though the sign-in is expected to fail.
        const RunResult run = runProgram({kTovProgram, "--set", "api.url=" + api, "--demo-sign-in", "13900000001",
                                          password, "--headless", "--script", "none.scenario"},
                                         {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60),
                                         (dir.path() / "stderr").string());
        EXPECT_EQ(run.status, 1);
        return fileText(dir.path() / "stderr");
    };
    // Both failures share this beginning and differ in the reason after it, so the two checks also
    // cover the account and the URL in the message.
    const std::string failed = "tov: the demo sign-in of 13900000001 at " + api + " failed: ";
    const std::string refused = signIn("wrong");
    EXPECT_NE(refused.find(failed + "the server says \"用户名或密码错误\"\n"), std::string::npos) << refused;
    // Nobody listens there any more.
    ASSERT_TRUE((*server)->stop());
    // This password is the one that signs the account in elsewhere in this file, which leaves the
    // stopped server as the reason for the failure.
    const std::string unreachable = signIn("123456");
    EXPECT_NE(unreachable.find(failed + "Connection refused\n"), std::string::npos) << unreachable;
}

TEST(CommandLine, ADemoSignInTypesIntoTheLoginScreenAndASavedSessionOfAnotherAccountIsNamed)
{
    TempDir dir;
    auto server = DevServerProcess::start(DevServerProcess::Options{});
    ASSERT_TRUE(server) << server.error().localizedDescription();
    // Both calls use the same TOV_HOME, so the second start finds the session the first one saved.
    // With a folder for each call the second account would meet no earlier session.
    const auto signIn = [&](const std::string& name) {
        return runProgram({kTovProgram, "--set", "api.url=" + (*server)->apiUrl(), "--demo-sign-in", name, "123456",
                           "--headless", "--script", "none.scenario"},
                          {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(90),
                          (dir.path() / "stderr").string());
    };
    const RunResult first = signIn("13900000001");
    EXPECT_NE(first.output.find("tov: 13900000001 signed in\n"), std::string::npos) << first.output;
    auto requests = (*server)->requests();
    ASSERT_TRUE(requests);
    std::size_t logins = 0;
    // Each comparison adds 0 or 1, so this counts the logins of the first account. Exactly one
    // shows that the form was sent, and not sent twice.
    for (const auto& r : *requests)
        logins += r.param("method") == "User.Login" && r.param("loginName") == "13900000001";
    EXPECT_EQ(logins, 1u) << "one login, typed into the form";

    // The session is saved: the next start opens the tabs, signed in.
    const RunResult other = signIn("13900000002");
    // The error must name the account of the saved session, 13900000001, and not the one asked for
    // in this run.
    EXPECT_EQ(other.status, 1);
    const std::string err = fileText(dir.path() / "stderr");
    EXPECT_NE(err.find("failed: the account 13900000001 is signed in already\n"), std::string::npos) << err;
}

} // namespace
} // namespace tov::testing
