// Fuzzes the log store's gzip reader: any bytes give bytes or nothing, never
// a crash; what it reads compresses and reads back the same.
#include "analytics/MobileAnalyticsLogManager.h"

#include <cstdlib>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto inflated = MobileAnalyticsLogManager::gzipInflate({data, size});
    if (!inflated)
        return 0;
    auto again = MobileAnalyticsLogManager::gzipDeflate(*inflated);
    if (!again || MobileAnalyticsLogManager::gzipInflate(*again) != *inflated)
        std::abort();
    return 0;
}
