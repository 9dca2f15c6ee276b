// Byte-buffer helpers over the security layer's digests and the foundation's base64.
#include "xmpp/auth/NSDataXMPP.h"

#include "foundation/Base64.h"
#include "security/Digest.h"

namespace tov {

// Wraps digest, hex and base64 calls for byte buffers, and adds a forgiving base64 decoder and a
// check of leading bytes for image types. The functions keep no state.
NSDataXMPP::Bytes NSDataXMPP::xmpp_md5Digest(View bytes)
{
    return sec::digest(sec::DigestAlgorithm::MD5, bytes);
}

NSDataXMPP::Bytes NSDataXMPP::xmpp_sha1Digest(View bytes)
{
    return sec::digest(sec::DigestAlgorithm::SHA1, bytes);
}

std::string NSDataXMPP::xmpp_hexStringValue(View bytes)
{
    return sec::toHex(bytes);
}

std::string NSDataXMPP::xmpp_base64Encoded(View bytes)
{
    return fd::base64::encode(bytes);
}

NSDataXMPP::Bytes NSDataXMPP::xmpp_base64Decoded(View text)
{
    Bytes out;
    // Room for the full groups plus a tail of up to two bytes, so the buffer need not grow.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (std::uint8_t c : text) {
        // Shifting left lines a short group up as if it had four characters. For "TWE=" the group
        // is 19, 22, 4, or 79236; shifted by 6 it is 0x4D6100, which gives 0x4D and 0x61, "Ma".
        // With no characters pending, nothing is added.
        if (c == '=') {
            // One or two characters make one byte, three make two.
            if (count >= 1)
                out.push_back(static_cast<std::uint8_t>(group << (24 - 6 * count) >> 16));
            if (count == 3)
                out.push_back(static_cast<std::uint8_t>(group << 6 >> 8));
            return out;
        }
        std::uint8_t value = fd::base64::kStandardDecodeTable[c];
        // Skipped characters do not advance count, so a line break inside a group does no harm.
        if (value == fd::base64::kInvalid)
            continue;
        group = group << 6 | value;
        if (++count < 4)
            continue;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        out.push_back(static_cast<std::uint8_t>(group));
        group = 0;
        count = 0;
    }
    return out;
}

bool NSDataXMPP::xmpp_isPNG(View bytes)
{
    // The size test comes first and guards the indexing.
    return bytes.size() >= 5 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
}

bool NSDataXMPP::xmpp_isJPEG(View bytes)
{
    return bytes.size() >= 5 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE0;
}

std::optional<std::string> NSDataXMPP::xmpp_imageType(View bytes)
{
    if (xmpp_isPNG(bytes))
        return "image/png";
    if (xmpp_isJPEG(bytes))
        return "image/jpeg";
    return std::nullopt;
}

} // namespace tov
