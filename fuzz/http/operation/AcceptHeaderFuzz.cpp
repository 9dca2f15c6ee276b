// Fuzzes the "Accept" parser of the operation library: every media type it
// names is non-empty, has no separator or blank at its ends, and parsing the
// types joined again gives the same set.
#include "http/operation/OpHTTPRequestOperation.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string value(reinterpret_cast<const char*>(data), size);
    auto types = tov::contentTypeSetFromHeaderValue(value);
    if (!types)
        std::abort();
    std::string joined;
    for (const auto& type : *types) {
        if (type.empty() || type.find(',') != std::string::npos || type.find(';') != std::string::npos)
            std::abort();
        if (type.front() == ' ' || type.back() == ' ')
            std::abort();
        joined += type + ",";
    }
    if (tov::contentTypeSetFromHeaderValue(joined) != types)
        std::abort();
    return 0;
}
