// Ciphers with fixed settings over a byte buffer: AES (the key length picks
// AES-128, -192 or -256), DES and CAST, each in CBC mode with PKCS#7 padding
// and an all-zero initialisation vector. A failure is the status's error
// object (NSErrorCommonCryptoErrorDomain).
#pragma once

#include "core/crypto/ByteInput.h"
#include "foundation/Error.h"

#include <cstdint>
#include <vector>

namespace tov {

class NSDataCommonCryptor {
public:
    NSDataCommonCryptor() = delete;

    using Result = fd::ErrorOr<std::vector<std::uint8_t>>;

    static Result AES256EncryptedDataUsingKey(ByteInput data, ByteInput key);
    static Result decryptedAES256DataUsingKey(ByteInput data, ByteInput key);
    static Result DESEncryptedDataUsingKey(ByteInput data, ByteInput key);
    static Result decryptedDESDataUsingKey(ByteInput data, ByteInput key);
    static Result CASTEncryptedDataUsingKey(ByteInput data, ByteInput key);
    static Result decryptedCASTDataUsingKey(ByteInput data, ByteInput key);
};

} // namespace tov
