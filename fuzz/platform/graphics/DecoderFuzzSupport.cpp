// Seeds made with our own encoders (and a hand-made animated GIF), and the
// invariants every decoded image must keep.
#include "DecoderFuzzSupport.h"

#include "graphics/JpegCodec.h"
#include "graphics/PngCodec.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tov::gfx::fuzz {

namespace {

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

void writeSeed(const std::string& dir, const std::string& name, std::span<const std::uint8_t> bytes)
{
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

void prepareFuzzing(ImageFormat format)
{
    setMaxDecodedPixels(4 * 1024 * 1024);
    const char* dir = std::getenv("TOV_FUZZ_SEEDS");
    if (!dir)
        return;
    if (format == ImageFormat::PNG) {
        writeSeed(dir, "rgba.png", *encodePng(pattern(9, 7, 128)));
        writeSeed(dir, "rgb.png", *encodePng(pattern(16, 3, 255)));
    }
    if (format == ImageFormat::JPEG) {
        writeSeed(dir, "q90.jpg", *encodeJpeg(pattern(17, 9, 255), 0.9));
        writeSeed(dir, "q20.jpg", *encodeJpeg(pattern(8, 8, 255), 0.2));
    }
    if (format == ImageFormat::GIF)
        writeSeed(dir, "animated.gif", kAnimatedGif);
}

void checkDecoded(const fd::ErrorOr<DecodedImage>& decoded)
{
    if (!decoded)
        return;
    if (decoded->frames.empty())
        std::abort();
    std::uint64_t pixels = 0;
    for (const auto& frame : decoded->frames) {
        const Bitmap& b = frame.bitmap;
        if (b.width() != decoded->width || b.height() > decoded->height ||
            b.pixels().size() != std::size_t{b.width()} * b.height() * 4)
            std::abort();
        pixels += std::uint64_t{b.width()} * b.height();
    }
    if (pixels > maxDecodedPixels())
        std::abort();
}

} // namespace tov::gfx::fuzz
