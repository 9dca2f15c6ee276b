// Colours: device RGB with alpha, components 0.0 to 1.0, or a pattern of
// an image tiled from the drawing's origin.
#pragma once

#include "graphics/Bitmap.h"

#include <memory>

namespace tov::gfx {

class Image;

struct Color {
    Color() = default;
    Color(double r, double g, double b, double a = 1) : red(r), green(g), blue(b), alpha(a) {}

    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    // When set, the colour paints this image tiled; the components are unused.
    std::shared_ptr<const Image> pattern;

    static Color rgb(double red, double green, double blue, double alpha = 1) { return {red, green, blue, alpha}; }
    static Color grey(double white, double alpha = 1) { return {white, white, white, alpha}; }
    // 0xRRGGBB.
    static Color hex(unsigned value, double alpha = 1);
    static Color black() { return grey(0); }
    static Color white() { return grey(1); }
    static Color clear() { return grey(0, 0); }
    static Color withPattern(std::shared_ptr<const Image> image);

    Color withAlpha(double a) const
    {
        Color c = *this;
        c.alpha = a;
        return c;
    }
    // Fully transparent (a pattern counts as visible).
    bool isClear() const { return !pattern && alpha <= 0; }
    bool isOpaque() const { return !pattern && alpha >= 1; }

    // Each component clamped to 0-1 and rounded to 8 bits.
    Rgba8 rgba8() const;

    bool operator==(const Color&) const = default;
};

} // namespace tov::gfx
