// Binary property lists: any bytes are read without a crash, and whatever
// reads writes, reads back and writes the same bytes again (bytes, not
// values, are compared, as a NaN never equals itself). Besides the bytes as they
// are, the input also becomes the object area of a list with a well-formed
// offset table and trailer, so the fuzzer reaches the objects at once.
#include "foundation/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(std::string_view bytes)
{
    using tov::fd::PropertyList;
    auto value = PropertyList::parseBinary(bytes);
    if (!value)
        return;
    auto written = PropertyList::serializeBinary(*value);
    if (!written)
        return; // values such as non-finite dates are refused on writing
    auto again = PropertyList::parseBinary(*written);
    if (!again)
        std::abort();
    auto rewritten = PropertyList::serializeBinary(*again);
    if (!rewritten || *rewritten != *written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check({reinterpret_cast<const char*>(data), size});
    if (size < 2)
        return 0;
    std::size_t count = data[0] % 16 + 1;
    if (size < 1 + count)
        return 0;
    std::string objects(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);
    if (objects.empty() || objects.size() > 240)
        return 0;
    std::string list = "bplist00" + objects;
    std::size_t table = list.size();
    for (std::size_t i = 0; i < count; ++i)
        list += static_cast<char>(8 + data[1 + i] % objects.size());
    list += std::string(6, '\0');
    list += '\x01';
    list += '\x01';
    list += std::string(7, '\0') + static_cast<char>(count);
    list += std::string(8, '\0');
    list += std::string(7, '\0') + static_cast<char>(table);
    check(list);
    return 0;
}
