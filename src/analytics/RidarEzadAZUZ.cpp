// The analytics kit's identifier over the shared protocol's implementation.
#include "analytics/RidarEzadAZUZ.h"

#include "core/session/DeviceUDID.h"

namespace tov {

namespace {

// Forwards its calls to DeviceUDID, handing the value, opt-out and reset calls a cache of its own,
// so the protocol is shared but the cached state is not.
DeviceUDID::Cache& cache()
{
    // Built once, on the first call, even when several threads arrive together; later calls return
    // the same object.
    static DeviceUDID::Cache shared;
    return shared;
}

} // namespace

std::string RidarEzadAZUZ::value()
{
    return valueWithError(nullptr);
}

std::string RidarEzadAZUZ::valueWithError(fd::Error* error)
{
    return DeviceUDID::valueWithError(error, cache());
}

void RidarEzadAZUZ::setOptOut(bool optOut)
{
    DeviceUDID::setOptOut(optOut, cache());
}

std::string RidarEzadAZUZ::_generateFreshDeviceUDID()
{
    return DeviceUDID::_generateFreshDeviceUDID();
}

fd::Value RidarEzadAZUZ::_getDictFromPasteboard(const sec::Pasteboard& pasteboard)
{
    return DeviceUDID::_getDictFromPasteboard(pasteboard);
}

void RidarEzadAZUZ::_setDict(const fd::Value& dict, sec::Pasteboard& pasteboard)
{
    DeviceUDID::_setDict(dict, pasteboard);
}

void RidarEzadAZUZ::resetCacheForTesting()
{
    DeviceUDID::resetCacheForTesting(cache());
}

} // namespace tov
