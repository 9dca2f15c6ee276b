// Facts about the device and the application for the analytics upload header.
// There is no telephony here: getNOP has no carrier. The MAC address is read
// from the interface the device settings name ("en0" unless configured).
#pragma once

#include "graphics/Geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class MobileAnalyticsDeviceInfo {
public:
    MobileAnalyticsDeviceInfo() = delete;

    // The SIM's mobile country code and network code; nothing without a carrier.
    static std::optional<std::string> getNOP();
    // The main screen in pixels (points x scale).
    static gfx::Size getScreenResolution();
    static std::string getBundleVersion();
    static std::string getBundleIdentifier();
    // "wifi" when the internet connection's status is Wi-Fi, else "".
    static std::string getInternetConnection();
    // The hardware model identifier (uname's machine).
    static std::string platform();
    // The marketing name of a model identifier; unlisted ones come back unchanged.
    static std::string modelType();
    static std::string modelTypeFor(std::string_view platform);
    // "AA:BB:..." of the named interface's Ethernet address; "" when it has none.
    static std::string getMacAddress();
    // Of the file system holding the documents folder, in GiB, rounded.
    static int totalDiskSpace();
    // The machine's memory in bytes, as decimal text.
    static std::string memory();
    // Reads the bundle facts; no output.
    static void printAppInfo();
};

} // namespace tov
