// Fuzzes the reading of the statistics log file: whatever it holds, the
// records rebuilt from it write a stored form that rebuilds to itself.
#include "push/channel/PushChannelStatisticsManager.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fd::Value log = PushChannelStatisticsManager::logDataFromBytes(bytes);
    if (!log.isArray())
        std::abort();
    for (const fd::Ref<Behavior>& record : PushChannelStatisticsManager::restoreActions(log)) {
        fd::Value stored = record->toDictionary();
        fd::Ref<Behavior> again = Behavior::fromCache(stored);
        if (!again || again->toDictionary() != stored || again->type != 2)
            std::abort();
    }
    return 0;
}
