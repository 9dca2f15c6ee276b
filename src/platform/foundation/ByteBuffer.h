// Growing a byte buffer that has a most it may hold (a response body under
// its cap) without the doubling that would, near that most, hold an old copy
// and a new one larger than it at the same time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tov::fd {

// Appends the bytes. The room doubles while it stays within half of `limit`
// and then becomes `limit` at once, so no growth holds more than `limit`
// bytes of old and new copy together; past `limit` it takes what the bytes
// need.
void appendWithin(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes, std::uint64_t limit);

} // namespace tov::fd
