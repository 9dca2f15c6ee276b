// The kit's toolbox: settings store, configuration switches, clock,
// first-launch test, MD5, statistics switch and network type.
#include "PushChannelFixture.h"

#include "dispatch/Clock.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "push/channel/PushChannelUtility.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tov::testing {
namespace {

using Utility = PushChannelUtility;

std::filesystem::path settingsFile()
{
    return fd::documentsDirectory() / "settings.plist";
}

// A failed read becomes a marker text, so callers can compare the result directly without
// unwrapping an error first.
std::string contentsOf(const std::filesystem::path& path)
{
    fd::ErrorOr<std::string> bytes = fd::readFile(path);
    return bytes ? *bytes : std::string("(unreadable)");
}

// The mode on disk, once what the main thread saved in the background is written.
mode_t modeOf(const std::filesystem::path& path)
{
    fd::flushFileSaves();
    // The mask drops the file type bits and leaves the permissions. A file that cannot be examined
    // gives 0, which never matches the 0600 the tests expect.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Follows the store from its first copy through writes to a second copy. The order matters: the
// byte comparison with the resource has to come before the first setPlist, which changes the file.
TEST_F(PushChannelTest, SettingsStoreIsAPrivateCopyOfTheConfiguration)
{
    Utility::copyPlistToDocuments(kPushChannelSettingsName);
    ASSERT_TRUE(fd::fileExists(settingsFile()));
    // Only the owner may read or write the store. The mode is checked again after the writes
    // below, because saving the file anew must not loosen it.
    EXPECT_EQ(modeOf(settingsFile()), 0600u);
    EXPECT_EQ(Utility::getPlist(kPushChannelSettingsName, "API_KEY").text(), "TowTwqpYuwmDdp7t7YnG9iP3");
    EXPECT_EQ(contentsOf(settingsFile()),
              contentsOf(std::filesystem::path(TOV_SOURCE_DIR) / "resources" / "PushChannelConfig.plist"));

    // A nil value is stored as the empty text, so the key reads back as "" and not as missing. A
    // key that was never written, such as "missing" below, reads back as nil.
    EXPECT_TRUE(Utility::setPlist(kPushChannelSettingsName, "channel_id", fd::Value()));
    EXPECT_EQ(Utility::getPlist(kPushChannelSettingsName, "channel_id"), fd::Value(""));
    EXPECT_TRUE(Utility::isEmptyString(Utility::getPlist(kPushChannelSettingsName, "channel_id")));
    EXPECT_TRUE(Utility::setPlist(kPushChannelSettingsName, "user_id", "42"));
    EXPECT_EQ(Utility::getPlist(kPushChannelSettingsName, "user_id"), fd::Value("42"));
    EXPECT_TRUE(Utility::getPlist(kPushChannelSettingsName, "missing").isNil());
    EXPECT_EQ(modeOf(settingsFile()), 0600u);

    // Copied once: a second install keeps what was stored.
    Utility::copyPlistToDocuments(kPushChannelSettingsName);
    EXPECT_EQ(Utility::getPlist(kPushChannelSettingsName, "user_id"), fd::Value("42"));
}

// Nil, null and "" count as empty. A single space, the text "0" and the integer 0 are real values,
// so the test is neither a trim nor a check for truth.
TEST_F(PushChannelTest, EmptyMeansMissingOrTheEmptyText)
{
    const std::pair<fd::Value, bool> cases[] = {
        {fd::Value(), true}, {fd::Value::null(), true}, {fd::Value(""), true},
        {fd::Value(" "), false}, {fd::Value("0"), false}, {fd::Value(std::int64_t{0}), false},
    };
    for (const auto& [value, empty] : cases)
        EXPECT_EQ(Utility::isEmptyString(value), empty) << value.description();
}

TEST_F(PushChannelTest, AStoreThatDoesNotParseTakesNoWrites)
{
    // The damaged file is put in place without copying the configuration first, so every later
    // call meets text it cannot parse.
    ASSERT_TRUE(fd::writeFileAtomically(settingsFile(), std::string_view("not a property list")).ok());
    EXPECT_TRUE(Utility::getPlist(kPushChannelSettingsName, "channel_id").isNil());
    // True does not mean that the value was stored. The file keeps its old bytes, and the next
    // line is what proves it.
    EXPECT_TRUE(Utility::setPlist(kPushChannelSettingsName, "channel_id", "1"));
    EXPECT_EQ(contentsOf(settingsFile()), "not a property list");
    // The switch is kept in the same store, so it cannot be turned on while the store takes no
    // writes, and it reads as off.
    Utility::enableStats();
    EXPECT_FALSE(Utility::isEnableStats());
}

TEST_F(PushChannelTest, WithoutAConfigurationTheKitRunsOnDefaults)
{
    // A nil configuration leaves nothing to copy, so no settings file appears. setPlist still
    // answers true, but the value is gone on the next read.
    useConfig(fd::Value());
    Utility::copyPlistToDocuments(kPushChannelSettingsName);
    EXPECT_FALSE(fd::fileExists(settingsFile()));
    EXPECT_TRUE(Utility::setPlist(kPushChannelSettingsName, "channel_id", "1"));
    EXPECT_TRUE(Utility::getPlist(kPushChannelSettingsName, "channel_id").isNil());
    EXPECT_FALSE(Utility::isDebugMode());
    // Mode 1 is the answer both without a configuration and with one that lacks PRODUCTION_MODE.
    // Only the flag set to true gives 2, as the next test shows.
    EXPECT_EQ(Utility::getProductionMode(), 1);
    EXPECT_TRUE(Utility::getBundlePlist(kPushChannelConfigName, "API_KEY").isNil());
}

TEST_F(PushChannelTest, ProductionModeAndDebugComeFromTheConfiguration)
{
    struct Case {
        fd::Value config;
        int productionMode;
        bool debug;
    };
    const Case cases[] = {
        {fd::Value::dictionary({{"API_KEY", "k"}}), 1, false},
        {demoConfig({}), 1, false},
        {demoConfig({{"PRODUCTION_MODE", true}}), 2, false},
        {demoConfig({{"DEBUG", true}}), 1, true},
    };
    for (const Case& c : cases) {
        // The configuration is swapped inside the loop, so the getters must follow the current one
        // and not keep an answer from an earlier case.
        useConfig(c.config);
        EXPECT_EQ(Utility::getProductionMode(), c.productionMode) << c.config.description();
        EXPECT_EQ(Utility::isDebugMode(), c.debug) << c.config.description();
    }
}

// The result is the epoch time plus the zone's offset from UTC, with the fraction cut off:
// 1700000000.9 in UTC gives 1700000000, not 1700000001.
TEST_F(PushChannelTest, CurrentSecondsAreLocalWallClockSeconds)
{
    struct Case {
        const char* zone;
        double now;
        std::int64_t expected;
    };
    // POSIX zone strings count hours west of UTC, so the signs look reversed. "CST-8" lies eight
    // hours east and adds 28800 seconds, while "EST5" lies five hours west and takes away 18000.
    const Case cases[] = {
        {"UTC", 1700000000.9, 1700000000},
        {"CST-8", 1700000000.9, 1700000000 + 28800},
        {"EST5", 1700000000, 1700000000 - 18000},
        // Past 2038 the value keeps all its bits.
        {"CST-8", 4102444800, 4102444800 + 28800},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        dispatch::VirtualClock clock(fd::Date{c.now});
        EXPECT_EQ(Utility::getCurrentSenconds(), c.expected) << c.zone << " " << c.now;
    }
}

TEST_F(PushChannelTest, FirstLaunchIsOncePerBundleVersion)
{
    // Only the version of the previous launch is remembered, not every version seen. That is why
    // going back from 1.1 to 1.0 counts as a first launch again.
    const std::pair<const char*, bool> launches[] = {
        {"1.0", true}, {"1.0", false}, {"1.0", false}, {"1.1", true}, {"1.1", false}, {"1.0", true},
    };
    for (const auto& [version, first] : launches) {
        EXPECT_EQ(Utility::isFirstLaunch(version), first) << version;
        // The expected text stops before the old version, so it holds for every row, whatever was
        // stored before.
        EXPECT_TRUE(log_.hasPrefix(std::string("cur ver: ") + version + ", old ver: "));
    }
    // The stored version follows the last launch in the table, which was 1.0 and not the highest
    // one, 1.1.
    EXPECT_EQ(fd::UserDefaults::standard()->text("pushchannel_app_version_old"), "1.0");
    EXPECT_TRUE(fd::UserDefaults::standard()->boolean("pushchannel_everLaunched"));
}

TEST_F(PushChannelTest, Md5StopsAtTheFirstZeroByte)
{
    // The third text is built with an explicit length of 7. Without it the literal would end at
    // its zero byte, and the row would only repeat "abc". Equal digests show that "def" is not
    // hashed.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},
        {"1700000000qmtz", "5f12ed8653ebd2390bea811fd8595c01"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(Utility::md5(text), digest);
}

TEST_F(PushChannelTest, StatisticsSwitchIsOnlyTheExactYes)
{
    Utility::copyPlistToDocuments(kPushChannelSettingsName);
    EXPECT_FALSE(Utility::isEnableStats());
    Utility::enableStats();
    EXPECT_TRUE(Utility::isEnableStats());
    EXPECT_EQ(Utility::getPlist(kPushChannelSettingsName, "stats_switch"), fd::Value("YES"));
    Utility::disableStats();
    EXPECT_FALSE(Utility::isEnableStats());
    // The text is written past the switch methods to show that the comparison minds case: "yes"
    // leaves statistics off.
    Utility::setPlist(kPushChannelSettingsName, "stats_switch", "yes");
    EXPECT_FALSE(Utility::isEnableStats());
}

TEST_F(PushChannelTest, NetworkTypeFollowsReachability)
{
    struct Case {
        net::ReachabilityFlags flags;
        bool wifi;
        bool cellular;
    };
    // is3GEnabled is true on Wi-Fi as well, so it does not tell cellular from Wi-Fi by itself.
    // Only isWIFIEnabled separates the two, and with no flags set both are false.
    const Case cases[] = {{kWiFiFlags, true, true}, {kCellularFlags, false, true}, {0, false, false}};
    for (const Case& c : cases) {
        reachability_->setFlags(c.flags);
        EXPECT_EQ(Utility::isWIFIEnabled(), c.wifi) << std::hex << c.flags;
        EXPECT_EQ(Utility::is3GEnabled(), c.cellular) << std::hex << c.flags;
    }
}

TEST_F(PushChannelTest, LoadableAddressesAreHttpOrHttpsWithAHost)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://channel.push.tov.example/rest/channel/channel", true},
        {"http://127.0.0.1:8080/pushlog", true},
        {"https:///rest", false}, {"ftp://host/x", false}, {"not an address", false}, {"", false},
    };
    for (const auto& [url, loadable] : cases)
        EXPECT_EQ(Utility::isLoadableURL(url), loadable) << url;
}

} // namespace
} // namespace tov::testing
