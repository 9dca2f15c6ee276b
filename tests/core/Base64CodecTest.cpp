// The strict Base64 codec under both of its names: RFC 4648 vectors, the
// malformed inputs it refuses and the buffer forms.
#include "core/crypto/Base64Codec.h"
#include "core/crypto/Base64.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace tov;

namespace {

// Drives the strict codec through its text, byte, web-safe and caller-buffer forms, under both
// names, which the assertion here proves to be one type. The allocating forms return an optional
// that is empty for refused or empty input; the buffer forms return a count, with 0 in the same
// cases. The tables compare refusals like other results by turning the optional into a string
// first.
static_assert(std::is_same_v<Base64, Base64Codec>, "one codec, two names");

using Padding = Base64Codec::Padding;
using PaddingRule = Base64Codec::PaddingRule;

// A missing value becomes "<nil>", so an unexpected refusal fails the comparison with a readable
// text instead of dereferencing an empty optional.
std::string text(const std::optional<Base64Codec::Bytes>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<nil>");
}

std::span<const std::uint8_t> bytesOf(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Base64Codec, EncodesRfc4648Vectors)
{
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64Codec::stringByEncodingData(bytesOf(plain)), encoded);
        EXPECT_EQ(text(Base64::encodeData(bytesOf(plain))), encoded);
        EXPECT_EQ(text(Base64Codec::encodeBytes(plain.data(), plain.size())), encoded);
        EXPECT_EQ(Base64::stringByEncodingBytes(plain.data(), plain.size()), encoded);
        EXPECT_EQ(text(Base64Codec::decodeString(encoded)), plain);
        EXPECT_EQ(text(Base64::decodeData(bytesOf(encoded))), plain);
        EXPECT_EQ(text(Base64Codec::decodeBytes(encoded.data(), encoded.size())), plain);
        // Web-safe without padding.
        std::string bare(encoded.substr(0, encoded.find('=')));
        // For "f" the bare text is "Zg"; for "foo" no pad is found and substr keeps the whole
        // text. No vector uses a character in which the alphabets differ, so the web-safe text
        // matches the standard one.
        EXPECT_EQ(Base64Codec::stringByWebSafeEncodingData(bytesOf(plain), Padding::Omitted), bare);
        EXPECT_EQ(text(Base64Codec::webSafeDecodeString(bare)), plain);
    }
}

TEST(Base64Codec, EmptyInputGivesNothing)
{
    // Empty data gives no value rather than an empty one, so a caller cannot tell it from
    // malformed input by the result alone.
    EXPECT_FALSE(Base64Codec::encodeData({}));
    EXPECT_FALSE(Base64Codec::stringByEncodingData({}));
    EXPECT_FALSE(Base64Codec::webSafeEncodeData({}, Padding::Written));
    EXPECT_FALSE(Base64Codec::decodeString(""));
    EXPECT_FALSE(Base64Codec::webSafeDecodeString(""));
    EXPECT_FALSE(Base64Codec::decodeData({}));
}

TEST(Base64Codec, WebSafeAlphabet)
{
    // The bits 11111011 11111111 split into 62, 63 and, filled up with zeros, 60: the two
    // characters that differ between the alphabets, then "8".
    const std::uint8_t bytes[] = {0xFB, 0xFF};
    EXPECT_EQ(Base64Codec::stringByWebSafeEncodingData(bytes, Padding::Omitted), "-_8");
    EXPECT_EQ(Base64Codec::stringByWebSafeEncodingBytes(bytes, 2, Padding::Written), "-_8=");
    EXPECT_EQ(text(Base64Codec::webSafeEncodeBytes(bytes, 2, Padding::Written)), "-_8=");
    EXPECT_EQ(Base64Codec::stringByEncodingData(bytes), "+/8=");
    EXPECT_EQ(text(Base64Codec::webSafeDecodeData(bytesOf("-_8"))), "\xFB\xFF");
    EXPECT_EQ(text(Base64Codec::webSafeDecodeBytes("-_8=", 4)), "\xFB\xFF");
    // Each alphabet refuses the other's two characters.
    EXPECT_FALSE(Base64Codec::decodeString("-_8="));
    EXPECT_FALSE(Base64Codec::webSafeDecodeString("+/8="));
}

// One input judged under both padding rules. The two results differ only where otherwise valid
// input leaves its padding out altogether.
struct DecodeCase {
    const char* name;
    std::string input;
    const char* required; // padding required (standard alphabet); nullptr: nil
    const char* optional; // padding optional (web-safe alphabet); nullptr: nil
};

TEST(Base64Codec, DecodesStrictly)
{
    // Left-over bits must be zero: "QUJ" ends in J, 001001, whose low bits 01 belong to no byte,
    // while I, 001000, passes. Optional padding means all or none, so "QQ=" is refused under both
    // rules. The 0xFF literal is split before D because a hexadecimal escape would swallow that
    // digit, and inputs with a NUL give their length because a plain literal would be cut there.
    const DecodeCase cases[] = {
        {"whole group", "QUJD", "ABC", "ABC"},
        {"space inside", "QU JD", "ABC", "ABC"},
        {"every blank", "\tQ\nU\vJ\fD\r ", "ABC", "ABC"},
        {"blanks 160 and 255", "QU\xA0J\xFF" "D", "ABC", "ABC"},
        {"unpadded two bytes", "QUI", nullptr, "AB"},
        {"unpadded one byte", "QQ", nullptr, "A"},
        {"padded two bytes", "QUI=", "AB", "AB"},
        {"padded one byte", "QQ==", "A", "A"},
        {"left-over bits", "QUJ", nullptr, nullptr},
        {"left-over bits, padded", "QR==", nullptr, nullptr},
        {"left-over bits, one pad", "QUJ=", nullptr, nullptr},
        {"second pad missing", "QQ=", nullptr, nullptr},
        {"second pad after blanks", "QQ= =", "A", "A"},
        {"blank after padding", "QQ== ", "A", "A"},
        {"text after padding", "QQ==x", nullptr, nullptr},
        {"group after padding", "QQ==QUJD", nullptr, nullptr},
        {"pad after a full group", "QUI==", nullptr, nullptr},
        {"pad after one character", "Q===", nullptr, nullptr},
        {"pad first", "=QUJD", nullptr, nullptr},
        {"single character", "Q", nullptr, nullptr},
        {"bad character", "QU*D", nullptr, nullptr},
        {"high byte", "QUJD\x80", nullptr, nullptr},
        {"NUL ends the input", std::string("QUJD\0!!", 7), "ABC", "ABC"},
        {"NUL after padding", std::string("QQ==\0!", 6), "A", "A"},
        {"NUL where the second pad belongs", std::string("QQ=\0=", 5), nullptr, nullptr},
        {"blanks only", "  \n ", nullptr, nullptr},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No input holds a character on which the alphabets differ, so a difference between the
        // two results comes from the padding rule alone.
        auto required = Base64Codec::decodeBytes(c.input.data(), c.input.size());
        auto optional = Base64::webSafeDecodeBytes(c.input.data(), c.input.size());
        EXPECT_EQ(text(required), c.required ? c.required : "<nil>");
        EXPECT_EQ(text(optional), c.optional ? c.optional : "<nil>");
    }
}

TEST(Base64Codec, TextInputMustBeAscii)
{
    // In UTF-8 a no-break space is two bytes, neither of them ASCII, and the text form refuses it.
    // The byte form takes a lone 0xA0 as a blank and skips it.
    EXPECT_FALSE(Base64Codec::decodeString("QU\xC2\xA0JD"));
    EXPECT_EQ(text(Base64Codec::decodeBytes("QU\xA0JD", 5)), "ABC");
}

TEST(Base64Codec, RoundTripsEveryByteAtEveryTailLength)
{
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(255 - i);
    // Lengths 1 to 8 go one by one and meet each remainder by three; after that the step is 37:
    // 45, 82 and on to 230.
    for (std::size_t length = 1; length <= 256; length += (length < 8 ? 1 : 37)) {
        SCOPED_TRACE(length);
        std::span<const std::uint8_t> data(all.data(), length);
        auto standard = Base64Codec::encodeData(data);
        ASSERT_TRUE(standard);
        EXPECT_EQ(standard->size() % 4, 0u);
        EXPECT_EQ(Base64Codec::decodeData(*standard), std::vector<std::uint8_t>(data.begin(), data.end()));
        auto webSafe = Base64Codec::webSafeEncodeData(data, Padding::Omitted);
        ASSERT_TRUE(webSafe);
        // This is the bit count divided by 6, rounded up: 1 byte gives 13 / 6 = 2 characters, 3
        // bytes give 29 / 6 = 4.
        EXPECT_EQ(webSafe->size(), (8 * length + 5) / 6);
        EXPECT_EQ(Base64Codec::webSafeDecodeData(*webSafe), std::vector<std::uint8_t>(data.begin(), data.end()));
    }
}

TEST(Base64Codec, BufferForms)
{
    const std::string_view charset = fd::base64::kStandardAlphabet;
    const auto& table = fd::base64::kStandardDecodeTable;
    char out[8] = {};
    EXPECT_EQ(Base64Codec::baseEncode("ab", 2, out, sizeof out, charset, Padding::Written), 4u);
    EXPECT_EQ(std::string_view(out, 4), "YWI=");
    // With padding "ab" needs 4 characters, so room for 3 is refused outright; without padding the
    // same 3 are exactly enough.
    EXPECT_EQ(Base64Codec::baseEncode("ab", 2, out, 3, charset, Padding::Written), 0u) << "too small";
    EXPECT_EQ(Base64Codec::baseEncode("ab", 2, out, 3, charset, Padding::Omitted), 3u);
    EXPECT_EQ(Base64Codec::baseEncode("ab", 2, nullptr, 8, charset, Padding::Written), 0u);
    EXPECT_EQ(Base64Codec::baseEncode("ab", 0, out, 8, charset, Padding::Written), 0u);
    EXPECT_EQ(Base64Codec::baseEncode(nullptr, 2, out, 8, charset, Padding::Written), 0u);

    std::uint8_t bytes[3] = {};
    // The room needed is that of the bytes really decoded: 2 for "YWI=", though a group can hold
    // 3. "YWJj" needs all 3 and is refused below.
    EXPECT_EQ(Base64Codec::baseDecode("YWI=", 4, bytes, 2, table, PaddingRule::Required), 2u);
    EXPECT_EQ(std::string_view(reinterpret_cast<char*>(bytes), 2), "ab");
    EXPECT_EQ(Base64Codec::baseDecode("YWJj", 4, bytes, 2, table, PaddingRule::Required), 0u) << "too small";
    EXPECT_EQ(Base64Codec::baseDecode("YWJj", 4, bytes, 0, table, PaddingRule::Required), 0u);
    EXPECT_EQ(Base64Codec::baseDecode("YWJj", 4, nullptr, 3, table, PaddingRule::Required), 0u);
}

TEST(Base64Codec, AnyAlphabet)
{
    // The standard alphabet rotated by one.
    const std::string alphabet = "BCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/A";
    const auto table = fd::base64::makeDecodeTable(alphabet);
    auto encoded = Base64Codec::baseEncode("Man", 3, alphabet, Padding::Written);
    EXPECT_EQ(text(encoded), "UXGv"); // "TWFu" shifted
    auto decoded = Base64Codec::baseDecode(encoded->data(), encoded->size(), table, PaddingRule::Required);
    EXPECT_EQ(text(decoded), "Man");
    // Five characters cannot stand for 64 values, so the alphabet is refused.
    EXPECT_FALSE(Base64Codec::baseEncode("Man", 3, "short", Padding::Written));
}

} // namespace
