// MD5 digits of a byte buffer.
#include "core/NSDataMyExtensions.h"

#include "security/Digest.h"

namespace tov {

std::string NSDataMyExtensions::md5(ByteInput data)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : sec::digest(sec::DigestAlgorithm::MD5, data.bytes())) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

} // namespace tov
