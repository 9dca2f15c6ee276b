// Hex and byte-string helpers for the security tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::sec::test {

// Turns bytes into lower-case hex and back, and views text as bytes, so the tests can keep keys
// and expected output as string literals.
inline std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

inline std::vector<std::uint8_t> unhexBytes(std::string_view text)
{
    // Takes hex digits only. Setting bit 0x20 lower-cases a letter, so 'A' and 'a' both give 10.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<std::uint8_t> out;
    // Works in pairs; an odd last digit is left out.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

// Raw bytes in a string, for tables that mix text and binary.
inline std::string unhex(std::string_view text)
{
    auto b = unhexBytes(text);
    return std::string(b.begin(), b.end());
}

inline std::string rep(unsigned byte, std::size_t count)
{
    return std::string(count, static_cast<char>(byte));
}

// A view only: the text must outlive the span.
inline std::span<const std::uint8_t> bytesOf(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace tov::sec::test
