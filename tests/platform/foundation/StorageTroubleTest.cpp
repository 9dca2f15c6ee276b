// A save refused for want of space or permission is told once per trouble:
// the saver's writes into a real small file system that fills up and then
// turns read-only (a tmpfs in a namespace of the peer's own, so no test
// needs to be root and nothing outside the peer sees it).
#include "foundation/StorageTrouble.h"

#include "foundation/Error.h"
#include "foundation/FileUtil.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

using namespace tov;
using tov::testing::ChildProcess;
using tov::testing::TempDir;

namespace {

std::size_t occurrences(std::string_view text, std::string_view line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(StorageTrouble, ErrorsNameTheirTrouble)
{
    struct Case {
        int code;
        std::optional<fd::StorageTrouble> trouble;
    };
    const Case cases[] = {
        {ENOSPC, fd::StorageTrouble::NoSpace},
        {EDQUOT, fd::StorageTrouble::NoSpace},
        {EACCES, fd::StorageTrouble::NotWritable},
        {EPERM, fd::StorageTrouble::NotWritable},
        {EROFS, fd::StorageTrouble::NotWritable},
        {EIO, std::nullopt},
        {ENOENT, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(fd::storageTroubleOf(fd::Error(fd::kPOSIXErrorDomain, c.code)), c.trouble);
    }
    EXPECT_EQ(fd::storageTroubleOf(fd::Error("SqlDatabase", ENOSPC)), std::nullopt) << "another domain's code";
}

TEST(StorageTrouble, AFullAndThenReadOnlyFolderIsToldOnceForEach)
{
    TempDir dir;
    // The peer's own user and mount namespaces: it is root there and mounts
    // its tmpfs over the folder, which outside stays as it was.
    auto peer = ChildProcess::start({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                     "mount -t tmpfs -o size=64k tov \"$0\" && exec \"$1\" \"$0\"", dir.path().string(),
                                     TOV_TROUBLE_PEER});
    ASSERT_TRUE(peer);
    const bool done = peer->waitForOutput("done\n", std::chrono::seconds(60));
    const int status = peer->wait();
    const std::string out = peer->output();
    if (!done && out.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "this machine makes no user namespaces: " << out;
    ASSERT_TRUE(done) << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(occurrences(out, "told no-space\n"), 1u) << out;
    EXPECT_EQ(occurrences(out, "told not-writable\n"), 1u) << out;
    EXPECT_LT(out.find("told no-space"), out.find("told not-writable")) << out;
}
