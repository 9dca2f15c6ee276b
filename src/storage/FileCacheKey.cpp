// MD5 names of file-cache keys.
#include "storage/FileCacheKey.h"

#include "security/Digest.h"

namespace tov {

std::string FileCacheKey(std::string_view key)
{
    return sec::hexDigest(sec::DigestAlgorithm::MD5, key);
}

} // namespace tov
