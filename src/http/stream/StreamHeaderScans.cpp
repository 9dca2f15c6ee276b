// Keep-Alive and Content-Range scans.
#include "http/stream/StreamHeaderScans.h"

#include "foundation/Text.h"

#include <charconv>

namespace tov {

namespace {

// The number right after `key` (blanks allowed between).
std::optional<long> numberAfter(const std::string& lower, std::string_view key)
{
    // Only the first match counts. A key that isn't there gives nullopt, so a caller can tell a
    // missing figure from a zero.
    std::size_t at = lower.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t start = at + key.size();
    while (start < lower.size() && lower[start] == ' ')
        ++start;
    long value = 0;
    // Parsing stops at the first character that isn't part of a number, so "timeout=15, max=100"
    // gives 15 for the first key and 100 for the second. No digits, or a number too large for a
    // long, gives nullopt.
    auto [end, ec] = std::from_chars(lower.data() + start, lower.data() + lower.size(), value);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

KeepAliveFigures scanKeepAlive(std::string_view value)
{
    std::string lower = fd::text::asciiLowercase(value);
    return {numberAfter(lower, "timeout="), numberAfter(lower, "max=")};
}

std::optional<std::uint64_t> contentRangeStart(std::string_view value)
{
    value = fd::text::trim(value, fd::text::CharacterSet::Whitespace);
    if (value.size() < 5 || !fd::text::caseInsensitiveEquals(value.substr(0, 5), "bytes"))
        return std::nullopt;
    value.remove_prefix(5);
    value = fd::text::trim(value, fd::text::CharacterSet::Whitespace);
    std::uint64_t start = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (ec != std::errc() || end == value.data() + value.size() || *end != '-')
        return std::nullopt;
    return start;
}

} // namespace tov
