// The analytics kit's device identifier and MAC address, each kept as a
// keyed archive in a keychain item (service and account equal, accessible
// after the first unlock) and recomputed when the item is missing, unreadable
// or, for the identifier, not 40 lower-case hexadecimal digits.
#pragma once

#include <string>

namespace tov {

inline constexpr const char* kReruvEVERIdentifierItem = "ridarezadazuz";
inline constexpr const char* kReruvEVERMacAddressItem = "analyticsmacaddress";

class ReruvEVER {
public:
    ReruvEVER() = delete;

    // The identifier (RidarEzadAZUZ) as the keychain keeps it.
    static std::string value();
    // The MAC address (MobileAnalyticsDeviceInfo::getMacAddress) as the keychain keeps it; may be "".
    static std::string macAddress();
};

} // namespace tov
