// The saved-password cipher: its text format, its failures, and agreement with the openssl tool.
#include "core/crypto/AESCipher.h"
#include "core/crypto/NSDataBase64Additions.h"
#include "platform/security/Bytes.h"
#include "security/Digest.h"
#include "support/Command.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::sec::test;

namespace {

// The tests encrypt under one shared pass phrase and judge the result from outside: by the length
// of the text, by its equality between calls, by a round trip through decrypt, or by the openssl
// command line. The text is Base64 of whole cipher blocks, so a test that looks at the blocks
// decodes it with NSDataBase64Additions first. A failed decrypt gives no value, which keeps it
// apart from an empty message.
constexpr std::string_view kPhrase = "pass phrase";

TEST(AESCipher, TextLengthFollowsWholeBlocks)
{
    struct Case {
        std::size_t messageBytes;
        std::size_t cipherBytes;
        std::size_t textChars;
    };
    // Padding adds at least one byte, so 16 message bytes already take two blocks. Base64 then
    // writes 4 characters for each started group of 3: 32 cipher bytes are 11 groups, or 44
    // characters.
    const Case cases[] = {{0, 16, 24}, {1, 16, 24}, {15, 16, 24}, {16, 32, 44}, {31, 32, 44}, {32, 48, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageBytes);
        const std::string message(c.messageBytes, 'm');
        const std::string text = AESCipher::encrypt(message, kPhrase);
        EXPECT_EQ(text.size(), c.textChars);
        EXPECT_EQ(NSDataBase64Additions::base64DataFromString(text).size(), c.cipherBytes);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(AESCipher::decrypt(text, kPhrase), message);
    }
}

TEST(AESCipher, EmptyMessageIsOnePaddingBlock)
{
    const std::string text = AESCipher::encrypt("", kPhrase);
    ASSERT_EQ(text.size(), 24u);
    EXPECT_EQ(text.substr(22), "==");
    EXPECT_EQ(AESCipher::decrypt(text, kPhrase), "");
}

TEST(AESCipher, NoMessageGivesTheEmptyText)
{
    EXPECT_EQ(AESCipher::encrypt(std::nullopt, kPhrase), "");
}

TEST(AESCipher, SameInputSameText)
{
    EXPECT_EQ(AESCipher::encrypt("secret", kPhrase), AESCipher::encrypt("secret", kPhrase));
    // Fixed key and zero vector: a shared first block shows in the cipher text.
    auto a = NSDataBase64Additions::base64DataFromString(AESCipher::encrypt("0123456789abcdef tail one", kPhrase));
    // This message differs from the first at byte 17, so only the first cipher block may be equal;
    // both messages fill two blocks.
    auto b = NSDataBase64Additions::base64DataFromString(AESCipher::encrypt("0123456789abcdef other", kPhrase));
    ASSERT_GE(a.size(), 32u);
    ASSERT_GE(b.size(), 32u);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + 16, a.begin() + 32, b.begin() + 16));
}

TEST(AESCipher, DecryptFailures)
{
    const std::string text = AESCipher::encrypt("my password", kPhrase);
    struct Case {
        const char* name;
        std::string text;
        std::string phrase;
    };
    // Cut to 20 characters the text decodes to 15 bytes, one short of a block. The last text
    // decrypts with the right key, but to bytes that are not UTF-8.
    const Case cases[] = {
        {"other pass phrase", text, "another phrase"},
        {"not whole blocks", text.substr(0, 20), std::string(kPhrase)},
        {"empty text", "", std::string(kPhrase)},
        {"plain text not UTF-8", AESCipher::encrypt("\xff\xfe bytes", kPhrase), std::string(kPhrase)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AESCipher::decrypt(c.text, c.phrase));
    }
}

TEST(AESCipher, AgreesWithTheOpensslTool)
{
    // The tool takes the raw key in hexadecimal: the SHA-256 digest of the phrase gives the 32
    // bytes AES-256 needs. The 32 zeros are the 16-byte vector, and -A keeps the Base64 on one
    // line.
    const std::string keyHex = hex(sec::digest(sec::DigestAlgorithm::SHA256, kPhrase));
    const std::string cipher = " -aes-256-cbc -a -A -K " + keyHex + " -iv " + std::string(32, '0');
    const std::string messages[] = {"", "short", "exactly sixteen!", "Ünïcödé password longer than 32 bytes"};
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        const std::string ours = AESCipher::encrypt(message, kPhrase);
        auto decrypted = tov::testing::runCommand("openssl enc -d" + cipher, ours);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(*decrypted, message);
        auto theirs = tov::testing::runCommand("openssl enc -e" + cipher, message);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*theirs, ours);
    }
}

} // namespace
