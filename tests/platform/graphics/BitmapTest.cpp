// Pixel buffers: alpha modes, cropping and resampling.
#include "ImageFixtures.h"
#include "graphics/Bitmap.h"

#include <gtest/gtest.h>

using namespace tov::gfx;
using namespace tov::gfx::test;

// Checks pixel buffers through exact values worked out by hand: conversion between straight and
// premultiplied alpha, cropping with rectangles that reach outside, and scaling down and up. Small
// bitmaps are built with a fill or pixel by pixel, passed through one operation, and read back.
// The scaling cases also fix how averages round and that transparent pixels lend no colour to
// their neighbours.
TEST(Bitmap, FilledAndAlphaModes)
{
    const Bitmap straight = Bitmap::filled(3, 2, {200, 100, 50, 128});
    EXPECT_EQ(straight.pixel(2, 1), (Rgba8{200, 100, 50, 128}));
    // The colour passed in is straight even when the buffer is premultiplied. 200 * 128 / 255 is
    // 100.4 and is stored as 100; likewise 100 becomes 50 and 50 becomes 25.
    const Bitmap pre = Bitmap::filled(3, 2, {200, 100, 50, 128}, AlphaMode::Premultiplied);
    EXPECT_EQ(pre.pixel(0, 0), (Rgba8{100, 50, 25, 128}));
    EXPECT_EQ(straight.withAlphaMode(AlphaMode::Premultiplied), pre);
    const Bitmap back = pre.withAlphaMode(AlphaMode::Straight);
    // Rounding loses a little on the way back: 100 * 255 / 128 is 199.2, one less than the
    // original 200.
    EXPECT_LE(maxDifference(back, straight), 1);
    EXPECT_TRUE(straight.hasTransparency());
    EXPECT_FALSE(Bitmap::filled(2, 2, {1, 2, 3, 255}).hasTransparency());
    // Fully transparent pixels carry no colour once premultiplied.
    EXPECT_EQ(Bitmap::filled(1, 1, {9, 9, 9, 0}).withAlphaMode(AlphaMode::Premultiplied).pixel(0, 0), Rgba8{});
}

TEST(Bitmap, CropClipsToTheBitmap)
{
    const Bitmap b = gradient(10, 8);
    struct Case {
        std::int64_t x, y, w, h;
        std::uint32_t width, height;
        std::uint32_t sourceX, sourceY; // where the crop's first pixel comes from
    };
    // The rectangle is intersected with the 10 x 8 bitmap. {-5, -5, 8, 8} reaches from -5 to 3, so
    // 3 x 3 pixels remain and start at (0, 0). A rectangle beginning at the right edge, or one of
    // zero width, gives 0 for both dimensions.
    const Case cases[] = {
        {2, 3, 4, 2, 4, 2, 2, 3},  {-5, -5, 8, 8, 3, 3, 0, 0}, {8, 6, 10, 10, 2, 2, 8, 6},
        {0, 0, 10, 8, 10, 8, 0, 0}, {10, 0, 5, 5, 0, 0, 0, 0},  {3, 3, 0, 4, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        const Bitmap part = b.cropped(c.x, c.y, c.w, c.h);
        EXPECT_EQ(part.width(), c.width);
        EXPECT_EQ(part.height(), c.height);
        // An empty crop has no pixel to compare, and its unsigned width minus one would wrap.
        if (!part.empty()) {
            EXPECT_EQ(part.pixel(0, 0), b.pixel(c.sourceX, c.sourceY));
            EXPECT_EQ(part.pixel(part.width() - 1, part.height() - 1),
                      b.pixel(c.sourceX + part.width() - 1, c.sourceY + part.height() - 1));
        }
    }
}

TEST(Bitmap, ShrinkingAveragesAreas)
{
    Bitmap checker(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            checker.setPixel(x, y, (x + y) % 2 ? Rgba8{255, 255, 255, 255} : Rgba8{0, 0, 0, 255});
    // Each output pixel covers two black and two white inputs: 510 / 4 is 127.5, which rounds up
    // to 128.
    const Bitmap half = checker.scaled(2, 2);
    ASSERT_EQ(half.width(), 2u);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(half.pixel(x, y), (Rgba8{128, 128, 128, 255}));
    // Three to two: each output covers one and a half inputs.
    Bitmap line(3, 1);
    line.setPixel(0, 0, {0, 0, 0, 255});
    line.setPixel(1, 0, {90, 90, 90, 255});
    line.setPixel(2, 0, {180, 180, 180, 255});
    const Bitmap two = line.scaled(2, 1);
    EXPECT_EQ(two.pixel(0, 0).r, 30);  // (0 + 90 / 2) / 1.5
    EXPECT_EQ(two.pixel(1, 0).r, 150); // (90 / 2 + 180) / 1.5
}

TEST(Bitmap, EnlargingKeepsSolidColourAndInterpolates)
{
    const Bitmap solid = Bitmap::filled(3, 2, {10, 20, 30, 255});
    EXPECT_EQ(solid.scaled(7, 5), Bitmap::filled(7, 5, {10, 20, 30, 255}));
    Bitmap pair(2, 1);
    pair.setPixel(0, 0, {0, 0, 0, 255});
    pair.setPixel(1, 0, {200, 200, 200, 255});
    // Pixel centres are mapped back to the source: the four outputs fall at -0.25, 0.25, 0.75 and
    // 1.25. Those outside are held at the end pixels, giving 0 and 200; the inner two give 0.25 *
    // 200 = 50 and 0.75 * 200 = 150.
    const Bitmap four = pair.scaled(4, 1);
    EXPECT_EQ(four.pixel(0, 0).r, 0);
    EXPECT_EQ(four.pixel(1, 0).r, 50);
    EXPECT_EQ(four.pixel(2, 0).r, 150);
    EXPECT_EQ(four.pixel(3, 0).r, 200);
}

TEST(Bitmap, ScalingLeavesNoColourFringeFromTransparentPixels)
{
    // A transparent pixel whose (invisible) colour is green next to opaque red.
    Bitmap b(2, 1);
    b.setPixel(0, 0, {255, 0, 0, 255});
    b.setPixel(1, 0, {0, 255, 0, 0});
    // Colours are weighted by alpha, so the green counts for nothing and red stays 255, while
    // alpha averages to 127.5 and rounds to 128. Averaging the straight channels would give a
    // dirty yellow.
    const Bitmap one = b.scaled(1, 1);
    EXPECT_EQ(one.pixel(0, 0), (Rgba8{255, 0, 0, 128}));
    EXPECT_EQ(one.alphaMode(), AlphaMode::Straight);
}
