// Fuzzes the devserver's reader of analytics uploads: any body is an upload
// or a refusal, never a crash; an upload has its header and the three arrays.
#include "devserver/AnalyticsCollector.h"

#include <cstdlib>
#include <string_view>

using namespace tov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto upload = devserver::readAnalyticsUpload(std::string_view(reinterpret_cast<const char*>(data), size));
    if (upload && (!(*upload)["he"].isDictionary() || !(*upload)["pr"].isArray() || !(*upload)["ev"].isArray() ||
                   !(*upload)["ex"].isArray()))
        std::abort();
    return 0;
}
