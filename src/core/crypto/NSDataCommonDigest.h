// Message digests of a byte buffer, each a new buffer of raw digest bytes.
#pragma once

#include "core/crypto/ByteInput.h"

#include <cstdint>
#include <vector>

namespace tov {

class NSDataCommonDigest {
public:
    NSDataCommonDigest() = delete;

    static std::vector<std::uint8_t> MD2Sum(ByteInput data);    // 16 bytes
    static std::vector<std::uint8_t> MD4Sum(ByteInput data);    // 16 bytes
    static std::vector<std::uint8_t> MD5Sum(ByteInput data);    // 16 bytes
    static std::vector<std::uint8_t> SHA1Hash(ByteInput data);  // 20 bytes
    static std::vector<std::uint8_t> SHA224Hash(ByteInput data); // 28 bytes
    static std::vector<std::uint8_t> SHA256Hash(ByteInput data); // 32 bytes
    static std::vector<std::uint8_t> SHA384Hash(ByteInput data); // 48 bytes
    static std::vector<std::uint8_t> SHA512Hash(ByteInput data); // 64 bytes
};

} // namespace tov
