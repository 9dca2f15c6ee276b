// The general cipher over a byte buffer: any algorithm, key, initialisation
// vector and option bits. Keys (and vectors) are first fitted to a length the
// algorithm takes, by zero-extending or cutting them (fittedKeyLength).
//
// A failure comes back as an error of the domain "CommonCryptoErrorDomain"
// whose code is the cipher status, without texts (NSDataCommonCryptor adds them).
#pragma once

#include "core/crypto/ByteInput.h"
#include "foundation/Error.h"
#include "security/Cryptor.h"

#include <cstdint>
#include <vector>

namespace tov {

class NSDataLowLevelCommonCryptor {
public:
    NSDataLowLevelCommonCryptor() = delete;

    using Result = fd::ErrorOr<std::vector<std::uint8_t>>;

    // Options 0, no vector.
    static Result dataEncryptedUsingAlgorithm(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key);
    static Result decryptedDataUsingAlgorithm(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key);
    // No vector.
    static Result dataEncryptedUsingAlgorithm(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key,
                                              std::uint32_t options);
    static Result decryptedDataUsingAlgorithm(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key,
                                              std::uint32_t options);
    // An empty vector means none: the cipher then starts from all zeros.
    static Result dataEncryptedUsingAlgorithm(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key,
                                              ByteInput initializationVector, std::uint32_t options);
    static Result decryptedDataUsingAlgorithm(ByteInput data, sec::CipherAlgorithm algorithm, ByteInput key,
                                              ByteInput initializationVector, std::uint32_t options);

    // The length a key of `length` bytes is fitted to for the algorithm.
    static std::size_t fittedKeyLength(sec::CipherAlgorithm algorithm, std::size_t length);
};

} // namespace tov
