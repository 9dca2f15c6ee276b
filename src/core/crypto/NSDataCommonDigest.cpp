// Digests over the security layer's digesters.
#include "core/crypto/NSDataCommonDigest.h"

#include "security/Digest.h"

namespace tov {

using sec::DigestAlgorithm;

// Computes message digests by handing the input's bytes to the security layer's one-shot function,
// with one algorithm fixed per method. Nothing is kept between calls, so data that arrives in
// pieces must be joined first.
std::vector<std::uint8_t> NSDataCommonDigest::MD2Sum(ByteInput data)
{
    return sec::digest(DigestAlgorithm::MD2, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::MD4Sum(ByteInput data)
{
    return sec::digest(DigestAlgorithm::MD4, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::MD5Sum(ByteInput data)
{
    return sec::digest(DigestAlgorithm::MD5, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::SHA1Hash(ByteInput data)
{
    return sec::digest(DigestAlgorithm::SHA1, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::SHA224Hash(ByteInput data)
{
    // SHA-224 starts from other initial values than SHA-256, so its result isn't the first 28
    // bytes of SHA256Hash.
    return sec::digest(DigestAlgorithm::SHA224, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::SHA256Hash(ByteInput data)
{
    return sec::digest(DigestAlgorithm::SHA256, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::SHA384Hash(ByteInput data)
{
    // The same holds here: this isn't a shortened SHA512Hash.
    return sec::digest(DigestAlgorithm::SHA384, data.bytes());
}

std::vector<std::uint8_t> NSDataCommonDigest::SHA512Hash(ByteInput data)
{
    return sec::digest(DigestAlgorithm::SHA512, data.bytes());
}

} // namespace tov
