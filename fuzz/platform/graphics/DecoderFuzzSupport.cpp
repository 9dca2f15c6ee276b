// Seeds made with our own encoders (and a hand-made animated GIF), and the
// invariants every decoded image must keep.
#include "DecoderFuzzSupport.h"

#include "FuzzSeeds.h"
#include "graphics/JpegCodec.h"
#include "graphics/PngCodec.h"

#include <cstdlib>
#include <string>

namespace tov::gfx::fuzz {

namespace {

// Colours are cut to eight bits, so the ramps repeat every 16 pixels: in the 17-pixel-wide seed,
// column 16 gives 256, which becomes red 0.
Bitmap pattern(std::uint32_t w, std::uint32_t h, std::uint8_t alpha)
{
    Bitmap b(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            b.setPixel(x, y, {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16),
                              static_cast<std::uint8_t>(x ^ y), alpha});
    return b;
}

// Two 2x2 frames with control blocks (delay, disposal, transparency) over a 4-colour palette.
const std::uint8_t kAnimatedGif[] = {
    'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
    0x21, 0xF9, 4, 0x08, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x44, 0x01, 0,
    0x21, 0xF9, 4, 0x0D, 20, 0, 1, 0, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x40, 2, 2, 0x4C, 0x01, 0, 0x3B,
};

} // namespace

void prepareFuzzing(ImageFormat format)
{
    // Set before the early return, so the limit of 4194304 pixels holds whether or not seeds are
    // written; checkDecoded measures against it.
    setMaxDecodedPixels(4 * 1024 * 1024);
    using tov::fuzz::writeSeed;
    if (!tov::fuzz::seedsWanted())
        return;
    if (format == ImageFormat::PNG) {
        writeSeed("rgba.png", *encodePng(pattern(9, 7, 128)));
        writeSeed("rgb.png", *encodePng(pattern(16, 3, 255)));
    }
    if (format == ImageFormat::JPEG) {
        // 17 by 9 is no multiple of JPEG's 8 by 8 blocks, so the right and bottom edges are partly
        // filled; the next seed is exactly one block.
        writeSeed("q90.jpg", *encodeJpeg(pattern(17, 9, 255), 0.9));
        writeSeed("q20.jpg", *encodeJpeg(pattern(8, 8, 255), 0.2));
    }
    if (format == ImageFormat::GIF)
        writeSeed("animated.gif", kAnimatedGif);
}

void checkDecoded(const fd::ErrorOr<DecodedImage>& decoded)
{
    if (!decoded)
        return;
    if (decoded->frames.empty())
        std::abort();
    // Summed over all frames, so five frames of 1024 by 1024 (5242880 pixels) abort though each
    // alone is within the limit.
    std::uint64_t pixels = 0;
    for (const auto& frame : decoded->frames) {
        const Bitmap& b = frame.bitmap;
        // Width must match exactly, but a frame may be shorter than the image: 10 by 4 in a 10 by
        // 6 image passes with 160 bytes.
        if (b.width() != decoded->width || b.height() > decoded->height ||
            b.pixels().size() != std::size_t{b.width()} * b.height() * 4)
            std::abort();
        pixels += std::uint64_t{b.width()} * b.height();
    }
    if (pixels > maxDecodedPixels())
        std::abort();
}

} // namespace tov::gfx::fuzz
