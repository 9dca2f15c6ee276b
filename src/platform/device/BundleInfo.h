// The application's bundle facts, fixed when the program is built.
#pragma once

#include <string>

namespace tov::device {

struct BundleInfo {
    std::string identifier;   // "CFBundleIdentifier"
    std::string version;      // "CFBundleVersion"
    std::string shortVersion; // "CFBundleShortVersionString"
    std::string displayName;  // "CFBundleDisplayName"
};

const BundleInfo& bundleInfo();

} // namespace tov::device
