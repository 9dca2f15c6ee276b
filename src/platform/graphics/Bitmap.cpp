// Pixel conversions, cropping and resampling.
#include "graphics/Bitmap.h"

#include <algorithm>
#include <cmath>

namespace tov::gfx {

namespace {

// Holds RGBA bytes in one block without gaps and converts, crops and resamples them. The alpha
// mode travels with the pixels, and converting to the mode already set does nothing. Scaling goes
// through premultiplied colour: it works out source weights for each axis, resamples the rows,
// then the columns, and returns to the mode it started from.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a)
{
    // Adding 127 rounds to the nearest value: 200 at alpha 128 is 25727 / 255 = 100. The result
    // never exceeds 255.
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a)
{
    // At alpha 0 the colour can't be recovered and the division would be by zero, so it becomes
    // black.
    if (a == 0)
        return 0;
    // Rounding loses a little: the 100 that 200 became at alpha 128 comes back as 199. The limit
    // matters when a colour byte is larger than its alpha, as 200 at alpha 100 would give 510.
    return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

template <class Convert> void convertColour(std::vector<std::uint8_t>& pixels, Convert convert)
{
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::uint8_t a = pixels[i + 3];
        // At alpha 255 both conversions return the colour unchanged, so opaque pixels are skipped.
        if (a == 255)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i + c] = convert(pixels[i + c], a);
    }
}

// Source positions and weights that make one output position along an axis.
struct Contributor {
    std::uint32_t first = 0;
    // One weight for each consecutive source position, beginning at `first`.
    std::vector<float> weights;
};

// Both sizes must be above 0, which scaled() checks before calling.
std::vector<Contributor> contributors(std::uint32_t source, std::uint32_t dest)
{
    std::vector<Contributor> out(dest);
    const double ratio = static_cast<double>(source) / dest;
    for (std::uint32_t o = 0; o < dest; ++o) {
        Contributor& c = out[o];
        if (ratio >= 1) {
            // Shrinking: each output covers `ratio` source positions and weighs them by overlap.
            // From 5 to 2 the ratio is 2.5, so output 0 takes positions 0, 1 and 2 with weights
            // 0.4, 0.4 and 0.2.
            const double start = o * ratio;
            const double end = std::min<double>(source, start + ratio);
            c.first = static_cast<std::uint32_t>(start);
            for (auto i = c.first; i < source && i < end; ++i) {
                const double overlap = std::min<double>(i + 1, end) - std::max<double>(i, start);
                c.weights.push_back(static_cast<float>(overlap / ratio));
            }
            continue;
        }
        // Enlarging: pixel centres are lined up, then kept inside the source. From 2 to 4, output
        // 1 lands on 0.25 and blends 0.75 with 0.25, while output 0 would land on -0.25 and is
        // held at 0.
        const double centre = std::clamp((o + 0.5) * ratio - 0.5, 0.0, source - 1.0);
        c.first = static_cast<std::uint32_t>(centre);
        const double t = centre - c.first;
        c.weights.push_back(static_cast<float>(1 - t));
        // On the last source position there is no next one to read, and `t` is 0 there because of
        // the clamp.
        if (c.first + 1 < source)
            c.weights.push_back(static_cast<float>(t));
    }
    return out;
}

} // namespace

Bitmap::Bitmap(std::uint32_t width, std::uint32_t height, AlphaMode mode)
    : width_(width), height_(height), mode_(mode), pixels_(std::size_t{width} * height * 4, 0)
{}

Bitmap Bitmap::filled(std::uint32_t width, std::uint32_t height, Rgba8 colour, AlphaMode mode)
{
    Bitmap b(width, height, mode);
    // Converted once here, so the loop only copies bytes.
    if (mode == AlphaMode::Premultiplied)
        colour = {premultiply(colour.r, colour.a), premultiply(colour.g, colour.a), premultiply(colour.b, colour.a),
                  colour.a};
    for (std::size_t i = 0; i < b.pixels_.size(); i += 4) {
        b.pixels_[i] = colour.r;
        b.pixels_[i + 1] = colour.g;
        b.pixels_[i + 2] = colour.b;
        b.pixels_[i + 3] = colour.a;
    }
    return b;
}

// Gives the bytes as stored, so they are premultiplied when the bitmap is. The position must be
// inside the bitmap.
Rgba8 Bitmap::pixel(std::uint32_t x, std::uint32_t y) const
{
    const std::uint8_t* p = row(y) + std::size_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Stores the value as given, without the conversion that filled() makes, so it must already be in
// the bitmap's alpha mode.
void Bitmap::setPixel(std::uint32_t x, std::uint32_t y, Rgba8 value)
{
    std::uint8_t* p = row(y) + std::size_t{x} * 4;
    p[0] = value.r;
    p[1] = value.g;
    p[2] = value.b;
    p[3] = value.a;
}

bool Bitmap::hasTransparency() const
{
    for (std::size_t i = 3; i < pixels_.size(); i += 4) {
        if (pixels_[i] != 255)
            return true;
    }
    return false;
}

Bitmap Bitmap::withAlphaMode(AlphaMode mode) const
{
    Bitmap out = *this;
    out.convertAlphaMode(mode);
    return out;
}

void Bitmap::convertAlphaMode(AlphaMode mode)
{
    // Needed for correctness as well as speed: premultiplying twice would darken every translucent
    // pixel.
    if (mode == mode_)
        return;
    mode_ = mode;
    // Each conversion is its own loop so that it inlines: this is a full
    // pass over every decoded image.
    if (mode == AlphaMode::Premultiplied)
        convertColour(pixels_, [](std::uint8_t c, std::uint8_t a) { return premultiply(c, a); });
    else
        convertColour(pixels_, [](std::uint8_t c, std::uint8_t a) { return unpremultiply(c, a); });
}

Bitmap Bitmap::cropped(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) const
{
    // Signed values let the rectangle start outside the bitmap. With x = -5 and width 20 on a
    // bitmap 10 wide, columns 0 to 10 remain.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(x + width, width_);
    const std::int64_t bottom = std::min<std::int64_t>(y + height, height_);
    if (right <= left || bottom <= top)
        return Bitmap(0, 0, mode_);
    Bitmap out(static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top), mode_);
    for (std::uint32_t r = 0; r < out.height_; ++r)
        std::copy_n(row(static_cast<std::uint32_t>(top) + r) + left * 4, out.stride(), out.row(r));
    return out;
}

Bitmap Bitmap::scaled(std::uint32_t width, std::uint32_t height) const
{
    if (width == width_ && height == height_)
        return *this;
    if (empty() || width == 0 || height == 0)
        return Bitmap(width, height, mode_);
    // Straight colour would let the hidden colour of transparent pixels bleed into their
    // neighbours.
    const Bitmap source = withAlphaMode(AlphaMode::Premultiplied);
    const auto across = contributors(width_, width);
    const auto down = contributors(height_, height);

    // Horizontal pass into floats, then vertical pass into bytes.
    std::vector<float> middle(std::size_t{width} * height_ * 4);
    for (std::uint32_t y = 0; y < height_; ++y) {
        const std::uint8_t* in = source.row(y);
        float* out = middle.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Contributor& c = across[x];
            float sum[4] = {};
            for (std::size_t k = 0; k < c.weights.size(); ++k) {
                const std::uint8_t* p = in + (c.first + k) * 4;
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += c.weights[k] * p[ch];
            }
            std::copy_n(sum, 4, out + std::size_t{x} * 4);
        }
    }
    Bitmap result(width, height, AlphaMode::Premultiplied);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Contributor& c = down[y];
        std::uint8_t* out = result.row(y);
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) {
            float sum = 0;
            for (std::size_t k = 0; k < c.weights.size(); ++k)
                sum += c.weights[k] * middle[(c.first + k) * std::size_t{width} * 4 + i];
            // Float weights may add up to slightly more than 1, so the sum is limited before it is
            // narrowed to a byte.
            out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return result.withAlphaMode(mode_);
}

void Bitmap::truncateRows(std::uint32_t rows)
{
    if (rows >= height_)
        return;
    height_ = rows;
    // The stride depends on the width alone, so cutting the end of the buffer removes exactly the
    // last rows.
    pixels_.resize(std::size_t{height_} * stride());
}

} // namespace tov::gfx
