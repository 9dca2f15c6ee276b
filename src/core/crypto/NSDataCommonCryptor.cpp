// The fixed-setting ciphers as calls of the general one.
#include "core/crypto/NSDataCommonCryptor.h"

#include "core/crypto/NSDataLowLevelCommonCryptor.h"
#include "core/crypto/NSErrorCommonCryptoErrorDomain.h"

namespace tov {

namespace {

using CryptorResult = NSDataCommonCryptor::Result;

// Runs AES, DES and CAST by passing the public methods through encrypt or decrypt to the general
// cipher with PKCS#7 padding. Both helpers send the outcome through withErrorObject, which hands
// on the bytes or rebuilds the error from its status code so that it carries texts. No state is
// kept between calls.
CryptorResult withErrorObject(NSDataLowLevelCommonCryptor::Result result)
{
    if (result)
        return std::move(result).value();
    return NSErrorCommonCryptoErrorDomain::errorWithCCCryptorStatus(result.error().code());
}

CryptorResult encrypt(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key)
{
    // This overload takes no vector, so equal data under an equal key gives equal output.
    return withErrorObject(
        NSDataLowLevelCommonCryptor::dataEncryptedUsingAlgorithm(data, algorithm, key, sec::kCryptorPKCS7Padding));
}

CryptorResult decrypt(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key)
{
    return withErrorObject(
        NSDataLowLevelCommonCryptor::decryptedDataUsingAlgorithm(data, algorithm, key, sec::kCryptorPKCS7Padding));
}

} // namespace

CryptorResult NSDataCommonCryptor::AES256EncryptedDataUsingKey(ByteInput data, ByteInput key)
{
    // The key length decides the variant: 16 bytes stay 16, 20 are zero-extended to 24, and 40 are
    // cut to 32.
    return encrypt(data, sec::CipherAlgorithm::AES, key);
}

CryptorResult NSDataCommonCryptor::decryptedAES256DataUsingKey(ByteInput data, ByteInput key)
{
    return decrypt(data, sec::CipherAlgorithm::AES, key);
}

CryptorResult NSDataCommonCryptor::DESEncryptedDataUsingKey(ByteInput data, ByteInput key)
{
    // The key is fitted to 8 bytes, so bytes after the eighth have no effect.
    return encrypt(data, sec::CipherAlgorithm::DES, key);
}

CryptorResult NSDataCommonCryptor::decryptedDESDataUsingKey(ByteInput data, ByteInput key)
{
    return decrypt(data, sec::CipherAlgorithm::DES, key);
}

CryptorResult NSDataCommonCryptor::CASTEncryptedDataUsingKey(ByteInput data, ByteInput key)
{
    return encrypt(data, sec::CipherAlgorithm::CAST, key);
}

CryptorResult NSDataCommonCryptor::decryptedCASTDataUsingKey(ByteInput data, ByteInput key)
{
    return decrypt(data, sec::CipherAlgorithm::CAST, key);
}

} // namespace tov
