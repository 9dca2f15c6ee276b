// Test images written with the codec libraries themselves, in the variants
// our own encoders never produce (interlaced, palette, grey, progressive,
// CMYK, animated).
#pragma once

#include "graphics/Bitmap.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tov::gfx::test {

using Bytes = std::vector<std::uint8_t>;

// A bitmap whose pixel colours follow (x, y): smooth, so lossy codecs keep it close.
Bitmap gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255);
// A gradient with a wave over it: still smooth, but far less compressible.
Bitmap textured(std::uint32_t width, std::uint32_t height);

struct PngOptions {
    int colourType = 6; // PNG_COLOR_TYPE_RGBA
    int bitDepth = 8;
    bool interlaced = false;
};
// Writes `bitmap` reduced to the colour type (grey from the red channel; a
// palette of the distinct colours, alpha through tRNS).
Bytes writePng(const Bitmap& bitmap, PngOptions options);

struct JpegOptions {
    int quality = 90;
    bool progressive = false;
    bool grey = false;
    int exifOrientation = 0; // 0: no EXIF block
};
Bytes writeJpeg(const Bitmap& bitmap, JpegOptions options);

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices; // width x height palette indices
    int delayCentiseconds = -1;        // -1: no control block
    int disposal = 0;
    int transparentIndex = -1;
    bool interlaced = false;
};
// A GIF of the frames over a screen, with a global palette of (r, g, b) triples.
Bytes writeGif(int width, int height, const std::vector<std::uint8_t>& palette, const std::vector<GifFrame>& frames);

// Largest difference of any channel between two bitmaps of one size (255 when the sizes differ).
int maxDifference(const Bitmap& a, const Bitmap& b);

} // namespace tov::gfx::test

#include "graphics/PngCodec.h"

namespace tov::gfx::test {

// Our own encoder's output, for tests that only need some PNG.
inline Bytes encodePngForTest(const Bitmap& bitmap)
{
    auto png = encodePng(bitmap);
    return png ? *png : Bytes();
}

} // namespace tov::gfx::test
