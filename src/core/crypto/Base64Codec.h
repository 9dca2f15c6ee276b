// Strict Base64 with the standard and the web-safe alphabet (RFC 4648
// sections 4 and 5). Every failure gives nothing, never a partial result, and
// empty input gives nothing as well. Text inputs must be ASCII.
//
// The same codec is also reachable as `Base64` (Base64.h).
#pragma once

#include "foundation/Base64.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

class Base64Codec {
public:
    Base64Codec() = delete;

    using Bytes = std::vector<std::uint8_t>;
    using Data = std::span<const std::uint8_t>;
    using Padding = fd::base64::Padding;
    using PaddingRule = fd::base64::PaddingRule;
    using DecodeTable = fd::base64::DecodeTable;

    // Standard alphabet; encoders pad, decoders require padding.
    static std::optional<Bytes> encodeData(Data data);
    static std::optional<Bytes> decodeData(Data data);
    static std::optional<Bytes> encodeBytes(const void* bytes, std::size_t length);
    static std::optional<Bytes> decodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> stringByEncodingData(Data data);
    static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);
    static std::optional<Bytes> decodeString(std::string_view text);

    // Web-safe alphabet; padding as asked when encoding, optional when decoding.
    static std::optional<Bytes> webSafeEncodeData(Data data, Padding padded);
    static std::optional<Bytes> webSafeDecodeData(Data data);
    static std::optional<Bytes> webSafeEncodeBytes(const void* bytes, std::size_t length, Padding padded);
    static std::optional<Bytes> webSafeDecodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> stringByWebSafeEncodingData(Data data, Padding padded);
    static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                   Padding padded);
    static std::optional<Bytes> webSafeDecodeString(std::string_view text);

    // Any alphabet (64 characters) and decode table (fd::base64::makeDecodeTable).
    static std::optional<Bytes> baseEncode(const void* bytes, std::size_t length, std::string_view charset,
                                           Padding padded);
    static std::optional<Bytes> baseDecode(const void* bytes, std::size_t length, const DecodeTable& charset,
                                           PaddingRule requirePadding);
    // Into a caller's buffer: the count written, 0 for failure (empty input,
    // no buffer, too small a buffer, malformed input).
    static std::size_t baseEncode(const void* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
                                  std::string_view charset, Padding padded);
    static std::size_t baseDecode(const void* srcBytes, std::size_t srcLen, std::uint8_t* destBytes,
                                  std::size_t destLen, const DecodeTable& charset, PaddingRule requirePadding);
};

} // namespace tov
