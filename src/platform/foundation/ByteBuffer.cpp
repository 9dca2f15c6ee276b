// Growth toward a limit.
#include "foundation/ByteBuffer.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace tov::fd {

void appendWithin(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes, std::uint64_t limit)
{
    const std::size_t needed = buffer.size() + bytes.size();
    if (needed > buffer.capacity()) {
        const std::size_t most =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
        std::size_t room = std::max(needed, buffer.capacity() * 2);
        // The copy into a room past half the limit would hold more than the limit with the old one.
        if (room > most / 2)
            room = std::max(needed, most);
        buffer.reserve(room);
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

} // namespace tov::fd
