// Reading and writing fixed-size integers in either byte order, bounds-checked
// on the read side, for the file formats of this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov::media::bytes {

// These helpers turn integers into bytes and back, most significant byte first (BE) or last (LE).
// The readers return nullopt when the field does not fit in the input, so callers can probe a
// position without checking it first.
inline std::optional<std::uint64_t> readBE(std::string_view in, std::size_t at, int size)
{
    // Subtracting, rather than adding size to at, cannot wrap for a huge at. With 10 bytes, at 4
    // and size 8, 6 remain and the read fails.
    if (at > in.size() || in.size() - at < static_cast<std::size_t>(size))
        return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

inline std::optional<std::uint64_t> readLE(std::string_view in, std::size_t at, int size)
{
    if (at > in.size() || in.size() - at < static_cast<std::size_t>(size))
        return std::nullopt;
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

inline void appendBE(std::string& out, std::uint64_t v, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void appendLE(std::string& out, std::uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace tov::media::bytes
