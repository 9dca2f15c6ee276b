// Ciphers: published known answers, round trips over every algorithm and
// mode, padding rules and the status codes of bad input.
#include "Bytes.h"
#include "security/Cryptor.h"
#include "security/Digest.h"

#include <gtest/gtest.h>

using namespace tov::sec;
using namespace tov::sec::test;

namespace {

// Checks crypt() and the incremental Cryptor against fixed vectors, by round trips and by the
// status codes of refused input. The vector table holds hex text, which run() decodes and passes
// to crypt() in one go; other tests build repeatable keys and data with sample(). Results come as
// an ErrorOr, and statusOf folds success and failure into one CryptorStatus so that both compare
// alike. Two tests drive a Cryptor by hand through outputLength, update and final, and hold its
// output against that of crypt().
CryptorStatus statusOf(const tov::fd::ErrorOr<std::vector<std::uint8_t>>& result)
{
    return result ? CryptorStatus::Success : cryptorStatus(result.error());
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and
// empty bytes are returned, which then fail the caller's comparison as well.
std::vector<std::uint8_t> run(CryptOperation op, CipherAlgorithm algorithm, std::uint32_t options,
                              std::string_view keyHex, std::string_view ivHex, std::string_view inputHex)
{
    auto out = crypt(op, algorithm, options, unhexBytes(keyHex), unhexBytes(ivHex), unhexBytes(inputHex));
    EXPECT_TRUE(out) << static_cast<long>(statusOf(out));
    return out ? *out : std::vector<std::uint8_t>();
}

// All byte fields are hex, in lower case where they are compared with the output of hex(). An
// empty iv means that none is passed.
struct KnownAnswer {
    const char* name;
    CipherAlgorithm algorithm;
    std::uint32_t options;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// No row asks for padding, so each plain text is whole blocks: 16 bytes or a multiple for AES, 8
// for the other block ciphers. RC4 is a stream cipher and takes 9 bytes as they are. The key
// length alone picks the variant, such as 16, 24 or 32 bytes for AES.
const KnownAnswer kKnownAnswers[] = {
    // FIPS-197 appendix C
    {"AES-128", CipherAlgorithm::AES, kCryptorECBMode, "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192", CipherAlgorithm::AES, kCryptorECBMode, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256", CipherAlgorithm::AES, kCryptorECBMode,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A F.2.1, two blocks of CBC
    {"AES-128-CBC", CipherAlgorithm::AES, 0, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {"DES", CipherAlgorithm::DES, kCryptorECBMode, "133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
    // Three equal keys reduce triple DES to single DES.
    {"3DES", CipherAlgorithm::TripleDES, kCryptorECBMode, "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "",
     "0123456789abcdef", "85e813540f0ab405"},
    // RFC 2144 B.1
    {"CAST-128", CipherAlgorithm::CAST, kCryptorECBMode, "0123456712345678234567893456789a", "", "0123456789abcdef",
     "238b4fe5847e44b2"},
    {"CAST-80", CipherAlgorithm::CAST, kCryptorECBMode, "01234567123456782345", "", "0123456789abcdef",
     "eb6a711a2c02271b"},
    {"CAST-40", CipherAlgorithm::CAST, kCryptorECBMode, "0123456712", "", "0123456789abcdef", "7ac816d16e9b302e"},
    // RFC 2268 (effective key bits = key bits)
    {"RC2-128", CipherAlgorithm::RC2, kCryptorECBMode, "88bca90e90875a7f0f79c384627bafb2", "", "0000000000000000",
     "2269552ab0f85ca6"},
    {"Blowfish", CipherAlgorithm::Blowfish, kCryptorECBMode, "0000000000000000", "", "0000000000000000",
     "4ef997456198dd78"},
    {"Blowfish-ff", CipherAlgorithm::Blowfish, kCryptorECBMode, "ffffffffffffffff", "", "ffffffffffffffff",
     "51866fd5b85ecb8a"},
    // "Key" / "Plaintext"
    {"RC4", CipherAlgorithm::RC4, 0, "4b6579", "", "506c61696e74657874", "bbf316e8d940af0ad3"},
};

constexpr CipherAlgorithm kAllAlgorithms[] = {CipherAlgorithm::AES, CipherAlgorithm::DES, CipherAlgorithm::TripleDES,
                                              CipherAlgorithm::CAST, CipherAlgorithm::RC4, CipherAlgorithm::RC2,
                                              CipherAlgorithm::Blowfish};

// DES and triple DES take just one length each, and AES gets its longest. The default of 16 lies
// within the ranges of CAST, RC4, RC2 and Blowfish.
std::size_t keyLengthFor(CipherAlgorithm algorithm)
{
    switch (algorithm) {
    case CipherAlgorithm::DES: return 8;
    case CipherAlgorithm::TripleDES: return 24;
    case CipherAlgorithm::AES: return 32;
    default: return 16;
    }
}

// The same n gives the same bytes each time, and a shorter sample is the start of a longer one.
// The values begin 11, 48, 85 and wrap at 256, so the eighth is 270 - 256 = 14.
std::vector<std::uint8_t> sample(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return v;
}

} // namespace

TEST(Cryptor, KnownAnswers)
{
    for (const auto& c : kKnownAnswers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(run(CryptOperation::Encrypt, c.algorithm, c.options, c.key, c.iv, c.plain)), c.cipher);
        EXPECT_EQ(hex(run(CryptOperation::Decrypt, c.algorithm, c.options, c.key, c.iv, c.cipher)), c.plain);
    }
}

TEST(Cryptor, RoundTripsEveryAlgorithmModeAndLength)
{
    // CBC and ECB, both padded, so that lengths which are not whole blocks can be encrypted.
    const std::uint32_t optionSets[] = {kCryptorPKCS7Padding, kCryptorPKCS7Padding | kCryptorECBMode};
    // Sixteen bytes fit the AES block; the ciphers with 8-byte blocks are handed the same vector.
    const std::vector<std::uint8_t> iv = sample(16);
    for (auto algorithm : kAllAlgorithms) {
        const auto key = sample(keyLengthFor(algorithm));
        for (auto options : optionSets) {
            // Nothing, one byte, and both sides of the 8-byte and 16-byte block limits.
            for (std::size_t length : {0, 1, 7, 8, 15, 16, 17, 100}) {
                SCOPED_TRACE(::testing::Message() << static_cast<int>(algorithm) << " options " << options << " length "
                                                << length);
                const auto plain = sample(length);
                auto sealed = crypt(CryptOperation::Encrypt, algorithm, options, key, iv, plain);
                ASSERT_TRUE(sealed);
                // Empty input has no bytes that could differ, and a stream cipher may return it
                // empty.
                if (length > 0) {
                    EXPECT_NE(*sealed, plain);
                }
                auto opened = crypt(CryptOperation::Decrypt, algorithm, options, key, iv, *sealed);
                ASSERT_TRUE(opened);
                EXPECT_EQ(*opened, plain);
            }
        }
    }
}

// The sealed length is (plain / 16 + 1) * 16 in whole numbers: 15 gives 16, 16 gives 32, and 32
// gives 48.
TEST(Cryptor, PaddingAddsUpToAWholeBlock)
{
    const auto key = sample(32);
    // {plain length, cipher length} for AES with PKCS#7: a whole block is always added on a boundary.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}};
    for (auto [plain, sealed] : cases) {
        auto out = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {}, sample(plain));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), sealed) << plain;
    }
}

TEST(Cryptor, WithoutVectorCbcUsesZeros)
{
    const auto key = sample(16);
    const std::vector<std::uint8_t> zeros(16, 0);
    const auto plain = sample(40);
    auto none = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {}, plain);
    auto zero = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, zeros, plain);
    // A longer vector is cut to the block (callers fit it to the key length).
    std::vector<std::uint8_t> longer(32, 0);
    // Byte 20 lies beyond the first 16, so it must not change the result.
    longer[20] = 9;
    auto cut = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, longer, plain);
    ASSERT_TRUE(none && zero && cut);
    EXPECT_EQ(*none, *zero);
    EXPECT_EQ(*none, *cut);
    // Same key, zero vector: equal first blocks give equal first cipher blocks.
    auto other = plain;
    // Byte 20 is in the second block (16 to 31). The first cipher block therefore stays the same,
    // while the second differs.
    other[20] ^= 1;
    auto second = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {}, other);
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::equal(none->begin(), none->begin() + 16, second->begin()));
    EXPECT_FALSE(std::equal(none->begin() + 16, none->begin() + 32, second->begin() + 16));
}

TEST(Cryptor, DecryptFailures)
{
    const auto key = sample(16);
    // 20 bytes become two blocks; the second holds 4 bytes of data and 12 padding bytes of value
    // 0x0c.
    auto sealed = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {}, sample(20));
    ASSERT_TRUE(sealed);

    auto badPad = *sealed;
    // In CBC a change to a cipher block is XORed into the next plain block. The last padding byte
    // becomes 0x0c ^ 0x55 = 0x59, or 89, which is more than a block can hold.
    badPad[15] ^= 0x55; // flips bytes of the last plain block, its padding among them
    // Leaves 31 bytes, one short of two blocks.
    auto truncated = std::vector<std::uint8_t>(sealed->begin(), sealed->end() - 1);
    auto wrongKey = sample(16);
    wrongKey[0] ^= 1;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> input;
        std::uint32_t options;
        CryptorStatus expected;
    };
    // Length is judged before padding, so the truncated input gives AlignmentError with and
    // without the padding option. Empty input is whole blocks, but padded data has at least one
    // block, hence DecodeError.
    const Case cases[] = {
        {"padding damaged", key, badPad, kCryptorPKCS7Padding, CryptorStatus::DecodeError},
        {"not whole blocks", key, truncated, kCryptorPKCS7Padding, CryptorStatus::AlignmentError},
        {"not whole blocks, no padding", key, truncated, 0, CryptorStatus::AlignmentError},
        {"empty with padding", key, {}, kCryptorPKCS7Padding, CryptorStatus::DecodeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(crypt(CryptOperation::Decrypt, CipherAlgorithm::AES, c.options, c.key, {}, c.input)),
                  c.expected);
    }
    // A wrong key leaves garbage padding almost always; this key happens to fail.
    EXPECT_EQ(statusOf(crypt(CryptOperation::Decrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, wrongKey, {},
                             *sealed)),
              CryptorStatus::DecodeError);
    // Encrypting unaligned input without padding is refused too.
    EXPECT_EQ(statusOf(crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, 0, key, {}, sample(20))),
              CryptorStatus::AlignmentError);
}

TEST(Cryptor, KeyLengthsOutsideTheRangeAreParameterErrors)
{
    // Mostly lengths just outside what each cipher takes: CAST refuses 4 and 17, RC4 513, RC2 129,
    // Blowfish 7 and 57. AES, DES and triple DES take fixed lengths only, so 17 and 16 are refused
    // for the first two. The last row is a number that names no algorithm. Padding is on, so the
    // input length cannot be the cause.
    const std::pair<CipherAlgorithm, std::size_t> bad[] = {
        {CipherAlgorithm::AES, 0},  {CipherAlgorithm::AES, 15},       {CipherAlgorithm::AES, 17},
        {CipherAlgorithm::AES, 33}, {CipherAlgorithm::DES, 7},        {CipherAlgorithm::DES, 16},
        {CipherAlgorithm::TripleDES, 16}, {CipherAlgorithm::CAST, 4}, {CipherAlgorithm::CAST, 17},
        {CipherAlgorithm::RC4, 513}, {CipherAlgorithm::RC2, 129},     {CipherAlgorithm::Blowfish, 7},
        {CipherAlgorithm::Blowfish, 57}, {static_cast<CipherAlgorithm>(9), 16},
    };
    for (auto [algorithm, length] : bad) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(algorithm) << " key " << length);
        EXPECT_EQ(statusOf(crypt(CryptOperation::Encrypt, algorithm, kCryptorPKCS7Padding, sample(length), {},
                                 sample(8))),
                  CryptorStatus::ParamError);
    }
    // The accepted side of the same limits, with a full round trip to show that the key is really
    // usable.
    const std::pair<CipherAlgorithm, std::size_t> good[] = {
        {CipherAlgorithm::CAST, 5}, {CipherAlgorithm::RC4, 1},       {CipherAlgorithm::RC4, 512},
        {CipherAlgorithm::RC2, 1},  {CipherAlgorithm::Blowfish, 56}, {CipherAlgorithm::AES, 24},
    };
    for (auto [algorithm, length] : good) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(algorithm) << " key " << length);
        auto sealed = crypt(CryptOperation::Encrypt, algorithm, kCryptorPKCS7Padding, sample(length), {}, sample(30));
        ASSERT_TRUE(sealed);
        auto opened = crypt(CryptOperation::Decrypt, algorithm, kCryptorPKCS7Padding, sample(length), {}, *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, sample(30));
    }
}

TEST(Cryptor, IncrementalUpdatesWriteWhatOutputLengthPromises)
{
    const auto key = sample(16);
    const auto plain = sample(100);
    auto whole = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {}, plain);
    ASSERT_TRUE(whole);

    // Decryption takes the sealed bytes of the one-shot call as its input and has to arrive back
    // at the plain text.
    for (auto op : {CryptOperation::Encrypt, CryptOperation::Decrypt}) {
        const auto& input = op == CryptOperation::Encrypt ? plain : *whole;
        const auto& expected = op == CryptOperation::Encrypt ? *whole : plain;
        auto cryptor = Cryptor::create(op, CipherAlgorithm::AES, kCryptorPKCS7Padding, key);
        ASSERT_TRUE(cryptor);
        std::vector<std::uint8_t> out;
        std::size_t at = 0;
        // The pieces start and end inside blocks, so the cryptor must carry bytes over between
        // calls. They add up to more than the input, and the minimum below cuts the last ones:
        // encrypting 100 bytes uses 3, 13, 16, 1, 31, 36 and then 0.
        for (std::size_t piece : {3, 13, 16, 1, 31, 40, 100}) {
            const std::size_t n = std::min(piece, input.size() - at);
            const auto chunk = std::span(input).subspan(at, n);
            // Sized exactly by outputLength, which may be 0 when a piece fills no block. The
            // update must write just that many bytes, neither fewer nor more.
            std::vector<std::uint8_t> buffer(cryptor->outputLength(n, Finishing::No));
            auto moved = cryptor->update(chunk, buffer);
            ASSERT_TRUE(moved);
            EXPECT_EQ(*moved, buffer.size());
            out.insert(out.end(), buffer.begin(), buffer.end());
            at += n;
        }
        // One block is enough here: encrypting ends with a padded block of 16, and decrypting with
        // the 4 bytes left of that block once its padding is gone.
        std::vector<std::uint8_t> last(16);
        auto tail = cryptor->final(last);
        ASSERT_TRUE(tail);
        out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(*tail));
        EXPECT_EQ(out, expected);
        // Spent: further use is refused.
        EXPECT_FALSE(cryptor->final(last));
    }
}

TEST(Cryptor, ShortOutputBufferIsReportedWithoutConsumingInput)
{
    const auto key = sample(16);
    auto cryptor = Cryptor::create(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key);
    ASSERT_TRUE(cryptor);
    const auto plain = sample(40);
    // 40 bytes hold two whole blocks, so the update needs room for 32 and must refuse 16.
    std::vector<std::uint8_t> small(16);
    auto refused = cryptor->update(plain, small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(cryptorStatus(refused.error()), CryptorStatus::BufferTooSmall);
    EXPECT_EQ(refused.error().domain(), kCryptorErrorDomain);

    // With Finishing::Yes the length covers the padded last block too: 40 becomes 48.
    std::vector<std::uint8_t> out(cryptor->outputLength(plain.size(), Finishing::Yes));
    EXPECT_EQ(out.size(), 48u);
    // The whole input is given again after the refusal. Had the first call kept any of it, the
    // final comparison with crypt() would fail.
    auto moved = cryptor->update(plain, out);
    ASSERT_TRUE(moved);
    // Half a block cannot take the padded end. The refusal must leave the cryptor usable, since
    // final is called again below with enough room.
    std::vector<std::uint8_t> tooSmall(8);
    auto refusedFinal = cryptor->final(tooSmall);
    ASSERT_FALSE(refusedFinal);
    EXPECT_EQ(cryptorStatus(refusedFinal.error()), CryptorStatus::BufferTooSmall);
    // Continues right behind the bytes that update wrote, so both parts form one run in the same
    // buffer.
    auto last = cryptor->final(std::span(out).subspan(*moved));
    ASSERT_TRUE(last);
    out.resize(*moved + *last);
    EXPECT_EQ(out, *crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {}, plain));
}

TEST(Cryptor, PassPhraseCipherShape)
{
    // AES-256-CBC, zero vector, PKCS#7, key = SHA-256 of the pass phrase.
    const auto key = keyFromPassPhrase("pass phrase");
    const std::pair<std::size_t, std::size_t> lengths[] = {{0, 16}, {15, 16}, {16, 32}};
    for (auto [plain, sealed] : lengths) {
        const std::string message(plain, 'p');
        auto out = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {},
                         bytesOf(message));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), sealed);
        // Neither a random vector nor a salt is involved, so the same message and pass phrase give
        // the same bytes each time.
        auto again = crypt(CryptOperation::Encrypt, CipherAlgorithm::AES, kCryptorPKCS7Padding, key, {},
                           bytesOf(message));
        EXPECT_EQ(*out, *again);
    }
}
