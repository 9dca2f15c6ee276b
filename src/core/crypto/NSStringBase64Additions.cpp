// Plain padded Base64 over the foundation's encoder.
#include "core/crypto/NSStringBase64Additions.h"

#include "foundation/Base64.h"

namespace tov {

std::string NSStringBase64Additions::base64StringFromData(ByteInput data, std::size_t)
{
    return fd::base64::encode(data.bytes());
}

} // namespace tov
