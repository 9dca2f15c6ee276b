// Runs one test of this test binary again as a user who is not root, for
// what root is let through (it reads a file of mode 000), since CI runs as
// root: in a user namespace of its own whose one user, 65534, is the caller
// outside, so that it owns and reaches every file the test made, and is
// refused as any other user is.
#pragma once

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace tov::testing {

// Whether checks of permissions need a run as another user.
inline bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// Runs the test `name` ("Suite.DISABLED_Test") of this binary as that user
// and checks that it passed; skips when the machine makes no user namespaces.
inline void runTestAsAnotherUser(const std::string& name)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto run = ChildProcess::start({"unshare", "--user", "--map-user=65534", "--map-group=65534", self,
                                    "--gtest_also_run_disabled_tests", "--gtest_filter=" + name});
    ASSERT_TRUE(run) << "unshare cannot be started";
    const int status = run->wait();
    // Its output may still be on its way: up to that line, else to its end.
    const char* passed = "[  PASSED  ] 1 test.";
    run->waitForOutput(passed, std::chrono::seconds(60));
    const std::string out = run->output();
    if (status != 0 && out.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "this machine makes no user namespaces: " << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(passed), std::string::npos) << out;
}

// Checks each row of a table here, but as root those that `needsAnotherUser`
// picks: they are checked by the run of `test` as another user, which calls
// checkRowsAsAnotherUser with the same table.
template <class Rows, class Needs, class Check>
void checkRows(const Rows& rows, Needs needsAnotherUser, Check check, const std::string& test)
{
    for (const auto& row : rows) {
        if (!needsAnotherUser(row) || !runsAsRoot())
            check(row);
    }
    if (runsAsRoot())
        runTestAsAnotherUser(test);
}

template <class Rows, class Needs, class Check>
void checkRowsAsAnotherUser(const Rows& rows, Needs needsAnotherUser, Check check)
{
    ASSERT_FALSE(runsAsRoot()) << "run by checkRows only";
    for (const auto& row : rows) {
        if (needsAnotherUser(row))
            check(row);
    }
}

} // namespace tov::testing
