// The emulated phone: its system version, model and name, screen and bar
// sizes (settings, so tests may change them), and the identifier for vendor.
//
// Settings are process-wide and guarded; change them at start-up or in a
// test's set-up, not while other threads read them.
#pragma once

#include "foundation/Error.h"

#include <filesystem>
#include <string>

namespace tov::device {

struct DeviceSettings {
    std::string systemVersion = "8.0";
    std::string systemName = "iPhone OS";
    std::string model = "iPhone";
    // Empty: the host's name.
    std::string name;
    // Screen in points, and pixels per point.
    double screenWidth = 320;
    double screenHeight = 568;
    double screenScale = 2;
    double statusBarHeight = 20;
    double navigationBarHeight = 44;
    double tabBarHeight = 49;
    double keyboardHeight = 216;
    // The network interfaces that stand for the Wi-Fi and the cellular link.
    std::string wifiInterface = "en0";
    std::string cellularInterface = "pdp_ip0";
    // The network interface whose hardware address the analytics kit reports.
    std::string macAddressInterface = "en0";
    // Whether the device can keep an application running in the background.
    bool multitaskingSupported = true;
};

class Device {
public:
    static DeviceSettings settings();
    static void setSettings(DeviceSettings settings);
    // Back to the defaults above.
    static void resetSettings();

    static std::string systemVersion();
    static void setSystemVersion(std::string version);
    static std::string systemName();
    static std::string model();
    static std::string name();
    static bool isMultitaskingSupported();

    // This installation's identifier: a UUID (upper-case text form) made on
    // first use and kept in <configuration folder>/identifierForVendor, so that
    // every process of the installation answers the same text.
    static fd::ErrorOr<std::string> identifierForVendor();
    static std::filesystem::path identifierForVendorPath();
};

} // namespace tov::device
