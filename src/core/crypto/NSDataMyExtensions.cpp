// MD5 digits of a byte buffer.
#include "core/crypto/NSDataMyExtensions.h"

#include "security/Digest.h"

namespace tov {

std::string NSDataMyExtensions::md5(ByteInput data)
{
    return sec::hexDigest(sec::DigestAlgorithm::MD5, data.bytes());
}

} // namespace tov
