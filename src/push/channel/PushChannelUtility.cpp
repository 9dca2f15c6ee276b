// Configuration, settings store, clock, switches and network type of the push-channel kit.
#include "push/channel/PushChannelUtility.h"

#include "device/BundleInfo.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaults.h"
#include "http/Reachability.h"
#include "security/Digest.h"

#include <cmath>
#include <cstdarg>
#include <ctime>
#include <optional>

namespace tov {

namespace {

// Reads fixed switches from a property list in the bundle, keeps changeable state in a copy under
// Documents, and answers questions about clock, launches, network and addresses. Both lists are
// read through readDictionary at the moment of the call, and no contents are cached here.
// copyPlistToDocuments has to run before the first setPlist, because a write only changes a
// dictionary that is already on disk. The first-launch state lives apart from both lists, in the
// user defaults.
constexpr std::string_view kStatsSwitchKey = "stats_switch";
constexpr std::string_view kOldVersionKey = "pushchannel_app_version_old";
constexpr std::string_view kEverLaunchedKey = "pushchannel_everLaunched";
// The store keeps tokens and tickets: this user only.
constexpr mode_t kSettingsMode = 0600;

// The extension is added here, so callers pass "settings" and not "settings.plist". Nothing comes
// back when the folder is unknown or the name is empty.
std::optional<std::filesystem::path> documentsFile(std::string_view name)
{
    std::filesystem::path folder = fd::documentsDirectory();
    if (folder.empty() || name.empty())
        return std::nullopt;
    return folder / (std::string(name) + ".plist");
}

// The dictionary a property-list file holds; nil when it is missing or holds something else.
fd::Value readDictionary(const std::filesystem::path& path)
{
    fd::ErrorOr<fd::Value> value = fd::PropertyList::readFromFile(path);
    if (!value || !value->isDictionary())
        return {};
    return std::move(*value);
}

// A null reference counts as unreachable; every status other than NotReachable counts as
// reachable, whatever the kind of link.
bool reachable(const fd::Ref<Reachability>& reachability)
{
    return reachability && reachability->currentReachabilityStatus() != ReachabilityStatus::NotReachable;
}

} // namespace

bool PushChannelUtility::isEmptyString(const fd::Value& value)
{
    return value.isNilOrNull() || (value.isText() && value.text().empty());
}

bool PushChannelUtility::isDebugMode()
{
    return getBundlePlist(kPushChannelConfigName, "DEBUG").boolValue();
}

std::optional<std::string> PushChannelUtility::textOf(const fd::Value& value)
{
    if (value.isText())
        return std::string(value.text());
    if (value.isNumber())
        return value.stringValue();
    return std::nullopt;
}

int PushChannelUtility::getProductionMode()
{
    return getBundlePlist(kPushChannelConfigName, "PRODUCTION_MODE").boolValue() ? 2 : 1;
}

std::string PushChannelUtility::md5(std::string_view text)
{
    // Without a zero byte find returns npos, and substr(0, npos) keeps the whole text.
    std::size_t zero = text.find('\0');
    return sec::hexDigest(sec::DigestAlgorithm::MD5, text.substr(0, zero));
}

fd::Value PushChannelUtility::getBundlePlist(std::string_view name, std::string_view attribute)
{
    std::optional<std::filesystem::path> path = fd::resourcePath(name, "plist");
    if (!path)
        return {};
    return readDictionary(*path)[attribute];
}

fd::Value PushChannelUtility::getPlist(std::string_view name, std::string_view attribute)
{
    std::optional<std::filesystem::path> path = documentsFile(name);
    if (!path)
        return {};
    return readDictionary(*path)[attribute];
}

// Reads the whole dictionary, changes one key and writes everything back. Two overlapping writers
// would therefore lose one of the changes, which is why writers stay on one thread.
bool PushChannelUtility::setPlist(std::string_view name, std::string_view attribute, const fd::Value& value)
{
    std::optional<std::filesystem::path> path = documentsFile(name);
    if (!path)
        return false;
    fd::Value stored = readDictionary(*path);
    // No file is created here. One holding just this key would make copyPlistToDocuments skip its
    // copy, and the configuration's other keys would be absent from the store.
    if (!stored.isDictionary())
        return true;
    fd::DictionaryBuilder changed(stored);
    // A property list cannot hold a null, so a cleared key stays as empty text; isEmptyString
    // reports both alike.
    changed.set(attribute, value.isNilOrNull() ? fd::Value("") : value);
    // A failed write is only logged and the result is still true, so true does not prove that the
    // value reached the disk.
    if (fd::ErrorOr<void> written = fd::PropertyList::writeToFile(*path, changed.build(), kSettingsMode); !written)
        debugLog("write %s failed: %s", path->c_str(), written.error().localizedDescription().c_str());
    return true;
}

void PushChannelUtility::copyPlistToDocuments(std::string_view name)
{
    std::optional<std::filesystem::path> path = documentsFile(name);
    // An existing store is left alone, so state saved by earlier runs survives.
    if (!path || fd::fileExists(*path))
        return;
    std::optional<std::filesystem::path> config = fd::resourcePath(kPushChannelConfigName, "plist");
    if (!config) {
        debugLog("PushChannelConfig.plist is not exists, please check!");
        return;
    }
    // If the configuration cannot be read no store appears, and later setPlist calls change
    // nothing.
    fd::ErrorOr<std::string> bytes = fd::readFile(*config);
    if (bytes)
        (void)fd::saveFile(*path, std::move(*bytes), kSettingsMode);
}

std::int64_t PushChannelUtility::getCurrentSenconds()
{
    double now = fd::Date::now().secondsSince1970;
    // Rounding down differs from the cast in the return line only before 1970: -0.5 gives -1 here
    // and 0 there.
    std::time_t whole = static_cast<std::time_t>(std::floor(now));
    std::tm local{};
    // localtime_r, unlike localtime, need not reread the time zone, so a zone changed while
    // running is picked up by this call.
    tzset();
    localtime_r(&whole, &local);
    // tm_gmtoff is seconds east of GMT with daylight saving included: at two hours east it is
    // 7200, and 1000 becomes 8200.
    return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

bool PushChannelUtility::isFirstLaunch()
{
    return isFirstLaunch(device::bundleInfo().version);
}

// Works with two stored values: the last version seen and a launched mark. A different version, a
// downgrade included, clears the mark, so this call answers true and sets it; the next call with
// the same version finds it set and answers false.
bool PushChannelUtility::isFirstLaunch(std::string_view bundleVersion)
{
    fd::Ref<fd::UserDefaults> defaults = fd::UserDefaults::standard();
    std::optional<std::string> oldVersion = defaults->text(kOldVersionKey);
    std::string current(bundleVersion);
    fd::logDebug("cur ver: %s, old ver: %s", current.c_str(), oldVersion ? oldVersion->c_str() : "(null)");
    // An empty optional is unequal to every string, so the very first run takes this branch too.
    if (oldVersion != current) {
        (void)defaults->set(kEverLaunchedKey, false);
        (void)defaults->set(kOldVersionKey, current);
    }
    if (defaults->boolean(kEverLaunchedKey)) {
        (void)defaults->synchronize();
        return false;
    }
    (void)defaults->set(kEverLaunchedKey, true);
    (void)defaults->synchronize();
    return true;
}

// Needs the store file to exist: otherwise setPlist drops the change and isEnableStats stays
// false.
void PushChannelUtility::enableStats()
{
    setPlist(kPushChannelSettingsName, kStatsSwitchKey, "YES");
}

void PushChannelUtility::disableStats()
{
    setPlist(kPushChannelSettingsName, kStatsSwitchKey, "NO");
}

bool PushChannelUtility::isEnableStats()
{
    fd::Value value = getPlist(kPushChannelSettingsName, kStatsSwitchKey);
    // Only the exact text "YES" means on; a missing store, a missing key or a value that is not
    // text means off.
    return value.isText() && value.text() == "YES";
}

bool PushChannelUtility::isWIFIEnabled()
{
    return reachable(Reachability::reachabilityForLocalWiFi());
}

bool PushChannelUtility::is3GEnabled()
{
    return reachable(Reachability::reachabilityForInternetConnection());
}

std::string PushChannelUtility::restBaseUrl()
{
    return fd::Settings::shared().string(kPushRestBaseKey, kDefaultPushRestBase);
}

std::string PushChannelUtility::statisticsUrl()
{
    return fd::Settings::shared().string(kPushStatisticsUrlKey, kDefaultPushStatisticsUrl);
}

std::string PushChannelUtility::vcodeSalt()
{
    return fd::Settings::shared().string(kPushVcodeSaltKey, kDefaultPushVcodeSalt);
}

bool PushChannelUtility::isLoadableURL(std::string_view url)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!url.starts_with(scheme))
            continue;
        std::string_view rest = url.substr(scheme.size());
        std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
        return !host.empty() && host.find_first_of(" \t\r\n") == std::string_view::npos;
    }
    return false;
}

void PushChannelUtility::debugLog(const char* format, ...)
{
    // isDebugMode and the property-list reading below it must not log through this method, or the
    // two would call each other without end.
    if (!isDebugMode())
        return;
    va_list args;
    va_start(args, format);
    fd::logv(format, args);
    va_end(args);
}

} // namespace tov
