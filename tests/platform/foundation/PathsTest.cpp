// Application folders under TOV_HOME and the XDG variables, and resource lookup.
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"

#include "support/ScopedEnvironment.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tov::fd;
namespace fs = std::filesystem;

namespace {

using tov::testing::ScopedEnvironment;

// The path must exist, because the attributes are dereferenced unchecked. Callers compare the
// result with bare modes such as 0700, so it must carry no file type bits.
mode_t modeOf(const fs::path& p)
{
    return fileAttributes(p)->permissions;
}

} // namespace

TEST(Paths, TovHomeHoldsEveryFolder)
{
    tov::testing::TestHome home;
    ScopedEnvironment env;
    // These folders differ from the expected ones, so a function that preferred an XDG variable to
    // TOV_HOME would return a visibly wrong path.
    env.set("XDG_DATA_HOME", "/nonexistent/data");
    env.set("XDG_CACHE_HOME", "/nonexistent/cache");
    env.set("XDG_CONFIG_HOME", "/nonexistent/config");
    struct Case {
        fs::path (*folder)();
        const char* name;
    } cases[] = {
        {documentsDirectory, "Documents"},
        {cachesDirectory, "Caches"},
        {temporaryDirectory, "tmp"},
        {configDirectory, "config"},
    };
    for (const Case& c : cases) {
        fs::path p = c.folder();
        EXPECT_EQ(p, home.path() / c.name);
        // Naming the folder is not enough: once the function has returned, the folder must exist.
        EXPECT_TRUE(directoryExists(p)) << p;
    }
    EXPECT_EQ(modeOf(temporaryDirectory()), 0700u);

    // A second home is used at once: the environment is read on every call.
    tov::testing::TestHome other;
    EXPECT_EQ(documentsDirectory(), other.path() / "Documents");
}

TEST(Paths, TemporaryFolderUnderTovHomeIsMadePrivate)
{
    tov::testing::TestHome home;
    // The folder is there before the first call, with a mode that normally lets others read it.
    // Setting the mode only at creation would therefore fail this test; an existing folder must be
    // tightened too.
    ASSERT_EQ(::mkdir((home.path() / "tmp").c_str(), 0755), 0);
    EXPECT_EQ(modeOf(temporaryDirectory()), 0700u);
}

TEST(Paths, XdgVariablesWithoutTovHome)
{
    tov::testing::TempDir dir;
    ScopedEnvironment env;
    // TOV_HOME takes precedence over the XDG variables, so it has to be unset for them to have an
    // effect.
    env.set("TOV_HOME", std::nullopt);
    env.set("HOME", (dir.path() / "home").string());
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
    env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    // Each base folder gets a tov folder. Documents and Caches lie one level below it, while the
    // configuration folder is tov itself.
    EXPECT_EQ(documentsDirectory(), dir.path() / "data" / "tov" / "Documents");
    EXPECT_EQ(cachesDirectory(), dir.path() / "cache" / "tov" / "Caches");
    EXPECT_EQ(configDirectory(), dir.path() / "config" / "tov");
    EXPECT_TRUE(directoryExists(dir.path() / "data" / "tov" / "Documents"));
    EXPECT_EQ(modeOf(configDirectory()), 0700u);

    // Unset, empty and relative values fall back to the home folder.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_CACHE_HOME", "");
    env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(documentsDirectory(), dir.path() / "home" / ".local/share" / "tov" / "Documents");
    EXPECT_EQ(cachesDirectory(), dir.path() / "home" / ".cache" / "tov" / "Caches");
    EXPECT_EQ(configDirectory(), dir.path() / "home" / ".config" / "tov");
}

TEST(Paths, ProcessTemporaryFolderIsPrivateAndStable)
{
    ScopedEnvironment env;
    env.set("TOV_HOME", std::nullopt);
    fs::path first = temporaryDirectory();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(directoryExists(first));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the name begins with the prefix.
    EXPECT_EQ(first.filename().string().rfind("tov-", 0), 0u) << first;
    EXPECT_EQ(modeOf(first), 0700u);
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // Name and mode do not tell whose folder it is, so the owner is compared with the user running
    // the test.
    EXPECT_EQ(st.st_uid, ::getuid());
    // A repeated call must return the folder already made, or paths handed out earlier would point
    // elsewhere than later ones.
    EXPECT_EQ(temporaryDirectory(), first);
}

TEST(Paths, ResourcesComeFromTheResourcesFolderOnly)
{
    tov::testing::TempDir dir;
    fs::path resources = dir.path() / "resources";
    ASSERT_TRUE(createDirectories(resources / "Refresh.bundle").ok());
    std::ofstream(resources / "faceMap_ch.plist") << "x";
    std::ofstream(resources / "sound.caf") << "x";
    std::ofstream(resources / "Refresh.bundle" / "arrow.png") << "x";
    std::ofstream(resources / "README") << "x";
    // This file exists, so the rows that climb out of the resources folder, or name it by absolute
    // path, expect no result because of where it lies and not because it is missing.
    std::ofstream(dir.path() / "outside.plist") << "x";
    ScopedEnvironment env;
    env.set("TOV_RESOURCES", resources.string());

    EXPECT_EQ(resourcesDirectory(), resources);
    // Kept in a named string because the table stores only a pointer to its characters.
    const std::string absolute = (dir.path() / "outside").string();
    // An empty type adds no dot, so README is found as it stands. A folder such as Refresh.bundle
    // counts as a resource, yet an empty name with an empty type gives nothing rather than the
    // resources folder itself.
    struct Case {
        const char* name;
        const char* type;
        std::optional<fs::path> expected;
    } cases[] = {
        {"faceMap_ch", "plist", resources / "faceMap_ch.plist"},
        {"sound", "caf", resources / "sound.caf"},
        {"README", "", resources / "README"},
        {"Refresh", "bundle", resources / "Refresh.bundle"},
        {"Refresh.bundle/arrow", "png", resources / "Refresh.bundle" / "arrow.png"},
        {"faceMap_ch", "json", std::nullopt},
        {"PushChannelConfig", "plist", std::nullopt},
        {"../outside", "plist", std::nullopt},
        {"Refresh.bundle/../../outside", "plist", std::nullopt},
        {absolute.c_str(), "plist", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resourcePath(c.name, c.type), c.expected) << c.name << "." << c.type;
}

TEST(Paths, ResourcesFolderFallsBackToTheSourceTreeThenTheExecutable)
{
    ScopedEnvironment env;
    env.set("TOV_RESOURCES", std::nullopt);
    fs::path source = fs::path(TOV_SOURCE_DIR) / "resources";
    // One run checks one fallback: if the source tree has a resources folder, it must win and the
    // test ends here; otherwise the folder beside the executable is expected.
    if (directoryExists(source)) {
        EXPECT_EQ(resourcesDirectory(), source);
        return;
    }
    // On Linux this link leads to the running program, here the test binary.
    EXPECT_EQ(resourcesDirectory(), fs::read_symlink("/proc/self/exe").parent_path() / "resources");
}
