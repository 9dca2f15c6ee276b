// Keychain-kept identifier and MAC address.
#include "analytics/ReruvEVER.h"

#include "analytics/MobileAnalyticsDeviceInfo.h"
#include "analytics/RidarEzadAZUZ.h"
#include "core/session/DeviceUDID.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "security/Keychain.h"

namespace tov {

namespace {

struct KeptValue {
    const char* item;
    const char* logName; // in the unarchiving failure's line
    std::string (*source)();
    bool (*acceptable)(std::string_view);
};

// The item's text when it is one the caller accepts; otherwise the source's,
// stored afresh (a failure to store shows only as a new computation later).
std::string keptValue(const KeptValue& kept)
{
    sec::Keychain keychain;
    const sec::KeychainQuery query{kept.item, kept.item, {}};
    if (auto found = keychain.find(query)) {
        auto value = fd::KeyedUnarchiver::unarchive(found->data);
        if (!value)
            fd::logWarning("Unarchive of %s failed: %s", kept.logName, value.error().description().c_str());
        else if (value->isText() && !value->text().empty() && kept.acceptable(value->text()))
            return std::string(value->text());
    }
    std::string fresh = kept.source();
    (void)keychain.remove(query);
    if (auto archive = fd::KeyedArchiver::archivedData(fd::Value(fresh))) {
        (void)keychain.add(sec::KeychainItem{kept.item, kept.item, {}, sec::KeychainAccessibility::AfterFirstUnlock,
                                             std::move(*archive)});
    }
    return fresh;
}

} // namespace

std::string ReruvEVER::value()
{
    return keptValue({kReruvEVERIdentifierItem, "analyticsudid", &RidarEzadAZUZ::value,
                      &DeviceUDID::isWellFormedIdentifier});
}

std::string ReruvEVER::macAddress()
{
    return keptValue({kReruvEVERMacAddressItem, "analyticsmac", &MobileAnalyticsDeviceInfo::getMacAddress,
                      [](std::string_view) { return true; }});
}

} // namespace tov
