// HMAC by algorithm code against RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2).
#include "core/crypto/NSDataCommonHMAC.h"
#include "platform/security/Bytes.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::sec::test;

namespace {

// The tests run HMACWithAlgorithm against published vectors and against its edge inputs. The table
// test passes message, integer algorithm code and key, and compares the full digest as lower-case
// hex. The other two tests pin the default key and the rejection of codes outside 0 to 5. The
// codes are not in order of digest size: SHA-1 is 0, MD5 is 1 and SHA-224 comes last.
constexpr int kSHA1 = 0, kMD5 = 1, kSHA256 = 2, kSHA384 = 3, kSHA512 = 4, kSHA224 = 5;

// The key and data are byte strings, while expected is hex and so has two characters per digest
// byte: 32 for MD5, 40 for SHA-1.
struct HmacCase {
    const char* name;
    int algorithm;
    std::string key;
    std::string data;
    const char* expected;
};

const std::string kJefe = "Jefe";
const std::string kWhat = "what do ya want for nothing?";
const std::string kLongKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";

// The 80-byte keys exceed the 64-byte block of MD5 and SHA-1, and the 131-byte key that of
// SHA-256, so HMAC hashes them first. The four-byte "Jefe" takes the other path and is padded with
// zeros to the block.
const HmacCase kHmacCases[] = {
    {"2202 MD5 #1", kMD5, rep(0x0b, 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"2202 MD5 #2", kMD5, kJefe, kWhat, "750c783e6ab0b503eaa86e310a5db738"},
    {"2202 MD5 #3", kMD5, rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
    {"2202 MD5 #6", kMD5, rep(0xaa, 80), kLongKeyText, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"2202 SHA-1 #1", kSHA1, rep(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"2202 SHA-1 #2", kSHA1, kJefe, kWhat, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"2202 SHA-1 #4", kSHA1, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"2202 SHA-1 #6", kSHA1, rep(0xaa, 80), kLongKeyText, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"4231 SHA-224 #2", kSHA224, kJefe, kWhat, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {"4231 SHA-256 #1", kSHA256, rep(0x0b, 20), "Hi There",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"4231 SHA-256 #2", kSHA256, kJefe, kWhat, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"4231 SHA-256 #6", kSHA256, rep(0xaa, 131), kLongKeyText,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"4231 SHA-384 #2", kSHA384, kJefe, kWhat,
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {"4231 SHA-512 #2", kSHA512, kJefe, kWhat,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
     "b4b636e070a38bce737"},
};

TEST(NSDataCommonHMAC, MatchesRfc2202And4231AtFullDigestLength)
{
    for (const HmacCase& c : kHmacCases) {
        SCOPED_TRACE(c.name);
        auto mac = NSDataCommonHMAC::HMACWithAlgorithm(c.data, c.algorithm, c.key);
        // A missing result must stop the test here, because the next line dereferences it.
        ASSERT_TRUE(mac);
        EXPECT_EQ(hex(*mac), c.expected);
    }
}

TEST(NSDataCommonHMAC, NoKeyIsTheEmptyKey)
{
    // The key argument is left out, so the default value is what gets compared with an explicit
    // empty string.
    auto withoutKey = NSDataCommonHMAC::HMACWithAlgorithm("data", kSHA1);
    auto emptyKey = NSDataCommonHMAC::HMACWithAlgorithm("data", kSHA1, "");
    ASSERT_TRUE(withoutKey && emptyKey);
    EXPECT_EQ(*withoutKey, *emptyKey);
    // HMAC-MD5 of an empty message with an empty key.
    EXPECT_EQ(hex(*NSDataCommonHMAC::HMACWithAlgorithm("", kMD5)), "74e6f7298a9c2d168935f58c001bad88");
}

TEST(NSDataCommonHMAC, UnknownAlgorithmGivesNothing)
{
    // 6 is the first code past SHA-224 and -1 the first below SHA-1, so both ends of the range are
    // checked.
    EXPECT_FALSE(NSDataCommonHMAC::HMACWithAlgorithm("data", 6, "key"));
    EXPECT_FALSE(NSDataCommonHMAC::HMACWithAlgorithm("data", -1, "key"));
}

} // namespace
