// Device and application facts from the platform layer's device settings,
// bundle facts, uname, interface list and file-system sizes.
#include "analytics/MobileAnalyticsDeviceInfo.h"

#include "analytics/MobileAnalyticsReachability.h"
#include "device/BundleInfo.h"
#include "device/Device.h"
#include "device/SystemFacts.h"
#include "foundation/Paths.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tov {

namespace {

// Gathers facts about the device and the application as static functions that keep no state of
// their own, so they can be called in any order. Values are read from the platform layer at the
// time of the call. Where a fact cannot be had, the result is a neutral value and not an error:
// empty text, 0 or nullopt. modelType passes the identifier from platform on to modelTypeFor,
// which searches the table below.
constexpr std::pair<std::string_view, std::string_view> kModelNames[] = {
    {"iPhone1,1", "iPhone 1G"},     {"iPhone1,2", "iPhone 3G"},     {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},      {"iPod1,1", "iPod Touch 1G"},   {"iPod2,1", "iPod Touch 2G"},
    {"iPod3,1", "iPod Touch 3G"},   {"iPod4,1", "iPod Touch 4G"},   {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2 (WiFi)"},   {"iPad2,2", "iPad 2 (GSM)"},    {"iPad2,3", "iPad 2 (CDMA)"},
    {"i386", "Simulator"},
};

constexpr std::size_t kEthernetAddressLength = 6;

} // namespace

std::optional<std::string> MobileAnalyticsDeviceInfo::getNOP()
{
    // No telephony on this platform, so never a SIM network code.
    return std::nullopt;
}

gfx::Size MobileAnalyticsDeviceInfo::getScreenResolution()
{
    // One snapshot of the settings serves both sides, so width, height and scale belong together:
    // 320 x 480 points at scale 2 give 640 x 960.
    const device::DeviceSettings settings = device::Device::settings();
    return {settings.screenWidth * settings.screenScale, settings.screenHeight * settings.screenScale};
}

std::string MobileAnalyticsDeviceInfo::getBundleVersion()
{
    return device::bundleInfo().version;
}

std::string MobileAnalyticsDeviceInfo::getBundleIdentifier()
{
    return device::bundleInfo().identifier;
}

std::string MobileAnalyticsDeviceInfo::getInternetConnection()
{
    auto reachability = MobileAnalyticsReachability::reachabilityForInternetConnection();
    // No reachability object and every status other than Wi-Fi end in the same empty text.
    if (reachability && reachability->currentReachabilityStatus() == MobileAnalyticsNetworkStatus::ReachableViaWiFi)
        return "wifi";
    return "";
}

std::string MobileAnalyticsDeviceInfo::platform()
{
    return device::kernelFacts().machine;
}

std::string MobileAnalyticsDeviceInfo::modelType()
{
    return modelTypeFor(platform());
}

std::string MobileAnalyticsDeviceInfo::modelTypeFor(std::string_view platform)
{
    // Matches must be exact: "iPad2,1" gives "iPad 2 (WiFi)", while "iPad2,4" is not listed and
    // comes back as it is.
    for (const auto& [identifier, name] : kModelNames) {
        if (identifier == platform)
            return std::string(name);
    }
    return std::string(platform);
}

std::string MobileAnalyticsDeviceInfo::getMacAddress()
{
    const std::string interface = device::Device::settings().macAddressInterface;
    auto interfaces = device::networkInterfaces();
    if (!interfaces)
        return "";
    std::string result;
    for (const device::InterfaceAddress& entry : *interfaces) {
        // An interface can appear once per address family, and only the link entry carries the
        // hardware address.
        if (entry.family != device::AddressFamily::Link || entry.name != interface || entry.loopback ||
            entry.hardwareAddress.size() != kEthernetAddressLength)
            continue;
        std::string text;
        for (std::uint8_t byte : entry.hardwareAddress) {
            // Two hex digits and the terminating null; the padding keeps 0x0A as "0A".
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", byte);
            if (!text.empty())
                text += ':';
            text += digits;
        }
        // The loop goes on after a match, so the last matching entry wins.
        result = std::move(text);
    }
    return result;
}

int MobileAnalyticsDeviceInfo::totalDiskSpace()
{
    auto size = device::fileSystemSize(fd::documentsDirectory());
    if (!size)
        return 0;
    // 64,000,000,000 bytes are 59.6 GiB and give 60. Less than half a GiB gives 0, the same as an
    // unreadable size.
    return static_cast<int>(std::lround(static_cast<double>(size->totalBytes) / (1024.0 * 1024.0 * 1024.0)));
}

std::string MobileAnalyticsDeviceInfo::memory()
{
    return std::to_string(device::physicalMemory());
}

void MobileAnalyticsDeviceInfo::printAppInfo()
{
    (void)device::bundleInfo();
}

} // namespace tov
