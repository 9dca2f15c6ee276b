// The analytics kit's device identifier: the same shared-identifier protocol
// as DeviceUDID (same defaults record, slots, pasteboard type and texts),
// computed by the same code, with a process cache of its own.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <string>

namespace tov {

namespace sec {
class Pasteboard;
}

class RidarEzadAZUZ {
public:
    RidarEzadAZUZ() = delete;

    static std::string value();
    static std::string valueWithError(fd::Error* error);
    static void setOptOut(bool optOut);

    static std::string _generateFreshDeviceUDID();
    static fd::Value _getDictFromPasteboard(const sec::Pasteboard& pasteboard);
    static void _setDict(const fd::Value& dict, sec::Pasteboard& pasteboard);

    static void resetCacheForTesting();
};

} // namespace tov
