// Images of the screens: bundle images by name, one-colour images, aspect
// scaling for head images, cutting out a part, rounded corners and pattern
// colours.
#pragma once

#include "core/image/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Image.h"

#include <string_view>

namespace tov {

class UIImagePImageCategory {
public:
    UIImagePImageCategory() = delete;

    // The resource "name.png" (on a 2x screen "name@2x.png" next to it is
    // preferred, at scale 2), through the named-picture registry: decoded
    // once and shared while cached; nothing when the file is missing or
    // unreadable.
    static fd::Ref<gfx::Image> imageWithName(std::string_view name);
    // One point (one pixel) of the colour.
    static fd::Ref<gfx::Image> imageWithColor(const Color& color);
    // Taller images get the target height, wider ones the target width, the
    // other side keeping the aspect ratio; square images get the target size.
    // Drawn opaque at the screen's scale.
    static fd::Ref<gfx::Image> scaleImage(const fd::Ref<gfx::Image>& image, gfx::Size size);
    // The part inside the rectangle, in the image's pixels, at scale 1;
    // nothing when the rectangle misses the image.
    static fd::Ref<gfx::Image> drawWithRect(const fd::Ref<gfx::Image>& image, gfx::Rect rect);
    // The image drawn into a bitmap of `size` (one pixel a point) with its
    // corners rounded by `radius` (square corners for 0); outside the
    // rounding is transparent.
    static fd::Ref<gfx::Image> createRoundedRectImage(const fd::Ref<gfx::Image>& image, gfx::Size size, double radius);
    // A colour that paints the image tiled.
    static Color toColor(const fd::Ref<gfx::Image>& image);
};

} // namespace tov
