// A pixel buffer: 8-bit RGBA, four bytes per pixel in the order R, G, B, A,
// rows top to bottom without padding. Whether colour is premultiplied by
// alpha is recorded with the pixels; the decoders give straight (not
// premultiplied) colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tov::gfx {

enum class AlphaMode { Straight, Premultiplied };

struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Rgba8&) const = default;
};

class Bitmap {
public:
    Bitmap() = default;
    // Transparent black.
    Bitmap(std::uint32_t width, std::uint32_t height, AlphaMode mode = AlphaMode::Straight);
    // Every pixel the colour (given straight; stored in `mode`).
    static Bitmap filled(std::uint32_t width, std::uint32_t height, Rgba8 colour, AlphaMode mode = AlphaMode::Straight);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    std::size_t stride() const { return std::size_t{width_} * 4; }
    AlphaMode alphaMode() const { return mode_; }

    std::span<const std::uint8_t> pixels() const { return pixels_; }
    std::span<std::uint8_t> pixels() { return pixels_; }
    std::uint8_t* row(std::uint32_t y) { return pixels_.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels_.data() + y * stride(); }
    Rgba8 pixel(std::uint32_t x, std::uint32_t y) const;
    void setPixel(std::uint32_t x, std::uint32_t y, Rgba8 value);

    // True when some pixel is not fully opaque.
    bool hasTransparency() const;
    Bitmap withAlphaMode(AlphaMode mode) const;
    // The same conversion in place.
    void convertAlphaMode(AlphaMode mode);
    // The part inside the rectangle (clipped to the bitmap; empty when nothing is inside).
    Bitmap cropped(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const;
    // Resampled to the size: area averaging when shrinking, bilinear when
    // enlarging, computed on premultiplied colour so edges keep no fringe.
    Bitmap scaled(std::uint32_t width, std::uint32_t height) const;
    // Keeps the first `rows` rows.
    void truncateRows(std::uint32_t rows);

    bool operator==(const Bitmap&) const = default;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    AlphaMode mode_ = AlphaMode::Straight;
    std::vector<std::uint8_t> pixels_;
};

} // namespace tov::gfx
