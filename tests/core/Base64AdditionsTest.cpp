// The lenient Base64 pair of the saved-password text.
#include "core/crypto/NSDataBase64Additions.h"
#include "core/crypto/NSStringBase64Additions.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Tables of input and output pin down a forgiving decoder and its padding encoder, and a long text
// is then run through both. The decoder skips characters outside the alphabet, stops at the first
// pad and drops a last group cut short without one. Bad input thus gives fewer bytes, not an
// error.
TEST(NSDataBase64Additions, DecodesLeniently)
{
    // "Q" is 16, or 010000; zeros fill these six bits up to 0x40, which is "@".
    const std::pair<std::string, std::string> cases[] = {
        {"QUJD", "ABC"},
        {"QU JD\n", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QQ", ""},
        {"QUJDQQ", "ABC"},
        {"QQ==QUJD", "A"},
        {"Q=", "@"}, // one value at "=" still gives a byte of its six bits
        {"QU*J-D!", "ABC"},
        {"=QUJD", ""},
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\xC3\xA9YmFy", "foobar"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        auto bytes = NSDataBase64Additions::base64DataFromString(input);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    }
    EXPECT_TRUE(NSDataBase64Additions::base64DataFromString(std::nullopt).empty());
}

TEST(NSStringBase64Additions, EncodesPaddedOnOneLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(NSStringBase64Additions::base64StringFromData(input, input.size()), expected);

    const std::string big(1000, 'x');
    // With 0 as the second argument all 1000 bytes are still encoded: 334 groups of 4 characters
    // make 1336.
    const std::string text = NSStringBase64Additions::base64StringFromData(big, 0);
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto back = NSDataBase64Additions::base64DataFromString(text);
    EXPECT_EQ(std::string(back.begin(), back.end()), big);
}

} // namespace
