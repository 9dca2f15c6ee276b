// MD5 names of file-cache keys.
#include "storage/FileCacheKey.h"

#include "security/Digest.h"

namespace tov {

std::string FileCacheKey(std::string_view key)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : sec::digest(sec::DigestAlgorithm::MD5, key)) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

} // namespace tov
