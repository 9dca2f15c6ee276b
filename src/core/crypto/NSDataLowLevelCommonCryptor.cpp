// Key fitting in front of the security layer's one-shot cipher.
#include "core/crypto/NSDataLowLevelCommonCryptor.h"

#include <algorithm>

namespace tov {

namespace {

// Encrypts and decrypts byte buffers after bringing the key to a length the algorithm accepts. The
// public overloads fill in what the caller left out, an empty vector or option bits of 0, and all
// end in run. There fittedKeyLength picks the length, fitted copies the key into a buffer of that
// size, and the security layer does the cipher work.
std::vector<std::uint8_t> fitted(std::span<const std::uint8_t> bytes, std::size_t length)
{
    // The zero fill is the extension: a 5-byte key fitted to 16 ends in 11 zero bytes.
    std::vector<std::uint8_t> out(length, 0);
    // The smaller of the two lengths keeps the copy inside both buffers; longer input loses its
    // tail.
    std::copy_n(bytes.begin(), std::min(bytes.size(), length), out.begin());
    return out;
}

NSDataLowLevelCommonCryptor::Result run(sec::CryptOperation operation, ByteInput data,
                                        sec::CipherAlgorithm algorithm, ByteInput key, ByteInput iv,
                                        std::uint32_t options)
{
    // Encryption and decryption share this step, so the same key is fitted alike in both
    // directions. A change to the lengths would make data encrypted earlier with an affected key
    // undecryptable.
    const std::size_t keyLength = NSDataLowLevelCommonCryptor::fittedKeyLength(algorithm, key.size());
    const std::vector<std::uint8_t> keyBytes = fitted(key.bytes(), keyLength);
    // The vector is fitted to the key's length; the cipher reads one block of it.
    const std::vector<std::uint8_t> ivBytes = iv.empty() ? std::vector<std::uint8_t>() : fitted(iv.bytes(), keyLength);
    return sec::crypt(operation, algorithm, options, keyBytes, ivBytes, data.bytes());
}

} // namespace

// Rounds up to the next accepted length and caps at the largest. For AES, 0 to 16 give 16, 17 to
// 24 give 24, and anything longer gives 32.
std::size_t NSDataLowLevelCommonCryptor::fittedKeyLength(sec::CipherAlgorithm algorithm, std::size_t length)
{
    switch (algorithm) {
    case sec::CipherAlgorithm::AES:
        // A key of exactly 16 or 24 bytes keeps its length (AES-128, AES-192).
        if (length <= 16)
            return 16;
        if (length <= 24)
            return 24;
        return 32;
    case sec::CipherAlgorithm::DES: return 8;
    case sec::CipherAlgorithm::TripleDES: return 24;
    case sec::CipherAlgorithm::CAST:
        // CAST takes 5 to 16 bytes: a 3-byte key becomes 5, a 10-byte key stays as it is, and a
        // 20-byte key is cut to 16.
        if (length <= 4)
            return 5;
        return std::min<std::size_t>(length, 16);
    // RC4 keys are only ever cut here; a short or empty one isn't extended.
    case sec::CipherAlgorithm::RC4: return std::min<std::size_t>(length, 512);
    default: return length;
    }
}

NSDataLowLevelCommonCryptor::Result NSDataLowLevelCommonCryptor::dataEncryptedUsingAlgorithm(
    ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key)
{
    // With option bits of 0 no PKCS#7 padding is requested, unlike the calls made by
    // NSDataCommonCryptor.
    return run(sec::CryptOperation::Encrypt, data, algorithm, key, {}, 0);
}

NSDataLowLevelCommonCryptor::Result NSDataLowLevelCommonCryptor::decryptedDataUsingAlgorithm(
    ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key)
{
    return run(sec::CryptOperation::Decrypt, data, algorithm, key, {}, 0);
}

NSDataLowLevelCommonCryptor::Result NSDataLowLevelCommonCryptor::dataEncryptedUsingAlgorithm(
    ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key, std::uint32_t options)
{
    return run(sec::CryptOperation::Encrypt, data, algorithm, key, {}, options);
}

NSDataLowLevelCommonCryptor::Result NSDataLowLevelCommonCryptor::decryptedDataUsingAlgorithm(
    ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key, std::uint32_t options)
{
    return run(sec::CryptOperation::Decrypt, data, algorithm, key, {}, options);
}

NSDataLowLevelCommonCryptor::Result NSDataLowLevelCommonCryptor::dataEncryptedUsingAlgorithm(
    ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key, ByteInput initializationVector,
    std::uint32_t options)
{
    return run(sec::CryptOperation::Encrypt, data, algorithm, key, initializationVector, options);
}

NSDataLowLevelCommonCryptor::Result NSDataLowLevelCommonCryptor::decryptedDataUsingAlgorithm(
    ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key, ByteInput initializationVector,
    std::uint32_t options)
{
    return run(sec::CryptOperation::Decrypt, data, algorithm, key, initializationVector, options);
}

} // namespace tov
