// MD5 and PBKDF2 against their RFC vectors, and stored passwords.
#include "devserver/Digest.h"
#include "devserver/PasswordHash.h"
#include "security/Digest.h"

#include <gtest/gtest.h>

using namespace tov::devserver;

// Calls the digest, hex, random and password helpers directly and compares their results with
// fixed texts. The known vectors pin the algorithms first, since the stored password form names
// pbkdf2-sha256. The password cases then hash, verify and tamper with whole stored texts, using no
// state beyond local variables.
TEST(Digest, Md5MatchesTheRfc1321Suite)
{
    struct Case {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(md5UpperHex(c.input), c.digest) << c.input;
}

TEST(Digest, Pbkdf2Sha256MatchesTheRfc7914Vectors)
{
    // 64 bytes are two SHA-256 outputs of 32, so the second derived block is checked as well as
    // the first.
    EXPECT_EQ(sec::toHex(pbkdf2Sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(sec::toHex(pbkdf2Sha256("Password", "NaCl", 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Digest, HexOfTextBytesAndConstantTimeCompare)
{
    // The length 3 is needed because the text starts with a zero byte, which would end a plain C
    // string at once.
    EXPECT_EQ(sec::toHex(std::string("\x00\x9f\xff", 3)), "009fff");
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
    EXPECT_EQ(randomBytes(16).size(), 16u);
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

TEST(PasswordHash, VerifiesOnlyTheRightPassword)
{
    std::string stored = hashPassword("123456");
    ASSERT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << stored;
    // The search starts at 14, the length of "pbkdf2-sha256$", so it covers the fields after the
    // scheme name.
    EXPECT_EQ(stored.find("123456", 14), std::string::npos) << "the password itself is not stored";
    EXPECT_TRUE(verifyPassword("123456", stored));
    EXPECT_FALSE(verifyPassword("1234567", stored));
    EXPECT_FALSE(verifyPassword("", stored));
    // A fresh salt each time.
    EXPECT_NE(hashPassword("123456"), stored);
}

TEST(PasswordHash, RefusesStoredTextsOfAnotherForm)
{
    // Each text breaks the four-field form: too few or too many fields, an empty last field, a
    // count that is 0 or no number, a non-hex digit, or another scheme.
    for (std::string stored : {"", "123456", "pbkdf2-sha256$10$00$", "pbkdf2-sha256$x$00$00",
                               "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$10$0g$00", "sha1$10$00$00",
                               "pbkdf2-sha256$10$00$00$00"})
        EXPECT_FALSE(verifyPassword("123456", stored)) << stored;
}
