// The push-channel kit's toolbox: its bundle configuration
// ("PushChannelConfig.plist"), the settings store (a copy of it in Documents,
// "settings.plist", that also keeps the kit's state), MD5, the clock, the
// first-launch test, the statistics switch and the network type.
//
// Settings of this machine (fd::Settings) replace what the kit fixed at build
// time: the REST base used when the configuration has no "PUSH_HOST", the
// statistics address and the salt of the request code.
//
// The store has no lock: every writer runs on the main thread; other threads
// only read, and each write replaces the file atomically.
#pragma once

#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

inline constexpr std::string_view kPushChannelConfigName = "PushChannelConfig";
inline constexpr std::string_view kPushChannelSettingsName = "settings";

inline constexpr std::string_view kPushRestBaseKey = "push.channel.restBase";
inline constexpr std::string_view kPushStatisticsUrlKey = "push.channel.statisticsUrl";
inline constexpr std::string_view kPushVcodeSaltKey = "push.channel.vcodeSalt";
inline constexpr std::string_view kDefaultPushRestBase = "https://channel.push.tov.example";
inline constexpr std::string_view kDefaultPushStatisticsUrl = "https://stats.push.tov.example/pushlog";
inline constexpr std::string_view kDefaultPushVcodeSalt = "qmtz";

class PushChannelUtility {
public:
    PushChannelUtility() = delete;

    // nil, the null marker or the empty text.
    static bool isEmptyString(const fd::Value& value);
    // A text as it is, a number in its printed form; nothing for other values.
    static std::optional<std::string> textOf(const fd::Value& value);
    // The configuration's "DEBUG", read from the file at each call.
    static bool isDebugMode();
    // 2 when the configuration's "PRODUCTION_MODE" is true, else 1.
    static int getProductionMode();
    // Lower-case hex MD5 of the text's bytes up to its first zero byte.
    static std::string md5(std::string_view text);

    // A key of the bundle resource "<name>.plist"; nil when it or the key is missing.
    static fd::Value getBundlePlist(std::string_view name, std::string_view attribute);
    // A key of "<name>.plist" in Documents; nil when the file, a dictionary in
    // it, or the key is missing.
    static fd::Value getPlist(std::string_view name, std::string_view attribute);
    // Sets the key (nil stored as the empty text) and rewrites the file
    // atomically, readable by this user only. A file that is missing or not a
    // dictionary takes no writes. False only when no path could be formed.
    static bool setPlist(std::string_view name, std::string_view attribute, const fd::Value& value);
    // Creates "<name>.plist" in Documents as a copy of the configuration unless it exists.
    static void copyPlistToDocuments(std::string_view name);

    // Local wall-clock seconds: Unix time shifted by the zone's current
    // offset from GMT, truncated toward zero.
    static std::int64_t getCurrentSenconds();

    // True once for each new bundle version.
    static bool isFirstLaunch();
    static bool isFirstLaunch(std::string_view bundleVersion);

    static void enableStats();
    static void disableStats();
    static bool isEnableStats();

    static bool isWIFIEnabled();
    // Also true on Wi-Fi: ask isWIFIEnabled first.
    static bool is3GEnabled();

    // The machine's settings (see above), with their defaults.
    static std::string restBaseUrl();
    static std::string statisticsUrl();
    static std::string vcodeSalt();

    // An "http://" or "https://" address with a host: one a request can be made for.
    static bool isLoadableURL(std::string_view url);

    // printf-style line in the platform log, only in debug mode.
    static void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

} // namespace tov
