// HMAC by algorithm code over the security layer.
#include "core/crypto/NSDataCommonHMAC.h"

#include "security/Hmac.h"

namespace tov {

// Computes an HMAC by first mapping the integer code to a digest, then running the security
// layer's function over key and data. The overload without a key comes through here too.
std::optional<std::vector<std::uint8_t>> NSDataCommonHMAC::HMACWithAlgorithm(ByteInput data, int algorithm,
                                                                             ByteInput key)
{
    auto digest = sec::hmacDigestForCode(algorithm);
    if (!digest)
        return std::nullopt;
    return sec::hmac(*digest, key.bytes(), data.bytes());
}

std::optional<std::vector<std::uint8_t>> NSDataCommonHMAC::HMACWithAlgorithm(ByteInput data, int algorithm)
{
    // HMAC zero-pads short keys, so an empty key is valid input.
    return HMACWithAlgorithm(data, algorithm, ByteInput());
}

} // namespace tov
