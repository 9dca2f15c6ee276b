// Binary property lists: any bytes are read without a crash, and whatever
// reads writes and reads back to the same value.
#include "foundation/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tov::fd::PropertyList;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = PropertyList::parseBinary(bytes);
    if (!value)
        return 0;
    auto written = PropertyList::serializeBinary(*value);
    if (!written)
        return 0; // doubles such as NaN dates are refused on writing
    auto again = PropertyList::parseBinary(*written);
    if (!again || !(*again == *value))
        std::abort();
    return 0;
}
