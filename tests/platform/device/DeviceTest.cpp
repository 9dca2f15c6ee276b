// Device settings, the identifier for vendor and the system facts.
#include "device/BundleInfo.h"
#include "device/Device.h"
#include "device/SystemFacts.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

using namespace tov::device;

namespace {

// Checks the process-wide device settings, the stored identifier for vendor, the bundle values and
// the facts read from the system. Changed settings would outlast a test, so the fixture resets
// them after each one. The identifier tests first create a TestHome, under which the identifier
// file is kept, and compare what this process gets with what a forked child sends back through a
// pipe. The remaining tests need no fixture, as they only read.
struct DeviceSettingsTest : ::testing::Test {
    void TearDown() override { Device::resetSettings(); }
};

// Runs identifierForVendor() in a child process and answers its text.
std::string identifierFromChild()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "<pipe>";
    pid_t pid = ::fork();
    // The child leaves through _exit(), so the test runner's exit handlers and buffered output,
    // copied by fork(), do not run a second time.
    if (pid == 0) {
        ::close(fds[0]);
        auto id = Device::identifierForVendor();
        std::string text = id ? *id : "<error>";
        ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[64];
    ssize_t n;
    // Reading ends at end of file, which comes only when no write end is open. That is why the
    // parent closes its own copy first; otherwise read() would wait forever.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

} // namespace

TEST_F(DeviceSettingsTest, DefaultsAreThePhoneOfTheDesign)
{
    const DeviceSettings s = Device::settings();
    EXPECT_EQ(s.systemVersion, "8.0");
    EXPECT_EQ(s.systemName, "iPhone OS");
    EXPECT_EQ(s.model, "iPhone");
    EXPECT_EQ(s.wifiInterface, "en0");
    EXPECT_EQ(s.cellularInterface, "pdp_ip0");
    // Exact comparison is fine here, since small whole numbers have an exact double form.
    const std::pair<double, double> sizes[] = {
        {s.screenWidth, 320},     {s.screenHeight, 568},         {s.screenScale, 2}, {s.statusBarHeight, 20},
        {s.navigationBarHeight, 44}, {s.tabBarHeight, 49}, {s.keyboardHeight, 216},
    };
    for (auto [actual, expected] : sizes)
        EXPECT_EQ(actual, expected);
}

TEST_F(DeviceSettingsTest, SettingsCanBeChangedAndReset)
{
    Device::setSystemVersion("5.1");
    EXPECT_EQ(Device::systemVersion(), "5.1");
    // This is a copy taken after the version change, so it carries "5.1" along; the edits below
    // take effect only through setSettings().
    DeviceSettings s = Device::settings();
    s.screenHeight = 480;
    s.name = "Test Phone";
    Device::setSettings(s);
    EXPECT_EQ(Device::settings().screenHeight, 480);
    EXPECT_EQ(Device::name(), "Test Phone");
    Device::resetSettings();
    EXPECT_EQ(Device::systemVersion(), "8.0");
    EXPECT_EQ(Device::name(), hostName());
}

TEST(IdentifierForVendor, StableWithinAndAcrossProcesses)
{
    tov::testing::TestHome home;
    // The child asks first, so this process has to find the identifier the child stored instead of
    // making its own.
    const std::string fromChild = identifierFromChild();
    auto first = Device::identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, fromChild);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(*Device::identifierForVendor(), *first);
    EXPECT_EQ(identifierFromChild(), *first);

    struct stat st{};
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    ASSERT_EQ(::stat(Device::identifierForVendorPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IdentifierForVendor, ProcessesStartingTogetherAgree)
{
    tov::testing::TestHome home;
    for (int round = 0; round < 5; ++round) {
        // Puts both processes back before the first use in each round. In the first round there is
        // no file yet, and remove() then just returns false.
        std::filesystem::remove(Device::identifierForVendorPath());
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            auto id = Device::identifierForVendor();
            std::string text = id ? *id : "<error>";
            ::_exit(::write(fds[1], text.data(), text.size()) == 36 ? 0 : 1);
        }
        // Nothing orders this call against the child's, so either process may be the one that
        // creates the identifier.
        auto mine = Device::identifierForVendor();
        char buffer[36];
        // A pipe write this small is atomic, so one read gets all 36 bytes without waiting for end
        // of file. The text "<error>" would give 7 and fail here.
        ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 36);
        ::close(fds[0]);
        ::close(fds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(mine);
        EXPECT_EQ(std::string(buffer, 36), *mine);
        EXPECT_EQ(*Device::identifierForVendor(), *mine);
    }
    // No files are left beside the identifier.
    int files = 0;
    // A lock or temporary file left by either process in any round would raise the count above
    // one.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.path() / "config"))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(IdentifierForVendor, EachInstallationHasItsOwnAndDamageIsRepaired)
{
    std::string first;
    {
        // This home ends with the block, before the next is made; the identifier is copied out to
        // outlive it.
        tov::testing::TestHome home;
        first = *Device::identifierForVendor();
    }
    tov::testing::TestHome other;
    auto second = Device::identifierForVendor();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, first);

    // The temporary stream closes at the end of the statement, so the damaged text is in the file
    // before the next call reads it.
    std::ofstream(Device::identifierForVendorPath()) << "not an identifier";
    auto repaired = Device::identifierForVendor();
    ASSERT_TRUE(repaired);
    EXPECT_NE(*repaired, *second);
    // The same answer again shows that the replacement was stored, not made afresh for each call.
    EXPECT_EQ(*Device::identifierForVendor(), *repaired);
}

TEST(BundleInfo, BuildTimeValues)
{
    EXPECT_EQ(bundleInfo().identifier, EXPECTED_BUNDLE_IDENTIFIER);
    EXPECT_EQ(bundleInfo().version, EXPECTED_BUNDLE_VERSION);
    EXPECT_FALSE(bundleInfo().shortVersion.empty());
    EXPECT_FALSE(bundleInfo().displayName.empty());
}

TEST(SystemFacts, KernelProcessorsAndMemory)
{
    const KernelFacts k = kernelFacts();
    EXPECT_EQ(k.systemName, "Linux");
    EXPECT_FALSE(k.release.empty());
    EXPECT_FALSE(k.machine.empty());
    EXPECT_EQ(k.nodeName, hostName());
    EXPECT_GE(processorCount(), 1);
    EXPECT_GT(physicalMemory(), 16u * 1024 * 1024);
    const long page = pageSize();
    // Zero has to be ruled out separately, because it would pass the next check too: 0 & -1 is 0,
    // just as 4096 & 4095 is.
    EXPECT_GT(page, 0);
    EXPECT_EQ(page & (page - 1), 0); // a power of two
}

TEST(SystemFacts, FileSystemSizes)
{
    tov::testing::TempDir dir;
    auto size = fileSystemSize(dir.path());
    ASSERT_TRUE(size);
    EXPECT_GT(size->totalBytes, 0u);
    EXPECT_LE(size->freeBytes, size->totalBytes);
    auto missing = fileSystemSize(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(SystemFacts, LoopbackInterfaceIsListed)
{
    auto interfaces = networkInterfaces();
    ASSERT_TRUE(interfaces);
    // The flag makes the test fail when no entry matches, since the checks inside the loop would
    // then simply not run.
    bool loopback4 = false;
    for (const auto& i : *interfaces) {
        if (i.family == AddressFamily::IPv4 && i.loopback && i.address == "127.0.0.1") {
            loopback4 = true;
            EXPECT_EQ(i.netmask, "255.0.0.0");
            EXPECT_TRUE(i.up);
        }
        if (i.family == AddressFamily::Link) {
            EXPECT_TRUE(i.address.empty()) << i.name;
        }
    }
    EXPECT_TRUE(loopback4);
}
