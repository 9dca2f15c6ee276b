// Symmetric ciphers with the phone's algorithm codes, option bits and status
// codes: one-shot (crypt) and incremental (create, update, final).
//
// Block ciphers run in CBC mode unless the ECB option is set; stream ciphers
// (RC4) ignore mode and padding. Without an initialisation vector the vector
// is all zeros; a given vector is cut or zero-extended to the block length.
// Key lengths outside an algorithm's range give ParamError.
#pragma once

#include "foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct evp_cipher_ctx_st;

namespace tov::sec {

enum class CryptOperation { Encrypt = 0, Decrypt = 1 };

enum class CipherAlgorithm : int { AES = 0, DES = 1, TripleDES = 2, CAST = 3, RC4 = 4, RC2 = 5, Blowfish = 6 };

// Option bits.
inline constexpr std::uint32_t kCryptorPKCS7Padding = 1;
inline constexpr std::uint32_t kCryptorECBMode = 2;

enum class CryptorStatus : long {
    Success = 0,
    ParamError = -4300,
    BufferTooSmall = -4301,
    MemoryFailure = -4302,
    AlignmentError = -4303,
    DecodeError = -4304,
    Unimplemented = -4305,
};

// Failures come back as errors of this domain whose code is the status.
inline constexpr const char* kCryptorErrorDomain = "CommonCryptoErrorDomain";
fd::Error cryptorError(CryptorStatus status);
// The status an error of the domain above carries (ParamError for any other error).
CryptorStatus cryptorStatus(const fd::Error& error);

enum class Finishing { No, Yes };

class Cryptor {
public:
    // An empty `iv` means none (all zeros).
    static fd::ErrorOr<Cryptor> create(CryptOperation operation, CipherAlgorithm algorithm, std::uint32_t options,
                                       std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv = {});
    ~Cryptor();
    Cryptor(Cryptor&&) noexcept;
    Cryptor& operator=(Cryptor&&) noexcept;

    // Bytes the next update of `inputLength` bytes writes (with Finishing::Yes:
    // an upper bound for that update plus final).
    std::size_t outputLength(std::size_t inputLength, Finishing finishing) const;
    // Processes `input`, writing whole blocks to `output`; answers the count
    // written. BufferTooSmall (nothing consumed) when `output` is shorter than
    // outputLength(input.size(), Finishing::No).
    fd::ErrorOr<std::size_t> update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
    // Writes the last block (padding added or checked); the cryptor is spent afterwards.
    // AlignmentError for input that is not whole blocks without padding, DecodeError for bad padding.
    fd::ErrorOr<std::size_t> final(std::span<std::uint8_t> output);

private:
    struct ContextFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };

    Cryptor() = default;
    std::size_t wholeBlocksOf(std::size_t total) const;
    bool run(const std::uint8_t* in, std::size_t length, std::uint8_t* out);

    std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx_;
    CryptOperation operation_ = CryptOperation::Encrypt;
    bool padding_ = false;
    bool spent_ = false;
    std::size_t blockLength_ = 1;
    std::vector<std::uint8_t> pending_; // less than a block, or the held-back last block when unpadding
};

// Runs a whole buffer through a new cryptor.
fd::ErrorOr<std::vector<std::uint8_t>> crypt(CryptOperation operation, CipherAlgorithm algorithm,
                                             std::uint32_t options, std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> iv, std::span<const std::uint8_t> input);

} // namespace tov::sec
