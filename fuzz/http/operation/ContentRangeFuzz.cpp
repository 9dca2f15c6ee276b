// Fuzzes the "Content-Range" parser: a range it reads starts at 0 or later
// and names a complete length of -1 or more.
#include "http/operation/OpHTTPRequestOperation.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto range = tov::contentRangeFromHeaderValue(std::string_view(reinterpret_cast<const char*>(data), size));
    if (range && (range->first < 0 || range->total < -1))
        std::abort();
    return 0;
}
