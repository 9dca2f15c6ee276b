// JPEG: lossy round trips, progressive and grey files, EXIF orientation,
// truncated data and hostile sizes.
#include "ImageFixtures.h"
#include "graphics/JpegCodec.h"

#include <gtest/gtest.h>

using namespace tov::gfx;
using namespace tov::gfx::test;

namespace {

// The offset of the first start-of-frame segment's height field.
std::size_t frameSizeOffset(const Bytes& jpeg)
{
    // The scan goes byte by byte from just after the two-byte start marker. C0 marks a baseline
    // frame and C2 a progressive one; the marker (2), segment length (2) and precision (1) put the
    // height at i + 5. The width ends at i + 8, which the loop bound keeps inside the data.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return i + 5;
    }
    // Zero stands for no frame found, as no height field can sit at the very start of a file.
    return 0;
}

// Overwrites only the declared size and leaves the compressed data as it was, so header and
// content disagree. The file passed in must contain a frame header.
Bytes withFrameSize(Bytes jpeg, std::uint16_t width, std::uint16_t height)
{
    const std::size_t at = frameSizeOffset(jpeg);
    // JPEG stores these fields high byte first, height before width: 60000 is written as EA 60.
    jpeg[at] = static_cast<std::uint8_t>(height >> 8);
    jpeg[at + 1] = static_cast<std::uint8_t>(height);
    jpeg[at + 2] = static_cast<std::uint8_t>(width >> 8);
    jpeg[at + 3] = static_cast<std::uint8_t>(width);
    return jpeg;
}

} // namespace

TEST(JpegCodec, RoundTripStaysCloseAndQualityMatters)
{
    const Bitmap source = gradient(96, 64);
    auto good = encodeJpeg(source, 0.95);
    auto poor = encodeJpeg(source, 0.1);
    ASSERT_TRUE(good && poor);
    EXPECT_LT(poor->size(), good->size());
    auto header = readJpegHeader(*good);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 96u);
    EXPECT_EQ(header->height, 64u);
    auto decoded = decodeJpeg(*good);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->partial);
    EXPECT_EQ(decoded->orientation, ImageOrientation::Up);
    EXPECT_LE(maxDifference(decoded->frames[0].bitmap, source), 12);
    auto rough = decodeJpeg(*poor);
    ASSERT_TRUE(rough);
    // The absolute limits depend on the picture; this one only needs the lower quality to lose
    // more than the higher.
    EXPECT_GT(maxDifference(rough->frames[0].bitmap, source), maxDifference(decoded->frames[0].bitmap, source));
}

TEST(JpegCodec, AlphaIsDroppedAsIfOverBlack)
{
    // Alpha 128 of 255 roughly halves each channel: 200, 100, 40 become 100, 50, 20, and the
    // result is opaque.
    auto encoded = encodeJpeg(Bitmap::filled(16, 16, {200, 100, 40, 128}), 1.0);
    ASSERT_TRUE(encoded);
    auto decoded = decodeJpeg(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_LE(maxDifference(decoded->frames[0].bitmap, Bitmap::filled(16, 16, {100, 50, 20, 255})), 3);
}

TEST(JpegCodec, ProgressiveAndGreyFiles)
{
    const Bitmap source = gradient(80, 48);
    struct Case {
        const char* name;
        JpegOptions options;
    };
    // The options are quality, progressive, grey and the EXIF orientation value.
    const Case cases[] = {
        {"baseline", {90, false, false, 0}},
        {"progressive", {90, true, false, 0}},
        {"grey", {90, false, true, 0}},
        {"grey progressive", {90, true, true, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeJpeg(writeJpeg(source, c.options));
        ASSERT_TRUE(decoded);
        const Bitmap& b = decoded->frames[0].bitmap;
        ASSERT_EQ(b.width(), 80u);
        ASSERT_EQ(b.height(), 48u);
        if (c.options.grey) {
            for (std::uint32_t x = 0; x < 80; x += 7) {
                const Rgba8 p = b.pixel(x, 20);
                // A grey file has one channel, which the decoder must copy to red, green and blue
                // alike.
                EXPECT_TRUE(p.r == p.g && p.g == p.b);
                EXPECT_NEAR(p.r, source.pixel(x, 20).r, 12);
            }
            continue;
        }
        EXPECT_LE(maxDifference(b, source), 16);
    }
}

TEST(JpegCodec, ExifOrientation)
{
    // Values 5 to 8 involve a quarter turn. EXIF defines 1 to 8, so 9 must fall back to Up.
    const std::pair<int, ImageOrientation> cases[] = {
        {1, ImageOrientation::Up},           {2, ImageOrientation::UpMirrored},   {3, ImageOrientation::Down},
        {4, ImageOrientation::DownMirrored}, {5, ImageOrientation::LeftMirrored}, {6, ImageOrientation::Right},
        {7, ImageOrientation::RightMirrored}, {8, ImageOrientation::Left},        {9, ImageOrientation::Up},
    };
    for (auto [value, orientation] : cases) {
        auto decoded = decodeJpeg(writeJpeg(gradient(16, 8), {90, false, false, value}));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->orientation, orientation) << value;
    }
    // Damaged EXIF blocks are ignored.
    const std::uint8_t shortBlock[] = {'M', 'M', 0, 42, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(exifOrientation(shortBlock), ImageOrientation::Up);
    // The big-endian block above points to a directory at offset 65535, far past its 8 bytes. This
    // little-endian one has a valid offset of 8 but claims 65535 entries and ends two bytes into
    // the first.
    const std::uint8_t manyEntries[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01};
    EXPECT_EQ(exifOrientation(manyEntries), ImageOrientation::Up);
}

TEST(JpegCodec, TruncatedBaselineGivesTheRowsDecodedSoFar)
{
    const Bitmap source = textured(128, 256);
    const Bytes whole = writeJpeg(source, {95, false, false, 0});
    std::uint32_t previous = 0;
    // A baseline file stores its rows from top to bottom, so each longer prefix must give strictly
    // more of them.
    for (std::size_t keep : {whole.size() / 3, whole.size() / 2, whole.size() * 5 / 6}) {
        SCOPED_TRACE(keep);
        auto decoded = decodeJpeg({whole.data(), keep});
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->partial);
        // The decoded height stays that of the header, while the frame's bitmap holds only the
        // rows reached.
        EXPECT_EQ(decoded->height, 256u);
        const Bitmap& rows = decoded->frames[0].bitmap;
        EXPECT_GT(rows.height(), previous);
        EXPECT_LT(rows.height(), 256u);
        previous = rows.height();
        // What was decoded is the top of the picture, not filler.
        EXPECT_LE(maxDifference(rows, source.cropped(0, 0, 128, rows.height())), 24);
    }
    // At 200 bytes there are no rows to show, so this is an error and not an empty partial
    // picture.
    auto headerOnly = decodeJpeg({whole.data(), 200});
    ASSERT_FALSE(headerOnly);
    EXPECT_EQ(headerOnly.error().code(), static_cast<long>(ImageError::Truncated));
}

// Progressive scans each cover the whole picture, so losing the tail costs detail and not rows.
// Hence the full height, the partial flag and a wider tolerance than in the baseline test.
TEST(JpegCodec, TruncatedProgressiveGivesTheWholeSizeAtLowerDetail)
{
    const Bitmap source = textured(128, 128);
    const Bytes whole = writeJpeg(source, {95, true, false, 0});
    auto decoded = decodeJpeg({whole.data(), whole.size() * 2 / 3});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->partial);
    const Bitmap& b = decoded->frames[0].bitmap;
    EXPECT_EQ(b.height(), 128u);
    // The first scans carry the coarse picture already.
    EXPECT_LE(maxDifference(b, source), 64);
}

TEST(JpegCodec, HostileSizesAndGarbage)
{
    const Bytes small = writeJpeg(gradient(16, 16), {});
    struct Case {
        const char* name;
        Bytes data;
        ImageError expected;
    };
    // Just a start marker followed by an end marker.
    Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xD9};
    // The first 20 bytes stay, so the data still begins as a JPEG and fails later, on what
    // follows.
    Bytes garbage = small;
    for (std::size_t i = 20; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 7);
    // 60000 squared is 3.6 billion pixels declared by a tiny file, so the size has to be refused
    // from the header.
    const Case cases[] = {
        {"60000 squared", withFrameSize(small, 60000, 60000), ImageError::TooLarge},
        {"zero height", withFrameSize(small, 16, 0), ImageError::Malformed},
        {"no frame", noFrame, ImageError::Malformed},
        {"scrambled tables", garbage, ImageError::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeJpeg(c.data);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().code(), static_cast<long>(c.expected));
    }
}
