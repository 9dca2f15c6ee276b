// Reading figures out of response header values: a "Keep-Alive" field's
// time-out and maximum, and the first byte of a "Content-Range".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tov {

struct KeepAliveFigures {
    std::optional<long> timeout;
    std::optional<long> max;
};

// "timeout=15, max=100" (names in any case, in any order).
KeepAliveFigures scanKeepAlive(std::string_view value);
// The first byte position of "bytes START-END/TOTAL"; nullopt for anything else.
std::optional<std::uint64_t> contentRangeStart(std::string_view value);

} // namespace tov
