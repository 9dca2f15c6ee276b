// Colour conversions.
#include "graphics/Color.h"

#include <algorithm>
#include <cmath>

namespace tov::gfx {

Color Color::hex(unsigned value, double alpha)
{
    // Bits above the low 24 are ignored: 0xFF8000 gives red 1.0, green 128 / 255 and blue 0.
    return rgb(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0, alpha);
}

Color Color::withPattern(std::shared_ptr<const Image> image)
{
    Color c;
    c.pattern = std::move(image);
    return c;
}

Rgba8 Color::rgba8() const
{
    // Clamping first keeps the cast from wrapping: 1.2 gives 255, 0.5 gives 128.
    auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    return {byte(red), byte(green), byte(blue), byte(alpha)};
}

} // namespace tov::gfx
