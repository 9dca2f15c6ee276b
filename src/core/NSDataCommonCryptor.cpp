// The fixed-setting ciphers as calls of the general one.
#include "core/NSDataCommonCryptor.h"

#include "core/NSDataLowLevelCommonCryptor.h"
#include "core/NSErrorCommonCryptoErrorDomain.h"

namespace tov {

namespace {

using Result = NSDataCommonCryptor::Result;

// Offers AES, DES and CAST encryption and decryption as thin calls of the low-level cryptor. Each
// public method only picks the algorithm; encrypt and decrypt add PKCS7 padding, and this helper
// turns a failed status into an error object while passing the bytes through on success.
Result withErrorObject(NSDataLowLevelCommonCryptor::Result result)
{
    // The result is taken by value so that its bytes can be moved out, not copied.
    if (result)
        return std::move(result).value();
    return NSErrorCommonCryptoErrorDomain::errorWithCCCryptorStatus(result.error().code());
}

Result encrypt(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key)
{
    // Padding always adds at least one byte: 16 bytes under AES become 32, and 8 under DES become
    // 16.
    return withErrorObject(
        NSDataLowLevelCommonCryptor::dataEncryptedUsingAlgorithm(data, algorithm, key, sec::kCryptorPKCS7Padding));
}

Result decrypt(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key)
{
    // Must name the same padding as encrypt, or the pad bytes would stay in the plain data.
    return withErrorObject(
        NSDataLowLevelCommonCryptor::decryptedDataUsingAlgorithm(data, algorithm, key, sec::kCryptorPKCS7Padding));
}

} // namespace

Result NSDataCommonCryptor::AES256EncryptedDataUsingKey(ByteInput data, ByteInput key)
{
    return encrypt(data, sec::CipherAlgorithm::AES, key);
}

Result NSDataCommonCryptor::decryptedAES256DataUsingKey(ByteInput data, ByteInput key)
{
    return decrypt(data, sec::CipherAlgorithm::AES, key);
}

Result NSDataCommonCryptor::DESEncryptedDataUsingKey(ByteInput data, ByteInput key)
{
    return encrypt(data, sec::CipherAlgorithm::DES, key);
}

Result NSDataCommonCryptor::decryptedDESDataUsingKey(ByteInput data, ByteInput key)
{
    return decrypt(data, sec::CipherAlgorithm::DES, key);
}

Result NSDataCommonCryptor::CASTEncryptedDataUsingKey(ByteInput data, ByteInput key)
{
    return encrypt(data, sec::CipherAlgorithm::CAST, key);
}

Result NSDataCommonCryptor::decryptedCASTDataUsingKey(ByteInput data, ByteInput key)
{
    return decrypt(data, sec::CipherAlgorithm::CAST, key);
}

} // namespace tov
