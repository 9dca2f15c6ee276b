// A device RGB colour, components 0.0 to 1.0 (the graphics layer has no colour type yet).
#pragma once

#include "graphics/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tov {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Each component clamped to 0-1 and rounded to 8 bits.
    gfx::Rgba8 rgba8() const
    {
        auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
        return {byte(red), byte(green), byte(blue), byte(alpha)};
    }

    bool operator==(const Color&) const = default;
};

} // namespace tov
