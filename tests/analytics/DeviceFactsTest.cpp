// Device facts and identifiers: model names, the reachability rule, the
// connection type, the screen in pixels, the missing carrier and MAC
// address, and the identifier kept in the slots, the defaults and the
// keychain (first launch, next launch, votes, opt-out, bad items).
#include "AnalyticsFixture.h"

#include "analytics/MobileAnalyticsDeviceInfo.h"
#include "analytics/MobileAnalyticsReachability.h"
#include "analytics/ReruvEVER.h"
#include "analytics/RidarEzadAZUZ.h"
#include "core/session/DeviceUDID.h"
#include "device/Device.h"
#include "device/SystemFacts.h"
#include "dispatch/Clock.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "network/ManualReachabilitySource.h"
#include "network/ReachabilityService.h"
#include "security/Keychain.h"
#include "security/Pasteboard.h"

using namespace tov;
using namespace tov::testing;
using fd::Value;
using Status = MobileAnalyticsNetworkStatus;

namespace {

// Checks what the client reports about the device, its network and its identifier. The identifier
// is kept in pasteboard slots, the user defaults and a keychain item; the helpers here write and
// read slots and keychain items directly, so a test can prepare one store and see what a lookup
// does to the others. Values are also cached in the process, so a test calls relaunch when the
// next lookup must start from the stores. Device settings and the reachability source are shared
// by the whole process and have to be put back after a test changes them.
const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

std::string slotName(int i)
{
    return "org.DeviceUDID.slot." + std::to_string(i);
}

void putSlot(int i, const std::string& identifier, const std::string& appUID)
{
    auto board = sec::Pasteboard::create(slotName(i));
    // A fatal assertion leaves only this helper, so the calling test goes on after a failure here.
    ASSERT_TRUE(board);
    RidarEzadAZUZ::_setDict(Value::dictionary({{"DeviceUDID", Value(identifier)}, {"DeviceUDID_appUID", Value(appUID)}}),
                            *board);
}

Value slot(int i)
{
    auto board = sec::Pasteboard::find(slotName(i));
    // The first test covers a failed lookup and the second a board that does not exist; both give
    // nil, so callers cannot tell them apart.
    if (!board || !*board)
        return Value();
    return RidarEzadAZUZ::_getDictFromPasteboard(**board);
}

// The text archived in a keychain item; nothing when there is none.
std::optional<std::string> keychainText(const char* item)
{
    // The item's name fills both of the first two fields of the key, here and in putKeychainItem.
    // Data that does not unarchive to text also gives nothing, while an archived empty text gives
    // an empty string.
    auto found = sec::Keychain().find({item, item, {}});
    if (!found)
        return std::nullopt;
    EXPECT_EQ(found->accessibility, sec::KeychainAccessibility::AfterFirstUnlock);
    auto value = fd::KeyedUnarchiver::unarchive(found->data);
    if (!value || !value->isText())
        return std::nullopt;
    return std::string(value->text());
}

void putKeychainItem(const char* item, std::vector<std::uint8_t> data)
{
    // Any earlier item goes first, so the given bytes are the only ones under this name. The
    // result is ignored because there may be nothing to remove.
    sec::Keychain keychain;
    (void)keychain.remove({item, item, {}});
    ASSERT_TRUE(keychain.add({item, item, {}, sec::KeychainAccessibility::AfterFirstUnlock, std::move(data)}).ok());
}

class DeviceFactsTest : public AnalyticsTest {
protected:
    void TearDown() override
    {
        // The settings outlive the test object, so a screen size or interface name set by one test
        // would otherwise reach the next.
        device::Device::resetSettings();
        AnalyticsTest::TearDown();
    }
};

} // namespace

TEST_F(DeviceFactsTest, ModelNamesOfKnownIdentifiers)
{
    // The last two rows have no name of their own and come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone1,1", "iPhone 1G"},   {"iPhone1,2", "iPhone 3G"},     {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4"},    {"iPod1,1", "iPod Touch 1G"},   {"iPod2,1", "iPod Touch 2G"},
        {"iPod3,1", "iPod Touch 3G"}, {"iPod4,1", "iPod Touch 4G"},   {"iPad1,1", "iPad"},
        {"iPad2,1", "iPad 2 (WiFi)"}, {"iPad2,2", "iPad 2 (GSM)"},    {"iPad2,3", "iPad 2 (CDMA)"},
        {"i386", "Simulator"},        {"iPhone5,2", "iPhone5,2"},     {"x86_64", "x86_64"},
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(MobileAnalyticsDeviceInfo::modelTypeFor(identifier), name);
    EXPECT_EQ(MobileAnalyticsDeviceInfo::platform(), device::kernelFacts().machine);
    // Holds on a machine whose name has no entry in the table, such as x86_64, because the name is
    // then passed through.
    EXPECT_EQ(MobileAnalyticsDeviceInfo::modelType(), device::kernelFacts().machine);
}

TEST_F(DeviceFactsTest, StatusFromFlagsPutsWiFiFirst)
{
    using namespace net;
    // Without the Reachable bit the answer is NotReachable, even with IsWWAN. With both bits it is
    // WWAN, whether or not a connection is required. For the rest, Reachable alone means Wi-Fi;
    // adding ConnectionRequired takes that away, adding OnDemand or OnTraffic brings it back, and
    // InterventionRequired on top takes it away again.
    const std::pair<ReachabilityFlags, Status> cases[] = {
        {0, Status::NotReachable},
        {kReachabilityIsWWAN, Status::NotReachable},
        {kReachabilityReachable, Status::ReachableViaWiFi},
        {kReachabilityReachable | kReachabilityIsWWAN, Status::ReachableViaWWAN},
        {kReachabilityReachable | kReachabilityIsWWAN | kReachabilityConnectionRequired, Status::ReachableViaWWAN},
        {kReachabilityReachable | kReachabilityConnectionRequired, Status::NotReachable},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnDemand,
         Status::ReachableViaWiFi},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnTraffic,
         Status::ReachableViaWiFi},
        {kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnTraffic |
             kReachabilityInterventionRequired,
         Status::NotReachable},
    };
    for (const auto& [flags, status] : cases)
        EXPECT_EQ(MobileAnalyticsReachability::networkStatusForFlags(flags), status) << flags;
    // The local Wi-Fi rule asks for IsDirect too; Reachable alone is not enough.
    EXPECT_EQ(MobileAnalyticsReachability::localWiFiStatusForFlags(kReachabilityReachable | kReachabilityIsDirect),
              Status::ReachableViaWiFi);
    EXPECT_EQ(MobileAnalyticsReachability::localWiFiStatusForFlags(kReachabilityReachable), Status::NotReachable);
}

TEST_F(DeviceFactsTest, TheConnectionTypeIsWiFiOrNothing)
{
    {
        FixedNetwork wifi(kWiFiFlags);
        EXPECT_EQ(MobileAnalyticsDeviceInfo::getInternetConnection(), "wifi");
        auto local = MobileAnalyticsReachability::reachabilityForLocalWiFi();
        ASSERT_TRUE(local);
        EXPECT_TRUE(local->localWiFiRef());
        // kWiFiFlags has no IsDirect bit, so the network that counts as "wifi" for the internet is
        // not reachable by the local rule.
        EXPECT_EQ(local->currentReachabilityStatus(), Status::NotReachable) << "not directly attached";
    }
    {
        FixedNetwork cellular(kCellularFlags);
        // Cellular gives an empty string although the status below is ReachableViaWWAN, so an
        // empty type does not mean there is no network.
        EXPECT_EQ(MobileAnalyticsDeviceInfo::getInternetConnection(), "");
        auto internet = MobileAnalyticsReachability::reachabilityForInternetConnection();
        EXPECT_EQ(internet->currentReachabilityStatus(), Status::ReachableViaWWAN);
        EXPECT_FALSE(internet->connectionRequired());
    }
    {
        // A source that was given no flags at all. FixedNetwork sets flags in its constructor, so
        // this case installs its source and puts the old one back by hand.
        auto source = std::make_shared<net::ManualReachabilitySource>();
        auto previous = net::ReachabilityService::shared()->setSource(source);
        EXPECT_EQ(MobileAnalyticsDeviceInfo::getInternetConnection(), "");
        EXPECT_FALSE(MobileAnalyticsReachability::reachabilityForInternetConnection()->connectionRequired());
        net::ReachabilityService::shared()->setSource(previous);
    }
    EXPECT_FALSE(MobileAnalyticsReachability::reachabilityWithHostName(""));
    // The .invalid domain is reserved and does not resolve, so this shows that the host need not
    // exist for the object to be made.
    EXPECT_TRUE(MobileAnalyticsReachability::reachabilityWithHostName("example.invalid"));
}

TEST_F(DeviceFactsTest, TheNotifierPostsEachChange)
{
    auto source = std::make_shared<net::ManualReachabilitySource>();
    // Cellular is in place before the notifier starts, so the switch to Wi-Fi is the first change
    // it can see.
    source->setFlags(kCellularFlags);
    auto previous = net::ReachabilityService::shared()->setSource(source);
    auto reachability = MobileAnalyticsReachability::reachabilityForInternetConnection();
    int posts = 0;
    // Listens for posts of this one object. The block holds a reference to the local counter, so
    // the observer has to be removed before the test returns.
    const auto token = fd::NotificationCenter::defaultCenter().addObserver(
        kMobileAnalyticsReachabilityChangedNotification, fd::Ref<fd::Object>(reachability),
        [&](const fd::Notification&) { ++posts; });
    ASSERT_TRUE(reachability->startNotifier());
    source->setFlags(kWiFiFlags);
    // The post is counted only after the main queue has been drained.
    dispatch::drain();
    EXPECT_EQ(posts, 1);
    reachability->stopNotifier();
    // This is a real change of flags again, so the count staying at 1 shows that stopNotifier took
    // effect.
    source->setFlags(kCellularFlags);
    dispatch::drain();
    EXPECT_EQ(posts, 1);
    fd::NotificationCenter::defaultCenter().removeObserver(token);
    net::ReachabilityService::shared()->setSource(previous);
}

TEST_F(DeviceFactsTest, TheScreenInPixelsAndTheBundleFacts)
{
    EXPECT_EQ(MobileAnalyticsDeviceInfo::getScreenResolution(), (gfx::Size{640, 1136}));
    device::DeviceSettings settings = device::Device::settings();
    settings.screenWidth = 320;
    settings.screenHeight = 480;
    settings.screenScale = 2;
    device::Device::setSettings(settings);
    // Points times scale: 320 by 480 at scale 2 gives 640 by 960.
    EXPECT_EQ(MobileAnalyticsDeviceInfo::getScreenResolution(), (gfx::Size{640, 960}));
    EXPECT_FALSE(MobileAnalyticsDeviceInfo::getBundleVersion().empty());
    EXPECT_FALSE(MobileAnalyticsDeviceInfo::getBundleIdentifier().empty());
    EXPECT_GT(MobileAnalyticsDeviceInfo::totalDiskSpace(), 0);
    EXPECT_EQ(MobileAnalyticsDeviceInfo::memory(), std::to_string(device::physicalMemory()));
}

TEST_F(DeviceFactsTest, NoCarrierAndNoMacAddressUnlessAnInterfaceIsNamed)
{
    EXPECT_EQ(MobileAnalyticsDeviceInfo::getNOP(), std::nullopt);
    EXPECT_EQ(MobileAnalyticsDeviceInfo::getMacAddress(), "") << "no en0 here";
    EXPECT_EQ(ReruvEVER::macAddress(), "");
    // The empty address is stored as an archived empty text, so the item exists and reads as ""
    // rather than as nothing. The check after the interface is named depends on this item being
    // there.
    EXPECT_EQ(keychainText(kReruvEVERMacAddressItem), "");

    // Any Ethernet-like interface of this machine, named in the settings.
    auto interfaces = device::networkInterfaces();
    ASSERT_TRUE(interfaces.ok());
    // Points into the list in `interfaces`, which must therefore outlive it. The loop does not
    // stop at a match, so the last suitable interface is used.
    const device::InterfaceAddress* ethernet = nullptr;
    for (const auto& entry : *interfaces) {
        if (entry.family == device::AddressFamily::Link && !entry.loopback && entry.hardwareAddress.size() == 6)
            ethernet = &entry;
    }
    if (!ethernet)
        GTEST_SKIP() << "this machine has no Ethernet interface";
    device::DeviceSettings settings = device::Device::settings();
    settings.macAddressInterface = ethernet->name;
    device::Device::setSettings(settings);
    std::string expected;
    for (std::uint8_t byte : ethernet->hardwareAddress) {
        // Room for two hex digits, the colon and the closing null: byte 10 is written as "0A:".
        char digits[4ul];
        std::snprintf(digits, sizeof digits, "%02X:", byte);
        expected += digits;
    }
    // Six bytes give 18 characters with a colon after each; dropping the last colon leaves the
    // usual 17.
    expected.pop_back();
    EXPECT_EQ(MobileAnalyticsDeviceInfo::getMacAddress(), expected);
    EXPECT_EQ(ReruvEVER::macAddress(), expected) << "an empty item is computed again";
    EXPECT_EQ(keychainText(kReruvEVERMacAddressItem), expected);
}

TEST_F(DeviceFactsTest, TheFirstLaunchMakesAnIdentifierAndTheNextReadsTheKeychain)
{
    const std::string id = ReruvEVER::value();
    EXPECT_TRUE(DeviceUDID::isWellFormedIdentifier(id)) << id;
    EXPECT_EQ(slot(0)["DeviceUDID"], Value(id)) << "slot 0 claimed";
    EXPECT_EQ(fd::UserDefaults::standard()->object("DeviceUDID")["DeviceUDID"], Value(id));
    EXPECT_EQ(keychainText(kReruvEVERIdentifierItem), id);

    relaunch();
    // With the slot and the defaults entry gone, the keychain item is the only one of these stores
    // that still holds the identifier. Both are still empty after the lookup, so a good keychain
    // item ends the search and nothing is written back.
    ASSERT_TRUE(sec::Pasteboard::remove(slotName(0)));
    fd::UserDefaults::standard()->remove("DeviceUDID");
    EXPECT_EQ(ReruvEVER::value(), id);
    EXPECT_TRUE(slot(0).isNil()) << "the slots were not visited";
    EXPECT_TRUE(fd::UserDefaults::standard()->object("DeviceUDID").isNil());
}

TEST_F(DeviceFactsTest, ABadKeychainItemIsReplaced)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        // True only for bytes that are no archive. The other cases unarchive well and are turned
        // down for their content, which leaves no such log line.
        bool logsUnarchiveFailure;
    };
    const std::vector<std::uint8_t> junk = {'j', 'u', 'n', 'k'};
    const Case cases[] = {
        {"not an archive", junk, true},
        {"not an identifier", *fd::KeyedArchiver::archivedData(Value("ABCDEF")), false},
        {"empty", *fd::KeyedArchiver::archivedData(Value("")), false},
        {"not text", *fd::KeyedArchiver::archivedData(Value(42)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a home of its own, and the relaunch after it makes the defaults read from
        // there. The log is cleared after that, so only lines from the lookup count.
        TestHome home;
        relaunch();
        log_.clear();
        putKeychainItem(kReruvEVERIdentifierItem, c.data);
        const std::string id = ReruvEVER::value();
        EXPECT_EQ(id, RidarEzadAZUZ::value());
        EXPECT_EQ(keychainText(kReruvEVERIdentifierItem), id);
        // Compares in both directions: the line must appear for junk and must be absent for the
        // other cases.
        EXPECT_EQ(log_.hasPrefix("Unarchive of analyticsudid failed: "), c.logsUnarchiveFailure);
        relaunch();
    }
}

TEST_F(DeviceFactsTest, AFirstLaunchAdoptsTheIdentifierMostSlotsHold)
{
    // kA has two votes, from slots 0 and 2, and kB has one. The malformed text also stands in two
    // slots and would tie with kA if it were counted.
    putSlot(0, kA, "APP-B");
    putSlot(1, kB, "APP-C");
    putSlot(2, kA, "APP-D");
    putSlot(3, "NOT-AN-IDENTIFIER", "APP-E");
    putSlot(4, "NOT-AN-IDENTIFIER", "APP-F");
    EXPECT_EQ(ReruvEVER::value(), kA);
    // Slots 0 to 2 hold well-formed identifiers of other applications, so slot 3 is the first one
    // this application can claim.
    EXPECT_EQ(slot(3)["DeviceUDID"], Value(kA)) << "a malformed identifier leaves its slot free";
}

TEST_F(DeviceFactsTest, AnOptedOutApplicationGetsZerosFromItsOwnCache)
{
    // Both classes have answered with the same identifier before the opt-out, so the later
    // difference comes from the opt-out alone.
    const std::string id = DeviceUDID::value();
    EXPECT_EQ(RidarEzadAZUZ::value(), id);
    RidarEzadAZUZ::setOptOut(true);
    fd::Error error;
    EXPECT_EQ(RidarEzadAZUZ::valueWithError(&error), std::string(40, '0'));
    EXPECT_EQ(error.domain(), "org.DeviceUDID");
    EXPECT_EQ(error.code(), 1);
    EXPECT_TRUE(error.userInfo()["description"].text().starts_with("Application with unique id "));
    EXPECT_EQ(DeviceUDID::value(), id) << "DeviceUDID keeps its own cache";
    RidarEzadAZUZ::setOptOut(false);
    // Uses the error object that still holds code 1, so code 0 below shows that a successful call
    // clears it.
    EXPECT_EQ(RidarEzadAZUZ::valueWithError(&error), id);
    EXPECT_EQ(error.code(), 0);
    EXPECT_TRUE(DeviceUDID::isWellFormedIdentifier(RidarEzadAZUZ::_generateFreshDeviceUDID()));
}
