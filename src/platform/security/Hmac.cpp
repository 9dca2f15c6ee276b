// HMAC built on our digesters, so every digest (MD2 included) has one.
#include "security/Hmac.h"

namespace tov::sec {

namespace {

// Computes keyed digests with two Digesters: the inner one hashes the inner pad and the message,
// the outer one hashes the outer pad and the inner sum. Between calls inner_ has already taken its
// pad, while outer_ stays fresh until final().
std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::optional<DigestAlgorithm> hmacDigestForCode(int code)
{
    // The codes follow another order than DigestAlgorithm, so a cast would pick the wrong digest.
    switch (code) {
    case 0: return DigestAlgorithm::SHA1;
    case 1: return DigestAlgorithm::MD5;
    case 2: return DigestAlgorithm::SHA256;
    case 3: return DigestAlgorithm::SHA384;
    case 4: return DigestAlgorithm::SHA512;
    case 5: return DigestAlgorithm::SHA224;
    default: return std::nullopt;
    }
}

Hmac::Hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key) : inner_(algorithm), outer_(algorithm)
{
    const std::size_t block = digestBlockLength(algorithm);
    std::vector<std::uint8_t> k;
    // With SHA-256 (block 64) a 100-byte key becomes its 32-byte digest, then gets 32 zeros; a
    // 64-byte key is used unchanged.
    if (key.size() > block)
        k = digest(algorithm, key);
    else
        k.assign(key.begin(), key.end());
    k.resize(block, 0);
    innerPad_.resize(block);
    outerPad_.resize(block);
    for (std::size_t i = 0; i < block; ++i) {
        innerPad_[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
        outerPad_[i] = static_cast<std::uint8_t>(k[i] ^ 0x5c);
    }
    inner_.update(innerPad_);
}

Hmac::Hmac(DigestAlgorithm algorithm, std::string_view key) : Hmac(algorithm, asBytes(key)) {}

std::vector<std::uint8_t> Hmac::final()
{
    // This also restarts inner_, which has lost its pad until the update below.
    std::vector<std::uint8_t> innerSum = inner_.final();
    outer_.update(outerPad_);
    outer_.update(innerSum);
    std::vector<std::uint8_t> mac = outer_.final();
    // Restores the state the constructor left, so the next message starts under the same key.
    inner_.update(innerPad_);
    return mac;
}

std::vector<std::uint8_t> hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> bytes)
{
    Hmac h(algorithm, key);
    h.update(bytes);
    return h.final();
}

std::vector<std::uint8_t> hmac(DigestAlgorithm algorithm, std::string_view key, std::string_view bytes)
{
    return hmac(algorithm, asBytes(key), asBytes(bytes));
}

} // namespace tov::sec
