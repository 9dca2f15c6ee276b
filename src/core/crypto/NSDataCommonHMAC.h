// HMAC (RFC 2104) of a byte buffer by the phone's HMAC algorithm codes:
// 0 SHA-1, 1 MD5, 2 SHA-256, 3 SHA-384, 4 SHA-512, 5 SHA-224. The result has
// the digest's full length.
#pragma once

#include "core/crypto/ByteInput.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tov {

class NSDataCommonHMAC {
public:
    NSDataCommonHMAC() = delete;

    // Nothing for an unknown algorithm code.
    static std::optional<std::vector<std::uint8_t>> HMACWithAlgorithm(ByteInput data, int algorithm, ByteInput key);
    // With an empty key.
    static std::optional<std::vector<std::uint8_t>> HMACWithAlgorithm(ByteInput data, int algorithm);
};

} // namespace tov
