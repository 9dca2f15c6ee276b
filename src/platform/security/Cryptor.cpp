// Ciphers over OpenSSL EVP with its padding switched off: we buffer partial
// blocks and add or check PKCS#7 padding ourselves, so every update writes
// exactly the bytes outputLength() promised.
#include "security/Cryptor.h"

#include "security/CryptoLibrary.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace tov::sec {

namespace {

// Encrypts or decrypts a byte stream arriving in pieces of any length. Cryptor::create picks a
// cipher by algorithm, key length and mode and sets up the context; update then passes whole
// blocks through run and keeps the rest in pending_; final deals with that rest and the padding. A
// successful final sets spent_, after which update and final refuse to work. outputLength and
// update share wholeBlocksOf, so that the size announced and the size written agree. crypt runs
// the whole sequence for input held in memory.
struct CipherChoice {
    const char* name = nullptr;
    bool variableKey = false;
};

// The OpenSSL cipher for an algorithm, key length and mode; no name for a key
// length the algorithm does not take.
CipherChoice chooseCipher(CipherAlgorithm algorithm, std::size_t keyLength, bool ecb)
{
    // RC4 does not go through pick: it is a stream cipher, with one name whatever the mode.
    auto pick = [ecb](const char* cbc, const char* ecbName) { return ecb ? ecbName : cbc; };
    switch (algorithm) {
    case CipherAlgorithm::AES:
        if (keyLength == 16)
            return {pick("AES-128-CBC", "AES-128-ECB")};
        if (keyLength == 24)
            return {pick("AES-192-CBC", "AES-192-ECB")};
        if (keyLength == 32)
            return {pick("AES-256-CBC", "AES-256-ECB")};
        return {};
    case CipherAlgorithm::DES:
        return keyLength == 8 ? CipherChoice{pick("DES-CBC", "DES-ECB")} : CipherChoice{};
    case CipherAlgorithm::TripleDES:
        return keyLength == 24 ? CipherChoice{pick("DES-EDE3-CBC", "DES-EDE3-ECB")} : CipherChoice{};
    case CipherAlgorithm::CAST:
        // The true marks a cipher that takes keys of several lengths under one name, so create
        // must tell OpenSSL the length. AES instead has a name of its own for each length.
        return keyLength >= 5 && keyLength <= 16 ? CipherChoice{pick("CAST5-CBC", "CAST5-ECB"), true}
                                                 : CipherChoice{};
    case CipherAlgorithm::RC4:
        return keyLength >= 1 && keyLength <= 512 ? CipherChoice{"RC4", true} : CipherChoice{};
    case CipherAlgorithm::RC2:
        return keyLength >= 1 && keyLength <= 128 ? CipherChoice{pick("RC2-CBC", "RC2-ECB"), true}
                                                  : CipherChoice{};
    case CipherAlgorithm::Blowfish:
        return keyLength >= 8 && keyLength <= 56 ? CipherChoice{pick("BF-CBC", "BF-ECB"), true} : CipherChoice{};
    }
    return {};
}

bool knownAlgorithm(CipherAlgorithm algorithm)
{
    // The range test relies on Blowfish having the highest number; an algorithm numbered above it
    // would be refused until this bound is moved.
    auto code = static_cast<int>(algorithm);
    return code >= 0 && code <= static_cast<int>(CipherAlgorithm::Blowfish);
}

} // namespace

fd::Error cryptorError(CryptorStatus status)
{
    return fd::Error(kCryptorErrorDomain, static_cast<long>(status));
}

CryptorStatus cryptorStatus(const fd::Error& error)
{
    // An error from another domain has a code that means nothing here, so it is reported as
    // ParamError rather than cast.
    if (error.domain() != kCryptorErrorDomain)
        return CryptorStatus::ParamError;
    return static_cast<CryptorStatus>(error.code());
}

void Cryptor::ContextFree::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

Cryptor::~Cryptor() = default;
Cryptor::Cryptor(Cryptor&&) noexcept = default;
Cryptor& Cryptor::operator=(Cryptor&&) noexcept = default;

fd::ErrorOr<Cryptor> Cryptor::create(CryptOperation operation, CipherAlgorithm algorithm, std::uint32_t options,
                                     std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
{
    if (!knownAlgorithm(algorithm) || key.empty())
        return cryptorError(CryptorStatus::ParamError);
    CipherChoice choice = chooseCipher(algorithm, key.size(), (options & kCryptorECBMode) != 0);
    if (!choice.name)
        return cryptorError(CryptorStatus::ParamError);
    const EVP_CIPHER* cipher = detail::cipherNamed(choice.name);
    if (!cipher)
        return cryptorError(CryptorStatus::Unimplemented);

    Cryptor c;
    c.ctx_.reset(EVP_CIPHER_CTX_new());
    if (!c.ctx_)
        return cryptorError(CryptorStatus::MemoryFailure);
    const int enc = operation == CryptOperation::Encrypt ? 1 : 0;
    EVP_CIPHER_CTX* ctx = c.ctx_.get();
    // This first call sets only cipher and direction. The key has to wait, because its length, and
    // for RC2 the effective bits, must be known before the key schedule is computed.
    if (!EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr))
        return cryptorError(CryptorStatus::Unimplemented);
    if (choice.variableKey && EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) <= 0)
        return cryptorError(CryptorStatus::ParamError);
    if (algorithm == CipherAlgorithm::RC2) {
        // The effective key length is the whole key, not OpenSSL's default of 128 bits.
        unsigned bits = static_cast<unsigned>(key.size() * 8);
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_END};
        if (!EVP_CIPHER_CTX_set_params(ctx, params))
            return cryptorError(CryptorStatus::ParamError);
    }
    // With OpenSSL's padding on, its update would hold back blocks by itself and the byte counts
    // of outputLength would no longer fit.
    EVP_CIPHER_CTX_set_padding(ctx, 0);

    // The IV is brought to the length the cipher wants: a short or empty one is filled up with
    // zeros, a long one is cut. In ECB mode the length is 0 and a null pointer is passed.
    std::vector<std::uint8_t> ivBytes(static_cast<std::size_t>(std::max(EVP_CIPHER_CTX_get_iv_length(ctx), 0)), 0);
    std::copy_n(iv.begin(), std::min(iv.size(), ivBytes.size()), ivBytes.begin());
    // The null cipher keeps the one chosen above, together with its key length and parameters.
    if (!EVP_CipherInit_ex2(ctx, nullptr, key.data(), ivBytes.empty() ? nullptr : ivBytes.data(), enc, nullptr))
        return cryptorError(CryptorStatus::ParamError);

    c.operation_ = operation;
    c.blockLength_ = static_cast<std::size_t>(std::max(EVP_CIPHER_CTX_get_block_size(ctx), 1));
    // A stream cipher has block length 1 and nothing to fill up, so the padding option is ignored
    // for it.
    c.padding_ = (options & kCryptorPKCS7Padding) != 0 && c.blockLength_ > 1;
    c.pending_.reserve(c.blockLength_);
    return c;
}

std::size_t Cryptor::wholeBlocksOf(std::size_t total) const
{
    // With blocks of 16, a total of 35 gives 32. A total of 32 gives 32 as well, but only 16 when
    // decrypting with padding.
    std::size_t whole = total / blockLength_ * blockLength_;
    // Unpadding needs the last block at final, so a block that might be the last stays behind.
    if (operation_ == CryptOperation::Decrypt && padding_ && whole == total && whole > 0)
        whole -= blockLength_;
    return whole;
}

std::size_t Cryptor::outputLength(std::size_t inputLength, Finishing finishing) const
{
    const std::size_t total = pending_.size() + inputLength;
    if (finishing == Finishing::No)
        return wholeBlocksOf(total);
    // When encrypting with padding, a further block is always added: 20 bytes give 32, and 32 give
    // 48. When decrypting with padding this is an upper bound, since the padding's length is
    // unknown until the last block is decrypted.
    const std::size_t whole = total / blockLength_ * blockLength_;
    if (operation_ == CryptOperation::Encrypt && padding_)
        return whole + blockLength_;
    return whole;
}

bool Cryptor::run(const std::uint8_t* in, std::size_t length, std::uint8_t* out)
{
    // EVP_CipherUpdate takes its length as an int, so long input goes in pieces of 1 GiB. That is
    // a multiple of the block lengths, so no piece splits a block. Callers pass whole blocks,
    // hence the output advances by the same n as the input.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    while (length > 0) {
        const std::size_t n = std::min(length, kChunk);
        int written = 0;
        if (!EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(n)))
            return false;
        in += n;
        out += n;
        length -= n;
    }
    return true;
}

fd::ErrorOr<std::size_t> Cryptor::update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (spent_)
        return cryptorError(CryptorStatus::ParamError);
    // The size is checked before anything changes, so after BufferTooSmall the caller can repeat
    // the call with the same input and a larger buffer.
    const std::size_t emit = outputLength(input.size(), Finishing::No);
    if (output.size() < emit)
        return cryptorError(CryptorStatus::BufferTooSmall);

    std::size_t written = 0;
    std::size_t used = 0;
    // Complete the block begun by an earlier update.
    if (!pending_.empty() && emit > 0) {
        // With blocks of 16 and 5 bytes pending, 11 are taken from the input. As emit is above 0,
        // the input is known to hold that many.
        used = blockLength_ - pending_.size() % blockLength_;
        if (pending_.size() == blockLength_)
            used = 0; // a held-back whole block goes out first
        pending_.insert(pending_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(used));
        if (!run(pending_.data(), blockLength_, output.data()))
            return cryptorError(CryptorStatus::ParamError);
        written = blockLength_;
        pending_.clear();
    }
    // The remaining whole blocks go straight from input to output. With 5 bytes pending and 30
    // coming in, emit is 32: 16 went out above, 16 go here, and 3 stay for pending_.
    const std::size_t direct = emit - written;
    if (direct > 0) {
        if (!run(input.data() + used, direct, output.data() + written))
            return cryptorError(CryptorStatus::ParamError);
        used += direct;
        written += direct;
    }
    // What stays is less than a block, or exactly one when decrypting with padding. If emit was 0,
    // the entire input lands here.
    pending_.insert(pending_.end(), input.begin() + static_cast<std::ptrdiff_t>(used), input.end());
    return written;
}

fd::ErrorOr<std::size_t> Cryptor::final(std::span<std::uint8_t> output)
{
    if (spent_)
        return cryptorError(CryptorStatus::ParamError);
    const std::size_t block = blockLength_;
    if (!padding_) {
        // Without padding the data must end on a block boundary. spent_ stays false on this error,
        // so a further update can still complete the block.
        if (!pending_.empty())
            return cryptorError(CryptorStatus::AlignmentError);
        spent_ = true;
        return std::size_t{0};
    }
    if (operation_ == CryptOperation::Encrypt) {
        if (output.size() < block)
            return cryptorError(CryptorStatus::BufferTooSmall);
        // Each added byte holds the number of bytes added: 5 pending bytes of 16 get 11 bytes of
        // value 11. Nothing pending gives a full block of 16s, so that unpadding always finds a
        // count to read.
        const auto pad = static_cast<std::uint8_t>(block - pending_.size());
        pending_.resize(block, pad);
        if (!run(pending_.data(), block, output.data()))
            return cryptorError(CryptorStatus::ParamError);
        pending_.clear();
        spent_ = true;
        return block;
    }
    // As update holds back the last block, nothing pending means that no input came at all, and
    // even an empty text encrypts to one block of padding.
    if (pending_.empty())
        return cryptorError(CryptorStatus::DecodeError);
    if (pending_.size() != block)
        return cryptorError(CryptorStatus::AlignmentError);
    std::uint8_t plain[EVP_MAX_BLOCK_LENGTH];
    if (!run(pending_.data(), block, plain))
        return cryptorError(CryptorStatus::ParamError);
    const std::uint8_t pad = plain[block - 1];
    bool good = pad >= 1 && pad <= block;
    // If the count is out of range, the loop starts at its end and does not run, which keeps the
    // index within the block. For a count of 3, the last three bytes must all be 3.
    for (std::size_t i = block - (good ? pad : 0); i < block; ++i)
        good = good && plain[i] == pad;
    if (!good) {
        OPENSSL_cleanse(plain, sizeof plain);
        return cryptorError(CryptorStatus::DecodeError);
    }
    // At least one byte is padding, so keep runs from 0 to one less than the block length.
    const std::size_t keep = block - pad;
    if (output.size() < keep)
        return cryptorError(CryptorStatus::BufferTooSmall);
    std::memcpy(output.data(), plain, keep);
    OPENSSL_cleanse(plain, sizeof plain);
    pending_.clear();
    spent_ = true;
    return keep;
}

fd::ErrorOr<std::vector<std::uint8_t>> crypt(CryptOperation operation, CipherAlgorithm algorithm,
                                             std::uint32_t options, std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> iv, std::span<const std::uint8_t> input)
{
    auto cryptor = TOV_TRY(Cryptor::create(operation, algorithm, options, key, iv));
    // The buffer is sized for update and final together. Decrypting 32 AES bytes that hold a text
    // of 20 reserves 32; update writes 16, final writes 4, and the resize below cuts the rest.
    std::vector<std::uint8_t> out(cryptor.outputLength(input.size(), Finishing::Yes));
    auto moved = TOV_TRY(cryptor.update(input, out));
    auto last = TOV_TRY(cryptor.final(std::span(out).subspan(moved)));
    out.resize(moved + last);
    return out;
}

} // namespace tov::sec
