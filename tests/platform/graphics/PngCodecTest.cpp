// PNG: round trips, every colour type, truncated data and hostile headers.
#include "ImageFixtures.h"
#include "graphics/PngCodec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

using namespace tov::gfx;
using namespace tov::gfx::test;

namespace {

// Checks the PNG codec by making PNG bytes with the encoder, the fixtures' writer or a hand-built
// header, then decoding them and comparing pixels or error codes. Data cut short after some pixels
// must decode as a partial image, while data with no pixels, a bad header or too many pixels must
// give an error in the image domain. The pixel cap is a setting shared between calls, so the test
// that changes it has to put it back.
long codeOf(const tov::fd::Error& e)
{
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(e.domain(), kImageErrorDomain);
    return e.code();
}

// A PNG signature and IHDR of the given size with a correct CRC, and nothing else.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    // The eight signature bytes, then the chunk's length, 13, as four bytes with the highest
    // first, and its type.
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter
    // methods and no interlacing.
    b.insert(b.end(), {8, 6, 0, 0, 0});
    // The CRC covers the chunk's type and data but not its length: 4 + 13 bytes, starting after
    // the 8 of the signature and the 4 of the length.
    const uLong crc = crc32(0, b.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(crc >> shift));
    return b;
}

} // namespace

TEST(PngCodec, RoundTripKeepsEveryPixel)
{
    for (std::uint8_t alpha : {255, 200, 0}) {
        SCOPED_TRACE(int(alpha));
        Bitmap source = gradient(37, 23, alpha);
        // Such a low alpha shows up any detour through premultiplied colour: 1 * 4 / 255 rounds to
        // 0, and the red would be lost.
        source.setPixel(5, 5, {1, 2, 3, 4});
        auto encoded = encodePng(source);
        ASSERT_TRUE(encoded);
        auto header = readPngHeader(*encoded);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 37u);
        EXPECT_EQ(header->height, 23u);
        auto decoded = decodePng(*encoded);
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->partial);
        ASSERT_EQ(decoded->frames.size(), 1u);
        EXPECT_EQ(decoded->frames[0].bitmap, source);
    }
}

TEST(PngCodec, PremultipliedInputIsWrittenStraight)
{
    const Bitmap straight = Bitmap::filled(4, 4, {200, 100, 50, 128});
    auto encoded = encodePng(straight.withAlphaMode(AlphaMode::Premultiplied));
    ASSERT_TRUE(encoded);
    auto decoded = decodePng(*encoded);
    ASSERT_TRUE(decoded);
    // Premultiplying rounds: 200 at alpha 128 becomes 100, which turns back into 199. One step of
    // difference is therefore allowed.
    EXPECT_LE(maxDifference(decoded->frames[0].bitmap, straight), 1);
}

TEST(PngCodec, DecodesEveryColourTypeAndDepth)
{
    Bitmap source(16, 9);
    // Four colours, so that even a palette of 2 bits holds them all. The last is fully transparent
    // but still blue, and its blue must survive where colour is kept.
    const Rgba8 colours[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 128}, {0, 0, 255, 0}};
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            source.setPixel(x, y, colours[(x + y) % 4]);

    struct Case {
        const char* name;
        PngOptions options;
        // False for the grey types, which cannot hold the red and blue; their pixels only have to
        // come back as pure black or white.
        bool keepsColour;
        // False where the file stores no alpha; every pixel must then decode as opaque.
        bool keepsAlpha;
    };
    const Case cases[] = {
        {"grey 1", {PNG_COLOR_TYPE_GRAY, 1, false}, false, false},
        {"grey 2", {PNG_COLOR_TYPE_GRAY, 2, false}, false, false},
        {"grey 4", {PNG_COLOR_TYPE_GRAY, 4, false}, false, false},
        {"grey 8", {PNG_COLOR_TYPE_GRAY, 8, false}, false, false},
        {"grey 16", {PNG_COLOR_TYPE_GRAY, 16, false}, false, false},
        {"grey alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, false, true},
        {"palette with tRNS", {PNG_COLOR_TYPE_PALETTE, 8, false}, true, true},
        {"palette 2 bits", {PNG_COLOR_TYPE_PALETTE, 2, false}, true, true},
        {"RGB", {PNG_COLOR_TYPE_RGB, 8, false}, true, false},
        {"RGB 16", {PNG_COLOR_TYPE_RGB, 16, false}, true, false},
        {"RGBA 16", {PNG_COLOR_TYPE_RGBA, 16, false}, true, true},
        {"RGBA interlaced", {PNG_COLOR_TYPE_RGBA, 8, true}, true, true},
        {"grey interlaced", {PNG_COLOR_TYPE_GRAY, 8, true}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodePng(writePng(source, c.options));
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a good result.
        ASSERT_TRUE(decoded) << decoded.error().description();
        const Bitmap& b = decoded->frames[0].bitmap;
        ASSERT_EQ(b.width(), 16u);
        ASSERT_EQ(b.height(), 9u);
        for (std::uint32_t y = 0; y < 9; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                const Rgba8 want = source.pixel(x, y);
                const Rgba8 got = b.pixel(x, y);
                EXPECT_EQ(got.a, c.keepsAlpha ? want.a : 255);
                if (c.keepsColour)
                    EXPECT_EQ((Rgba8{got.r, got.g, got.b, 0}), (Rgba8{want.r, want.g, want.b, 0}));
                else
                    EXPECT_TRUE(got.r == got.g && got.g == got.b && (got.r == 0 || got.r == 255)) << x << "," << y;
            }
        }
    }
}

TEST(PngCodec, TruncatedDataGivesTheRowsDecodedSoFar)
{
    const Bitmap source = textured(64, 64);
    const Bytes whole = writePng(source, {PNG_COLOR_TYPE_RGBA, 8, false});
    std::uint32_t previousRows = 0;
    // The lengths must go up, since each cut has to give more rows than the one before; starting
    // from 0, the first must give at least one.
    for (std::size_t keep : {whole.size() / 3, whole.size() / 2, whole.size() * 2 / 3}) {
        SCOPED_TRACE(keep);
        auto decoded = decodePng({whole.data(), keep});
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->partial);
        // The size reported stays that of the whole image; only the frame's bitmap is shorter.
        EXPECT_EQ(decoded->width, 64u);
        EXPECT_EQ(decoded->height, 64u);
        const Bitmap& rows = decoded->frames[0].bitmap;
        EXPECT_GT(rows.height(), previousRows);
        EXPECT_LE(rows.height(), 64u);
        previousRows = rows.height();
        EXPECT_EQ(rows, source.cropped(0, 0, 64, rows.height()));
    }
    // Nothing of the pixels yet: an error, not an empty image.
    auto headerOnly = decodePng({whole.data(), 40});
    // The signature and IHDR take 33 bytes, so 40 bytes end inside the next chunk's length and
    // type.
    ASSERT_FALSE(headerOnly);
    EXPECT_EQ(codeOf(headerOnly.error()), static_cast<long>(ImageError::Truncated));
}

TEST(PngCodec, TruncatedInterlacedDataGivesTheWholeSizeAtLowDetail)
{
    const Bitmap source = textured(64, 64);
    const Bytes whole = writePng(source, {PNG_COLOR_TYPE_RGBA, 8, true});
    auto decoded = decodePng({whole.data(), whole.size() * 3 / 4});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->partial);
    const Bitmap& b = decoded->frames[0].bitmap;
    // Interlaced passes are spread over the whole image, so a cut costs detail and not rows.
    EXPECT_EQ(b.height(), 64u);
    // The first pass's pixels (every 8th of every 8th row) are in place.
    for (std::uint32_t y = 0; y < 64; y += 8)
        for (std::uint32_t x = 0; x < 64; x += 8)
            EXPECT_EQ(b.pixel(x, y), source.pixel(x, y));
}

TEST(PngCodec, HostileAndBrokenHeadersAreRefused)
{
    struct Case {
        const char* name;
        Bytes data;
        ImageError expected;
    };
    Bytes badCrc = pngHeaderOnly(16, 16);
    // The CRC fills bytes 29 to 32, so this spoils the checksum and leaves the size at 16 by 16.
    badCrc[30] ^= 0xFF;
    // The oversized headers have no pixel data after them either, yet must give TooLarge and not
    // Truncated: the size is judged before the lack of data. Their CRCs are correct, so the
    // checksum cannot be what refuses them.
    const Case cases[] = {
        {"a hundred thousand squared", pngHeaderOnly(100000, 100000), ImageError::TooLarge},
        {"wide and flat", pngHeaderOnly(0x7fffffff, 1), ImageError::TooLarge},
        {"zero width", pngHeaderOnly(0, 10), ImageError::Malformed},
        {"header without pixels", pngHeaderOnly(16, 16), ImageError::Truncated},
        {"damaged header", badCrc, ImageError::Malformed},
        {"signature only", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, ImageError::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodePng(c.data);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(codeOf(decoded.error()), static_cast<long>(c.expected));
    }
}

TEST(PngCodec, PixelCapIsASetting)
{
    const Bytes png = writePng(gradient(100, 100), {});
    // The image has 100 * 100 = 10000 pixels: one more than this cap, and exactly the next one,
    // which must let it through.
    setMaxDecodedPixels(9999);
    auto refused = decodePng(png);
    setMaxDecodedPixels(10000);
    auto allowed = decodePng(png);
    // Put back before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would run with the small cap.
    setMaxDecodedPixels(std::uint64_t{64} * 1024 * 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(codeOf(refused.error()), static_cast<long>(ImageError::TooLarge));
    EXPECT_TRUE(allowed);
}
