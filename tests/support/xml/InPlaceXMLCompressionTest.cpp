// Base64 and gzip helpers of the in-place XML reader.
#include "support/xml/InPlaceXML_Compression.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace tov {
namespace {

using C = InPlaceXML_Compression;

// Checks Base64 in both directions, then gzip compression and expansion, by comparing results with
// literal vectors or with the original bytes. The Base64 tests cover padding, foreign characters
// and line breaks. The gzip tests inflate data packed by the helper itself and by zlib directly,
// then damage or cap the input and expect no value back.
TEST(InPlaceXMLBase64, RfcVectorsBothWays)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(C::base64Encoding(plain), encoded);
        EXPECT_EQ(C::dataWithBase64EncodedString(encoded), plain);
    }
    // The explicit length keeps the leading zero byte, which would otherwise end the literal and
    // leave an empty string.
    std::string binary("\x00\xff\x80\x7f", 4);
    EXPECT_EQ(C::dataWithBase64EncodedString(C::base64Encoding(binary)), binary);
}

// Foreign characters are dropped before the groups of four are formed, so a break or space inside
// a group does no harm. In "Zg==" the two letters carry 12 bits: eight make "f" and the other four
// are discarded.
TEST(InPlaceXMLBase64, DecodingSkipsForeignBytesAndStopsAtPadding)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v\nYmFy", "foobar"},
        {"Zm9v!YmE=", "fooba"},
        {" Z m 9 v ", "foo"},
        {"Zg==Zm9v", "f"},     // stops at the first "="
        {"Z\xc3\xa9g==", "f"}, // non-ASCII bytes are ignored
        {"Z", ""},             // a lone character makes no byte
        {"=Zm9v", ""},
    };
    for (auto [text, plain] : cases)
        EXPECT_EQ(C::dataWithBase64EncodedString(text), plain) << text;
}

// A break follows a line only once it is full, even at the end of the text. With length 8, twelve
// bytes encode to 16 characters and two breaks, while nine bytes encode to 12 characters, whose
// last four get none.
TEST(InPlaceXMLBase64, LineBreaksAfterFullLines)
{
    const struct {
        const char* data;
        std::size_t lineLength;
        const char* encoded;
    } cases[] = {
        {"foobarfoobar", 0, "Zm9vYmFyZm9vYmFy"},
        {"foobarfoobar", 8, "Zm9vYmFy\nZm9vYmFy\n"},
        {"foobarfoobar", 4, "Zm9v\nYmFy\nZm9v\nYmFy\n"},
        // A line length that is not a multiple of four breaks after the group that reaches it.
        {"foobarfoobar", 6, "Zm9vYmFy\nZm9vYmFy\n"},
        {"foobarfoo", 8, "Zm9vYmFy\nZm9v"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(C::base64EncodingWithLineLength(c.data, c.lineLength), c.encoded) << c.lineLength;
}

std::string zlibCompress(const std::string& data)
{
    // `compressBound` gives the worst-case size for the buffer; `compress2` then overwrites `size`
    // with the length really written, and the string is cut to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
              Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

TEST(InPlaceXMLGzip, RoundTripsAndDetectsTheHeader)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "<item n=\"" + std::to_string(i) + "\"/>";
    auto packed = C::gzipDeflate(text);
    ASSERT_TRUE(packed.has_value());
    ASSERT_GE(packed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f); // gzip magic
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
    EXPECT_LT(packed->size(), text.size() / 4);
    EXPECT_EQ(C::gzipInflate(*packed), text);
    // The zlib wrapper is recognised as well.
    EXPECT_EQ(C::gzipInflate(zlibCompress(text)), text);

    // Empty input gives an empty string both ways, not a bare gzip header and trailer, and it
    // counts as success.
    EXPECT_EQ(C::gzipDeflate(""), "");
    EXPECT_EQ(C::gzipInflate(""), "");
    EXPECT_EQ(C::gzipInflate(*C::gzipDeflate("x")), "x");
}

TEST(InPlaceXMLGzip, BadTruncatedOrOversizedInputFails)
{
    std::string text(100000, 'a');
    std::string packed = *C::gzipDeflate(text);
    EXPECT_EQ(C::gzipInflate("definitely not compressed"), std::nullopt);
    EXPECT_EQ(C::gzipInflate(packed.substr(0, packed.size() / 2)), std::nullopt);
    EXPECT_EQ(C::gzipInflate(packed.substr(0, packed.size() - 4)), std::nullopt); // length trailer cut
    std::string corrupt = packed;
    // A gzip stream ends with four checksum bytes and then four length bytes, so the sixth byte
    // from the end lies in the checksum and the length stays intact.
    corrupt[corrupt.size() - 6] ^= 0x55; // checksum no longer matches
    EXPECT_EQ(C::gzipInflate(corrupt), std::nullopt);

    // Output is capped: a small input may not expand past the limit.
    EXPECT_EQ(C::gzipInflate(packed, 99999), std::nullopt);
    // The limit is inclusive: 100000 bytes pass at exactly 100000 and fail at 99999.
    EXPECT_EQ(C::gzipInflate(packed, 100000), text);
    // Eight mebibytes of zeros pack into under 10000 bytes, so the one-mebibyte limit has to act
    // on the output, not on the input size.
    std::string bomb = *C::gzipDeflate(std::string(8 << 20, '\0'));
    EXPECT_LT(bomb.size(), 10000u);
    EXPECT_EQ(C::gzipInflate(bomb, 1 << 20), std::nullopt);
}

} // namespace
} // namespace tov
