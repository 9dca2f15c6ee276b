// The general cipher: key and vector fitting, known answers and plain status errors.
#include "core/crypto/NSDataLowLevelCommonCryptor.h"
#include "platform/security/Bytes.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::sec::test;
using sec::CipherAlgorithm;
using Cryptor = NSDataLowLevelCommonCryptor;

namespace {

// The tests cover how keys and vectors of the wrong length are made to fit, and what the cipher
// returns. The length table checks fittedKeyLength alone; the next two tests show the same rule at
// work by encrypting once with the raw input and once with input fitted by hand, and expecting
// equal output. Published vectors then check the AES output itself, and the last test checks the
// status codes carried by failed results. Options of 0 mean CBC without padding, so such calls
// need whole blocks.
struct FitCase {
    CipherAlgorithm algorithm;
    std::size_t given;
    std::size_t fitted;
};

TEST(NSDataLowLevelCommonCryptor, FitsKeyLengthsPerAlgorithm)
{
    // AES rounds up to the next of 16, 24 and 32 and cuts beyond that, so 17 gives 24 and 40 gives
    // 32. DES and TripleDES have one length, 8 and 24. CAST is held between 5 and 16, and RC4 is
    // cut at 512. Lengths already in range stay as they are.
    const FitCase cases[] = {
        {CipherAlgorithm::AES, 0, 16},        {CipherAlgorithm::AES, 15, 16},     {CipherAlgorithm::AES, 16, 16},
        {CipherAlgorithm::AES, 17, 24},       {CipherAlgorithm::AES, 24, 24},     {CipherAlgorithm::AES, 25, 32},
        {CipherAlgorithm::AES, 40, 32},       {CipherAlgorithm::DES, 3, 8},       {CipherAlgorithm::DES, 20, 8},
        {CipherAlgorithm::TripleDES, 8, 24},  {CipherAlgorithm::TripleDES, 30, 24}, {CipherAlgorithm::CAST, 0, 5},
        {CipherAlgorithm::CAST, 4, 5},        {CipherAlgorithm::CAST, 5, 5},      {CipherAlgorithm::CAST, 12, 12},
        {CipherAlgorithm::CAST, 17, 16},      {CipherAlgorithm::RC4, 7, 7},       {CipherAlgorithm::RC4, 512, 512},
        {CipherAlgorithm::RC4, 600, 512},     {CipherAlgorithm::RC2, 3, 3},       {CipherAlgorithm::Blowfish, 9, 9},
    };
    for (const FitCase& c : cases) {
        // The two traces together name the failing row by algorithm and given length.
        SCOPED_TRACE(static_cast<int>(c.algorithm));
        SCOPED_TRACE(c.given);
        EXPECT_EQ(Cryptor::fittedKeyLength(c.algorithm, c.given), c.fitted);
    }
}

// A key and the same key fitted by hand encrypt alike.
TEST(NSDataLowLevelCommonCryptor, ZeroExtendsAndCutsKeys)
{
    // These 25 bytes fill no whole number of 8-byte or 16-byte blocks, so the calls below need
    // PKCS7 padding.
    const std::string plain = "sixteen byte msg and more";
    struct Case {
        CipherAlgorithm algorithm;
        std::string key;
        std::string fittedKey;
    };
    // The fitted keys follow the length table: the 17-byte AES key gains seven zero bytes to reach
    // 24, and the ten-byte DES key keeps its first eight.
    const Case cases[] = {
        {CipherAlgorithm::AES, "abc", "abc" + rep(0, 13)},
        {CipherAlgorithm::AES, "0123456789abcdef0", "0123456789abcdef0" + rep(0, 7)},
        {CipherAlgorithm::AES, std::string(40, 'k'), std::string(32, 'k')},
        {CipherAlgorithm::DES, "abc", "abc" + rep(0, 5)},
        {CipherAlgorithm::DES, "0123456789", "01234567"},
        {CipherAlgorithm::CAST, "ab", "ab" + rep(0, 3)},
        {CipherAlgorithm::CAST, std::string(20, 'c'), std::string(16, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto a = Cryptor::dataEncryptedUsingAlgorithm(plain, c.algorithm, c.key, sec::kCryptorPKCS7Padding);
        auto b = Cryptor::dataEncryptedUsingAlgorithm(plain, c.algorithm, c.fittedKey, sec::kCryptorPKCS7Padding);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
        // Decryption gets the raw key, not the fitted one, so it has to apply the same fitting as
        // encryption to recover the text.
        auto back = Cryptor::decryptedDataUsingAlgorithm(*a, c.algorithm, c.key, sec::kCryptorPKCS7Padding);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

TEST(NSDataLowLevelCommonCryptor, FitsTheVectorAndDefaultsToZeros)
{
    // The key is already 16 bytes long, so only the vector varies between the calls.
    const std::string key = "0123456789abcdef";
    // Exactly 32 bytes, two AES blocks, because options 0 add no padding and a partial block would
    // fail.
    const std::string plain = "two blocks of plain text, here.!";
    auto none = Cryptor::dataEncryptedUsingAlgorithm(plain, CipherAlgorithm::AES, key, 0);
    auto zeros = Cryptor::dataEncryptedUsingAlgorithm(plain, CipherAlgorithm::AES, key, rep(0, 16), 0);
    auto shortIv = Cryptor::dataEncryptedUsingAlgorithm(plain, CipherAlgorithm::AES, key, "iv", 0);
    auto paddedIv = Cryptor::dataEncryptedUsingAlgorithm(plain, CipherAlgorithm::AES, key, "iv" + rep(0, 14), 0);
    // This vector has 20 bytes; the last four, QRST, are dropped.
    auto longIv = Cryptor::dataEncryptedUsingAlgorithm(plain, CipherAlgorithm::AES, key, "ABCDEFGHIJKLMNOPQRST", 0);
    auto cutIv = Cryptor::dataEncryptedUsingAlgorithm(plain, CipherAlgorithm::AES, key, "ABCDEFGHIJKLMNOP", 0);
    ASSERT_TRUE(none && zeros && shortIv && paddedIv && longIv && cutIv);
    EXPECT_EQ(*none, *zeros);
    EXPECT_EQ(*shortIv, *paddedIv);
    EXPECT_EQ(*longIv, *cutIv);
    // Without this check the three equalities above would also hold for a cipher that ignored its
    // vector.
    EXPECT_NE(*none, *shortIv);
}

TEST(NSDataLowLevelCommonCryptor, KnownAnswers)
{
    // FIPS-197 C.1 (ECB, no padding) and SP 800-38A F.2.1 (CBC, first block).
    auto ecb = Cryptor::dataEncryptedUsingAlgorithm(unhex("00112233445566778899aabbccddeeff"), CipherAlgorithm::AES,
                                                    unhex("000102030405060708090a0b0c0d0e0f"), sec::kCryptorECBMode);
    ASSERT_TRUE(ecb);
    EXPECT_EQ(hex(*ecb), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // The vector goes between the key and the options. The ECB call above has none, since ECB does
    // not chain blocks.
    auto cbc = Cryptor::dataEncryptedUsingAlgorithm(unhex("6bc1bee22e409f96e93d7e117393172a"), CipherAlgorithm::AES,
                                                    unhex("2b7e151628aed2a6abf7158809cf4f3c"),
                                                    unhex("000102030405060708090a0b0c0d0e0f"), 0);
    ASSERT_TRUE(cbc);
    EXPECT_EQ(hex(*cbc), "7649abac8119b246cee98e9b12e9197d");
    // The CBC block is decrypted with the same key and vector; a different vector would change the
    // recovered first block.
    auto back = Cryptor::decryptedDataUsingAlgorithm(*cbc, CipherAlgorithm::AES,
                                                     unhex("2b7e151628aed2a6abf7158809cf4f3c"),
                                                     unhex("000102030405060708090a0b0c0d0e0f"), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(hex(*back), "6bc1bee22e409f96e93d7e117393172a");
}

TEST(NSDataLowLevelCommonCryptor, FailuresArePlainStatuses)
{
    struct Case {
        const char* name;
        NSDataLowLevelCommonCryptor::Result result;
        long status;
    };
    // The calls run while this array is built, before the loop starts. Three bytes without padding
    // and 20 bytes of ciphertext both break the 16-byte block rule and give -4303. Sixteen bytes
    // pass that rule, so the failure comes later, when the decrypted block does not end in valid
    // padding, and gives -4304. An empty RC4 key is a parameter error.
    const Case cases[] = {
        {"no padding, partial block", Cryptor::dataEncryptedUsingAlgorithm("odd", CipherAlgorithm::AES, "k"), -4303},
        {"decrypt partial block",
         Cryptor::decryptedDataUsingAlgorithm(rep(1, 20), CipherAlgorithm::AES, "k", sec::kCryptorPKCS7Padding), -4303},
        {"bad padding",
         Cryptor::decryptedDataUsingAlgorithm(rep(1, 16), CipherAlgorithm::AES, "k", sec::kCryptorPKCS7Padding), -4304},
        {"RC4 without key", Cryptor::dataEncryptedUsingAlgorithm("x", CipherAlgorithm::RC4, ""), -4300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error may be read only from a failed result, so a success has to end the test here.
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().domain(), "CommonCryptoErrorDomain");
        EXPECT_EQ(c.result.error().code(), c.status);
        // These errors carry just the domain and code, without the description and reason that
        // errorWithCCCryptorStatus supplies.
        EXPECT_TRUE(c.result.error().userInfo().isNil());
    }
}

} // namespace
