// Byte-buffer helpers of the XMPP library: digests, hexadecimal and base64
// text, and the image type of a buffer. The base64 decoder is lenient, as
// login challenges need: it skips what is not base64 and stops at "=".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

struct NSDataXMPP {
    using Bytes = std::vector<std::uint8_t>;
    using View = std::span<const std::uint8_t>;

    static View bytesOf(std::string_view text)
    {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    // 16 bytes.
    static Bytes xmpp_md5Digest(View bytes);
    // 20 bytes.
    static Bytes xmpp_sha1Digest(View bytes);
    // Two lower-case digits per byte.
    static std::string xmpp_hexStringValue(View bytes);
    // The standard alphabet with "=" padding and no line breaks.
    static std::string xmpp_base64Encoded(View bytes);
    // Characters of the alphabet are taken four at a time (three bytes);
    // others are skipped. The first "=" ends the text: after one, two or
    // three characters of a group it gives one, one or two bytes. A last
    // group cut short without "=" gives nothing.
    static Bytes xmpp_base64Decoded(View text);
    static Bytes xmpp_base64Decoded(std::string_view text) { return xmpp_base64Decoded(bytesOf(text)); }
    // At least 5 bytes starting 89 50 4E 47 / FF D8 FF E0.
    static bool xmpp_isPNG(View bytes);
    static bool xmpp_isJPEG(View bytes);
    // "image/png", "image/jpeg" or nothing.
    static std::optional<std::string> xmpp_imageType(View bytes);

    // The older names of the first five.
    static Bytes md5Digest(View bytes) { return xmpp_md5Digest(bytes); }
    static Bytes sha1Digest(View bytes) { return xmpp_sha1Digest(bytes); }
    static std::string hexStringValue(View bytes) { return xmpp_hexStringValue(bytes); }
    static std::string base64Encoded(View bytes) { return xmpp_base64Encoded(bytes); }
    static Bytes base64Decoded(View text) { return xmpp_base64Decoded(text); }
};

} // namespace tov
