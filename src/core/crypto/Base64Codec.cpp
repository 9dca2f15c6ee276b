// The strict codec's eighteen entry points, all through baseEncode and baseDecode.
#include "core/crypto/Base64Codec.h"

namespace tov {

namespace fb = fd::base64;

namespace {

using Bytes = Base64Codec::Bytes;

// A missing result passes through unchanged, so the string entry points fail exactly when their
// byte counterparts do.
std::optional<std::string> asText(std::optional<Bytes> bytes)
{
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Text inputs are taken as ASCII; any other character refuses the whole text.
bool isAscii(std::string_view text)
{
    for (char c : text) {
        // char may be signed, and without the cast bytes from 0x80 up would be negative and pass
        // as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// Writes into the caller's buffer and returns the number of characters written. 0 stands for empty
// input, a missing buffer and an encoder error alike, so callers cannot tell these apart.
std::size_t Base64Codec::baseEncode(const void* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
                                    std::string_view charset, Padding padded)
{
    if (!srcBytes || srcLen == 0 || !destBytes || destLen == 0)
        return 0;
    auto n = fb::encode(std::span(static_cast<const std::uint8_t*>(srcBytes), srcLen),
                        std::span(destBytes, destLen), charset, padded);
    return n.value_or(0);
}

// The counterpart for decoding, with the same convention: a result of 0 covers both refused input
// and input that holds no bytes.
std::size_t Base64Codec::baseDecode(const void* srcBytes, std::size_t srcLen, std::uint8_t* destBytes,
                                    std::size_t destLen, const DecodeTable& charset, PaddingRule requirePadding)
{
    if (!srcBytes || srcLen == 0 || !destBytes || destLen == 0)
        return 0;
    auto n = fb::decode(std::span(static_cast<const std::uint8_t*>(srcBytes), srcLen),
                        std::span(destBytes, destLen), charset, requirePadding);
    return n.value_or(0);
}

std::optional<Bytes> Base64Codec::baseEncode(const void* bytes, std::size_t length, std::string_view charset,
                                             Padding padded)
{
    // The buffer is sized before encoding: 4 bytes take 8 characters with padding and 6 without.
    // The padding choice must therefore be the same one passed to the encoder.
    std::string out(fb::encodedLength(length, padded), '\0');
    const std::size_t n = baseEncode(bytes, length, out.data(), out.size(), charset, padded);
    // Empty input ends here as nothing, since the buffer form returns 0 for it.
    if (n == 0)
        return std::nullopt;
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<Bytes> Base64Codec::baseDecode(const void* bytes, std::size_t length, const DecodeTable& charset,
                                             PaddingRule requirePadding)
{
    // This size is an upper bound, because the exact count is known only after decoding. Four
    // characters can hold three bytes, yet "QQ==" holds one, so the buffer is cut to the real
    // count afterwards.
    Bytes out(fb::maxDecodedLength(length));
    const std::size_t n = baseDecode(bytes, length, out.data(), out.size(), charset, requirePadding);
    if (n == 0)
        return std::nullopt;
    out.resize(n);
    return out;
}

std::optional<Bytes> Base64Codec::encodeData(Data data)
{
    return encodeBytes(data.data(), data.size());
}

std::optional<Bytes> Base64Codec::decodeData(Data data)
{
    return decodeBytes(data.data(), data.size());
}

std::optional<Bytes> Base64Codec::encodeBytes(const void* bytes, std::size_t length)
{
    // Padding is written because decodeBytes demands it; the two must stay in step for a round
    // trip to work.
    return baseEncode(bytes, length, fb::kStandardAlphabet, Padding::Written);
}

std::optional<Bytes> Base64Codec::decodeBytes(const void* bytes, std::size_t length)
{
    // "QQ==" decodes here, while "QQ" without its padding is refused.
    return baseDecode(bytes, length, fb::kStandardDecodeTable, PaddingRule::Required);
}

std::optional<std::string> Base64Codec::stringByEncodingData(Data data)
{
    return asText(encodeData(data));
}

std::optional<std::string> Base64Codec::stringByEncodingBytes(const void* bytes, std::size_t length)
{
    return asText(encodeBytes(bytes, length));
}

std::optional<Bytes> Base64Codec::decodeString(std::string_view text)
{
    if (!isAscii(text))
        return std::nullopt;
    // Pointer and size are passed together, so the text needs no terminating zero.
    return decodeBytes(text.data(), text.size());
}

std::optional<Bytes> Base64Codec::webSafeEncodeData(Data data, Padding padded)
{
    return webSafeEncodeBytes(data.data(), data.size(), padded);
}

std::optional<Bytes> Base64Codec::webSafeDecodeData(Data data)
{
    return webSafeDecodeBytes(data.data(), data.size());
}

std::optional<Bytes> Base64Codec::webSafeEncodeBytes(const void* bytes, std::size_t length, Padding padded)
{
    // The web-safe alphabet uses "-" and "_" where the standard one has "+" and "/", so its output
    // must be read back by the web-safe decoders.
    return baseEncode(bytes, length, fb::kWebSafeAlphabet, padded);
}

std::optional<Bytes> Base64Codec::webSafeDecodeBytes(const void* bytes, std::size_t length)
{
    // Padding is optional here because the encoder above lets its caller leave it out: "QQ" and
    // "QQ==" both give the single byte 0x41.
    return baseDecode(bytes, length, fb::kWebSafeDecodeTable, PaddingRule::Optional);
}

std::optional<std::string> Base64Codec::stringByWebSafeEncodingData(Data data, Padding padded)
{
    return asText(webSafeEncodeData(data, padded));
}

std::optional<std::string> Base64Codec::stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                     Padding padded)
{
    return asText(webSafeEncodeBytes(bytes, length, padded));
}

std::optional<Bytes> Base64Codec::webSafeDecodeString(std::string_view text)
{
    // Checked before decoding, as in decodeString, so both text decoders refuse the same
    // characters outside ASCII.
    if (!isAscii(text))
        return std::nullopt;
    return webSafeDecodeBytes(text.data(), text.size());
}

} // namespace tov
