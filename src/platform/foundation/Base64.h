// Base64 (RFC 4648) over any 64-character alphabet: an encoder and a strict
// decoder, both into a caller's buffer or into new storage.
//
// Decoding skips the blanks 9-13, 32, 160 and 255 anywhere, stops at a NUL
// byte, and refuses any other byte outside the alphabet, padding that is cut
// short or followed by anything but blanks, and a last character whose unused
// low bits are not zero (so every accepted text is the one encoding of its bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::fd::base64 {

inline constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kWebSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr char kPad = '=';

// Maps each byte to its value 0-63 in an alphabet, every other byte to kInvalid.
using DecodeTable = std::array<std::uint8_t, 256>;
inline constexpr std::uint8_t kInvalid = 99;

constexpr DecodeTable makeDecodeTable(std::string_view alphabet)
{
    DecodeTable table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < alphabet.size() && i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

inline constexpr DecodeTable kStandardDecodeTable = makeDecodeTable(kStandardAlphabet);
inline constexpr DecodeTable kWebSafeDecodeTable = makeDecodeTable(kWebSafeAlphabet);

enum class Padding { Omitted, Written };
enum class PaddingRule { Optional, Required };

// Characters that `byteCount` bytes encode to.
constexpr std::size_t encodedLength(std::size_t byteCount, Padding padding)
{
    const std::size_t bare = (8 * byteCount + 5) / 6;
    return padding == Padding::Written ? (bare + 3) / 4 * 4 : bare;
}

// The most bytes that `charCount` characters can decode to.
constexpr std::size_t maxDecodedLength(std::size_t charCount)
{
    return (charCount + 3) / 4 * 3;
}

// Writes the encoding of `in` to `out`; the count written, or nothing when
// `out` is shorter than encodedLength() or the alphabet is not 64 characters.
std::optional<std::size_t> encode(std::span<const std::uint8_t> in, std::span<char> out, std::string_view alphabet,
                                  Padding padding);
std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet = kStandardAlphabet,
                   Padding padding = Padding::Written);
void appendEncoded(std::span<const std::uint8_t> in, std::string& out, std::string_view alphabet = kStandardAlphabet,
                   Padding padding = Padding::Written);

// Decodes `in` into `out`; the count of bytes, or nothing for malformed input
// or when `out` is too short (maxDecodedLength() of the input always suffices).
// Input that holds only blanks decodes to zero bytes.
std::optional<std::size_t> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                  const DecodeTable& table, PaddingRule rule);
std::optional<std::vector<std::uint8_t>> decode(std::string_view in, const DecodeTable& table = kStandardDecodeTable,
                                                PaddingRule rule = PaddingRule::Required);

} // namespace tov::fd::base64
