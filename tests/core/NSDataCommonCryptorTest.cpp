// The fixed-setting ciphers: round trips, agreement with the general form and error objects.
#include "core/crypto/NSDataCommonCryptor.h"
#include "core/crypto/NSDataLowLevelCommonCryptor.h"
#include "core/crypto/NSErrorCommonCryptoErrorDomain.h"
#include "platform/security/Bytes.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::sec::test;

namespace {

using Method = NSDataCommonCryptor::Result (*)(ByteInput, ByteInput);

// Pairs an encrypting and a decrypting method with the algorithm and block size that the general
// cipher needs for comparison. One test runs every pair through the same lengths; the others check
// block chaining and the errors of failed decryption.
struct Pair {
    const char* name;
    Method encrypt;
    Method decrypt;
    sec::CipherAlgorithm algorithm;
    std::size_t block;
};

const Pair kPairs[] = {
    {"AES", &NSDataCommonCryptor::AES256EncryptedDataUsingKey, &NSDataCommonCryptor::decryptedAES256DataUsingKey,
     sec::CipherAlgorithm::AES, 16},
    {"DES", &NSDataCommonCryptor::DESEncryptedDataUsingKey, &NSDataCommonCryptor::decryptedDESDataUsingKey,
     sec::CipherAlgorithm::DES, 8},
    {"CAST", &NSDataCommonCryptor::CASTEncryptedDataUsingKey, &NSDataCommonCryptor::decryptedCASTDataUsingKey,
     sec::CipherAlgorithm::CAST, 8},
};

TEST(NSDataCommonCryptor, RoundTripsWithPaddingInCbcMode)
{
    // At 20 bytes the key suits none of these ciphers as it stands: AES takes 16, 24 or 32, DES 8
    // and CAST at most 16. The methods have to adjust it themselves, and in the same way both
    // times.
    const std::string key = "a key of some length";
    for (const Pair& p : kPairs) {
        // The lengths lie around the block edges; for AES they are 0, 1, 15, 16 and 53.
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, p.block - 1, p.block, 3 * p.block + 5}) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(length));
            const std::string plain(length, 'p');
            auto cipher = p.encrypt(plain, key);
            ASSERT_TRUE(cipher);
            // PKCS7 adds at least one byte, so a full block gains another. With AES, 15 bytes give
            // 16, but 16 give 32, and empty input gives 16.
            EXPECT_EQ(cipher->size(), (length / p.block + 1) * p.block);
            auto general = NSDataLowLevelCommonCryptor::dataEncryptedUsingAlgorithm(plain, p.algorithm, key,
                                                                                    sec::kCryptorPKCS7Padding);
            ASSERT_TRUE(general);
            EXPECT_EQ(*cipher, *general);
            auto back = p.decrypt(*cipher, key);
            ASSERT_TRUE(back);
            EXPECT_EQ(std::string(back->begin(), back->end()), plain);
        }
    }
}

TEST(NSDataCommonCryptor, CbcChainsBlocks)
{
    // Two equal plain blocks give different cipher blocks (ECB would repeat).
    auto cipher = NSDataCommonCryptor::AES256EncryptedDataUsingKey(std::string(32, 'x'), std::string(32, 'k'));
    ASSERT_TRUE(cipher);
    // Compares bytes 0 to 15 with bytes 16 to 31.
    EXPECT_FALSE(std::equal(cipher->begin(), cipher->begin() + 16, cipher->begin() + 16));
}

TEST(NSDataCommonCryptor, FailuresCarryTheStatusTexts)
{
    // 17 is not a multiple of the 16-byte AES block, so decryption fails on the length.
    auto misaligned = NSDataCommonCryptor::decryptedAES256DataUsingKey(rep(7, 17), "key");
    ASSERT_FALSE(misaligned);
    EXPECT_EQ(misaligned.error().code(), -4303);
    EXPECT_EQ(misaligned.error().localizedDescription(), "Alignment Error");
    EXPECT_EQ(misaligned.error().userInfo()[kLocalizedFailureReasonErrorKey].text(),
              "Input size to encryption algorithm was not aligned correctly");

    // 16 bytes are two whole DES blocks, so the length passes and the failure comes from the
    // padding found after decryption.
    auto badPadding = NSDataCommonCryptor::decryptedDESDataUsingKey(rep(7, 16), "key");
    ASSERT_FALSE(badPadding);
    EXPECT_EQ(badPadding.error().code(), -4304);
    EXPECT_EQ(badPadding.error().localizedDescription(), "Decode Error");
}

} // namespace
